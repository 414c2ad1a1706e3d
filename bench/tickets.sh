#!/usr/bin/env bash
# What the ticket record adds to each print: 4 KB tickets through the real
# corvel to a network printer that is a TCP sink on 127.0.0.1, one at a time
# on one kept-alive connection, alternating rounds without and with an id
# (a new id per ticket). Prints the median and the 99th percentile of each.
# Usage: bench/tickets.sh [corvel] ; TICKETS (per round, 1000), RONDAS (3),
# CARPETA (where corvel.json and the record go; default a new folder in /tmp).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
corvel="${1:-$raiz/build/corvel}"
source "$raiz/bench/comun.sh"
preparar_temporal bench-tickets
carpeta="${CARPETA:-$tmp}"
mkdir -p "$carpeta"

sumidero=$(puerto_libre)
python3 - "$sumidero" <<'FIN' &
import socket, sys, threading
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(64)
def leer(c):
    with c:
        while c.recv(65536):
            pass
while True:
    c, _ = s.accept()
    threading.Thread(target=leer, args=(c,), daemon=True).start()
FIN
pids+=($!)

puerto=$(puerto_libre)
cat >"$carpeta/corvel.json" <<FIN
{"puerto": $puerto, "impresoras_de_red": [{"nombre": "Sumidero", "direccion": "127.0.0.1:$sumidero"}]}
FIN
"$corvel" --config "$carpeta/corvel.json" >"$tmp/salida" 2>"$tmp/error" &
pids+=($!)
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$puerto/" >/dev/null && break; sleep 0.05; done

python3 - "$puerto" "${TICKETS:-1000}" "${RONDAS:-3}" <<'FIN'
import base64, http.client, json, os, sys, time, uuid
puerto, n, rondas = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
datos = base64.b64encode(os.urandom(4096)).decode()
c = http.client.HTTPConnection("127.0.0.1", puerto)
def uno(con_id):
    pedido = {"impresora": "Sumidero", "datos": datos}
    if con_id:
        pedido["id"] = str(uuid.uuid4())
    cuerpo = json.dumps(pedido)
    t = time.perf_counter()
    c.request("POST", "/imprimir", cuerpo, {"Content-Type": "application/json"})
    r = c.getresponse()
    r.read()
    dt = time.perf_counter() - t
    if r.status != 200:
        sys.exit("respuesta %d" % r.status)
    return dt * 1000
tiempos = {False: [], True: []}
for _ in range(20):
    uno(False)
for _ in range(rondas):
    for con_id in (False, True):
        tiempos[con_id] += [uno(con_id) for _ in range(n)]
def pct(v, p):
    v = sorted(v)
    return v[min(len(v) - 1, int(len(v) * p))]
for con_id in (False, True):
    v = tiempos[con_id]
    print("%s: %d tickets, mediana %.3f ms, p99 %.3f ms" % ("con id" if con_id else "sin id", len(v), pct(v, 0.5), pct(v, 0.99)))
print("añade: mediana %.3f ms, p99 %.3f ms" % (pct(tiempos[True], 0.5) - pct(tiempos[False], 0.5),
                                             pct(tiempos[True], 0.99) - pct(tiempos[False], 0.99)))
FIN
echo "registro: $(wc -l <"$carpeta/registro-de-tickets") líneas, $(stat -c %s "$carpeta/registro-de-tickets") bytes; sistema de archivos: $(stat -f -c %T "$carpeta")"
