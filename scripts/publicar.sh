#!/usr/bin/env bash
# Publishes a version of the cash-register program on an update channel:
# builds the Windows release with the given version and the public half of
# the publishing key, builds its installer, and signs it into the channel
# folder (installer, version.json, version.json.firma) with firmar-version.
#
#   scripts/publicar.sh [opciones] CARPETA-DEL-CANAL
#   scripts/publicar.sh --clave-nueva CARPETA
#
# The publishing key is given in one place, --clave-privada; the build gets
# its public half from it, so a release can only trust the key it is signed with.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"

uso() {
  cat <<'FIN'
Uso: scripts/publicar.sh [opciones] CARPETA-DEL-CANAL
  Compila la versión de Windows, arma InstalarPuntoDeVenta-VERSION.exe y lo publica,
  firmado, en la carpeta del canal (instalador, version.json y version.json.firma).
Opciones:
  --version V          versión del programa de la caja (obligatoria; por ejemplo 0.4.0)
  --publicacion P      nombre de la publicación en version.json (por omisión, la versión)
  --clave-privada F    clave de publicación (por omisión
                       /var/cache/puntodeventa/clave-de-publicacion/clave-privada)
  --compilacion DIR    carpeta de compilación de Windows (por omisión build-windows-publicar)
  --webview2 DLL       WebView2Loader.dll que se instala junto a los programas
  --firmar-version EXE firmar-version de Linux (por omisión build/firmar-version; se compila si falta)
  --sodio DIR          libsodium para Windows (por omisión /var/cache/puntodeventa/libsodium-mingw)
scripts/publicar.sh --clave-nueva CARPETA
  Hace un par de claves de publicación en CARPETA (para un canal de prueba, o la primera vez).
FIN
}

falla() {
  echo "publicar: $*" >&2
  exit 1
}

version=""
publicacion=""
privada="/var/cache/puntodeventa/clave-de-publicacion/clave-privada"
compilacion="$raiz/build-windows-publicar"
webview2=""
firmar="$raiz/build/firmar-version"
sodio="${PUNTODEVENTA_SODIUM_WINDOWS:-/var/cache/puntodeventa/libsodium-mingw}"
claveNueva=""
canal=""
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="${2:?falta el valor de --version}"; shift 2 ;;
    --publicacion) publicacion="${2:?falta el valor de --publicacion}"; shift 2 ;;
    --clave-privada) privada="${2:?falta el valor de --clave-privada}"; shift 2 ;;
    --compilacion) compilacion="${2:?falta el valor de --compilacion}"; shift 2 ;;
    --webview2) webview2="${2:?falta el valor de --webview2}"; shift 2 ;;
    --firmar-version) firmar="${2:?falta el valor de --firmar-version}"; shift 2 ;;
    --sodio) sodio="${2:?falta el valor de --sodio}"; shift 2 ;;
    --clave-nueva) claveNueva="${2:?falta la carpeta de --clave-nueva}"; shift 2 ;;
    -h | --help) uso; exit 0 ;;
    -*) uso >&2; falla "opción desconocida: $1" ;;
    *) [ -z "$canal" ] || { uso >&2; falla "sobra el argumento $1"; }; canal="$1"; shift ;;
  esac
done

paso() {
  local nombre="$1"
  shift
  local inicio=$SECONDS
  echo "== $nombre"
  "$@"
  echo "== $nombre: $((SECONDS - inicio)) s"
}

# firmar-version runs on this machine: the Linux build's, made when missing.
asegurarFirmarVersion() {
  [ -x "$firmar" ] && return 0
  [ "$firmar" = "$raiz/build/firmar-version" ] || falla "no se encuentra $firmar"
  (cd "$raiz" && cmake --preset linux >/dev/null && cmake --build build --target firmar-version -j2 >/dev/null) ||
    falla "no se pudo compilar firmar-version"
}

if [ -n "$claveNueva" ]; then
  asegurarFirmarVersion
  exec "$firmar" clave "$claveNueva"
fi

[ -n "$canal" ] || { uso >&2; falla "falta la carpeta del canal"; }
[ -n "$version" ] || { uso >&2; falla "falta --version"; }
[[ "$version" =~ ^[0-9A-Za-z._-]{1,40}$ ]] ||
  falla "la versión \"$version\" no sirve para el nombre del instalador (1 a 40 letras sin acentos, dígitos, '.', '_' o '-')"
[ -n "$publicacion" ] || publicacion="$version"
[ -r "$privada" ] || falla "no se puede leer la clave privada $privada"
[ -z "$webview2" ] || [ -f "$webview2" ] || falla "no se encuentra $webview2"

# The only place the key reaches the build: the public half of the private
# key file (firmar-version writes the 64-byte secret key, whose last 32 bytes
# are the public key).
# The build derives the public key from the private key file itself, so the
# program always trusts the key that signs it; only the key's path is given.
opcionesDeClave() {
  [ "$(base64 -d "$privada" 2>/dev/null | wc -c)" = 64 ] || falla "$privada no es una clave de firmar-version clave"
  echo "-DPUNTODEVENTA_CLAVE_PRIVADA=$privada"
}
clavePublica() {
  base64 -d "$privada" 2>/dev/null | tail -c 32 | base64 -w0
}

# Objects of other builds of this tree are reused when ccache is there.
lanzador=()
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  lanzador=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$raiz}"
fi

inicio=$SECONDS
asegurarFirmarVersion
paso "libsodium para Windows" bash "$raiz/scripts/libsodium-windows.sh" "$sodio"
paso "configurar $version" cmake -S "$raiz" --preset windows-cross -B "$compilacion" "${lanzador[@]}" \
  -DPUNTODEVENTA_VERSION="$version" -DPUNTODEVENTA_PUBLICACION=ON "$(opcionesDeClave)" -DPUNTODEVENTA_PRUEBAS=OFF \
  -DPUNTODEVENTA_SODIUM_WINDOWS="$sodio" -DPUNTODEVENTA_WEBVIEW2_LOADER="$webview2" >/dev/null
paso "compilar y armar el instalador" cmake --build "$compilacion" --target instalador -j2
instalador="$compilacion/InstalarPuntoDeVenta-$version.exe"
[ -f "$instalador" ] || falla "no se armó $instalador"
paso "firmar y publicar en $canal" "$firmar" publicar "$instalador" "$publicacion" "$version" "$privada" "$canal"
# What every register will check, before anything is uploaded.
"$firmar" revisar "$canal" "$(clavePublica)"
echo "Publicado $instalador ($(stat -c %s "$instalador") bytes) en $canal en $((SECONDS - inicio)) s."
echo "Subir al servidor del canal primero el instalador, después version.json.firma y al final version.json."
