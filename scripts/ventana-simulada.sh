#!/usr/bin/env bash
# Opens the window (build/puntodeventa) against the branch-server simulator
# on loopback, with a per-user folder of its own so the real remembered
# server is left alone. Needs a graphical session (DISPLAY or WAYLAND_DISPLAY).
# Usage: scripts/ventana-simulada.sh [build folder] [more puntodeventa options, e.g. --depurar]
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$raiz/build"
if [ $# -gt 0 ] && [ -d "$1" ]; then build="$(realpath "$1")"; shift; fi
for p in puntodeventa puntodeventa-ventana.so simulador-sucursal; do
  [ -e "$build/$p" ] || { echo "No está $build/$p: compila con cmake --build --preset linux" >&2; exit 1; }
done

carpeta="${TMPDIR:-/tmp}/puntodeventa-ventana-simulada"
mkdir -p "$carpeta/tickets"
[ -f "$carpeta/corvel.json" ] || echo '{}' >"$carpeta/corvel.json"
"$build/simulador-sucursal" --busqueda 0 --sucursal "Simulada" >"$carpeta/simulador.txt" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do grep -q "Simulador de la sucursal en" "$carpeta/simulador.txt" && break; sleep 0.05; done
servidor=$(sed -n 's/.* en \(http:[^ ]*\).*/\1/p' "$carpeta/simulador.txt" | head -n1)
echo "Servidor simulado: $servidor"
echo "Registro de la ventana: $carpeta/cache/PuntoDeVenta/ventana.log; tickets en $carpeta/tickets"
XDG_CACHE_HOME="$carpeta/cache" "$build/puntodeventa" --config "$carpeta/corvel.json" \
  --prueba "$carpeta/tickets" --servidor "$servidor" "$@"
