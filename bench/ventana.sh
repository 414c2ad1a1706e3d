#!/usr/bin/env bash
# Benchmark of the Linux window against the branch-server simulator, on a
# virtual screen (Xvfb + openbox) inside a network namespace of its own.
# Not a test: it prints figures (see README.md).
#
# Usage: bench/ventana.sh [build folder]         (default: build)
# Environment: ARRANQUES start-up runs (10), IDAS posNativo.estado() round
# trips (1000), TICKETS imprimir calls made at once (1000, 4 KB each),
# LLAMADAS bridge calls between memory readings (10000), RONDAS how many
# such rounds (2).
# Needs root (unshare), Xvfb, openbox, xdotool and python3.
set -euo pipefail

raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$raiz/build}")"
arranques="${ARRANQUES:-10}"
idas="${IDAS:-1000}"
tickets="${TICKETS:-1000}"
llamadas="${LLAMADAS:-10000}"
rondas="${RONDAS:-2}"

# Everything runs in a namespace with loopback only: nothing leaves the machine.
if [ -z "${PDV_BANCO_EN_RED_PROPIA:-}" ]; then
  exec unshare -n env PDV_BANCO_EN_RED_PROPIA=1 "$0" "$@"
fi
ip link set lo up

for h in Xvfb openbox xdotool python3; do
  command -v "$h" >/dev/null || { echo "Falta $h (scripts/instalar-dependencias.sh todo)" >&2; exit 1; }
done
for p in puntodeventa corvel simulador-sucursal puntodeventa-ventana.so; do
  [ -e "$build/$p" ] || { echo "No está $build/$p: compílalo primero" >&2; exit 1; }
done

source "$raiz/bench/comun.sh"
preparar_temporal pdv-banco-ventana
export HOME="$tmp/casa" XDG_CACHE_HOME="$tmp/casa/.cache"
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$tmp/tickets"
echo '{}' >"$tmp/corvel.json"
registro="$XDG_CACHE_HOME/PuntoDeVenta/ventana.log"

