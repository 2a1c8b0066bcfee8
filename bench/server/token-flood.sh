#!/usr/bin/env bash
# Whether an open publish form survives a flood of form requests: open one form,
# fetch the form N more times with wrk, then post with the first one.
# Usage: bench/server/token-flood.sh [path/to/jokeserver] [count]
# (FLOOD_SECONDS, default 120: how long wrk runs; enough for the count here.)
# Prints the flood's rate and the status of the late post (200: the form still works).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
binary="${1:-$root/build/server/jokeserver}"
count="${2:-130000}"
threads=2
form='/Index.asp?Action=Add&v=jovelune1.0.20140814'

for tool in wrk curl; do
  command -v "$tool" > /dev/null || { echo "token-flood: $tool is not installed" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "token-flood: no jokeserver binary at $binary" >&2; exit 1; }

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$binary" --db "$work/jokes.db" --port 0 > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/server.out" && break
  sleep 0.1
done
url="$(sed -n 's/^listening on //p' "$work/server.out")"
[ -n "$url" ] || { echo "token-flood: server did not start" >&2; cat "$work/server.err" >&2; exit 1; }

curl -s -c "$work/cookies" "$url$form" > "$work/form.html"
token="$(sed -n 's/.*name="csrf" value="\([^"]*\)".*/\1/p' "$work/form.html" | head -1)"
[ -n "$token" ] || { echo "token-flood: no token in the form" >&2; exit 1; }

# Each wrk thread stops after its share of the count.
cat > "$work/count.lua" <<LUA
local done_here = 0
function response(status, headers, body)
  done_here = done_here + 1
  if done_here >= $((count / threads)) then wrk.thread:stop() end
end
LUA
# wrk runs out its -d time even when every thread has stopped, so the time
# it reports is not the flood's; the count is.
wrk -t"$threads" -c16 -d"${FLOOD_SECONDS:-120}s" -s "$work/count.lua" "$url$form" > "$work/wrk.out"
requests="$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$work/wrk.out")"
echo "$requests form requests"

status="$(curl -s -o "$work/answer.html" -w '%{http_code}' -b "$work/cookies" \
  --data-urlencode "csrf=$token" --data-urlencode "joke=洪水之后的笑话 $$" \
  "$url$form")"
echo "post with the form opened before the flood: $status"
