#!/usr/bin/env bash
# The shell tests' helpers (testlib.sh), each in a script of its own: fail says
# what failed, shows the logs in $work and runs the script's testlib_on_fail;
# skip and need exit 77; wait_for gives up at its time limit, not before.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
status=0
# CASE EXPECTED_EXIT PATTERN SCRIPT: runs SCRIPT after testlib_init, and wants
# its exit code and PATTERN (grep -E) in its output.
check() {
  local name=$1 expected=$2 pattern=$3 script=$4 output code=0
  output=$(bash -c "set -euo pipefail; . '$here/testlib.sh'; testlib_init case; $script" 2>&1) || code=$?
  if [ "$code" -ne "$expected" ] || ! grep -qE "$pattern" <<<"$output"; then
    echo "testlib_test: FAILED: $name: exit $code (wanted $expected), output:" >&2
    echo "$output" >&2
    status=1
  else
    echo "testlib_test: $name"
  fi
}

check "fail names the test and what failed" 1 '^case: FAILED: the reason$' \
  'fail "the reason"'
check "fail shows the logs in \$work" 1 'what the server said' \
  'echo "what the server said" >"$work/server.err"; fail "no answer"'
check "fail runs testlib_on_fail first" 1 'evidence kept' \
  'testlib_on_fail() { echo "evidence kept"; }; fail "broken"'
check "need skips without a tool" 77 '^case: skipped: no-such-tool-here is not installed$' \
  'need bash no-such-tool-here; echo "went on"'
check "wait_for returns once the command succeeds" 0 '^tries 3$' \
  'n=0; third() { n=$((n + 1)); [ "$n" -ge 3 ]; }; wait_for third; echo "tries $n"'
check "wait_for --within gives up at its limit" 0 '^gave up after [12] s$' \
  'start=$SECONDS; wait_for --within 1 false || echo "gave up after $((SECONDS - start)) s"'
exit "$status"
