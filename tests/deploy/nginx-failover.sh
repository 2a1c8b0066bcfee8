#!/usr/bin/env bash
# The nginx configuration in deploy/nginx, as shipped, in front of two real
# jokeserver instances: it loads, it serves jokes through either instance,
# and when one instance dies (kill -9) every request still gets an answer.
# Usage: nginx-failover.sh JOKESERVER NGINX_CONF
# Exits 77 (skipped) without nginx or curl.
set -euo pipefail
binary=$1
site_conf=$2
for tool in nginx curl ss; do
  command -v "$tool" >/dev/null || { echo "nginx-failover: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
# nginx workers run as an unprivileged user when started by root.
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "nginx-failover: FAILED: $*" >&2
  cat "$work"/*.err "$work/nginx-error.log" 2>/dev/null >&2 || true
  exit 1
}
# Polls `$@` every 0.1 s for up to 20 s.
wait_for() {
  for _ in $(seq 1 200); do "$@" && return 0; sleep 0.1; done
  return 1
}

start_instance() {  # NAME: a jokeserver on a free port, its port in NAME.port
  "$binary" --db "$work/jokes.db" --port 0 >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  echo $! >"$work/$1.pid"
  wait_for grep -q '^listening on ' "$work/$1.out" || fail "instance $1 did not start"
  sed -n "s/^listening on http:\/\/127.0.0.1://p" "$work/$1.out" >"$work/$1.port"
}
start_instance a
start_instance b
port_a=$(cat "$work/a.port")
port_b=$(cat "$work/b.port")

# nginx cannot listen on port 0. Ports are picked below the kernel's
# ephemeral range, so that no outgoing connection or port-0 listener of a test
# running beside this one takes it; one taken anyway (another test's nginx)
# costs a retry on another port.
read -r ephemeral_low _ </proc/sys/net/ipv4/ip_local_port_range
free_port() {
  local candidate
  for _ in $(seq 1 50); do
    candidate=$((10000 + RANDOM % (ephemeral_low - 10000)))
    ss -Hltn "sport = :$candidate" | grep -q . || { echo "$candidate"; return 0; }
  done
  return 1
}
mkdir -p "$work/temp"
# The shipped file with its two upstream lines pointed at the two instances and
# a loopback listener on $1.
write_nginx_conf() {
  sed -e "0,/server 127.0.0.1:[0-9]*/s//server 127.0.0.1:$port_a/" \
      -e "0,/server 127.0.0.1:879[0-9]/s//server 127.0.0.1:$port_b/" \
      -e "s/listen 80;/listen 127.0.0.1:$1;/" -e '/listen \[::\]:80;/d' \
      "$site_conf" >"$work/site.conf"
  grep -q "127.0.0.1:$port_a " "$work/site.conf" && grep -q "127.0.0.1:$port_b " "$work/site.conf" ||
    fail "the upstream block does not list two instances as expected"
  cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  include $work/site.conf;
}
CONF
}
# True when the process $2 (not some other program) listens on port $1.
nginx_listens_on() { ss -Hltnp "sport = :$1" | grep -q "pid=$2,"; }
nginx_port=""
for attempt in 1 2 3 4 5; do
  port=$(free_port) || fail "no free port for nginx"
  write_nginx_conf "$port"
  nginx -t -q -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" 2>&1 || fail "nginx -t rejects the configuration"
  nginx -p "$work" -e "$work/nginx-error.log" -c "$work/nginx.conf" 2>>"$work/nginx.err" &
  nginx_pid=$!
  # Up when it listens; gone when the port was taken after all.
  until nginx_listens_on "$port" "$nginx_pid" || ! kill -0 "$nginx_pid" 2>/dev/null; do sleep 0.1; done
  if nginx_listens_on "$port" "$nginx_pid"; then
    pids+=($nginx_pid)
    nginx_port=$port
    break
  fi
  wait "$nginx_pid" 2>/dev/null || true
  echo "nginx-failover: port $port was taken (attempt $attempt), trying another" >&2
done
[ -n "$nginx_port" ] || fail "nginx could not listen on any of five ports"
front="http://127.0.0.1:$nginx_port"

joke_status() {
  curl -s -o /dev/null -w '%{http_code}' -H 'Host: jokes.example.org' --max-time 10 \
    "$front/Soft_Joke_Random.asp?p=127.0.0.1:8790&t=1"
}
wait_for bash -c "[ \"\$(curl -s -o /dev/null -w '%{http_code}' $front/Soft_Joke_New.asp)\" = 200 ]" ||
  fail "no joke through nginx"
for i in $(seq 1 10); do
  [ "$(joke_status)" = 200 ] || fail "request $i through both instances was not answered"
done
echo "nginx-failover: nginx at $front balances over ports $port_a and $port_b"

kill -9 "$(cat "$work/a.pid")"
failed=0
for _ in $(seq 1 30); do
  [ "$(joke_status)" = 200 ] || failed=$((failed + 1))
done
[ "$failed" -eq 0 ] || fail "$failed of 30 requests failed after one instance died"
echo "nginx-failover: 30 of 30 requests answered after kill -9 of one instance"

# The instance left stops cleanly.
kill -TERM "$(cat "$work/b.pid")"
wait "$(cat "$work/b.pid")" || fail "the remaining instance exited with status $?"
