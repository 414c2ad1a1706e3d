#!/usr/bin/env bash
# Publishes a version of the cash-register program on an update channel:
# builds the Windows release with the given version, the addresses it checks
# and the public half of the publishing key, builds its installer (stripped
# programs; their debug files are kept beside the channel, not in it), and
# signs it into the channel folder (installer, version.json, version.json.firma)
# with firmar-version.
#
#   scripts/publicar.sh [opciones] CARPETA-DEL-CANAL
#   scripts/publicar.sh --clave-nueva CARPETA
#
# Everything given is checked before anything is built: a release must never
# be built with a placeholder address, a damaged key or without the loader.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"

uso() {
  cat <<'FIN'
Uso: scripts/publicar.sh [opciones] CARPETA-DEL-CANAL
  Compila la versión de Windows, arma InstalarPuntoDeVenta-VERSION.exe y lo publica,
  firmado, en la carpeta del canal (instalador, version.json y version.json.firma).
Opciones:
  --version V          versión del programa de la caja (obligatoria; por ejemplo 0.4.0)
  --canal URL          dirección del canal que las cajas revisan cada noche (obligatoria;
                       https, por ejemplo https://caja.mitienda.mx/instaladores)
  --nube ORIGEN        servidor de la nube de la aplicación (por omisión, el de --canal:
                       https://nombre[:puerto])
  --nube-respaldo O    segundo servidor de la nube (por omisión, el de --nube)
  --webview2 DLL       WebView2Loader.dll que se instala junto a los programas (obligatoria)
  --publicacion P      nombre de la publicación en version.json (por omisión, la versión)
  --clave-privada F    clave de publicación con la que se firma (por omisión
                       /var/cache/puntodeventa/clave-de-publicacion/clave-privada)
  --clave-compilada F  clave privada cuya mitad pública llevan los programas (por omisión,
                       la de --clave-privada); para cambiar de clave: la nueva aquí y la
                       vieja en --clave-privada
  --depuracion DIR     dónde quedan los archivos de depuración de los programas (por omisión,
                       depuracion-PUBLICACION junto a la carpeta del canal; no se suben)
  --compilacion DIR    carpeta de compilación de Windows (por omisión build-windows-publicar)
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
canalWeb=""
nube=""
nubeRespaldo=""
privada="/var/cache/puntodeventa/clave-de-publicacion/clave-privada"
compilada=""
compilacion="$raiz/build-windows-publicar"
webview2=""
depuracion=""
firmar="$raiz/build/firmar-version"
sodio="${PUNTODEVENTA_SODIUM_WINDOWS:-/var/cache/puntodeventa/libsodium-mingw}"
claveNueva=""
canal=""
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="${2:?falta el valor de --version}"; shift 2 ;;
    --canal) canalWeb="${2:?falta el valor de --canal}"; shift 2 ;;
    --nube) nube="${2:?falta el valor de --nube}"; shift 2 ;;
    --nube-respaldo) nubeRespaldo="${2:?falta el valor de --nube-respaldo}"; shift 2 ;;
    --publicacion) publicacion="${2:?falta el valor de --publicacion}"; shift 2 ;;
    --clave-privada) privada="${2:?falta el valor de --clave-privada}"; shift 2 ;;
    --clave-compilada) compilada="${2:?falta el valor de --clave-compilada}"; shift 2 ;;
    --compilacion) compilacion="${2:?falta el valor de --compilacion}"; shift 2 ;;
    --webview2) webview2="${2:?falta el valor de --webview2}"; shift 2 ;;
    --depuracion) depuracion="${2:?falta el valor de --depuracion}"; shift 2 ;;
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

# ---- What was given, before anything is built ----

[ -n "$canal" ] || { uso >&2; falla "falta la carpeta del canal"; }
[ -n "$version" ] || { uso >&2; falla "falta --version"; }
[[ "$version" =~ ^[0-9A-Za-z._-]{1,40}$ ]] ||
  falla "la versión \"$version\" no sirve para el nombre del instalador (1 a 40 letras sin acentos, dígitos, '.', '_' o '-')"
[ -n "$publicacion" ] || publicacion="$version"

# The addresses go into the programs: the nightly task checks this channel.
[ -n "$canalWeb" ] ||
  falla "falta --canal: la dirección del canal de actualizaciones que revisarán las cajas (por ejemplo https://caja.mitienda.mx/instaladores)"
