#!/usr/bin/env bash
# The nginx configuration in deploy/nginx, as shipped, in front of two real
# jokeserver instances: it loads, it serves jokes through either instance,
# passes the JSON API (/api/) and the joke pages (/j/) through unchanged,
# when one instance dies (kill -9) every request still gets an answer and
# /readyz stays 200, and with every instance down the joke routes answer the
# GBK sentence the program can show.
# Usage: nginx-failover.sh JOKESERVER NGINX_CONF
# Exits 77 (skipped) without nginx, curl or ss.
set -euo pipefail
binary=$1
site_conf=$2
support="$(dirname "${BASH_SOURCE[0]}")/../support"
. "$support/testlib.sh"
testlib_init nginx-failover
need nginx curl ss

start_instance() { start_jokeserver "$1" "$binary"; }
start_instance a
start_instance b
port_a=$(cat "$work/a.port")
port_b=$(cat "$work/b.port")

# nginx cannot listen on port 0: a free port (see free_port), and a port taken
# anyway (another test's nginx) costs a retry on another one.
mkdir -p "$work/static"
# The GBK answer for when no instance answers, where nginx's workers may read it.
cp "$(dirname "$site_conf")/jokes-unavailable.txt" "$work/static/"
chmod 644 "$work/static/jokes-unavailable.txt"
# The shipped file with its two upstream lines pointed at the two instances and
# a loopback listener on $1.
write_site_conf() {
  sed -e "0,/server 127.0.0.1:[0-9]*/s//server 127.0.0.1:$port_a/" \
      -e "0,/server 127.0.0.1:879[0-9]/s//server 127.0.0.1:$port_b/" \
      -e "s/listen 80;/listen 127.0.0.1:$1;/" -e '/listen \[::\]:80;/d' \
      -e "s#root /usr/share/jokeserver/nginx;#root $work/static;#" \
      "$site_conf" >"$work/site.conf"
  grep -q "127.0.0.1:$port_a " "$work/site.conf" && grep -q "127.0.0.1:$port_b " "$work/site.conf" ||
    fail "the upstream block does not list two instances as expected"
}
# True when the process $2 (not some other program) listens on port $1.
nginx_listens_on() { ss -Hltnp "sport = :$1" | grep -q "pid=$2,"; }
# Up when it listens; gone when the port was taken after all.
start_nginx() {
  write_site_conf "$1"
  testlib_spawn bash "$support/private-nginx.sh" "$work" "$work/site.conf" 2>>"$work/nginx.err"
  until nginx_listens_on "$1" "$spawned" || ! kill -0 "$spawned" 2>/dev/null; do sleep 0.1; done
  nginx_listens_on "$1" "$spawned" && return 0
  wait "$spawned" || [ $? -ne 2 ] || fail "nginx -t rejects the configuration"
  return 1
}
on_free_port start_nginx || fail "nginx could not listen on any of five ports"
nginx_port=$free_port_found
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

# The JSON API and the joke pages pass through: the same status, type and
# CORS header as from an instance directly.
answer_of() {
  curl -s -o /dev/null -H 'Host: jokes.example.org' --max-time 10 \
    -w '%{http_code} %{content_type}' -D - "$1" | tr -d '\r' |
    awk 'tolower($1) == "access-control-allow-origin:" {cors = $2} /^[0-9]/ {last = $0}
         END {print last, cors}'
}
for path in /api/v1/random /api/v1/jokes/1 /api/v1/jokes/01 /api/v1/nothing /j/1 /j/1/qr.svg; do
  direct=$(answer_of "http://127.0.0.1:$port_a$path")
  proxied=$(answer_of "$front$path")
  [ "$direct" = "$proxied" ] || fail "$path: '$proxied' through nginx, '$direct' directly"
done
curl -s -H 'Host: jokes.example.org' --max-time 10 "$front/api/v1/random" | grep -q '"text":' ||
  fail "no JSON joke through nginx"
echo "nginx-failover: /api/ and /j/ pass through nginx unchanged"

kill -9 "$(cat "$work/a.pid")"
failed=0
for _ in $(seq 1 30); do
  [ "$(joke_status)" = 200 ] || failed=$((failed + 1))
done
[ "$failed" -eq 0 ] || fail "$failed of 30 requests failed after one instance died"
echo "nginx-failover: 30 of 30 requests answered after kill -9 of one instance"

[ "$(curl -s -o /dev/null -w '%{http_code}' "$front/readyz")" = 200 ] ||
  fail "/readyz through nginx is not 200 while one instance is ready"

# The instance left stops cleanly.
kill -TERM "$(cat "$work/b.pid")"
wait "$(cat "$work/b.pid")" || fail "the remaining instance exited with status $?"

# No instance left: the program gets a sentence it can show, not nginx's HTML page.
expected=$(printf '笑话服务暂时不可用，请稍后再试。' | iconv -f UTF-8 -t GBK | od -An -tx1)
for route in Soft_Joke_Random.asp Soft_Joke_New.asp; do
  curl -s -D "$work/headers" -o "$work/body" -H 'Host: jokes.example.org' --max-time 10 \
    "$front/$route?p=127.0.0.1:8790&t=1" || fail "no answer on $route with every instance down"
  head -n 1 "$work/headers" | grep -q ' 503 ' || fail "$route: $(head -n 1 "$work/headers")"
  grep -qi '^content-type: text/plain; charset=GBK' "$work/headers" ||
    fail "$route: $(grep -i '^content-type' "$work/headers")"
  grep -qi '^retry-after: ' "$work/headers" || fail "$route: no Retry-After"
  [ "$(od -An -tx1 <"$work/body")" = "$expected" ] ||
    fail "$route: the body is not the GBK sentence: $(od -An -c <"$work/body" | head -3)"
done
echo "nginx-failover: with every instance down both joke routes answer 503 with the GBK sentence"

# And an API client gets a problem it can read, from any origin.
curl -s -D "$work/headers" -o "$work/body" -H 'Host: jokes.example.org' --max-time 10 \
  "$front/api/v1/random" || fail "no answer on the API with every instance down"
head -n 1 "$work/headers" | grep -q ' 503 ' || fail "api: $(head -n 1 "$work/headers")"
grep -qi '^content-type: application/problem+json' "$work/headers" ||
  fail "api: $(grep -i '^content-type' "$work/headers")"
grep -qi '^retry-after: ' "$work/headers" || fail "api: no Retry-After"
grep -qi '^access-control-allow-origin: \*' "$work/headers" || fail "api: no CORS"
python3 -c 'import json,sys; p=json.load(open(sys.argv[1])); assert p["status"] == 503' \
  "$work/body" || fail "api: the body is not a problem: $(head -c 300 "$work/body")"
echo "nginx-failover: with every instance down the API answers a 503 problem"