ahora_ms() { date +%s%3N; }
# Proportional memory (kB) of a process and all its descendants: the window
# and WebKit's page and network processes.
pss_arbol() {
  local todos=("$1") i=0
  while [ $i -lt ${#todos[@]} ]; do
    for h in $(cat /proc/"${todos[$i]}"/task/*/children 2>/dev/null); do todos+=("$h"); done
    i=$((i + 1))
  done
  local t=0 partes=()
  for p in "${todos[@]}"; do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    t=$((t + ${v:-0}))
    partes+=("$(cat /proc/"$p"/comm 2>/dev/null) ${v:-0}")
  done
  local IFS=,
  echo "$t kB (${partes[*]})"
}
esperar_linea() {  # file text seconds
  local fin=$(($(date +%s) + $3))
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    [ "$(date +%s)" -lt $fin ] || { echo "No llegó «$2» a $1" >&2; return 1; }
    sleep 0.01
  done
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/pantalla" >/dev/null 2>&1 &
pids+=($!)
esperar_linea "$tmp/pantalla" "" 10
for _ in $(seq 1 100); do [ -s "$tmp/pantalla" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$tmp/pantalla")"
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do xdotool get_num_desktops >/dev/null 2>&1 && break; sleep 0.05; done

# ---- Start-up: from the start to the server's page in the log.
"$build/simulador-sucursal" --busqueda 0 --sucursal Banco >"$tmp/sim1" 2>&1 &
pids+=($!)
esperar_linea "$tmp/sim1" "Simulador de la sucursal en" 10
servidor=$(sed -n 's/.* en \(http:[^ ]*\).*/\1/p' "$tmp/sim1" | head -n1)

# Both programs are started alternately, so they share the machine's load.
# One python process does the waiting and sleeps between looks: a shell loop
# running grep every few milliseconds took most of a core from the window it
# was timing.
cc -O2 -o "$tmp/webkit-desnudo" "$raiz/bench/webkit_desnudo.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
mkdir -p "$tmp/datos-desnudo"
read -r mediana_arranque tiempos mediana_suelo suelos < <(python3 - "$build" "$servidor" "$registro" "$arranques" \
    "$tmp/webkit-desnudo" "$tmp/datos-desnudo" "$tmp/corvel.json" <<'EOF'
import os, select, subprocess, sys, time
build, servidor, registro, arranques, desnudo, datos, config = sys.argv[1:]
texto = "Página: ".encode()

def contar():
    try:
        with open(registro, "rb") as f:
            return f.read().count(texto)
    except FileNotFoundError:
        return 0

def ventana():
    antes = contar()
    t0 = time.monotonic()
    p = subprocess.Popen([build + "/puntodeventa", "--config", config, "--servidor", servidor],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while contar() <= antes:
        if time.monotonic() - t0 > 60:
            p.kill()
            sys.exit("La ventana no cargó la página en 60 s")
        time.sleep(0.005)
    t = (time.monotonic() - t0) * 1000
    p.terminate()
    p.wait(30)
    return t

def suelo():
    t0 = time.monotonic()
    p = subprocess.Popen([desnudo, servidor, datos], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if not select.select([p.stdout], [], [], 60)[0] or p.stdout.readline().strip() != b"cargada":
        p.kill()
        sys.exit("El programa mínimo de WebKitGTK no cargó la página en 60 s")
    t = (time.monotonic() - t0) * 1000
    p.wait(30)
    return t

def mediana(v):
    v = sorted(v)
    return v[(len(v) - 1) // 2]

def lista(v):
    return ",".join(str(round(x)) for x in v)

ts, ss = [], []
for _ in range(int(arranques)):
    ss.append(suelo())
    ts.append(ventana())
print(round(mediana(ts)), lista(ts), round(mediana(ss)), lista(ss))
EOF
)

# ---- The bridge, measured by a page of the server.
cat >"$tmp/guion.js" <<EOF
const informar = (t) => fetch('/informe', {method: 'POST', body: String(t)});
const espera = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  await informar('cargada');
  await espera(4000);
  const t = [];
  for (let i = 0; i < $idas; i++) {
    const a = performance.now();
    await posNativo.estado();
    t.push(performance.now() - a);
  }
  t.sort((x, y) => x - y);
  await informar('idas ' + t[Math.floor(t.length / 2)].toFixed(3) + ' ' + t[Math.ceil(t.length * 0.99) - 1].toFixed(3));
  const datos = btoa('x'.repeat(4096));
  const a = performance.now();
  const r = await Promise.allSettled(Array.from({length: $tickets},
      () => posNativo.imprimir({impresora: 'Archivo de prueba', datos})));
  const s = (performance.now() - a) / 1000;
  await informar('tickets ' + r.filter((x) => x.status === 'fulfilled').length + ' ' + ($tickets / s).toFixed(0));
  for (let ronda = 1; ronda <= $rondas; ronda++) {
    for (let i = 0; i < $llamadas; i += 100)
      await Promise.all(Array.from({length: 100}, () => posNativo.estado()));
    await informar('llamadas ' + ronda);
    await espera(4000);
  }
})();
EOF
"$build/simulador-sucursal" --busqueda 0 --sucursal Banco --guion "$tmp/guion.js" >"$tmp/sim2" 2>&1 &
pids+=($!)
esperar_linea "$tmp/sim2" "Simulador de la sucursal en" 10
servidor2=$(sed -n 's/.* en \(http:[^ ]*\).*/\1/p' "$tmp/sim2" | head -n1)
"$build/puntodeventa" --config "$tmp/corvel.json" --prueba "$tmp/tickets" --servidor "$servidor2" >/dev/null 2>&1 &
ventana=$!
pids+=($ventana)
esperar_linea "$tmp/sim2" "Informe: cargada" 60
sleep 2
pss_carga=$(pss_arbol "$ventana")
esperar_linea "$tmp/sim2" "Informe: idas" 300
esperar_linea "$tmp/sim2" "Informe: tickets" 300
pss_rondas=()
for r in $(seq 1 "$rondas"); do
  esperar_linea "$tmp/sim2" "Informe: llamadas $r" 600
  sleep 2
  pss_rondas+=("$(pss_arbol "$ventana")")
done
read -r _ _ ida_mediana ida_p99 < <(grep "Informe: idas" "$tmp/sim2")
read -r _ _ contestados por_segundo < <(grep "Informe: tickets" "$tmp/sim2")
guardados=$(find "$tmp/tickets" -type f | wc -l)
iguales=$(find "$tmp/tickets" -type f -size 4096c | wc -l)

# ---- The print service beside it, idle after one request.
puerto=$(puerto_libre)
"$build/corvel" --config "$tmp/corvel.json" --puerto "$puerto" >/dev/null 2>&1 &
corvel=$!
pids+=($corvel)
for _ in $(seq 1 200); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$puerto/estado')" 2>/dev/null && break
  sleep 0.05
done
sleep 1
pss_corvel=$(pss_arbol "$corvel")

echo "Ventana de Linux (WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?'))"
echo "  arranque hasta «Página:»: mediana ${mediana_arranque} ms de $arranques (${tiempos//,/ } ms)"
echo "  suelo, un programa mínimo de WebKitGTK hasta cargar la misma página: mediana ${mediana_suelo} ms" \
     "(${suelos//,/ } ms)"
echo "  posNativo.estado() ida y vuelta: mediana ${ida_mediana} ms, p99 ${ida_p99} ms ($idas llamadas seguidas)"
echo "  $tickets imprimir de 4 KB a la vez: $contestados contestados bien, $por_segundo llamadas/s;" \
     "$guardados tickets guardados ($iguales de 4096 bytes)"
echo "  PSS de la ventana y sus procesos: $pss_carga tras cargar"
for r in $(seq 1 "$rondas"); do
  echo "    tras $((r * llamadas)) llamadas más: ${pss_rondas[$((r - 1))]}"
done
echo "  PSS del servicio de impresión (corvel) en reposo: $pss_corvel"
