#!/usr/bin/env bash
# Figures of the update run, on loopback:
#  1. download of an installer (200 MB) served by nginx: the update run against
#     `curl -o` of the same file from the same server, best of a few runs each;
#  2. peak resident memory of the update run for two installer sizes (it must
#     not grow with the size);
#  3. SHA-256 of a 1 GB file: huellaDeArchivo (through `firmar-version revisar`,
#     which reads the file once) against sha256sum, warm cache, best of a few.
#
# Usage: bench/actualizar.sh [BUILD]   (a Linux build folder with the tests
# built: puntodeventa-prueba, firmar-version and claves-de-prueba; default "build")
#   PDV_BENCH_MB      size of the download in MB (default 200)
#   PDV_BENCH_GB_MB   size of the digest file in MB (default 1024)
#   PDV_BENCH_VECES   runs of each measurement (default 5)
set -euo pipefail

raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$raiz/build}" && pwd)"
mb="${PDV_BENCH_MB:-200}"
gbmb="${PDV_BENCH_GB_MB:-1024}"
veces="${PDV_BENCH_VECES:-5}"
programa="$build/puntodeventa-prueba"
firmar="$build/firmar-version"
claves="$build/claves-de-prueba"
for f in "$programa" "$firmar" "$claves/clave-privada"; do
  [ -e "$f" ] || { echo "falta $f: compila las pruebas en $build" >&2; exit 1; }
done
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "falta nginx (paquete nginx-light)" >&2; exit 1; }
nginx="$(command -v nginx || echo /usr/sbin/nginx)"

source "$raiz/bench/comun.sh"
preparar_temporal pdv-bench-actualizar

ahora() { date +%s.%N; }
resta() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
menor() { printf '%s\n' "$@" | sort -g | head -1; }
mb_por_s() { awk -v m="$1" -v t="$2" 'BEGIN { printf "%.0f", m / t }'; }  # MB, seconds
# An installer that starts and ends at once: a shell script padded with random bytes.
instalador() {
  local destino="$1" megas="$2"
  { printf '#!/bin/sh\nexit 0\n'; head -c $((megas * 1048576 - 17)) /dev/urandom; } > "$destino"
}
publicar() {
  local carpeta="$1" megas="$2"
  mkdir -p "$carpeta"
  instalador "$tmp/InstalarPuntoDeVenta-9.9.9.exe" "$megas"
  "$firmar" publicar "$tmp/InstalarPuntoDeVenta-9.9.9.exe" 9.9.9 9.9.9 "$claves/clave-privada" "$carpeta" >/dev/null
  rm -f "$tmp/InstalarPuntoDeVenta-9.9.9.exe"
}

# One channel per size, all served by one nginx on loopback.
publicar "$tmp/www/grande" "$mb"
publicar "$tmp/www/chico" $((mb / 10 > 1 ? mb / 10 : 1))
puerto="$(puerto_libre)"
cat > "$tmp/nginx.conf" <<FIN
daemon off;
worker_processes 1;
error_log $tmp/nginx-error.log;
pid $tmp/nginx.pid;
events {}
http {
  access_log off;
  client_body_temp_path $tmp; proxy_temp_path $tmp; fastcgi_temp_path $tmp; uwsgi_temp_path $tmp; scgi_temp_path $tmp;
  sendfile on;
  server { listen 127.0.0.1:$puerto; root $tmp/www; }
}
FIN
"$nginx" -c "$tmp/nginx.conf" -p "$tmp" &
pid_nginx=$!
pids+=("$pid_nginx")
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$puerto") 2>/dev/null && break; sleep 0.05; done
base="http://127.0.0.1:$puerto"

# 1. curl -o and the update run, taking turns so that both meet the same
# load; the run's download ends when the installer appears under its final
# name (the partial file is renamed). Dirty pages of the last round are
# written out first. The waits are bash builtins (read -t on a FIFO), so the
# watching forks nothing while it runs.
mkfifo "$tmp/nada"
exec 9<> "$tmp/nada"
esperar() { read -r -t "$1" -u 9 _ || true; }