[ -n "$nube" ] || nube="$(printf '%s' "$canalWeb" | sed -nE 's|^(https?://[^/]*).*|\1|p')"
[ -n "$nubeRespaldo" ] || nubeRespaldo="$nube"
# The rule is the build's own (cmake/direcciones.cmake), which configure applies again.
if ! motivos="$(cmake -DCANAL="$canalWeb" -DNUBE="$nube" -DNUBE_RESPALDO="$nubeRespaldo" \
  -P "$raiz/cmake/direcciones.cmake" 2>&1)"; then
  falla "$(printf '%s\n' "$motivos" | sed -n '/^CMake Error/q;p')"
fi

# A release always ships the loader: without it the window cannot open.
[ -n "$webview2" ] || falla "falta --webview2: una publicación siempre instala WebView2Loader.dll junto a la ventana"
[ -f "$webview2" ] || falla "no se encuentra $webview2"
[ "$(head -c 2 "$webview2")" = MZ ] || falla "$webview2 no es una biblioteca de Windows"

# A damaged key stops here: configure would otherwise carry on with the key
# cached by an earlier release and build programs that trust it.
[ -n "$compilada" ] || compilada="$privada"
revisarForma() {
  [ -r "$1" ] || falla "no se puede leer la clave privada $1"
  local n
  n="$(base64 -d "$1" 2>/dev/null | wc -c)" && [ "$n" = 64 ] && base64 -d "$1" >/dev/null 2>&1 ||
    falla "la clave privada $1 está dañada: no es una clave de firmar-version clave"
}
revisarForma "$privada"
revisarForma "$compilada"
[ -z "$depuracion" ] && depuracion="$(dirname "$canal")/depuracion-$publicacion"

asegurarFirmarVersion
# firmar-version checks that both halves of each key belong together.
clavePublica() {
  local publica
  publica="$("$firmar" publica "$1" 2>/dev/null)" && [ -n "$publica" ] || return 1
  printf '%s' "$publica"
}
publicaQueFirma="$(clavePublica "$privada")" ||
  falla "la clave privada $privada está dañada: sus dos mitades no van juntas"
publicaCompilada="$(clavePublica "$compilada")" ||
  falla "la clave privada $compilada está dañada: sus dos mitades no van juntas"

# Objects of other builds of this tree are reused when ccache is there.
lanzador=()
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  lanzador=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$raiz}"
fi

inicio=$SECONDS
paso "libsodium para Windows" bash "$raiz/scripts/libsodium-windows.sh" "$sodio"
# Every release setting is given, so nothing cached by an earlier release stays.
paso "configurar $version" cmake -S "$raiz" --preset windows-cross -B "$compilacion" "${lanzador[@]}" \
  -DPUNTODEVENTA_VERSION="$version" -DPUNTODEVENTA_PUBLICACION=ON -DPUNTODEVENTA_CLAVE_PRIVADA="$compilada" \
  -DPUNTODEVENTA_CANAL="$canalWeb" -DPUNTODEVENTA_NUBE="$nube" -DPUNTODEVENTA_NUBE_RESPALDO="$nubeRespaldo" \
  -DPUNTODEVENTA_PRUEBAS=OFF -DPUNTODEVENTA_SODIUM_WINDOWS="$sodio" -DPUNTODEVENTA_WEBVIEW2_LOADER="$webview2" >/dev/null
paso "compilar y armar el instalador" cmake --build "$compilacion" --target instalador -j2
instalador="$compilacion/InstalarPuntoDeVenta-$version.exe"
[ -f "$instalador" ] || falla "no se armó $instalador"
# The installer carries stripped programs; their debug files stay with the publisher.
mkdir -p "$depuracion"
cp "$compilacion"/depuracion/*.debug "$depuracion/" || falla "no se copiaron los archivos de depuración a $depuracion"
paso "firmar y publicar en $canal" "$firmar" publicar "$instalador" "$publicacion" "$version" "$privada" "$canal"
# What every register will check, before anything is uploaded: the key that
# signs is the one the registers out there trust.
"$firmar" revisar "$canal" "$publicaQueFirma"
echo "Publicado $instalador ($(stat -c %s "$instalador") bytes) en $canal en $((SECONDS - inicio)) s."
echo "Las cajas revisarán $canalWeb; los archivos de depuración quedaron en $depuracion (no se suben)."
if [ "$publicaQueFirma" != "$publicaCompilada" ]; then
  echo "Esta versión va firmada con $privada, pero sus programas solo aceptarán lo firmado con $compilada:"
  echo "publicar las siguientes con --clave-privada $compilada cuando todas las cajas la tengan."
fi
echo "Subir al servidor del canal primero el instalador, después version.json.firma y al final version.json."
