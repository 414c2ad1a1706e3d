# Sourced by the installer tests here: each case works in a copy of the
# fresh Wine prefix that `instalador.sh prefijo` made once.
# copiarPrefijo BASE TRABAJO sets trabajo (absolute), WINEPREFIX and HOME.
copiarPrefijo() {
  [ -f "$1/listo" ] || { echo "falta el prefijo base $1 (prueba instalador_prefijo)" >&2; exit 1; }
  rm -rf "$2"
  mkdir -p "$2"
  trabajo="$(cd "$2" && pwd)"
  cp -a "$1/prefijo" "$1/casa" "$trabajo/"
  export WINEPREFIX="$trabajo/prefijo" HOME="$trabajo/casa"
}
