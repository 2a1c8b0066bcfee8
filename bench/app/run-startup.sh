#!/usr/bin/env bash
# Start-up benchmark on a real X server: starts its own Xvfb unless DISPLAY is
# set, then runs the driver (both programs alternately, medians compared).
# Usage: bench/app/run-startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build="${1:-$(dirname "$0")/../../build}"
runs="${2:-21}"
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  xvfb_pid=$!
  read -r -u 3 number
  export DISPLAY=":$number"
fi
export XDG_RUNTIME_DIR="$(mktemp -d)"
"$build/bench/app/bench_startup" "$build/bench/app/bench_startup_quillomat" \
  "$build/bench/app/bench_startup_bare" "$runs" 2>/dev/null
echo "offscreen (no display server, for reference):"
env -u DISPLAY "$build/bench/app/bench_startup" "$build/bench/app/bench_startup_quillomat" \
  "$build/bench/app/bench_startup_bare" "$runs" 2>/dev/null
