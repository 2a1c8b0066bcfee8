# Shared by the shell tests and benchmarks: source it after `set -euo pipefail`
# and call testlib_init NAME first. (An nginx of a test's own: private-nginx.sh
# beside this file, for shell and C++ tests alike.)
#
#   testlib_init NAME        a temporary folder in $work, removed on exit with every
#                            process started through testlib_spawn; NAME prefixes messages
#   fail MESSAGE...          says what failed (and the logs in $work), exits 1; a script
#                            may define testlib_on_fail to keep more evidence first
#   skip MESSAGE...          says what is missing, exits 77 (ctest: skipped)
#   need TOOL...             skips unless every tool is on PATH
#   wait_for [--within SECONDS] COMMAND...
#                            polls the command every 0.1 s until it succeeds, for
#                            SECONDS at most (default 20; more for slow starters, Wine)
#   testlib_spawn COMMAND... starts it in the background, killed on exit; its pid in $spawned
#   start_jokeserver NAME BINARY ARGS...
#                            a jokeserver on a free port (of 127.0.0.1), output in
#                            $work/NAME.out and .err, pid in $work/NAME.pid, port in
#                            $work/NAME.port
#   free_port                a port nothing listens on, below the kernel's ephemeral
#                            range (so no outgoing connection of a test beside takes it)
#   on_free_port START       for a server that cannot listen on port 0: calls START PORT
#                            with a free port until it says the server is up there (exit
#                            status 0), at most five ports; the port in $free_port_found

testlib_name=test
testlib_pids=()

testlib_init() {
  testlib_name=$1
  work=$(mktemp -d)
  # Services started by root drop to an unprivileged user that must still read it.
  chmod 755 "$work"
  trap testlib_cleanup EXIT
}

testlib_cleanup() {
  for pid in "${testlib_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

fail() {
  echo "$testlib_name: FAILED: $*" >&2
  if declare -F testlib_on_fail >/dev/null; then testlib_on_fail || true; fi
  cat "$work"/*.err "$work"/*.log >&2 2>/dev/null || true
  exit 1
}

skip() {
  echo "$testlib_name: skipped: $*"
  exit 77
}

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
}

wait_for() {
  local limit=20
  if [ "$1" = --within ]; then
    limit=$2
    shift 2
  fi
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

testlib_spawn() {
  "$@" &
  spawned=$!
  testlib_pids+=("$spawned")
}

start_jokeserver() {
  local name=$1 binary=$2
  shift 2
  "$binary" --db "$work/jokes.db" --port 0 "$@" >"$work/$name.out" 2>"$work/$name.err" &
  testlib_pids+=($!)
  echo $! >"$work/$name.pid"
  wait_for grep -q '^listening on ' "$work/$name.out" || fail "jokeserver $name did not start"
  sed -n 's/^listening on http:\/\/127.0.0.1://p' "$work/$name.out" >"$work/$name.port"
}

free_port() {
  local low candidate
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range
  for _ in $(seq 1 50); do
    candidate=$((10000 + RANDOM % (low - 10000)))
    ss -Hltn "sport = :$candidate" | grep -q . || { echo "$candidate"; return 0; }
  done
  return 1
}

on_free_port() {
  local start=$1 attempt port
  free_port_found=""
  for attempt in 1 2 3 4 5; do
    port=$(free_port) || return 1
    if "$start" "$port"; then
      free_port_found=$port
      return 0
    fi
    echo "$testlib_name: no server on port $port (attempt $attempt; taken?), trying another" >&2
  done
  return 1
}
