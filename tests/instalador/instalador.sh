#!/usr/bin/env bash
# The Windows installer under Wine, each case in a Wine prefix of its own
# (installing changes the prefix), copied from a fresh one made once.
#
#   instalador.sh prefijo BASE
#   instalador.sh instalar|tarea_rechazada|reinstalar|archivo_retenido|copia_fallida|puerto_ocupado|desinstalar BASE TRABAJO INSTALADOR SCHTASKS
#   instalador.sh actualizar BASE TRABAJO SCHTASKS RAIZ [FIRMAR-VERSION]
#
# Wine's schtasks cannot create tasks, so SCHTASKS (tests/ayuda/schtasks_de_prueba.cpp)
# stands in for it in each prefix and records what it was asked. PDV_RETENER
# (tests/ayuda/retener_de_prueba.cpp) stands in for another program holding a
# file of the installation open, and for the cashier's open window.
set -uo pipefail

orden="$1"
base="$2"

export WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko downloads, no menu entries on this machine; the test's schtasks.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# No window is needed: /S shows none, and the programs are console programs.
unset DISPLAY WAYLAND_DISPLAY

fallos=0
falla() {
  echo "FALLA: $*" >&2
  fallos=$((fallos + 1))
}
terminarCon() {
  if [ "$fallos" -gt 0 ]; then
    echo "$fallos comprobaciones fallaron" >&2
    exit 1
  fi
  echo "$orden: todo bien"
  exit 0
}
ms() { echo $(($(date +%s%N) / 1000000)); }
puertoLibre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

if [ "$orden" = prefijo ]; then
  # Made once per build folder; a half-made one is made again.
  [ -f "$base/listo" ] && exit 0
  rm -rf "$base"
  mkdir -p "$base/casa"
  HOME="$base/casa" WINEPREFIX="$base/prefijo" wineboot --init </dev/null >/dev/null 2>&1
  HOME="$base/casa" WINEPREFIX="$base/prefijo" wineserver -w </dev/null >/dev/null 2>&1
  [ -f "$base/prefijo/system.reg" ] || { echo "wineboot no hizo el prefijo en $base" >&2; exit 1; }
  touch "$base/listo"
  exit 0
fi

source "$(dirname "$0")/prefijo.sh"
copiarPrefijo "$base" "$3"
sistema32="$WINEPREFIX/drive_c/windows/system32"
usuario="$(id -un)"
local_="$WINEPREFIX/drive_c/users/$usuario/AppData/Local"
programa="$local_/Programs/PuntoDeVenta"
porUsuario="$local_/PuntoDeVenta"
programaW="C:\\users\\$usuario\\AppData\\Local\\Programs\\PuntoDeVenta"

servidorHttp=""
retenidos=()
terminar() {
  [ -n "$servidorHttp" ] && kill "$servidorHttp" 2>/dev/null
  for p in "${retenidos[@]}"; do kill "$p" 2>/dev/null; done
  # Ends every program of this prefix (the installed print service) and its server.
  wineserver -k </dev/null >/dev/null 2>&1
  [ "$fallos" -gt 0 ] || rm -rf "$trabajo"
}
trap terminar EXIT
wineserver -p60 </dev/null >/dev/null 2>&1
wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1

ponerSchtasks() {
  cp "$1" "$sistema32/schtasks.exe"
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;schtasks.exe=n"
}

# Whether Linux process $1 still runs. An ended copy whose parent went away
# stays a zombie until someone reaps it, which not every machine's first
# process does.
vivo() {
  local estado
  estado="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)"
  [ -n "$estado" ] && [ "$estado" != Z ] && [ "$estado" != X ]
}

# Linux ids of this prefix's processes whose command line has $1.
procesos() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null || continue
    { tr '\0' ' ' <"$p/cmdline" | grep -qiF -- "$1"; } 2>/dev/null && basename "$p"
  done
}

# The shop's files, there before any installation: the port of this test (so
# tests can run side by side) and a remembered server.
sembrar() {
  puerto="$(puertoLibre)"
  mkdir -p "$programa" "$porUsuario"
  cat >"$programa/corvel.json" <<FIN
{
  "puerto": $puerto,
  "origenes": ["http://localhost:5180"],
  "impresoras_de_red": [],
  "carpeta_de_prueba": ""
}
FIN
  printf '{"servidor":"http://10.1.2.3:8080"}\n' >"$programa/cliente.json"
  printf '{"servidor":"http://sucursal.example:8080"}\n' >"$porUsuario/cliente.json"
  mkdir -p "$trabajo/originales"
  cp "$programa/corvel.json" "$programa/cliente.json" "$trabajo/originales/"
  cp "$porUsuario/cliente.json" "$trabajo/originales/cliente-usuario.json"
}
sinCambios() {
  cmp -s "$programa/corvel.json" "$trabajo/originales/corvel.json" || falla "$1: corvel.json cambió"
  cmp -s "$programa/cliente.json" "$trabajo/originales/cliente.json" || falla "$1: cliente.json junto al programa cambió"
  cmp -s "$porUsuario/cliente.json" "$trabajo/originales/cliente-usuario.json" ||
    falla "$1: cliente.json de la carpeta del usuario cambió"
}

