#!/usr/bin/env bash
# Benchmark of the print service on loopback, with nginx from Debian as the
# reference for GET /estado. Not a test: it prints figures (see README.md).
#
# Usage: bench/servicio.sh [path of corvel]       (default: build/corvel)
# Environment: DURACION seconds per wrk run (10), RONDAS alternated rounds of
# the GET comparison (3), ARRANQUES start-up runs (20), COMMIT the label of
# the measured build (default: the repository's HEAD). The system printers
# come from whatever CUPS scheduler this machine has (CUPS_SERVER as usual);
# the summary says whether one answered.
# Needs wrk, nginx (nginx-light), python3 and curl. Everything it starts
# listens on 127.0.0.1 and is stopped when it ends.
set -euo pipefail

raiz="$(cd "$(dirname "$0")/.." && pwd)"
corvel="$(realpath "${1:-$raiz/build/corvel}")"
duracion="${DURACION:-10}"
rondas="${RONDAS:-3}"
arranques="${ARRANQUES:-20}"

for h in wrk nginx python3 curl; do
  command -v "$h" >/dev/null || { echo "Falta $h (scripts/instalar-dependencias.sh todo)" >&2; exit 1; }
done
[ -x "$corvel" ] || { echo "No está corvel en $corvel: compílalo primero" >&2; exit 1; }

source "$raiz/bench/comun.sh"
preparar_temporal pdv-banco

# Resident memory in kB: all of it, and the anonymous part (the process's own
# memory, without the pages of the shared libraries it maps).
rss_kb() { awk '/^VmRSS:/ {t=$2} /^RssAnon:/ {a=$2} END {print t "/" a}' "/proc/$1/status"; }
esperar_get() {  # url
  for _ in $(seq 1 200); do curl -sf -o /dev/null "$1" && return 0; sleep 0.05; done
  echo "No contesta $1" >&2; exit 1
}

# ---- The network printer: a loopback sink that reads every connection to the end.
cat >"$tmp/sumidero.py" <<'EOF'
import selectors, socket, sys
sel = selectors.DefaultSelector()
l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(("127.0.0.1", 0)); l.listen(128); l.setblocking(False)
print(l.getsockname()[1], flush=True)
sel.register(l, selectors.EVENT_READ)
buf = bytearray(1 << 20)
while True:
    for k, _ in sel.select():
        s = k.fileobj
        if s is l:
            c, _ = l.accept(); c.setblocking(False); sel.register(c, selectors.EVENT_READ)
            continue
        try:
            n = s.recv_into(buf)
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:
            n = 0
        if n == 0:
            sel.unregister(s); s.close()
EOF
python3 "$tmp/sumidero.py" >"$tmp/sumidero.puerto" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$tmp/sumidero.puerto" ] && break; sleep 0.05; done
sumidero="$(cat "$tmp/sumidero.puerto")"

# ---- corvel
puerto="$(puerto_libre)"
mkdir -p "$tmp/tickets"
cat >"$tmp/corvel.json" <<EOF
{
  "puerto": $puerto,
  "origenes": ["http://localhost:5180"],
  "impresoras_de_red": [{"nombre": "Sumidero", "direccion": "127.0.0.1:$sumidero"}],
  "carpeta_de_prueba": "$tmp/tickets"
}
EOF
"$corvel" --config="$tmp/corvel.json" >"$tmp/corvel.salida" 2>"$tmp/corvel.registro" &
pid_corvel=$!
pids+=($pid_corvel)
base="http://127.0.0.1:$puerto"
esperar_get "$base/"
sleep 0.5
rss_inicio="$(rss_kb $pid_corvel)"

# ---- nginx with its own prefix, serving the same bytes as GET /estado.
mkdir -p "$tmp/nginx/www" "$tmp/nginx/temp"
# nginx workers run as nobody when started by root.
chmod 755 "$tmp" "$tmp/nginx" "$tmp/nginx/www"
curl -sf "$base/estado" >"$tmp/nginx/www/estado"
puerto_nginx="$(puerto_libre)"
cat >"$tmp/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/temp;
  proxy_temp_path $tmp/nginx/temp;
  keepalive_requests 1000000;
  types { }
  server {
    listen 127.0.0.1:$puerto_nginx;
    location = /estado { root $tmp/nginx/www; default_type "application/json; charset=utf-8"; }
  }
}
EOF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" &
pids+=($!)
esperar_get "http://127.0.0.1:$puerto_nginx/estado"
cmp -s <(curl -sf "$base/estado") <(curl -sf "http://127.0.0.1:$puerto_nginx/estado") ||
  { echo "nginx no sirve los mismos bytes que /estado" >&2; exit 1; }

