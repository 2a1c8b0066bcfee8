#!/usr/bin/env bash
# A real Prometheus scrapes a real jokeserver's metrics listener: promtool
# accepts the exposition, and after a known number of requests a PromQL query
# over Prometheus's HTTP API returns exactly that count. promtool also checks
# and unit-tests the sample alert rules.
# Usage: prometheus-scrape.sh JOKESERVER ALERT_RULES ALERT_RULES_TEST
# Exits 77 (skipped) without prometheus, promtool, curl or ss.
set -euo pipefail
binary=$1
rules=$2
rules_test=$3
. "$(dirname "${BASH_SOURCE[0]}")/../support/testlib.sh"
testlib_init prometheus-scrape
need prometheus promtool curl ss

# The rules, beside their unit test as promtool wants them.
cp "$rules" "$rules_test" "$work/"
promtool check rules "$work/$(basename "$rules")" >/dev/null || fail "promtool check rules"
(cd "$work" && promtool test rules "$(basename "$rules_test")" >/dev/null) || fail "promtool test rules"
echo "prometheus-scrape: the alert rules check and pass their unit test"

start_jokeserver server "$binary" --metrics-address 127.0.0.1:0
port=$(cat "$work/server.port")
metrics=$(sed -n 's/^metrics on //p' "$work/server.out")
[ -n "$metrics" ] || fail "no metrics listener announced"
requests=7
for _ in $(seq 1 "$requests"); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/Soft_Joke_Random.asp" || fail "no joke"
done
curl -sf "$metrics" >"$work/metrics.txt" || fail "no answer from $metrics"
promtool check metrics <"$work/metrics.txt" || fail "promtool check metrics rejects the exposition"
echo "prometheus-scrape: promtool accepts the exposition"

target=${metrics#http://}
target=${target%/metrics}
cat >"$work/prometheus.yml" <<CONF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $work/$(basename "$rules")
scrape_configs:
  - job_name: jokeserver
    static_configs:
      - targets: ['$target']
CONF
mkdir -p "$work/data"
start_prometheus() {
  testlib_spawn prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="127.0.0.1:$1" 2>"$work/prometheus.log"
  wait_for curl -sf -o /dev/null "http://127.0.0.1:$1/-/ready" && return 0
  kill "$spawned" 2>/dev/null || true
  return 1
}
on_free_port start_prometheus || fail "Prometheus did not start"
prometheus_port=$free_port_found

# The count of the scraped series, once Prometheus has scraped after the requests.
query='jokeserver_http_requests_total{job="jokeserver",route="random",code="2xx"}'
# The answer is {"status":"success","data":{"resultType":"vector","result":[{"metric":
# {...},"value":[TIME,"COUNT"]}]}} with one series, or an empty result before the
# scrape. Read with sed: this runs ten times a second, a Python start each cost more
# than the rest of the test.
counted() {
  curl -sf "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode "query=$query" |
    sed -n 's/.*"value":\[[^],]*,"\([^"]*\)"\].*/\1/p'
}
all_counted() { [ "$(counted)" = "$requests" ]; }
wait_for all_counted ||
  fail "Prometheus counts '$(counted)' random jokes, $requests were served"
echo "prometheus-scrape: Prometheus scraped the instance and counts $requests random jokes"