# /estado of the installed print service, up to $2 seconds until it says version $1.
esperarVersion() {
  local fin=$((SECONDS + $2)) e
  while [ $SECONDS -lt $fin ]; do
    e="$(curl -s --max-time 2 "http://127.0.0.1:$puerto/estado" 2>/dev/null)"
    [[ "$e" == *"\"version\":\"$1\""* ]] && return 0
    sleep 0.2
  done
  return 1
}

# The longest time the print service does not answer, from now until terminarHueco.
medirHueco() {
  rm -f "$trabajo/parar-hueco" "$trabajo/hueco.txt"
  python3 "$(dirname "${BASH_SOURCE[0]}")/hueco.py" "$puerto" "$trabajo/parar-hueco" >"$trabajo/hueco.txt" 2>&1 &
  medidor=$!
}
terminarHueco() {  # prints "MS VERSIONS..."; called in $(...), where the measurer is no child to wait for
  touch "$trabajo/parar-hueco"
  for _ in $(seq 1 100); do
    [ -s "$trabajo/hueco.txt" ] && break
    sleep 0.1
  done
  cat "$trabajo/hueco.txt"
}

logActualizaciones() { tr -d '\r' 2>/dev/null <"$programa/actualizaciones/actualizar-caja.log"; }
# The installer's own lines of the update log.
lineasDelInstalador() { logActualizaciones | grep -E '^[0-9-]{10} [0-9:]{8}  (Instalada la versión|No se instaló la versión)'; }
ultimaDelInstalador() { lineasDelInstalador | tail -n1 | cut -c22-; }