rps() { awk '/^Requests\/sec:/ {print $2}'; }
mediana() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# ---- Resident memory: 100,000 requests, then 100,000 more (growth shows between the two).
# wrk takes no request count (a script that stops its threads still waits out
# -d), so it runs in spans of DURACION seconds until there are enough.
peticiones_hasta() {  # n: prints how many were made
  local total=0 n
  while [ "$total" -lt "$1" ]; do
    wrk -t2 -c16 -d"${duracion}s" "$base/estado" >"$tmp/wrk.cuenta"
    n=$(awk '/ requests in / {print $1}' "$tmp/wrk.cuenta")
    [ "${n:-0}" -gt 0 ] || { echo "wrk no hizo ninguna petición a $base/estado" >&2; exit 1; }
    total=$((total + n))
  done
  echo "$total"
}
hechas_1=$(peticiones_hasta 100000)
sleep 1
rss_100k="$(rss_kb $pid_corvel)"
hechas_2=$((hechas_1 + $(peticiones_hasta 100000)))
sleep 1
rss_200k="$(rss_kb $pid_corvel)"

# ---- GET /estado, keep-alive, 2 threads and 16 connections, rounds alternated with nginx.
: >"$tmp/rps.nginx"; : >"$tmp/rps.corvel"
for r in $(seq 1 "$rondas"); do
  wrk -t2 -c16 -d"${duracion}s" --latency "http://127.0.0.1:$puerto_nginx/estado" >"$tmp/wrk.nginx.$r"
  rps <"$tmp/wrk.nginx.$r" >>"$tmp/rps.nginx"
  wrk -t2 -c16 -d"${duracion}s" --latency "$base/estado" >"$tmp/wrk.corvel.$r"
  rps <"$tmp/wrk.corvel.$r" >>"$tmp/rps.corvel"
done
rps_nginx="$(mediana <"$tmp/rps.nginx")"
rps_corvel="$(mediana <"$tmp/rps.corvel")"

