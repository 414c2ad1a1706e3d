#!/usr/bin/env bash
# What a silent install puts on a register: programs without their symbol
# table, each naming its debug file, and a version resource in them and in
# the installer; the symbols themselves stay in the build's depuracion/.
#
#   limpios.sh BASE TRABAJO INSTALADOR SCHTASKS OBJDUMP DEPURACION VERSION
# BASE is the fresh Wine prefix of instalador.sh prefijo; SCHTASKS its stand-in.
set -uo pipefail
base="$1"
trabajo="$2"
instalador="$3"
schtasks="$4"
objdump="$5"
depuracion="$6"
version="$7"

export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;schtasks.exe=n"
unset DISPLAY WAYLAND_DISPLAY
fallos=0
falla() {
  echo "FALLA: $*" >&2
  fallos=$((fallos + 1))
}

source "$(dirname "$0")/prefijo.sh"
copiarPrefijo "$base" "$trabajo"
# Whatever the installer started in this prefix ends with it.
trap 'wineserver -k </dev/null >/dev/null 2>&1; rm -rf "$trabajo"' EXIT
cp "$schtasks" "$WINEPREFIX/drive_c/windows/system32/schtasks.exe"

wine "$instalador" /S </dev/null >"$trabajo/instalador.txt" 2>&1
rc=$?
[ "$rc" = 0 ] || falla "el instalador terminó con $rc: $(cat "$trabajo/instalador.txt")"
programa="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/PuntoDeVenta"

# The strings of a version resource are UTF-16, accents included.
tieneVersion() {  # file, description
  local t
  for t in VS_VERSION_INFO "Punto de venta" "$2" "$version"; do
    python3 -c 'import sys; sys.exit(sys.argv[2].encode("utf-16-le") not in open(sys.argv[1], "rb").read())' "$1" "$t" ||
      falla "$(basename "$1") no lleva «$t» en su recurso de versión"
  done
}
# Whole outputs: grep -q on a pipe would cut the writer short under pipefail.
simbolos() { "$objdump" -t "$1" 2>&1; }

for p in corvel.exe puntodeventa.exe; do
  f="$programa/$p"
  [ -f "$f" ] || { falla "no se instaló $p"; continue; }
  grep -q "no symbols" <<<"$(simbolos "$f")" || falla "$p se instaló con su tabla de símbolos"
  grep -qF .gnu_debuglink <<<"$("$objdump" -h "$f")" || falla "$p no nombra su archivo de depuración"
  grep -qaF "$p.debug" "$f" || falla "$p no nombra $p.debug"
  grep -qE ' main$' <<<"$(simbolos "$depuracion/$p.debug")" ||
    falla "$depuracion/$p.debug no tiene los símbolos de $p"
  echo "$p instalado: $(stat -c %s "$f") bytes; con símbolos en depuracion/: $(stat -c %s "$depuracion/$p.debug") bytes"
done
tieneVersion "$programa/corvel.exe" "Punto de venta: servicio de impresión"
tieneVersion "$programa/puntodeventa.exe" "puntodeventa.exe"
tieneVersion "$instalador" "Instalador de Punto de venta"
echo "instalador: $(stat -c %s "$instalador") bytes"

if [ "$fallos" -gt 0 ]; then
  echo "$fallos comprobaciones fallaron" >&2
  exit 1
fi
echo "limpios: todo bien"
