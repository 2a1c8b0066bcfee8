#!/usr/bin/env bash
# Instructions a random-joke request costs jokeserver (the desktop program's
# GBK route and the JSON API's) and nginx serving a static file of the JSON
# answer's size, counted by callgrind: on a machine too busy to measure
# throughput, what each spends on a request still compares. Each server runs
# under callgrind with one thread (nginx: one process), gets a warm-up, then
# its counters are zeroed, COUNT keep-alive requests are sent one after
# another on one connection (bench/server/request_client.py) and the counters
# dumped. The kernel's share (the socket calls) is not counted: it is about the
# same for all three.
# Usage: bench/server/run-request-instructions.sh [path/to/jokeserver] [count]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/tuned-nginx.sh"
binary="${1:-$root/build/server/jokeserver}"
count="${2:-2000}"

for tool in valgrind callgrind_control nginx curl python3; do
  command -v "$tool" > /dev/null || { echo "run-request-instructions: $tool is not installed" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "run-request-instructions: no jokeserver binary at $binary" >&2; exit 1; }

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

callgrind=(valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.%p")

# Waits until the URL answers, for as long as a start under callgrind takes.
wait_for() {
  for _ in $(seq 600); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "run-request-instructions: $1 does not answer" >&2
  exit 1
}

# Prints the instructions one request to URL costs the process PID.
per_request() {
  local pid=$1 url=$2 dump
  python3 "$here/request_client.py" "$url" 200  # warm: caches filled, buffers grown
  callgrind_control -z "$pid" > /dev/null 2>&1
  python3 "$here/request_client.py" "$url" "$count"
  callgrind_control -d "$pid" > /dev/null 2>&1
  dump="$(ls -t "$work"/callgrind."$pid".* | head -n 1)"
  awk -v n="$count" '/^(summary|totals):/ { printf "%.0f\n", $2 / n; exit }' "$dump"
}

"${callgrind[@]}" "$binary" --db "$work/jokes.db" --port 0 --threads 1 \
  > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 600); do
  grep -q '^listening on ' "$work/server.out" && break
  sleep 0.1
done
server_url="$(sed -n 's/^listening on //p' "$work/server.out")"
[ -n "$server_url" ] || { echo "run-request-instructions: jokeserver did not start" >&2; cat "$work/server.err" >&2; exit 1; }
gbk_url="$server_url/Soft_Joke_Random.asp?p=127.0.0.1:8790&t=120000"
json_url="$server_url/api/v1/random"
wait_for "$json_url"

json_size="$(curl -s -o /dev/null -w '%{size_download}' "$json_url")"
mkdir -p "$work/html" "$work/bin"
head -c "$json_size" /dev/zero | tr '\0' 'x' > "$work/html/joke.json"
port="$(nginx_free_port)" || { echo "run-request-instructions: no free port for nginx" >&2; exit 1; }
tuned_nginx_site "$port" "$work/html" > "$work/site.conf"
# nginx as one process under callgrind: private-nginx.sh finds this nginx first.
cat > "$work/bin/nginx" << WRAPPER
#!/bin/sh
exec ${callgrind[*]} $(command -v nginx) "\$@"
WRAPPER
chmod +x "$work/bin/nginx"
PATH="$work/bin:$PATH" bash "$root/tests/support/private-nginx.sh" "$work" "$work/site.conf" single \
  2> "$work/nginx.err" &
nginx_pid=$!
pids+=("$nginx_pid")
nginx_url="http://127.0.0.1:$port/joke.json"
wait_for "$nginx_url"

gbk="$(per_request "$server_pid" "$gbk_url")"
json="$(per_request "$server_pid" "$json_url")"
static="$(per_request "$nginx_pid" "$nginx_url")"
echo "instructions a request, $count keep-alive requests on one connection (JSON answer $json_size bytes):"
printf '  jokeserver GBK random   %8d\n' "$gbk"
printf '  jokeserver JSON random  %8d\n' "$json"
printf '  nginx static file       %8d\n' "$static"
