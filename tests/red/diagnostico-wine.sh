#!/usr/bin/env bash
# --diagnostico of the Windows build under Wine. The report searches the
# network, and under Wine the sockets and the interface list belong to the
# wineserver and its services, so the whole of Wine runs inside a network
# namespace of its own (with a bridge, a default route and loopback), from a
# private writable view (overlay) of the project's prefix, with its own
# wineserver. The branch server is the Windows simulator on the same host.
#
# Usage: diagnostico-wine.sh corvel.exe puntodeventa.exe simulador-sucursal.exe wine-ejecutar.sh
# Exit 77 (skipped) when not root.
set -euo pipefail

corvel="$1" puntodeventa="$2" simulador="$3" ejecutar="$4"
prefijo="${PDV_WINEPREFIX:-/var/cache/puntodeventa/wine}"

if [ -z "${PDV_EN_RED_PROPIA:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "hace falta ser root para crear la red de prueba (unshare -n)"
    exit 77
  fi
  # The prefix is made once, by the project's runner, outside the namespace.
  "$ejecutar" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
  [ -f "$prefijo/system.reg" ] || { echo "no hay prefijo de Wine en $prefijo" >&2; exit 1; }
  exec env PDV_EN_RED_PROPIA=1 unshare -n -m --propagation private -- bash "$0" "$@"
fi

ip link set lo up
ip link add pdv0 type bridge
ip addr add 10.77.0.1/24 brd + dev pdv0
ip link set pdv0 up
ip route add default dev pdv0

tmp="$(mktemp -d /tmp/pdv-diagnostico-wine-XXXXXX)"
# A tmpfs of this mount namespace: an overlay's upper folder cannot sit on
# another overlay (a container's root), and it all goes with the namespace.
mount -t tmpfs -o size=2g tmpfs "$tmp"
mkdir -p "$tmp/arriba" "$tmp/trabajo" "$tmp/prefijo" "$tmp/datos"
mount -t overlay overlay -o "lowerdir=$prefijo,upperdir=$tmp/arriba,workdir=$tmp/trabajo" "$tmp/prefijo"
export WINEPREFIX="$tmp/prefijo" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

sim=""
terminar() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  umount -l "$tmp/prefijo" 2>/dev/null || true
  umount -l "$tmp" 2>/dev/null || true
  rmdir "$tmp" 2>/dev/null || true
}
trap terminar EXIT

fallas=0
falla() { echo "FALLA: $*"; fallas=$((fallas + 1)); }
dice() {  # salida, línea exacta
  tr -d '\r' <"$1" | grep -qxF -- "$2" || falla "$(basename "$1") no dice «$2»"
}

wine "$simulador" --host 0.0.0.0 --puerto 18080 --sucursal Centro --nodo n7 --revision r42 >"$tmp/simulador.out" 2>&1 &
sim=$!
for _ in $(seq 1 600); do
  grep -q "Simulador de la sucursal en" "$tmp/simulador.out" 2>/dev/null && break
  sleep 0.1
done
grep -q "Simulador de la sucursal en" "$tmp/simulador.out" || { cat "$tmp/simulador.out"; falla "el simulador no arrancó"; exit 1; }

# The data folder as Windows names it, for the configuration path.
datos='Z:'"$(echo "$tmp/datos" | tr / '\\')"

for exe in "$corvel" "$puntodeventa"; do
  n="$(basename "$exe" .exe)"
  wine "$exe" --diagnostico --config "$datos\\corvel.json" --servidor " 127.0.0.1:18080/ventas " >"$tmp/$n.out" 2>&1 \
    || falla "$n terminó con $?"
  cat "$tmp/$n.out"
  dice "$tmp/$n.out" "Diagnóstico del punto de venta, versión 0.3.1 (windows)"
  dice "$tmp/$n.out" "Configuración: $datos\\corvel.json (no existe; se crearía con los valores por omisión)"
  dice "$tmp/$n.out" "Servidor indicado con --servidor: http://127.0.0.1:18080"
  dice "$tmp/$n.out" "Salud de http://127.0.0.1:18080: contesta bien"
  dice "$tmp/$n.out" "  sucursal: Centro"
  dice "$tmp/$n.out" "  nodo: n7"
  dice "$tmp/$n.out" "  revisión: r42"
  dice "$tmp/$n.out" "Destinos de la búsqueda: [255.255.255.255 10.77.0.255]"
  dice "$tmp/$n.out" "Búsqueda en la red: [http://10.77.0.1:18080]"
done

# A refused address shows only the system's reason; the remembered server
# comes from the user's client file in the local application-data folder.
# Another run in the same prefix may have left one there already.
usuario="$(tr -d '\r' <"$tmp/corvel.out" | sed -n 's/^Archivo del cliente del usuario: \(.*\) (\(no \)\{0,1\}existe)$/\1/p')"
[ -n "$usuario" ] || falla "no dice dónde está el archivo del cliente del usuario"
unix="$(winepath -u "$usuario" 2>/dev/null | tr -d '\r')"
mkdir -p "$(dirname "$unix")"
printf '{"servidor":"http://127.0.0.1:18080"}' >"$unix"
wine "$corvel" --diagnostico --config "$datos\\corvel.json" --servidor "127.0.0.1:1" >"$tmp/rechazo.out" 2>&1 || falla "corvel terminó con $?"
cat "$tmp/rechazo.out"
dice "$tmp/rechazo.out" "Servidor recordado: http://127.0.0.1:18080 (de $usuario)"
linea="$(tr -d '\r' <"$tmp/rechazo.out" | grep '^Salud de http://127.0.0.1:1: no contesta (' || true)"
[ -n "$linea" ] || falla "no dice que 127.0.0.1:1 no contesta"
case "$linea" in *"(127.0.0.1"*|*"/salud"*|*"(http"*) falla "el motivo lleva la dirección: $linea" ;; esac
[ ! -e "$tmp/datos/corvel.json" ] || falla "se creó la configuración"

[ "$fallas" = 0 ] || { echo "$fallas fallas"; exit 1; }
echo "bien"