instalar() {  # installer [expected status [options...]]
  local t0 rc antes instalador="$1" esperado="${2:-0}"
  shift
  [ $# -gt 0 ] && shift
  antes="$(lineasDelInstalador | wc -l)"
  t0=$(ms)
  wine "$instalador" /S "$@" </dev/null >"$trabajo/instalador.txt" 2>&1
  rc=$?
  tiempoDeInstalacion=$(($(ms) - t0))
  [ "$rc" = "$esperado" ] || falla "el instalador terminó con $rc, se esperaba $esperado: $(cat "$trabajo/instalador.txt")"
  [ "$(lineasDelInstalador | wc -l)" = $((antes + 1)) ] ||
    falla "el instalador no dejó exactamente una línea en el registro: $(logActualizaciones)"
}

# A program of the prefix that holds something (retener-de-prueba); its Linux
# id goes to $retenido once it says it holds it.
retener() {
  local salida="$trabajo/retener-$RANDOM.txt"
  wine "$PDV_RETENER" "$@" </dev/null >"$salida" 2>&1 &
  retenido=$!
  retenidos+=("$retenido")
  for _ in $(seq 1 150); do
    grep -q listo "$salida" 2>/dev/null && return 0
    sleep 0.1
  done
  falla "retener-de-prueba $* no llegó a retener: $(cat "$salida")"
}
# Ends a holder and waits, bounded, until it is gone; with a file (or
# "ventana"), until Windows lets the file be renamed (or the window's mutex be
# taken) again: the holder's handle is released by the prefix's wineserver,
# not by the Linux process's end.
soltar() {  # Linux id [file it held | ventana]
  local fin=$((SECONDS + 15)) salida
  kill "$1" 2>/dev/null
  while vivo "$1" && [ $SECONDS -lt $fin ]; do sleep 0.05; done
  if vivo "$1"; then
    falla "retener-de-prueba ($1) no terminó en 15 s"
    kill -9 "$1" 2>/dev/null
  fi
  wait "$1" 2>/dev/null
  if [ -n "${2:-}" ]; then
    salida="$(wine "$PDV_RETENER" libre "$2" </dev/null 2>&1)" || falla "$2 sigue retenido tras soltarlo: $salida"
  fi
}

# The installed corvel.exe made different from the installer's (bytes added at
# the end, which Windows does not read), to tell the files of before apart.
marcarComoViejo() { printf 'VERSION-ANTERIOR' >>"$programa/corvel.exe"; cp "$programa/corvel.exe" "$trabajo/corvel-viejo.exe"; }
esViejo() { cmp -s "$programa/corvel.exe" "$trabajo/corvel-viejo.exe"; }

# The value's line of reg query; nothing when the value is not there.
registro() {
  local salida
  salida="$(wine reg query "$1" /v "$2" 2>/dev/null)" && tr -d '\r' <<<"$salida"
}

tareaXml() { iconv -f UTF-16 -t UTF-8 "$sistema32/tareas-de-prueba/Actualizar Punto de venta ($usuario).xml" 2>/dev/null; }
tareaAlEntrarXml() {
  iconv -f UTF-16 -t UTF-8 "$sistema32/tareas-de-prueba/Actualizar Punto de venta al iniciar sesión ($usuario).xml" 2>/dev/null
}

comprobarInstalado() {  # version [hour of the daily run]
  local f
  for f in corvel.exe puntodeventa.exe PuntoDeVenta.ico Desinstalar.exe; do
    [ -s "$programa/$f" ] || falla "falta $f en $programa"
  done
  head -c 4 "$programa/PuntoDeVenta.ico" | cmp -s - <(printf '\0\0\1\0') || falla "PuntoDeVenta.ico no es un ícono"
  # A release (the update case) always ships the loader; the test build gives none.
  if [ -n "${cargador:-}" ]; then
    cmp -s "$cargador" "$programa/WebView2Loader.dll" || falla "no se instaló el WebView2Loader.dll de la publicación"
  else
    [ -e "$programa/WebView2Loader.dll" ] && falla "WebView2Loader.dll instalado sin haberlo dado a la compilación"
  fi
  for f in "$WINEPREFIX/drive_c/users/$usuario/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Punto de venta.lnk" \
    "$WINEPREFIX/drive_c/users/$usuario/Desktop/Punto de venta.lnk"; do
    # Once in a reinstall Wine's desktop had the shortcut missing for a moment
    # right after the installer ended; it was there just after.
    for _ in $(seq 1 50); do [ -s "$f" ] && break; sleep 0.1; done
    if [ ! -s "$f" ]; then
      falla "falta el acceso directo $f"
    elif ! iconv -f UTF-16LE -t UTF-8 "$f" 2>/dev/null | grep -aq 'puntodeventa.exe' &&
      ! grep -aq 'puntodeventa.exe' "$f"; then
      falla "el acceso directo $f no lleva a puntodeventa.exe"
    fi
  done
  # The plain start, without the installer's --esperar-puerto.
  registro 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' PuntoDeVenta | grep -F "\"$programaW\\corvel.exe\"" |
    grep -q '\.exe"$' || falla "falta la entrada de inicio de sesión de corvel.exe (sin opciones)"
  registro 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PuntoDeVenta' DisplayVersion |
    grep -qE "DisplayVersion +REG_SZ +$1\$" || falla "la lista de programas no dice la versión $1"
  registro 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PuntoDeVenta' UninstallString |
    grep -qF "\"$programaW\\Desinstalar.exe\"" || falla "la lista de programas no trae el desinstalador"
  grep -qF "/Create /F /TN \"Actualizar Punto de venta ($usuario)\" /XML " "$sistema32/schtasks-llamadas.log" 2>/dev/null ||
    falla "no se creó la tarea con schtasks: $(cat "$sistema32/schtasks-llamadas.log" 2>/dev/null)"
  local xml
  xml="$(tareaXml)"
  # Daily outside shop hours, and as soon as possible after a missed start.
  for parte in "<Command>$programaW\\puntodeventa.exe</Command>" "<Arguments>--actualizar</Arguments>" \
    "<StartBoundary>2024-01-01T${2:-03:00}:00</StartBoundary>" "<DaysInterval>1</DaysInterval>" \
    "<StartWhenAvailable>true</StartWhenAvailable>" "<RunLevel>LeastPrivilege</RunLevel>"; do
    [[ "$xml" == *"$parte"* ]] || falla "la tarea no trae $parte: $xml"
  done
  for parte in "<LogonTrigger>" "<RandomDelay>" "<Delay>"; do
    [[ "$xml" == *"$parte"* ]] && falla "la tarea diaria trae $parte: $xml"
  done
  # At log-on, at once and only what waited for the window.
  xml="$(tareaAlEntrarXml)"
  for parte in "<LogonTrigger><Enabled>true</Enabled><UserId>" "<Arguments>--actualizar --pendiente</Arguments>" \
    "<Command>$programaW\\puntodeventa.exe</Command>"; do
    [[ "$xml" == *"$parte"* ]] || falla "la tarea al iniciar sesión no trae $parte: $xml"
  done
  for parte in "<CalendarTrigger>" "<Delay>"; do
    [[ "$xml" == *"$parte"* ]] && falla "la tarea al iniciar sesión trae $parte: $xml"
  done
  registro 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PuntoDeVenta' HoraDeActualizacion |
    grep -qE "REG_SZ +${2:-03:00}\$" || falla "la lista de programas no guarda la hora ${2:-03:00}"
  # EstimatedSize in KB: the installed programs, within rounding.
  local kb real
  kb="$(registro 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PuntoDeVenta' EstimatedSize |
    sed -nE 's/.*REG_DWORD +0x([0-9a-f]+)$/\1/p')"
  # The WebView2 loader counts when a release brought it.
  local archivos=("$programa"/*.exe "$programa"/*.ico) d
  for d in "$programa"/*.dll; do [ -e "$d" ] && archivos+=("$d"); done
  real=$(($(du -cb "${archivos[@]}" | tail -n1 | cut -f1) / 1024))
  if [ -z "$kb" ]; then
    falla "la lista de programas no trae EstimatedSize"
  else
    kb=$((16#$kb))
    [ $((kb - real)) -le 8 ] && [ $((real - kb)) -le 8 ] || falla "EstimatedSize $kb KB, instalado $real KB"
    tamanoInstalado="$kb KB"
  fi
  [ "$(tr -d '\r\n' <"$programa/actualizaciones/version-instalada.txt" 2>/dev/null)" = "$1" ] ||
    falla "version-instalada.txt no dice $1"
  [ -e "$programa/instalando" ] && falla "quedó la carpeta instalando"
  ls "$programa" | grep -q '\.viejo$' && falla "quedaron archivos .viejo: $(ls "$programa")"
  esperarVersion "$1" 60 || falla "el servicio de impresión no contesta en 127.0.0.1:$puerto con la versión $1"
}

case "$orden" in
instalar)
  instalador="$4"
  ponerSchtasks "$5"
  sembrar
  # An hour that is not HH:MM: refused before anything is touched.
  for mala in 3:00 24:00 12:60 1200 ab:cd 12:0x; do
    instalar "$instalador" 2 "/HORA=$mala"
    [ "$(ultimaDelInstalador)" = "No se instaló la versión 0.3.1: leer las opciones: la hora de actualización «$mala» no es HH:MM (de 00:00 a 23:59)" ] ||
      falla "con /HORA=$mala: $(ultimaDelInstalador)"
  done
  [ -e "$programa/corvel.exe" ] && falla "con una hora mala se instaló algo"
  instalar "$instalador"
  [ "$(ultimaDelInstalador)" = "Instalada la versión 0.3.1" ] || falla "la línea del registro: $(ultimaDelInstalador)"
  comprobarInstalado 0.3.1
  sinCambios "instalación"
  echo "instalador: $(stat -c %s "$instalador") bytes; instalado: $tamanoInstalado; instalación con /S bajo Wine: $tiempoDeInstalacion ms"
  # Another hour, kept by a later installation that does not say one (an update).
  instalar "$instalador" 0 /HORA=22:30
  comprobarInstalado 0.3.1 22:30
  instalar "$instalador"
  comprobarInstalado 0.3.1 22:30
  ;;

tarea_rechazada)
  # Task creation refused: printing does not need the task, so the
  # installation goes on and says so in its line.
  ponerSchtasks "$5"
  sembrar
  instalar "$4"
  marcarComoViejo
  printf 'ERROR: Acceso denegado.\r\n' >"$sistema32/schtasks-rechaza.txt"
  instalar "$4"
  esViejo && falla "con la tarea rechazada no se instaló el programa"
  esperarVersion 0.3.1 60 || falla "el servicio de impresión no contesta tras la tarea rechazada"
  [[ "$(ultimaDelInstalador)" == "Instalada la versión 0.3.1, con avisos: no se pudo crear la tarea de actualización automática «Actualizar Punto de venta ($usuario)» (schtasks terminó con 1: ERROR: Acceso denegado."* ]] ||
    falla "la línea del registro: $(ultimaDelInstalador)"
  sinCambios "instalación sin tarea"
  ;;

archivo_retenido | copia_fallida)
  # Another program holds a file open: the old version stays whole and keeps
  # printing (the same process, never closed), one line says why, and the
  # next run installs.
  ponerSchtasks "$5"
  sembrar
  instalar "$4"
  esperarVersion 0.3.1 60 || falla "no contesta el servicio de impresión de la primera instalación"
  marcarComoViejo
  antes="$(procesos 'PuntoDeVenta\corvel.exe')"
  if [ "$orden" = archivo_retenido ]; then
    # The second file swapped: the first (corvel.exe) must be put back.
    retenida="$programaW\\puntodeventa.exe"
    retener archivo "$retenida"
    esperado="No se instaló la versión 0.3.1: reemplazar los archivos: no se pudo apartar $programaW\\puntodeventa.exe: el archivo está en uso"
  else
    # A file left by an earlier run where the new version is unpacked, held
    # by another program: the new corvel.exe cannot be written.
    mkdir -p "$programa/instalando"
    printf 'resto' >"$programa/instalando/corvel.exe"
    retenida="$programaW\\instalando\\corvel.exe"
    retener archivo "$retenida"
    esperado="No se instaló la versión 0.3.1: preparar los archivos: no se pudo escribir $programaW\\instalando\\corvel.exe"
  fi
  instalar "$4" 2
  [ "$(ultimaDelInstalador)" = "$esperado" ] || falla "la línea del registro: $(ultimaDelInstalador)"
  esViejo || falla "corvel.exe no es el de antes"
  for f in puntodeventa.exe PuntoDeVenta.ico Desinstalar.exe; do
    [ -s "$programa/$f" ] || falla "falta $f tras la instalación fallida"
  done
  ls "$programa" | grep -q '\.viejo$' && falla "quedaron archivos .viejo: $(ls "$programa")"
  esperarVersion 0.3.1 5 || falla "el servicio de impresión de antes dejó de contestar"
  [ "$(procesos 'PuntoDeVenta\corvel.exe')" = "$antes" ] || falla "el servicio de impresión de antes se cerró"
  soltar "$retenido" "$retenida"
  instalar "$4"
  [ "$(ultimaDelInstalador)" = "Instalada la versión 0.3.1" ] || falla "la línea del registro: $(ultimaDelInstalador)"
  esViejo && falla "la instalación siguiente no reemplazó corvel.exe"
  comprobarInstalado 0.3.1
  sinCambios "instalación tras la falla"
  ;;

puerto_ocupado)
  # A copy of the print service from another folder (the installer never
  # closes those) holds the port: the new one waits its 30 s and gives up, so
  # the old files come back and the old service is started as at log-on; one
  # line says why. Once that copy is gone the next run installs.
  ponerSchtasks "$5"
  sembrar
  instalar "$4"
  esperarVersion 0.3.1 60 || falla "no contesta el servicio de impresión de la primera instalación"
  marcarComoViejo
  for p in $(procesos 'PuntoDeVenta\corvel.exe'); do
    kill "$p"
    for _ in $(seq 1 100); do vivo "$p" || break; sleep 0.05; done
    vivo "$p" && falla "no terminó el servicio de impresión instalado ($p)"
  done
  mkdir -p "$trabajo/otra"
  cp "$programa/corvel.exe" "$trabajo/otra/corvel.exe"
  wine "$trabajo/otra/corvel.exe" --config "$programaW\\corvel.json" </dev/null >/dev/null 2>&1 &
  otra=$!
  esperarVersion 0.3.1 60 || falla "no contesta la copia de otra carpeta"
  instalar "$4" 2
  [[ "$(ultimaDelInstalador)" == "No se instaló la versión 0.3.1: abrir el programa de impresión: el programa de impresión nuevo terminó sin escuchar: No se pudo iniciar: no se pudo escuchar en 127.0.0.1:$puerto: "*". Se esperó 30 s a que otra copia del programa soltara el puerto." ]] ||
    falla "la línea del registro: $(ultimaDelInstalador)"
  echo "instalación con el puerto ocupado: $tiempoDeInstalacion ms"
  esViejo || falla "corvel.exe no es el de antes"
  ls "$programa" | grep -q '\.viejo$' && falla "quedaron archivos .viejo: $(ls "$programa")"
  vivo "$otra" || falla "se cerró la copia de otra carpeta"
  esperarVersion 0.3.1 5 || falla "la copia de otra carpeta dejó de contestar"
  # The old one was started again: with the port taken it ends at once, as at log-on.
  kill "$otra"
  wait "$otra" 2>/dev/null
  instalar "$4"
  [ "$(ultimaDelInstalador)" = "Instalada la versión 0.3.1" ] || falla "la línea del registro: $(ultimaDelInstalador)"
  esperarVersion 0.3.1 60 || falla "el servicio de impresión no contesta tras la instalación siguiente"
  comprobarInstalado 0.3.1
  sinCambios "instalación con el puerto ocupado"
  ;;

reinstalar)
  ponerSchtasks "$5"
  sembrar
  instalar "$4"
  esperarVersion 0.3.1 60 || falla "no contesta el servicio de impresión de la primera instalación"
  antes="$(procesos 'PuntoDeVenta\corvel.exe')"
  [ -n "$antes" ] || falla "no se ve corvel.exe corriendo tras instalar"
  # The window copy running too, from the same folder.
  (cd "$trabajo" && wine "$programaW\\puntodeventa.exe" --corvel --puerto="$(puertoLibre)" </dev/null >/dev/null 2>&1 &)
  ventana=""
  for _ in $(seq 1 150); do
    ventana="$(procesos 'PuntoDeVenta\puntodeventa.exe')"
    [ -n "$ventana" ] && break
    sleep 0.2
  done
  [ -n "$ventana" ] || falla "no se ve puntodeventa.exe corriendo"
  # An older build of the files: the installer must put its own back.
  printf 'viejo' >"$programa/PuntoDeVenta.ico"
  medirHueco
  instalar "$4"
  esperarVersion 0.3.1 60
  hueco="$(terminarHueco)"
  [ -n "$hueco" ] || falla "no se midió el hueco del servicio de impresión"
  echo "hueco del servicio de impresión al reinstalar: ${hueco%% *} ms"
  for p in $antes $ventana; do
    vivo "$p" && falla "la copia $p de antes sigue corriendo"
  done
  esperarVersion 0.3.1 60 || falla "el servicio de impresión no volvió a contestar"
  despues="$(procesos 'PuntoDeVenta\corvel.exe')"
  [ -n "$despues" ] && [ "$despues" != "$antes" ] || falla "corvel.exe no se volvió a abrir ($antes -> $despues)"
  cmp -s <(printf viejo) "$programa/PuntoDeVenta.ico" && falla "el ícono no se reemplazó"
  comprobarInstalado 0.3.1
  sinCambios "reinstalación"
  echo "reinstalación sobre el servicio abierto: $tiempoDeInstalacion ms"
  ;;

desinstalar)
  ponerSchtasks "$5"
  sembrar
  instalar "$4"
  esperarVersion 0.3.1 60 || falla "no contesta el servicio de impresión tras instalar"
  mkdir -p "$programa/actualizaciones"
  printf '2024-01-01 10:00:00  Al día\n' >"$programa/actualizaciones/actualizar-caja.log"
  printf 'MZ' >"$programa/actualizaciones/InstalarPuntoDeVenta-0.3.0.exe"
  # As the list of programs runs it, but waiting for it: a copy told where
  # the installation is.
  cp "$programa/Desinstalar.exe" "$trabajo/Desinstalar.exe"
  wine "$trabajo/Desinstalar.exe" /S "_?=$programaW" </dev/null >"$trabajo/desinstalador.txt" 2>&1
  rc=$?
  [ "$rc" = 0 ] || falla "el desinstalador terminó con $rc: $(cat "$trabajo/desinstalador.txt")"
  for f in corvel.exe puntodeventa.exe PuntoDeVenta.ico Desinstalar.exe actualizaciones/InstalarPuntoDeVenta-0.3.0.exe; do
    [ -e "$programa/$f" ] && falla "quedó $f"
  done
  find "$WINEPREFIX/drive_c/users" -name 'Punto de venta.lnk' | grep -q . && falla "quedaron accesos directos"
  [ -n "$(registro 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' PuntoDeVenta)" ] && falla "quedó la entrada de inicio de sesión"
  [ -n "$(registro 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PuntoDeVenta' DisplayName)" ] &&
    falla "quedó en la lista de programas"
  [ -n "$(tareaXml)" ] && falla "quedó la tarea de actualización"
  grep -qF "/Delete /F /TN \"Actualizar Punto de venta ($usuario)\"" "$sistema32/schtasks-llamadas.log" ||
    falla "no se pidió borrar la tarea"
  [ -n "$(tareaAlEntrarXml)" ] && falla "quedó la tarea al iniciar sesión"
  [ -n "$(procesos 'PuntoDeVenta\corvel.exe')" ] && falla "corvel.exe sigue corriendo"
  curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$puerto/" && falla "el servicio de impresión sigue contestando"
  sinCambios "desinstalación"
  [ -f "$programa/actualizaciones/actualizar-caja.log" ] || falla "se borró el registro de actualizaciones"
  ;;

actualizar)
  schtasks="$4"
  raiz="$5"
  firmar=()
  [ -n "${6:-}" ] && [ -x "${6:-}" ] && firmar=(--firmar-version "$6")
  ponerSchtasks "$schtasks"
  sembrar
  # Versions A and B of this tree, both trusting a key of the test's own.
  "$raiz/scripts/publicar.sh" "${firmar[@]}" --clave-nueva "$trabajo/clave" >/dev/null || { falla "no se hizo la clave"; terminarCon; }
  compilacion="$raiz/build-windows-prueba-publicar"
  # A release always ships a loader: the build's stand-in (the window never opens here).
  # The channel built in is never asked: every run here names its own.
  cargador="$(dirname "$schtasks")/webview2_de_prueba/WebView2Loader.dll"
  for v in 0.3.1 0.3.2; do
    t0=$(ms)
    "$raiz/scripts/publicar.sh" "${firmar[@]}" --version $v --clave-privada "$trabajo/clave/clave-privada" \
      --canal https://127.0.0.1/instaladores-de-prueba --webview2 "$cargador" \
      --compilacion "$compilacion" "$trabajo/canal-$v" >"$trabajo/publicar-$v.txt" 2>&1 ||
      { cat "$trabajo/publicar-$v.txt" >&2; falla "no se publicó la versión $v"; terminarCon; }
    echo "publicar $v: $(($(ms) - t0)) ms"
  done
  # A tampered copy of B's channel: one byte of the installer changed.
  cp -a "$trabajo/canal-0.3.2" "$trabajo/canal-alterado"
  python3 - "$trabajo/canal-alterado/InstalarPuntoDeVenta-0.3.2.exe" <<'FIN'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(-100, 2)
    b = f.read(1)
    f.seek(-100, 2)
    f.write(bytes([b[0] ^ 0xFF]))
FIN
  puertoCanal="$(puertoLibre)"
  python3 -m http.server --bind 127.0.0.1 --directory "$trabajo" "$puertoCanal" </dev/null >/dev/null 2>&1 &
  servidorHttp=$!
  for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$puertoCanal/" && break; sleep 0.1; done

  instalar "$trabajo/canal-0.3.1/InstalarPuntoDeVenta-0.3.1.exe"
  comprobarInstalado 0.3.1
  corvelA="$(procesos 'PuntoDeVenta\corvel.exe')"

  actualizarDesde() {  # channel folder; writes $trabajo/actualizar.txt, returns the status
    wine "$programaW\\puntodeventa.exe" --actualizar --canal "http://127.0.0.1:$puertoCanal/$1" </dev/null \
      >"$trabajo/actualizar.txt" 2>&1
  }

  # Tampered: nothing installed, A keeps working.
  actualizarDesde canal-alterado
  rc=$?
  [ "$rc" = 1 ] || falla "con el instalador alterado la actualización terminó con $rc"
  grep -qF "No se pudo actualizar el programa de la caja: no se pudo bajar la versión 0.3.2: lo que llegó no es lo que dice el manifiesto firmado" \
    "$trabajo/actualizar.txt" || falla "mensaje con el instalador alterado: $(cat "$trabajo/actualizar.txt")"
  sleep 2
  [ -n "$(procesos InstalarPuntoDeVenta)" ] && falla "se arrancó un instalador alterado"
  ls "$programa/actualizaciones" | grep -q 'InstalarPuntoDeVenta' && falla "quedó el instalador alterado en actualizaciones"
  esperarVersion 0.3.1 5 || falla "la versión A dejó de contestar tras el instalador alterado"
  [ "$(procesos 'PuntoDeVenta\corvel.exe')" = "$corvelA" ] || falla "el servicio de impresión de A se cerró"

  esperarInstalador() {
    for _ in $(seq 1 300); do [ -z "$(procesos InstalarPuntoDeVenta)" ] && break; sleep 0.2; done
    [ -z "$(procesos InstalarPuntoDeVenta)" ] || falla "el instalador de B no terminó"
  }
  instalando="Instalando la versión 0.3.2 del programa de la caja (antes 0.3.1)."

  # B while another program holds a file of A: B's installer puts A back
  # (the two programs it had swapped already) and A keeps printing, the same
  # process; the next run installs B.
  retener archivo "$programaW\\PuntoDeVenta.ico"
  actualizarDesde canal-0.3.2
  rc=$?
  [ "$rc" = 0 ] || falla "la actualización con un archivo retenido terminó con $rc: $(cat "$trabajo/actualizar.txt")"
  grep -qxF "$instalando" <(tr -d '\r' <"$trabajo/actualizar.txt") ||
    falla "mensaje de la actualización: $(cat "$trabajo/actualizar.txt")"
  for _ in $(seq 1 100); do [ -n "$(ultimaDelInstalador | grep 0.3.2)" ] && break; sleep 0.2; done
  esperarInstalador
  [ "$(ultimaDelInstalador)" = "No se instaló la versión 0.3.2: reemplazar los archivos: no se pudo apartar $programaW\\PuntoDeVenta.ico: el archivo está en uso" ] ||
    falla "la línea del instalador con un archivo retenido: $(ultimaDelInstalador)"
  esperarVersion 0.3.1 5 || falla "la versión A dejó de contestar tras la instalación fallida"
  [ "$(procesos 'PuntoDeVenta\corvel.exe')" = "$corvelA" ] || falla "el servicio de impresión de A se cerró"
  [ "$(tr -d '\r\n' <"$programa/actualizaciones/version-instalada.txt")" = 0.3.1 ] || falla "version-instalada.txt cambió"
  soltar "$retenido" "$programaW\\PuntoDeVenta.ico"

  # B with the cashier's window open (a program holding the window's mutex
  # stands for it): downloaded and verified, nothing closed or installed.
  retener ventana
  ventana="$retenido"
  actualizarDesde canal-0.3.2
  rc=$?
  [ "$rc" = 0 ] || falla "la actualización con la ventana abierta terminó con $rc: $(cat "$trabajo/actualizar.txt")"
  espera="La versión 0.3.2 del programa de la caja está bajada y verificada: se instalará al cerrar la ventana de la caja o al iniciar la próxima sesión (aquí está la 0.3.1)."
  grep -qxF "$espera" <(tr -d '\r' <"$trabajo/actualizar.txt") ||
    falla "mensaje con la ventana abierta: $(cat "$trabajo/actualizar.txt")"
  # The log-on task, while the window is open, keeps waiting too.
  wine "$programaW\\puntodeventa.exe" --actualizar --pendiente </dev/null >"$trabajo/pendiente.txt" 2>&1 ||
    falla "--actualizar --pendiente con la ventana abierta: $(cat "$trabajo/pendiente.txt")"
  grep -qxF "$espera" <(tr -d '\r' <"$trabajo/pendiente.txt") || falla "--pendiente con la ventana abierta: $(cat "$trabajo/pendiente.txt")"
  sleep 2
  [ -z "$(procesos InstalarPuntoDeVenta)" ] || falla "con la ventana abierta se arrancó el instalador"
  vivo "$ventana" || falla "la ventana se cerró"
  [ "$(procesos 'PuntoDeVenta\corvel.exe')" = "$corvelA" ] || falla "con la ventana abierta se cerró el servicio de impresión"
  [ -f "$programa/actualizaciones/pendiente.json" ] || falla "no quedó la versión bajada esperando"

  # The window closes: the real puntodeventa.exe in window mode, which here
  # (no display under this test) cannot make its window and ends at once, and
  # installs what waited. The server it checks on its way, never the
  # remembered one outside this machine, takes the connection and never
  # answers: the window ends while that check still runs, the quickest way
  # out, and that way must install it too.
  soltar "$ventana" ventana
  puertoMudo="$(puertoLibre)"
  python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
print("listo", flush=True)
time.sleep(600)' "$puertoMudo" </dev/null >"$trabajo/mudo.txt" 2>&1 &
  retenidos+=("$!")
  for _ in $(seq 1 100); do grep -q listo "$trabajo/mudo.txt" && break; sleep 0.1; done
  medirHueco
  t0=$(ms)
  (cd "$trabajo" && wine "$programaW\\puntodeventa.exe" --servidor "http://127.0.0.1:$puertoMudo" </dev/null >"$trabajo/ventana.txt" 2>&1)
  if esperarVersion 0.3.2 180; then
    echo "actualización al cerrar la ventana (de su salida a /estado con 0.3.2): $(($(ms) - t0)) ms"
  else
    falla "la versión B no contesta en /estado tras cerrar la ventana: $(cat "$trabajo/ventana.txt")"
  fi
  hueco="$(terminarHueco)"
  echo "hueco del servicio de impresión en la actualización: ${hueco%% *} ms (versiones vistas: ${hueco#* })"
  [ "${hueco#* }" = "0.3.1 0.3.2" ] || falla "versiones vistas durante la actualización: $hueco"
  esperarInstalador
  [ "$(ultimaDelInstalador)" = "Instalada la versión 0.3.2" ] || falla "la línea del instalador de B: $(ultimaDelInstalador)"
  [ -f "$programa/actualizaciones/pendiente.json" ] && falla "quedó la versión pendiente tras instalarla"
  comprobarInstalado 0.3.2
  sinCambios "actualización"
  [ "$(grep -c '/Create' "$sistema32/schtasks-llamadas.log")" = 4 ] || falla "B no volvió a crear las tareas"
  grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  Instalando la versión 0.3.2 del programa de la caja \(antes 0.3.1\)\.$' \
    <(tr -d '\r' <"$programa/actualizaciones/actualizar-caja.log") || falla "el registro no trae la actualización"
  # The banner of B: a second copy on the taken port writes it whole and stops.
  (cd "$trabajo" && timeout 60 wine "$programaW\\corvel.exe" </dev/null >"$trabajo/banner.txt" 2>/dev/null)
  head -n1 "$trabajo/banner.txt" | tr -d '\r' | grep -qxF "Programa de impresión del punto de venta, versión 0.3.2" ||
    falla "el aviso de B: $(head -n1 "$trabajo/banner.txt")"

  # Once more: already current, nothing started.
  corvelB="$(procesos 'PuntoDeVenta\corvel.exe')"
  actualizarDesde canal-0.3.2
  rc=$?
  [ "$rc" = 0 ] || falla "la segunda actualización terminó con $rc"
  grep -qxF "Al día: el programa de la caja ya es la versión 0.3.2." <(tr -d '\r' <"$trabajo/actualizar.txt") ||
    falla "la segunda actualización dijo: $(cat "$trabajo/actualizar.txt")"
  sleep 2
  [ -z "$(procesos InstalarPuntoDeVenta)" ] || falla "la segunda actualización arrancó un instalador"
  [ "$(procesos 'PuntoDeVenta\corvel.exe')" = "$corvelB" ] || falla "la segunda actualización cerró el servicio de impresión"
  ;;
*)
  echo "orden desconocida: $orden" >&2
  exit 2
  ;;
esac
terminarCon
