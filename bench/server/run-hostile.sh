#!/usr/bin/env bash
# Full-size hostile-client reproductions against a jokeserver binary:
#   run-hostile.sh header-flood [BINARY]   500 connections of 40,000 "a:" fields; peak RSS
#   run-hostile.sh slow-drip [BINARY]      1,100 slow connections at a soft file limit of
#                                          1,024; normal-request p50/p99
#   run-hostile.sh trailer-flood [BINARY]  2,000,000 trailer fields; answer, RSS after
#   run-hostile.sh chunk-line [BINARY]     300 MB of one chunk-size line; answer, peak RSS
#   run-hostile.sh half-sent [BINARY] [N]  N (default 10,000) requests whose header never
#                                          ends, from many loopback clients; RSS
#   run-hostile.sh network-hold [BINARY] [N]
#                                          N (default: the connection cap) connections
#                                          from the /64s of one /55, each never idle;
#                                          a normal client's successes over 20 s
#   run-hostile.sh metrics-hold [BINARY]   16 connections hold the metrics listener with
#                                          one byte each; scrapes answered over 30 s
# BINARY defaults to build/server/jokeserver. Loopback only; network-hold runs in a
# network namespace of its own (root), with the addresses of the /55 on its loopback.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mode=${1:?header-flood or slow-drip}
binary=${2:-$here/../../build/server/jokeserver}
binary=$(realpath "$binary")
if [ "$mode" = network-hold ] && [ -z "${HOSTILE_IN_NAMESPACE:-}" ]; then
  HOSTILE_IN_NAMESPACE=1 exec unshare --net "$0" "$@"
fi
if [ -n "${HOSTILE_IN_NAMESPACE:-}" ]; then
  ip link set lo up
  count=${3:-19936}
  for n in $(seq 0 $(((count + 63) / 64 - 1))); do
    printf 'addr add fd10:0:0:%x::1/128 dev lo nodad\n' "$n"
  done | ip -batch -
fi
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT

limit=()
if [ "$mode" = slow-drip ]; then
  # systemd's default soft limit; the hard limit stays as it is.
  limit=(prlimit --nofile=1024:$(ulimit -Hn))
fi
# Extra server flags, e.g. SERVER_FLAGS="--max-connections-per-address 2000".
case "$mode" in
  network-hold) SERVER_FLAGS="--address :: ${SERVER_FLAGS:-}" ;;
  metrics-hold) SERVER_FLAGS="--metrics-address 127.0.0.1:0 ${SERVER_FLAGS:-}" ;;
esac
"${limit[@]}" "$binary" --db "$work/jokes.db" --port 0 ${SERVER_FLAGS:-} >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^listening on http:\/\/.*:\([0-9]*\).*$/\1/p' "$work/out")
[ -n "$port" ] || { cat "$work/err"; exit 1; }
echo "$binary: pid $pid, port $port, $(grep "Max open files" /proc/$pid/limits)"
if [ "$mode" = trailer-flood ]; then
  python3 "$here/hostile_clients.py" trailer-flood --port "$port" --pid "$pid" --lines 2000000
elif [ "$mode" = chunk-line ]; then
  python3 "$here/hostile_clients.py" chunk-line --port "$port" --pid "$pid" --megabytes 300
elif [ "$mode" = half-sent ]; then
  ulimit -n "$(ulimit -Hn)"
  python3 "$here/hostile_clients.py" half-sent --port "$port" --pid "$pid" \
    --connections "${3:-10000}"
elif [ "$mode" = network-hold ]; then
  ulimit -n "$(ulimit -Hn)"
  python3 "$here/hostile_clients.py" network-hold --port "$port" --pid "$pid" \
    --connections "${3:-19936}" --seconds 20
elif [ "$mode" = metrics-hold ]; then
  for _ in $(seq 50); do grep -q "^metrics on" "$work/out" && break; sleep 0.1; done
  metrics_port=$(sed -n 's/^metrics on http:\/\/.*:\([0-9]*\)\/metrics$/\1/p' "$work/out")
  python3 "$here/hostile_clients.py" metrics-hold --port "$port" --pid "$pid" \
    --metrics-port "$metrics_port" --seconds 30
elif [ "$mode" = header-flood ]; then
  python3 "$here/hostile_clients.py" header-flood --port "$port" --pid "$pid" \
    --connections 500 --lines 40000 --seconds 10
else
  # The attacker needs more descriptors than the server's soft limit.
  ulimit -n "$(ulimit -Hn)"
  python3 "$here/hostile_clients.py" slow-drip --port "$port" --pid "$pid" \
    --connections 1100 --seconds 20
fi
