#!/usr/bin/env bash
# Which joke lengths scan from a screenshot of the window (Xvfb, zbar), at scale
# factors 1 and 2, as it is and after a camera-like resample (ImageMagick): one
# line per length tried, then a summary per scale.
# Usage: bench/app/run-qr-screen-sweep.sh [BUILD_DIR] [FROM:TO:STEP]
set -euo pipefail
build="${1:-$(dirname "$0")/../../build}"
sweep="${2:-1:2927:10}"
export XDG_RUNTIME_DIR="$(mktemp -d)"
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
for scale in 1 2; do
  QT_SCALE_FACTOR=$scale QR_SWEEP="$sweep" "$build/tests/app/app_qr_screen_x11_test" \
    --gtest_also_run_disabled_tests --gtest_filter='*Sweep' 2>/dev/null | grep -E '^scale'
done
