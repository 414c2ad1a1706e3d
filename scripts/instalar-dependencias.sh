#!/usr/bin/env bash
# Installs every build and test dependency on a Debian 12 machine with apt.
# Idempotent: packages already present are not touched, and it says nothing then.
# Usage: scripts/instalar-dependencias.sh [base|todo]
#   base: what the Linux build and its unit tests need.
#   todo: also the Windows cross-build, Wine, CUPS, Chromium and benchmark tools.
set -euo pipefail
nivel="${1:-todo}"

base=(g++ cmake ninja-build pkg-config libgtest-dev googletest
      libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev
      libcurl4-openssl-dev libsodium-dev libcups2-dev libwebkit2gtk-4.1-dev
      curl iproute2 util-linux openssl python3 ca-certificates)
todo=(g++-mingw-w64-x86-64-posix mingw-w64 wine wine64 xvfb xauth openbox xdotool
      libgl1-mesa-dri libegl-mesa0
      cups cups-client cups-bsd chromium nodejs npm wrk nginx-light
      golang-github-cloudflare-circl-dev clang libclang-rt-14-dev
      autoconf automake libtool dpkg-dev nsis ccache)

paquetes=("${base[@]}")
[ "$nivel" = todo ] && paquetes+=("${todo[@]}")

faltan=()
for p in "${paquetes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    faltan+=("$p")
  fi
done
# node and npm may come from another source already; do not fight it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${faltan[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  faltan=("${tmp[@]}")
fi
if [ "${#faltan[@]}" -gt 0 ]; then
  echo "Instalando: ${faltan[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${faltan[@]}" >/dev/null
fi
