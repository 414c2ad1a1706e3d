#!/usr/bin/env bash
# The console of the Windows programs under Wine, on a display of the test's
# own: started alone (as Explorer, a shortcut, the Run key or the task start
# them: `start`, a new console) no console window stays on the desktop, the
# service answers, the exit status and the update log are as before; started
# from a prompt (cmd.exe on the same console) the console stays.
# What Wine cannot show: the flash of the console before it goes, and
# Windows Terminal as the console's host.
#
#   consola.sh corvel.exe puntodeventa.exe wine-ejecutar.sh
set -uo pipefail

corvel="$1"
puntodeventa="$2"
# The runs start from the test's folder: the wrapper's path must not be relative.
wine="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"

fallos=0
falla() {
  echo "FALLA: $*" >&2
  fallos=$((fallos + 1))
}
ventanas() { printf 'Z:%s' "${1//\//\\}"; }
puertoLibre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

tmp="$(mktemp -d)"
xvfb=""
# The copies run from this test's own folder, whose unique name finds their
# processes (Wine shows them with Unix or Windows paths).
programa="$tmp/programa"
terminarCopias() {
  local p
  for p in $(pgrep -f "$(basename "$tmp")" || true); do kill "$p" 2>/dev/null; done
}
terminar() {
  terminarCopias
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap terminar EXIT

pantalla=""
for n in $(seq 70 130); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then pantalla=$n; break; fi
done
[ -n "$pantalla" ] || { echo "no hay número de pantalla libre para Xvfb" >&2; exit 1; }
Xvfb ":$pantalla" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$pantalla" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$pantalla" ] || { echo "Xvfb no arrancó en :$pantalla" >&2; exit 1; }
export DISPLAY=":$pantalla"

mkdir -p "$programa"
cp "$corvel" "$programa/corvel.exe"
cp "$puntodeventa" "$programa/puntodeventa.exe"
echo '{"puerto": 17777}' >"$programa/corvel.json"

# Titles of the console windows that can be seen.
consolasVisibles() {
  local w
  for w in $(xdotool search --onlyvisible --classname conhost.exe 2>/dev/null); do
    xdotool getwindowname "$w" 2>/dev/null
  done
}
# Waits up to 120 s for the service on port $1 (the first start of a prefix,
# or a loaded machine, is slow).
esperarServicio() {
  local _
  for _ in $(seq 1 600); do
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/" && return 0
    sleep 0.2
  done
  return 1
}
# Whether a visible console whose title holds $1 is there ($2 = si) or not
# (no) within 15 s (a loaded machine draws it late).
consolaQueda() {
  local _
  for _ in $(seq 1 75); do
    if consolasVisibles | grep -qiF "$1"; then
      [ "$2" = si ] && return 0
    else
      [ "$2" = no ] && return 0
    fi
    sleep 0.2
  done
  return 1
}

cd "$programa" || exit 1

# Alone, as a shortcut starts it: a console of its own, which it lets go.
puerto="$(puertoLibre)"
"$wine" start /unix "$programa/corvel.exe" "--puerto=$puerto" </dev/null >/dev/null 2>&1
if esperarServicio "$puerto"; then
  consolaQueda corvel.exe no || falla "sola, corvel.exe dejó su consola a la vista: $(consolasVisibles | tr '\n' ' ')"
  curl -s --max-time 5 "http://127.0.0.1:$puerto/" | grep -q . || falla "sin consola, el servicio dejó de contestar"
else
  falla "corvel.exe, sola, no contestó en el puerto $puerto"
fi
terminarCopias

# From a prompt: cmd.exe and the program share the console, which stays.
puerto="$(puertoLibre)"
"$wine" start cmd.exe /c "$(ventanas "$programa/corvel.exe")" "--puerto=$puerto" </dev/null >/dev/null 2>&1
if esperarServicio "$puerto"; then
  consolaQueda cmd.exe si || falla "desde cmd.exe, la consola no quedó a la vista: $(consolasVisibles | tr '\n' ' ')"
else
  falla "corvel.exe, desde cmd.exe, no contestó en el puerto $puerto"
fi
terminarCopias

# Alone, the exit status still reaches whoever waits for it (start /wait
# passes it on): a mistyped option ends with 2.
"$wine" start /wait /unix "$programa/corvel.exe" --puerto=no </dev/null >/dev/null 2>&1
estado=$?
[ "$estado" = 2 ] || falla "sola, una opción mal escrita terminó con $estado, no con 2"

# Alone, as the task runs it: the update run still writes its log line and
# its exit status (no channel answers here).
"$wine" start /wait /unix "$programa/puntodeventa.exe" --actualizar --solo-revisar \
  --canal "http://127.0.0.1:$(puertoLibre)" </dev/null >/dev/null 2>&1
estado=$?
[ "$estado" = 1 ] || falla "sola, la revisión sin canal terminó con $estado, no con 1"
grep -qF "No se pudo actualizar el programa de la caja" "$programa/actualizaciones/actualizar-caja.log" 2>/dev/null ||
  falla "sola, la revisión no dejó su línea en actualizaciones/actualizar-caja.log"
consolaQueda puntodeventa.exe no || falla "quedó a la vista la consola de puntodeventa.exe"

if [ "$fallos" -gt 0 ]; then
  echo "$fallos comprobaciones fallaron" >&2
  exit 1
fi
echo "consola: todo bien"
