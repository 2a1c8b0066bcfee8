#!/usr/bin/env bash
# Two jokeserver instances on one PostgreSQL behind nginx against one instance
# on SQLite behind the same nginx: requests per second and p99 of the random
# joke and the joke of the day (wrk, keep-alive, loopback). The two setups are
# measured alternately, rounds times each, and the medians compared.
# Also counts the SQL statements PostgreSQL ran during the measured runs
# (pg_stat_statements): the hot path must not reach the database per request.
# Usage: bench/server/run-cluster.sh [path/to/jokeserver] [seconds] [rounds] [nginx workers]
# Starts its own PostgreSQL (initdb in a temporary folder, Unix socket only).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
binary="${1:-$root/build/server/jokeserver}"
duration="${2:-5}"
rounds="${3:-3}"
workers="${4:-1}"
connections=32
. "$root/tests/support/testlib.sh"
testlib_init run-cluster

for tool in wrk nginx curl; do
  command -v "$tool" > /dev/null || fail "$tool is not installed"
done
[ -x "$binary" ] || fail "no jokeserver binary at $binary"
pg_bin="$(ls -d /usr/lib/postgresql/*/bin 2> /dev/null | sort -V | tail -n 1)"
[ -x "$pg_bin/initdb" ] || fail "PostgreSQL's initdb is not installed"

# PostgreSQL refuses to run as root: as its own user, or nobody.
as_db_user=()
if [ "$(id -u)" -eq 0 ]; then
  db_user=postgres
  id "$db_user" > /dev/null 2>&1 || db_user=nobody
  as_db_user=(runuser -u "$db_user" --)
fi
# PostgreSQL runs on its own (pg_ctl): stopped before testlib removes its folder.
stop_postgres() {
  [ -f "$work/pg/postmaster.pid" ] && "${as_db_user[@]}" "$pg_bin/pg_ctl" -D "$work/pg" -m immediate stop > /dev/null 2>&1 || true
}
trap 'stop_postgres; testlib_cleanup' EXIT

# PostgreSQL with its socket in the work folder and no TCP port.
mkdir -p "$work/pg" "$work/socket"
[ -n "${as_db_user[*]}" ] && chown "$db_user" "$work/pg" "$work/socket"
"${as_db_user[@]}" "$pg_bin/initdb" -D "$work/pg" -U jokes -A trust --no-sync > "$work/initdb.log" 2>&1 ||
  fail "initdb failed"
"${as_db_user[@]}" "$pg_bin/pg_ctl" -D "$work/pg" -l "$work/pg/server.log" -w \
  -o "-k $work/socket -c listen_addresses= -c shared_preload_libraries=pg_stat_statements" start > /dev/null ||
  { cat "$work/pg/server.log" >&2; fail "PostgreSQL did not start"; }
psql() { "$pg_bin/psql" -X -q -t -A -h "$work/socket" -U jokes "$@"; }
psql -d postgres -c "CREATE DATABASE jokes" > /dev/null
psql -d jokes -c "CREATE EXTENSION pg_stat_statements" > /dev/null
pg_uri="postgresql:///jokes?host=$work/socket&user=jokes"

start_instance() {  # NAME DB: a jokeserver on a free port behind nginx; its address in NAME.url
  testlib_spawn "$binary" --db "$2" --port 0 --secret-file "$work/secret" --trusted-proxy 127.0.0.1 \
    > "$work/$1.out" 2> "$work/$1.err"
  wait_for grep -q '^listening on ' "$work/$1.out" || fail "instance $1 did not start"
  sed -n 's/^listening on http:\/\///p' "$work/$1.out" | head -n 1 > "$work/$1.url"
}
start_instance pg1 "$pg_uri"
start_instance pg2 "$pg_uri"
start_instance sqlite "$work/jokes.db"