# ---- The second request of a kept-alive connection (Nagle would add ~40 ms).
cat >"$tmp/segundo.py" <<'EOF'
import socket, statistics, sys, time
puerto = int(sys.argv[1])
pedido = ("GET /estado HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % puerto).encode()
def respuesta(s):
    datos = b""
    while b"\r\n\r\n" not in datos:
        datos += s.recv(65536)
    cab, _, cuerpo = datos.partition(b"\r\n\r\n")
    largo = next(int(l.split(b":")[1]) for l in cab.split(b"\r\n") if l.lower().startswith(b"content-length:"))
    while len(cuerpo) < largo:
        cuerpo += s.recv(65536)
primero, segundo = [], []
for _ in range(300):
    s = socket.create_connection(("127.0.0.1", puerto))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    t = time.perf_counter(); s.sendall(pedido); respuesta(s); primero.append(time.perf_counter() - t)
    t = time.perf_counter(); s.sendall(pedido); respuesta(s); segundo.append(time.perf_counter() - t)
    s.close()
ms = lambda v: "%.3f" % (v * 1000)
segundo.sort()
print(ms(statistics.median(primero)), ms(statistics.median(segundo)), ms(segundo[int(len(segundo) * 0.99) - 1]), ms(segundo[-1]))
EOF
read -r seg_1 seg_mediana seg_p99 seg_max < <(python3 "$tmp/segundo.py" "$puerto")

# ---- POST /imprimir of 4 KB and 700 KB tickets, to the test folder and to the sink.
python3 - "$tmp" <<'EOF'
import base64, json, os, sys
for nombre, largo in (("4k", 4096), ("700k", 700 * 1024)):
    datos = base64.b64encode(os.urandom(largo)).decode()
    for impresora, sufijo in (("Archivo de prueba", "archivo"), ("Sumidero", "red")):
        with open(os.path.join(sys.argv[1], "cuerpo.%s.%s" % (nombre, sufijo)), "w") as f:
            json.dump({"impresora": impresora, "datos": datos}, f)
EOF
latencia() {  # percentile line of wrk --latency, in ms
  awk -v p="$1" '$1 == p {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; printf "%.2f", v}'
}
fallidas() { awk '/Non-2xx/ {print $5; f=1} END {if (!f) print 0}'; }
filas_post=""
for tam in 4k 700k; do
  for destino in archivo red; do
    cat >"$tmp/post.lua" <<EOF
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local f = io.open("$tmp/cuerpo.$tam.$destino", "rb")
wrk.body = f:read("*a")
f:close()
EOF
    salida="$tmp/wrk.post.$tam.$destino"
    wrk -t2 -c4 -d"${duracion}s" --latency -s "$tmp/post.lua" "$base/imprimir" >"$salida"
    filas_post+="| $tam | $destino | $(rps <"$salida") | $(latencia 50% <"$salida") | $(latencia 99% <"$salida") | $(fallidas <"$salida") |"$'\n'
    find "$tmp/tickets" -type f -delete
  done
done
sleep 1
rss_fin="$(rss_kb $pid_corvel)"

# ---- Start-up: from the process start to the first answered GET / (a fresh process each run).
cat >"$tmp/arranque.py" <<'EOF'
import socket, statistics, subprocess, sys, time
corvel, config, puerto, veces = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
pedido = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % puerto).encode()
tiempos = []
for _ in range(veces):
    t = time.perf_counter()
    p = subprocess.Popen([corvel, "--config=" + config, "--puerto=%d" % puerto],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", puerto))
        except ConnectionRefusedError:
            time.sleep(0.0002)
            continue
        s.sendall(pedido)
        r = b""
        while True:
            d = s.recv(65536)
            if not d: break
            r += d
        s.close()
        if r.startswith(b"HTTP/1.1 200"): break
    tiempos.append(time.perf_counter() - t)
    p.terminate(); p.wait()
ms = lambda v: "%.1f" % (v * 1000)
print(ms(statistics.median(tiempos)), ms(min(tiempos)), ms(max(tiempos)))
EOF
read -r arr_mediana arr_min arr_max < <(python3 "$tmp/arranque.py" "$corvel" "$tmp/corvel.json" "$(puerto_libre)" "$arranques")

# ---- Summary
cociente="$(awk -v a="$rps_corvel" -v b="$rps_nginx" 'BEGIN {printf "%.2f", a / b}')"
mb() { awk -v v="$1" 'BEGIN {split(v, k, "/"); printf "%.1f MB (%.1f MB propia)", k[1] / 1024, k[2] / 1024}'; }
cat <<EOF
corvel: $corvel
versión: ${COMMIT:-$(git -C "$raiz" rev-parse --short HEAD 2>/dev/null || echo "?") (HEAD del repositorio)}  $(date '+%Y-%m-%d %H:%M')  carga: $(cut -d' ' -f1-3 /proc/loadavg)
cupsd: $(LC_ALL=C lpstat -r 2>/dev/null | grep -q 'is running' && echo 'contesta' || echo 'no hay')   CPU: $(nproc) núcleos, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)

GET /estado con keep-alive (wrk -t2 -c16, ${duracion} s, mediana de $rondas rondas alternadas)
| servidor | peticiones/s (rondas) | mediana |
|---|---|---|
| nginx $(nginx -v 2>&1 | sed 's|.*/||') | $(paste -sd' ' "$tmp/rps.nginx") | $rps_nginx |
| corvel | $(paste -sd' ' "$tmp/rps.corvel") | $rps_corvel |
corvel / nginx: $cociente (meta: al menos 0.80)

Segunda petición en una conexión abierta (300 conexiones): mediana $seg_mediana ms, p99 $seg_p99 ms, máximo $seg_max ms (primera: mediana $seg_1 ms; meta: menos de 1 ms)

POST /imprimir (wrk -t2 -c4, ${duracion} s)
| ticket | destino | peticiones/s | mediana ms | p99 ms | respuestas no 2xx |
|---|---|---|---|---|---|
${filas_post}
Memoria residente (meta: menos de 8 MB y sin crecer; "propia" es la anónima, sin las bibliotecas compartidas):
  al arrancar $(mb "$rss_inicio"), tras $hechas_1 GET $(mb "$rss_100k"), tras $hechas_2 GET $(mb "$rss_200k"), al final, tras los POST, $(mb "$rss_fin")
Arranque hasta el primer GET / contestado ($arranques veces): mediana $arr_mediana ms, mínimo $arr_min ms, máximo $arr_max ms (meta: mediana menor de 20 ms)
EOF
