#!/usr/bin/env bash
# Whether metrics scrapes hold up posts: the time of sequential posts (curl's
# time_total) alone and while wrk scrapes /metrics as fast as it can on 15
# connections, alternately, rounds times each; medians and p90 of each side.
# Usage: bench/server/run-scrape-load.sh [path/to/jokeserver] [posts] [rounds]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
binary="${1:-$root/build/server/jokeserver}"
posts="${2:-100}"
rounds="${3:-3}"
form='/Index.asp?Action=Add&v=jovelune1.0.20140814'

for tool in wrk curl; do
  command -v "$tool" > /dev/null || { echo "run-scrape-load: $tool is not installed" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "run-scrape-load: no jokeserver binary at $binary" >&2; exit 1; }

# In memory where there is some: the disk's sync time would hide what is measured.
work="$(mktemp -d -p /dev/shm 2> /dev/null || mktemp -d)"
server_pid=""
wrk_pid=""
cleanup() {
  [ -n "$wrk_pid" ] && kill "$wrk_pid" 2> /dev/null && wait "$wrk_pid" 2> /dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$binary" --db "$work/jokes.db" --port 0 --metrics-address 127.0.0.1:0 --post-limit 1000000 \
  > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^metrics on ' "$work/server.out" && break
  sleep 0.1
done
url="$(sed -n 's/^listening on //p' "$work/server.out")"
metrics="$(sed -n 's/^metrics on //p' "$work/server.out")"
[ -n "$metrics" ] || { echo "run-scrape-load: server did not start" >&2; cat "$work/server.err" >&2; exit 1; }

curl -s -c "$work/cookies" "$url$form" > "$work/form.html"
token="$(sed -n 's/.*name="csrf" value="\([^"]*\)".*/\1/p' "$work/form.html" | head -1)"
[ -n "$token" ] || { echo "run-scrape-load: no token in the form" >&2; exit 1; }

# Prints "median p90" of the posts' times in ms; every post must be stored (200).
post_round() {
  local tag=$1
  for i in $(seq "$posts"); do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -b "$work/cookies" \
      --data-urlencode "csrf=$token" --data-urlencode "joke=第 $tag 轮第 $i 个笑话" "$url$form"
  done > "$work/times"
  if grep -qv '^200 ' "$work/times"; then
    echo "run-scrape-load: a post was not stored: $(grep -v '^200 ' "$work/times" | head -1)" >&2
    exit 1
  fi
  awk '{print $2 * 1000}' "$work/times" | sort -n |
    awk '{t[NR] = $1} END {printf "%.2f %.2f\n", t[int((NR + 1) / 2)], t[int(NR * 0.9)]}'
}

for round in $(seq "$rounds"); do
  read -r alone_p50 alone_p90 < <(post_round "alone$round")
  wrk -t1 -c15 -d600s "$metrics" > "$work/wrk.out" &
  wrk_pid=$!
  sleep 1
  start=$(date +%s.%N)
  read -r busy_p50 busy_p90 < <(post_round "busy$round")
  kill -INT "$wrk_pid"
  wait "$wrk_pid" || true
  wrk_pid=""
  rate="$(sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' "$work/wrk.out")"
  echo "round $round: posts alone p50 $alone_p50 ms p90 $alone_p90 ms;" \
    "with scrapes ($rate/s) p50 $busy_p50 ms p90 $busy_p90 ms"
done
