# Shared by the benchmark scripts: a temporary folder and the processes they
# start, all removed and stopped on every way out.
# Usage: source "$raiz/bench/comun.sh"; preparar_temporal NOMBRE; pids+=(PID)
preparar_temporal() {
  tmp="$(mktemp -d "/tmp/$1-XXXXXX")"
  pids=()
  trap terminar EXIT
}
terminar() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
# A TCP port of 127.0.0.1 that nothing listens on right now.
puerto_libre() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
