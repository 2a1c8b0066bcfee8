#!/usr/bin/env bash
# Runs one fuzz target from its seed corpus. What it finds goes to WORK_DIR
# (corpus/ for new inputs, crash-* and the like for failures), so the seeds in
# the tree stay as they are; WORK_DIR starts empty each time unless --keep is
# given (longer runs go on from what earlier ones found).
# Usage: run-target.sh [--keep] TARGET SEED_DIR WORK_DIR [libFuzzer options...]
set -euo pipefail
keep=false
if [ "${1:-}" = --keep ]; then
  keep=true
  shift
fi
target=$1
seeds=$2
work=$3
shift 3
$keep || rm -rf "$work"
mkdir -p "$work/corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Readable stack traces, where LLVM's symbolizer is installed.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
# A failure exits 1: libFuzzer's own 77 means "skipped" to our test scripts.
exec "$target" -artifact_prefix="$work/" -print_final_stats=1 -error_exitcode=1 "$@" \
  "$work/corpus" "$seeds"