correr() {  # canal -> prints "download-seconds peak-rss-kB"
  local canal="$1" caja
  caja="$(mktemp -d "$tmp/caja-XXXXXX")"
  cp "$programa" "$caja/puntodeventa"
  local final="$caja/actualizaciones/InstalarPuntoDeVenta-9.9.9.exe"
  local t0 t1=""
  t0="$(ahora)"
  /usr/bin/time -f "%M" -o "$tmp/tiempo" "$caja/puntodeventa" --actualizar --canal "$canal" > "$tmp/salida" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ -z "$t1" ] && [ -e "$final" ]; then t1="$(ahora)"; fi
    esperar 0.002
  done
  wait "$pid" || { echo "la corrida falló: $(cat "$tmp/salida")" >&2; exit 1; }
  [ -n "$t1" ] || t1="$(ahora)"
  local rss
  rss="$(cat "$tmp/tiempo")"
  rm -rf "$caja"
  echo "$(resta "$t1" "$t0") $rss"
}

tiempos_curl=()
tiempos_corrida=()
rss_grande=()
for _ in $(seq "$veces"); do
  sync
  t0="$(ahora)"
  curl -s -o "$tmp/curl.bin" "$base/grande/InstalarPuntoDeVenta-9.9.9.exe"
  tiempos_curl+=("$(resta "$(ahora)" "$t0")")
  rm -f "$tmp/curl.bin"
  sync
  read -r t rss < <(correr "$base/grande")
  tiempos_corrida+=("$t")
  rss_grande+=("$rss")
done
read -r _ rss_chico < <(correr "$base/chico")

curl_mejor="$(menor "${tiempos_curl[@]}")"
corrida_mejor="$(menor "${tiempos_corrida[@]}")"
echo "Descarga de $mb MB desde nginx en 127.0.0.1 (mejor de $veces):"
echo "  curl -o:              ${curl_mejor} s  ($(mb_por_s "$mb" "$curl_mejor") MB/s)   [${tiempos_curl[*]}]"
echo "  corrida actualizar:   ${corrida_mejor} s  ($(mb_por_s "$mb" "$corrida_mejor") MB/s)   [${tiempos_corrida[*]}]"
echo "  rendimiento relativo: $(awk -v c="$curl_mejor" -v r="$corrida_mejor" 'BEGIN { printf "%.2f", c / r }') (meta: 0.8 o más)"
echo "Memoria residente máxima de la corrida (meta: menos de 16 MB, igual para cualquier tamaño):"
echo "  instalador de $mb MB: $(menor "${rss_grande[@]}") kB   [${rss_grande[*]}]"
echo "  instalador de $((mb / 10 > 1 ? mb / 10 : 1)) MB: $rss_chico kB"

kill "$pid_nginx" 2>/dev/null; wait "$pid_nginx" 2>/dev/null || true
rm -rf "$tmp/www"

# 3. SHA-256 of a large file, warm cache.
publicar "$tmp/gb" "$gbmb"
archivo="$tmp/gb/InstalarPuntoDeVenta-9.9.9.exe"
cat "$archivo" > /dev/null
tiempos_huella=()
tiempos_sha=()
for _ in $(seq "$veces"); do
  t0="$(ahora)"
  "$firmar" revisar "$tmp/gb" "$claves/clave-publica.txt" > /dev/null
  tiempos_huella+=("$(resta "$(ahora)" "$t0")")
  t0="$(ahora)"
  sha256sum "$archivo" > /dev/null
  tiempos_sha+=("$(resta "$(ahora)" "$t0")")
done
huella_mejor="$(menor "${tiempos_huella[@]}")"
sha_mejor="$(menor "${tiempos_sha[@]}")"
echo "SHA-256 de $gbmb MB (mejor de $veces, en caché):"
echo "  huellaDeArchivo:      ${huella_mejor} s  ($(mb_por_s "$gbmb" "$huella_mejor") MB/s)   [${tiempos_huella[*]}]"
echo "  sha256sum:            ${sha_mejor} s  ($(mb_por_s "$gbmb" "$sha_mejor") MB/s)   [${tiempos_sha[*]}]"
echo "  rendimiento relativo: $(awk -v s="$sha_mejor" -v h="$huella_mejor" 'BEGIN { printf "%.2f", s / h }') (meta: 0.9 o más)"
