#!/usr/bin/env bash
# Runs the window tests of the Windows build under Wine: in a network
# namespace of their own (the window without a server searches the network),
# with an X display and a window manager, and with the Linux branch-server
# simulator on loopback when it is built.
# Usage: ventana.sh <simulador-sucursal of Linux> <wine-ejecutar.sh> <test.exe> [arguments...]
set -euo pipefail
simulador="$1"
emulador="$2"
shift 2

if [ -z "${PDV_VENTANA_EN_ESPACIO:-}" ]; then
  export PDV_VENTANA_EN_ESPACIO=1
  exec unshare -n bash "$0" "$simulador" "$emulador" "$@"
fi
ip link set lo up

# Wine makes its sockets in the wineserver, so the window's connections
# live in the wineserver's network namespace: these runs get a prefix of
# their own whose server starts here and ends with the run.
export PDV_WINEPREFIX="${PDV_WINEPREFIX_VENTANA:-/var/cache/puntodeventa/wine-ventana}"
export PDV_WINE_PERSISTENCIA=30
WINEPREFIX="$PDV_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true

trabajo=$(mktemp -d)
pids=()
terminar() {
  WINEPREFIX="$PDV_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$trabajo"
}
trap terminar EXIT

# A display number nobody uses.
n=70
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$trabajo/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"
openbox >"$trabajo/openbox.log" 2>&1 &
pids+=($!)

# Warning boxes are closed as a user would, with the Return key; the caption
# of each box closed is written down for the tests.
export PDV_CAJAS="Z:$trabajo/cajas.txt"
(
  while true; do
    for id in $(xdotool search --name '^Falta un componente de Windows$' 2>/dev/null); do
      nombre=$(xdotool getwindowname "$id" 2>/dev/null) || continue
      if xdotool windowfocus --sync "$id" key Return 2>/dev/null; then echo "$nombre" >>"$trabajo/cajas.txt"; fi
    done
    sleep 0.3
  done
) &
pids+=($!)

if [ -x "$simulador" ]; then
  "$simulador" --puerto 0 --sucursal "Centro" --busqueda 0 >"$trabajo/simulador.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q "http://" "$trabajo/simulador.log" && break; sleep 0.1; done
  direccion=$(grep -o 'http://[0-9.]*:[0-9]*' "$trabajo/simulador.log" | head -1)
  export PDV_SIMULADOR="$direccion"
else
  echo "Sin simulador de la sucursal ($simulador): las pruebas que lo usan se saltan." >&2
fi

set +e
"$emulador" "$@"
rc=$?
set -e
exit $rc
