#!/usr/bin/env bash
# The whole Windows part: libsodium for mingw-w64 (built once, cached outside
# the clone), the windows-cross preset configured and built, and every test
# of it run under Wine. Needs what scripts/instalar-dependencias.sh installs.
# Says how long each step took.
#   PUNTODEVENTA_SODIUM_WINDOWS  where libsodium is cached (default /var/cache/puntodeventa/libsodium-mingw)
#   PDV_WINEPREFIX               the Wine prefix (default /var/cache/puntodeventa/wine)
set -euo pipefail
cd "$(dirname "$0")/.."

paso() {
  local nombre="$1"
  shift
  local inicio=$SECONDS
  echo "== $nombre"
  "$@"
  echo "== $nombre: $((SECONDS - inicio)) s"
}

sodio="${PUNTODEVENTA_SODIUM_WINDOWS:-/var/cache/puntodeventa/libsodium-mingw}"
# The installer test builds two more releases of this tree: through ccache
# they reuse this build's objects.
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi
total=$SECONDS
paso "libsodium para Windows" bash scripts/libsodium-windows.sh "$sodio"
# Made before the build: listing the tests of each test program runs it
# under Wine, with a time limit that a first prefix creation could eat up.
paso "prefijo de Wine" scripts/wine-ejecutar.sh cmd.exe /c exit 0
paso "configurar (windows-cross)" cmake --preset windows-cross -DPUNTODEVENTA_SODIUM_WINDOWS="$sodio"
paso "compilar (windows-cross)" cmake --build --preset windows-cross -j2
# A Wine program now and then fails to start at all (no output, status 1);
# a second run tells that apart from a failing test.
paso "pruebas bajo Wine" timeout 2700 ctest --preset windows-cross --output-on-failure --timeout 300 -j2 \
  --repeat until-pass:2
echo "== parte de Windows completa: $((SECONDS - total)) s"
