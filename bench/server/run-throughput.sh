#!/usr/bin/env bash
# Random-joke throughput of jokeserver against nginx serving a static file of
# the same size, in the same run: wrk with keep-alive on loopback (16
# connections per thread), N server threads against N nginx workers. Both
# random jokes: the desktop program's (GBK text) and the JSON API's, each
# against a file of its own answer's size.
# Usage: bench/server/run-throughput.sh [path/to/jokeserver] [seconds] [rounds] [threads]
# The two are measured alternately, rounds times each, and the medians compared,
# so that load from other processes hits both alike.
# JOKESERVER_ARGS: further flags for jokeserver (e.g. "--metrics-address 127.0.0.1:0").
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/tuned-nginx.sh"
binary="${1:-$root/build-server/server/jokeserver}"
duration="${2:-5}"
rounds="${3:-3}"
threads="${4:-1}"
connections=$((16 * threads))

for tool in wrk nginx curl; do
  command -v "$tool" > /dev/null || { echo "run-throughput: $tool is not installed" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "run-throughput: no jokeserver binary at $binary" >&2; exit 1; }

work="$(mktemp -d)"
# nginx workers run as an unprivileged user when started by root.
chmod 755 "$work"
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2> /dev/null && wait "$nginx_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# jokeserver on a free port; the port comes from its first line.
# shellcheck disable=SC2086 # JOKESERVER_ARGS is a list of flags
"$binary" --db "$work/jokes.db" --port 0 --threads "$threads" ${JOKESERVER_ARGS:-} > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/server.out" && break
  sleep 0.1
done
server_url="$(sed -n 's/^listening on //p' "$work/server.out")"
[ -n "$server_url" ] || { echo "run-throughput: jokeserver did not start" >&2; cat "$work/server.err" >&2; exit 1; }
joke_url="$server_url/Soft_Joke_Random.asp?p=127.0.0.1:8790&t=120000"
json_url="$server_url/api/v1/random"

# Static files as large as an average answer of each.
average_size() {
  local total=0 size
  for _ in $(seq 20); do
    size=$(curl -s -o /dev/null -w '%{size_download}' "$1")
    total=$((total + size))
  done
  echo $((total / 20))
}
body_size=$(average_size "$joke_url")
json_size=$(average_size "$json_url")
mkdir -p "$work/html" "$work/temp"
head -c "$body_size" /dev/zero | tr '\0' 'x' > "$work/html/joke.txt"
head -c "$json_size" /dev/zero | tr '\0' 'x' > "$work/html/joke.json"

nginx_port="$(nginx_free_port)" || { echo "run-throughput: no free port for nginx" >&2; exit 1; }
tuned_nginx_site "$nginx_port" "$work/html" > "$work/site.conf"
bash "$root/tests/support/private-nginx.sh" "$work" "$work/site.conf" "$threads" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/joke.txt" && break
  sleep 0.1
done
nginx_url="http://127.0.0.1:$nginx_port/joke.txt"
nginx_json_url="http://127.0.0.1:$nginx_port/joke.json"
status="$(curl -s -o /dev/null -w '%{http_code}' "$nginx_url")"
[ "$status" = 200 ] || { echo "run-throughput: nginx answers $status" >&2; cat "$work/nginx-error.log" >&2; exit 1; }

# Returns "rps p99" of one wrk run.
measure() {
  local output rps p99
  output="$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$1")"
  echo "$output" >&2
  rps="$(echo "$output" | awk '/^Requests\/sec:/ {print $2}')"
  p99="$(echo "$output" | awk '$1 == "99%" {print $2}')"
  echo "$rps $p99"
}

echo "== body size $body_size bytes (GBK), $json_size bytes (JSON); wrk -t$threads -c$connections -d${duration}s x $rounds rounds; $threads server thread(s), $threads nginx worker(s)" >&2
wrk -t"$threads" -c"$connections" -d1s "$joke_url" > /dev/null
wrk -t"$threads" -c"$connections" -d1s "$json_url" > /dev/null
wrk -t"$threads" -c"$connections" -d1s "$nginx_url" > /dev/null
server_runs=()
nginx_runs=()
json_runs=()
nginx_json_runs=()
for _ in $(seq "$rounds"); do
  server_runs+=("$(measure "$joke_url")")
  nginx_runs+=("$(measure "$nginx_url")")
  json_runs+=("$(measure "$json_url")")
  nginx_json_runs+=("$(measure "$nginx_json_url")")
done

# Prints "rps p99" of the run with the median requests per second.
median() { printf '%s\n' "$@" | sort -n -k1,1 | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
read -r server_rps server_p99 < <(median "${server_runs[@]}")
read -r nginx_rps nginx_p99 < <(median "${nginx_runs[@]}")
read -r json_rps json_p99 < <(median "${json_runs[@]}")
read -r nginx_json_rps nginx_json_p99 < <(median "${nginx_json_runs[@]}")

ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "runs (requests/s, p99): jokeserver ${server_runs[*]/%/;} nginx ${nginx_runs[*]/%/;}" \
  "jokeserver JSON ${json_runs[*]/%/;} nginx JSON-sized ${nginx_json_runs[*]/%/;}" >&2
printf 'jokeserver  %10.0f requests/s  p99 %s (median run)\n' "$server_rps" "$server_p99"
printf 'nginx       %10.0f requests/s  p99 %s (median run)\n' "$nginx_rps" "$nginx_p99"
printf 'ratio       %10s (target >= 1.0 with one thread)\n' "$(ratio_of "$server_rps" "$nginx_rps")"
printf 'JSON        %10.0f requests/s  p99 %s (median run)\n' "$json_rps" "$json_p99"
printf 'nginx JSON  %10.0f requests/s  p99 %s (median run, a file of the JSON size)\n' \
  "$nginx_json_rps" "$nginx_json_p99"
printf 'ratio JSON  %10s (target >= 1.0 with one thread)\n' "$(ratio_of "$json_rps" "$nginx_json_rps")"
printf 'JSON / GBK  %10s (target >= 1.0)\n' "$(ratio_of "$json_rps" "$server_rps")"
