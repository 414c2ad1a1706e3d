#!/usr/bin/env bash
# scripts/publicar.sh refuses, before it builds anything, what would make a
# release that cannot work: no channel address, a placeholder address, a
# damaged key, no WebView2 loader. Each case must end with status 1 and its
# own Spanish line, and must leave no build folder behind.
#
#   rechazos.sh RAIZ FIRMAR-VERSION
set -uo pipefail
raiz="$1"
firmar="$2"

trabajo="$(mktemp -d)"
trap 'rm -rf "$trabajo"' EXIT
fallos=0
falla() {
  echo "FALLA: $*" >&2
  fallos=$((fallos + 1))
}

"$firmar" clave "$trabajo/a" >/dev/null || { echo "no se hizo la clave a" >&2; exit 1; }
"$firmar" clave "$trabajo/b" >/dev/null || { echo "no se hizo la clave b" >&2; exit 1; }
buena="$trabajo/a/clave-privada"
echo "esto no es una clave" >"$trabajo/rota"
# 64 bytes of the right form whose public half is another key's.
python3 - "$trabajo/a/clave-privada" "$trabajo/b/clave-privada" "$trabajo/mezclada" <<'FIN'
import base64, sys
a = base64.b64decode(open(sys.argv[1]).read())
b = base64.b64decode(open(sys.argv[2]).read())
open(sys.argv[3], "w").write(base64.b64encode(a[:32] + b[32:]).decode() + "\n")
FIN
printf 'MZ\x90\x00' >"$trabajo/WebView2Loader.dll"
echo "texto" >"$trabajo/texto.dll"

canal="https://caja.mitienda.mx/instaladores"
# Each case: the message it must give, then the options besides the common ones.
casos=(
  "falta --canal|"
  "es una dirección de ejemplo, que no existe|--canal https://caja.puntodeventa.example/instaladores"
  "es una dirección de ejemplo, que no existe|--canal $canal --nube-respaldo https://respaldo.puntodeventa.example"
  "no es una dirección de publicación|--canal http://caja.mitienda.mx/instaladores"
  "falta --webview2|--canal $canal --sin-webview2"
  "no es una biblioteca de Windows|--canal $canal --webview2 $trabajo/texto.dll"
  "la clave privada $trabajo/rota está dañada|--canal $canal --clave-privada $trabajo/rota"
  "la clave privada $trabajo/rota está dañada|--canal $canal --clave-compilada $trabajo/rota"
  "la clave privada $trabajo/mezclada está dañada: sus dos mitades no van juntas|--canal $canal --clave-privada $trabajo/mezclada"
  "no se puede leer la clave privada $trabajo/falta|--canal $canal --clave-compilada $trabajo/falta"
)
for caso in "${casos[@]}"; do
  mensaje="${caso%%|*}"
  read -r -a opciones <<<"${caso#*|}"
  # Every case has a good loader but the one that says --sin-webview2.
  webview2=(--webview2 "$trabajo/WebView2Loader.dll")
  resto=()
  for o in ${opciones[@]+"${opciones[@]}"}; do
    if [ "$o" = --sin-webview2 ]; then webview2=(); else resto+=("$o"); fi
  done
  compilacion="$trabajo/compilacion"
  salida="$(bash "$raiz/scripts/publicar.sh" --version 0.4.0 --firmar-version "$firmar" --clave-privada "$buena" \
    --compilacion "$compilacion" --sodio "$trabajo/sodio" ${webview2[@]+"${webview2[@]}"} ${resto[@]+"${resto[@]}"} \
    "$trabajo/canal" 2>&1)"
  estado=$?
  [ "$estado" = 1 ] || falla "[$caso] terminó con $estado, no con 1"
  grep -qF "publicar: " <<<"$salida" || falla "[$caso] sin línea de publicar:"$'\n'"$salida"
  grep -qF "$mensaje" <<<"$salida" || falla "[$caso] no dice «$mensaje»:"$'\n'"$salida"
  for hecho in "$compilacion" "$trabajo/sodio" "$trabajo/canal"; do
    [ -e "$hecho" ] && falla "[$caso] dejó $hecho"
  done
  rm -rf "$compilacion" "$trabajo/sodio" "$trabajo/canal"
done

if [ "$fallos" -gt 0 ]; then
  echo "$fallos comprobaciones fallaron" >&2
  exit 1
fi
echo "publicar.sh rechazó los ${#casos[@]} casos"