pg_port=$(free_port) || fail "no free port for nginx"
sqlite_port=$(free_port) || fail "no free port for nginx"
[ "$pg_port" != "$sqlite_port" ] || sqlite_port=$((pg_port + 1))
# The balancing part of deploy/nginx/jokeserver.conf, one front per setup.
cat > "$work/site.conf" << CONF
  keepalive_requests 1000000;
  upstream postgresql_pair {
    server $(cat "$work/pg1.url") max_fails=2 fail_timeout=5s;
    server $(cat "$work/pg2.url") max_fails=2 fail_timeout=5s;
    keepalive 32;
  }
  upstream sqlite_one {
    server $(cat "$work/sqlite.url") max_fails=2 fail_timeout=5s;
    keepalive 32;
  }
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
  server { listen 127.0.0.1:$pg_port; location / { proxy_pass http://postgresql_pair; } }
  server { listen 127.0.0.1:$sqlite_port; location / { proxy_pass http://sqlite_one; } }
CONF
testlib_spawn bash "$root/tests/support/private-nginx.sh" "$work" "$work/site.conf" "$workers"
random_path="/Soft_Joke_Random.asp?p=127.0.0.1:8790&t=120000"
daily_path="/Soft_Joke_New.asp?p=127.0.0.1:8790&t=120000"
for port in "$pg_port" "$sqlite_port"; do
  wait_for bash -c "[ \"\$(curl -s -o /dev/null -w '%{http_code}' 'http://127.0.0.1:$port$random_path')\" = 200 ]" ||
    fail "no joke through nginx on port $port"
done

statements() { psql -d jokes -c "SELECT coalesce(sum(calls), 0) FROM pg_stat_statements WHERE query NOT LIKE '%pg_stat_statements%'"; }
# Returns "rps p99 requests" of one wrk run.
measure() {
  local output
  output="$(wrk -t1 -c"$connections" -d"${duration}s" --latency "$1")"
  echo "$output" | grep -E 'Requests/sec|Non-2xx|Socket errors' >&2 || true
  echo "$(echo "$output" | awk '/^Requests\/sec:/ {print $2}')" \
    "$(echo "$output" | awk '$1 == "99%" {print $2}')" \
    "$(echo "$output" | awk '/requests in/ {print $1}')"
}
median() { printf '%s\n' "$@" | sort -n -k1,1 | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }

echo "== wrk -t1 -c$connections -d${duration}s x $rounds rounds; nginx $workers worker(s); instances with 1 thread" >&2
pg_statements=0
pg_requests=0
for kind in random daily; do
  path=$random_path
  [ "$kind" = daily ] && path=$daily_path
  wrk -t1 -c"$connections" -d1s "http://127.0.0.1:$pg_port$path" > /dev/null
  wrk -t1 -c"$connections" -d1s "http://127.0.0.1:$sqlite_port$path" > /dev/null
  pg_runs=()
  sqlite_runs=()
  for _ in $(seq "$rounds"); do
    before=$(statements)
    run="$(measure "http://127.0.0.1:$pg_port$path")"
    after=$(statements)
    pg_runs+=("$run")
    pg_statements=$((pg_statements + after - before))
    pg_requests=$((pg_requests + $(echo "$run" | awk '{print $3}')))
    sqlite_runs+=("$(measure "http://127.0.0.1:$sqlite_port$path")")
  done
  read -r pg_rps pg_p99 _ < <(median "${pg_runs[@]}")
  read -r sqlite_rps sqlite_p99 _ < <(median "${sqlite_runs[@]}")
  printf '%-6s two on PostgreSQL %9.0f requests/s  p99 %-8s one on SQLite %9.0f requests/s  p99 %-8s ratio %.3f\n' \
    "$kind" "$pg_rps" "$pg_p99" "$sqlite_rps" "$sqlite_p99" "$(awk -v a="$pg_rps" -v b="$sqlite_rps" 'BEGIN { print a / b }')"
done
printf 'PostgreSQL ran %d statements during %d requests through the two instances\n' "$pg_statements" "$pg_requests"
