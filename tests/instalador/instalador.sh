#!/usr/bin/env bash
# The Windows installer under Wine, each case in a Wine prefix of its own
# (installing changes the prefix), copied from a fresh one made once.
#
#   instalador.sh prefijo BASE
#   instalador.sh instalar|tarea_rechazada|reinstalar|desinstalar BASE TRABAJO INSTALADOR SCHTASKS
#   instalador.sh actualizar BASE TRABAJO SCHTASKS RAIZ [FIRMAR-VERSION]
#
# Wine's schtasks cannot create tasks, so SCHTASKS (tests/ayuda/schtasks_de_prueba.cpp)
# stands in for it in each prefix and records what it was asked.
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
terminar() {
  [ -n "$servidorHttp" ] && kill "$servidorHttp" 2>/dev/null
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

instalar() {  # installer [expected status]
  local t0 rc
  t0=$(ms)
  wine "$1" /S </dev/null >"$trabajo/instalador.txt" 2>&1
  rc=$?
  tiempoDeInstalacion=$(($(ms) - t0))
  [ "$rc" = "${2:-0}" ] || falla "el instalador terminó con $rc, se esperaba ${2:-0}: $(cat "$trabajo/instalador.txt")"
}

# The value's line of reg query; nothing when the value is not there.
registro() {
  local salida
  salida="$(wine reg query "$1" /v "$2" 2>/dev/null)" && tr -d '\r' <<<"$salida"
}

tareaXml() { iconv -f UTF-16 -t UTF-8 "$sistema32/tareas-de-prueba/Actualizar Punto de venta ($usuario).xml" 2>/dev/null; }

comprobarInstalado() {  # version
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
    if [ ! -s "$f" ]; then
      falla "falta el acceso directo $f"
    elif ! iconv -f UTF-16LE -t UTF-8 "$f" 2>/dev/null | grep -aq 'puntodeventa.exe' &&
      ! grep -aq 'puntodeventa.exe' "$f"; then
      falla "el acceso directo $f no lleva a puntodeventa.exe"
    fi
  done
  registro 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' PuntoDeVenta |
    grep -qF "\"$programaW\\corvel.exe\"" || falla "falta la entrada de inicio de sesión de corvel.exe"
  registro 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PuntoDeVenta' DisplayVersion |
    grep -qE "DisplayVersion +REG_SZ +$1\$" || falla "la lista de programas no dice la versión $1"
  registro 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PuntoDeVenta' UninstallString |
    grep -qF "\"$programaW\\Desinstalar.exe\"" || falla "la lista de programas no trae el desinstalador"
  grep -qF "/Create /F /TN \"Actualizar Punto de venta ($usuario)\" /XML " "$sistema32/schtasks-llamadas.log" 2>/dev/null ||
    falla "no se creó la tarea con schtasks: $(cat "$sistema32/schtasks-llamadas.log" 2>/dev/null)"
  local xml
  xml="$(tareaXml)"
  for parte in "<Command>$programaW\\puntodeventa.exe</Command>" "<Arguments>--actualizar</Arguments>" \
    "<LogonTrigger><Enabled>true</Enabled><UserId>" "<DaysInterval>1</DaysInterval>" \
    "<RunLevel>LeastPrivilege</RunLevel>"; do
    [[ "$xml" == *"$parte"* ]] || falla "la tarea no trae $parte: $xml"
  done
  esperarVersion "$1" 60 || falla "el servicio de impresión no contesta en 127.0.0.1:$puerto con la versión $1"
}

case "$orden" in
instalar)
  instalador="$4"
  ponerSchtasks "$5"
  sembrar
  instalar "$instalador"
  comprobarInstalado 0.3.1
  sinCambios "instalación"
  echo "instalador: $(stat -c %s "$instalador") bytes; instalación con /S bajo Wine: $tiempoDeInstalacion ms"
  ;;

tarea_rechazada)
  # Task creation refused: the installation says it failed.
  ponerSchtasks "$5"
  printf 'ERROR: Acceso denegado.\r\n' >"$sistema32/schtasks-rechaza.txt"
  sembrar
  instalar "$4" 2
  sinCambios "instalación sin tarea"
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
  instalar "$4"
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

  # B: the update run starts B's installer, which replaces A.
  t0=$(ms)
  actualizarDesde canal-0.3.2
  rc=$?
  [ "$rc" = 0 ] || falla "la actualización terminó con $rc: $(cat "$trabajo/actualizar.txt")"
  grep -qxF "Instalando la versión 0.3.2 del programa de la caja (antes 0.3.1)." <(tr -d '\r' <"$trabajo/actualizar.txt") ||
    falla "mensaje de la actualización: $(cat "$trabajo/actualizar.txt")"
  if esperarVersion 0.3.2 180; then
    echo "actualización completa (de --actualizar a /estado con 0.3.2): $(($(ms) - t0)) ms"
  else
    falla "la versión B no contesta en /estado"
  fi
  for _ in $(seq 1 300); do [ -z "$(procesos InstalarPuntoDeVenta)" ] && break; sleep 0.2; done
  [ -z "$(procesos InstalarPuntoDeVenta)" ] || falla "el instalador de B no terminó"
  comprobarInstalado 0.3.2
  sinCambios "actualización"
  [ "$(grep -c '/Create' "$sistema32/schtasks-llamadas.log")" = 2 ] || falla "B no volvió a crear la tarea"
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
