#!/usr/bin/env bash
# The Windows build's print service under Wine, seen from Linux with curl:
# it creates its configuration beside the program, answers, prints a ticket
# byte for byte into its test folder, refuses a second copy on its port, and
# writes accented letters correctly on a console and as UTF-8 when redirected.
# Usage: humo.sh corvel.exe wine-ejecutar.sh expected-corvel.json [linux-corvel]
set -uo pipefail

exe="$1"
wine="$2"
esperado="$3"
corvelLinux="${4:-}"

fallos=0
falla() {
  echo "FALLA: $*" >&2
  fallos=$((fallos + 1))
}
# Windows path of a Linux path: Wine's drive Z: is the Linux root.
ventanas() { printf 'Z:%s' "${1//\//\\}"; }

tmp="$(mktemp -d)"
primera=""
terminar() {
  if [ -n "$primera" ] && kill -0 "$primera" 2>/dev/null; then
    kill "$primera" 2>/dev/null
    wait "$primera" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap terminar EXIT

programa="$tmp/programa"
tickets="$tmp/pruebas/tickets"  # missing with its parent: the program makes them
mkdir -p "$programa"
cp "$exe" "$programa/corvel.exe"
puerto="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
url="http://127.0.0.1:$puerto"

# First copy, no configuration beside it.
(cd "$programa" && exec "$wine" "$programa/corvel.exe" "--prueba=$(ventanas "$tickets")" "--puerto=$puerto" \
  >"$tmp/salida1.txt" 2>"$tmp/error1.txt") &
primera=$!

# The first start of a fresh Wine prefix takes a while.
listo=""
for _ in $(seq 1 600); do
  if curl -s -o /dev/null --max-time 2 "$url/"; then listo=1; break; fi
  kill -0 "$primera" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$listo" ]; then
  echo "corvel.exe no contestó en $url" >&2
  cat "$tmp/salida1.txt" "$tmp/error1.txt" >&2
  exit 1
fi
t0=$(date +%s%N)

# Banner, as UTF-8 bytes on redirected output.
config="$(ventanas "$programa/corvel.json")"
origenes="$(python3 -c 'import json,sys; print(" ".join(json.load(open(sys.argv[1]))["origenes"]))' "$esperado")"
mapfile -t banner <"$tmp/salida1.txt"
linea() { [ "${banner[$1]:-}" = "$2" ] || falla "línea $(( $1 + 1 )) del aviso: «${banner[$1]:-}», se esperaba «$2»"; }
linea 0 "Programa de impresión del punto de venta, versión 0.3.1"
linea 1 "Se creó la configuración inicial en $config"
linea 2 "Escuchando en $url (solo esta computadora)"
linea 3 "Páginas autorizadas: [$origenes]"
ultima=$((${#banner[@]} - 1))
for ((i = 4; i < ultima; i++)); do
  [[ "${banner[$i]}" =~ ^"  impresora: ".+" ("(red|sistema|archivo)")"$ ]] || falla "línea de impresora mal formada: «${banner[$i]}»"
done
linea "$ultima" "Deja esta ventana abierta mientras se usa la caja."

# The created configuration, byte for byte.
cmp -s "$programa/corvel.json" "$esperado" || {
  falla "corvel.json no es el de los valores por omisión"
  diff "$esperado" "$programa/corvel.json" >&2
}

# Status.
estado="$(curl -s --max-time 10 "$url/estado")"
for parte in '"programa":"corvel-impresion"' '"version":"0.3.1"' '"sistema":"windows"' \
  '{"nombre":"Archivo de prueba","tipo":"archivo","predeterminada":false,"estado":"lista","poco_papel":false}'; do
  [[ "$estado" == *"$parte"* ]] || falla "GET /estado no trae $parte: $estado"
done

# A ticket with every byte value, from an allowed page.
python3 - "$tmp/ticket.bin" <<'FIN'
import sys
t = b"\x1b@" + bytes(range(256)) + "Ticket de prueba: ñandú, 100 €\n".encode() + bytes(range(255, -1, -1)) + b"\x1dVA\x10"
open(sys.argv[1], "wb").write(t)
FIN
printf '{"impresora":"Archivo de prueba","datos":"%s"}' "$(base64 -w0 "$tmp/ticket.bin")" >"$tmp/pedido.json"
codigo="$(curl -s --max-time 20 -o "$tmp/respuesta.json" -w '%{http_code}' -H 'Content-Type: application/json' \
  -H 'Origin: http://localhost:5180' --data-binary @"$tmp/pedido.json" "$url/imprimir")"
[ "$codigo" = 200 ] || falla "POST /imprimir contestó $codigo: $(cat "$tmp/respuesta.json")"
[ "$(cat "$tmp/respuesta.json")" = '{"ok":true}' ] || falla "respuesta de POST /imprimir: $(cat "$tmp/respuesta.json")"
mapfile -t guardados < <(find "$tickets" -type f 2>/dev/null)
if [ "${#guardados[@]}" != 1 ]; then
  falla "se esperaba un ticket en la carpeta de prueba, hay ${#guardados[@]}"
elif ! [[ "$(basename "${guardados[0]}")" =~ ^[0-9]{8}-[0-9]{6}\.[0-9]{3}\.bin$ ]]; then
  falla "nombre de ticket inesperado: ${guardados[0]}"
elif ! cmp -s "${guardados[0]}" "$tmp/ticket.bin"; then
  falla "el ticket guardado no es igual, byte por byte, al enviado"
fi
tamano="$(stat -c %s "$tmp/ticket.bin")"
grep -Eqx "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Impreso en \"Archivo de prueba\" \($tamano bytes\)" \
  "$tmp/error1.txt" || falla "falta la línea «Impreso en» en el registro: $(cat "$tmp/error1.txt")"

# A second copy on the same port: whole banner, then the fatal line, status 1.
timeout 120 "$wine" "$programa/corvel.exe" "--prueba=$(ventanas "$tickets")" "--puerto=$puerto" \
  >"$tmp/salida2.txt" 2>"$tmp/error2.txt"
estado2=$?
[ "$estado2" = 1 ] || falla "la segunda copia terminó con $estado2, se esperaba 1"
head -n1 "$tmp/salida2.txt" | grep -qx "Programa de impresión del punto de venta, versión 0.3.1" ||
  falla "la segunda copia no escribió el aviso: $(cat "$tmp/salida2.txt")"
grep -q "^Se creó" "$tmp/salida2.txt" && falla "la segunda copia dice que creó la configuración"
tail -n1 "$tmp/salida2.txt" | grep -qx "Deja esta ventana abierta mientras se usa la caja." ||
  falla "el aviso de la segunda copia está incompleto"
grep -Eqx '[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} No se pudo iniciar: .+\. ¿Ya hay otra copia del programa abierta\?' \
  "$tmp/error2.txt" || falla "falta la línea fatal de la segunda copia: $(cat "$tmp/error2.txt")"
curl -s -o /dev/null --max-time 10 "$url/estado" || falla "la primera copia dejó de contestar"

# The default file the Linux build writes is the same. The port is taken by
# the first copy, so it creates the file and stops with status 1.
if [ -n "$corvelLinux" ] && [ -x "$corvelLinux" ]; then
  mkdir -p "$tmp/linux"
  timeout 30 "$corvelLinux" "--config=$tmp/linux/corvel.json" "--puerto=$puerto" >/dev/null 2>&1
  cmp -s "$tmp/linux/corvel.json" "$programa/corvel.json" ||
    falla "el corvel.json de Windows no es igual al que escribe $corvelLinux"
else
  echo "(sin corvel de Linux: el archivo se comparó solo con el esperado)"
fi

# On a console (a terminal under Wine, code page 437) the accented letters
# still show: the help text goes out as UTF-16, not as UTF-8 bytes. It runs
# from a prompt, as a technician does: alone on its console the program
# lets the console go.
if command -v script >/dev/null; then
  exeDeWindows="Z:${programa//\//\\}\\corvel.exe"
  LANG=C.UTF-8 LC_ALL=C.UTF-8 timeout 120 script -qec "'$wine' cmd.exe /c '$exeDeWindows' --help" /dev/null \
    </dev/null >"$tmp/consola.txt" 2>&1
  estado3=$?
  [ "$estado3" = 0 ] || falla "--help en una consola terminó con $estado3"
  grep -q "archivo de configuración (por omisión" "$tmp/consola.txt" ||
    falla "la consola no muestra bien las letras acentuadas: $(cat -v "$tmp/consola.txt" | head -n5)"
else
  falla "falta el programa script (paquete bsdutils)"
fi

# Ending the first copy from outside.
kill "$primera"
wait "$primera" 2>/dev/null
primera=""

t1=$(date +%s%N)
if [ "$fallos" -gt 0 ]; then
  echo "$fallos comprobaciones fallaron" >&2
  exit 1
fi
echo "corvel.exe bajo Wine: todo bien (comprobaciones en $(( (t1 - t0) / 1000000 )) ms)"
