#!/usr/bin/env bash
# Prints the instructions of RenderCode (version-40 symbol, BlockSize 3, Margin 4) as
# a share of libqrencode's encoding of the same text, counted by callgrind.
# Usage: bench/qr/run-callgrind.sh [build-dir]   (default: build)
set -euo pipefail

build_dir=${1:-build}
probe="$build_dir/bench/qr/qr_render_probe"
if [ ! -x "$probe" ]; then
  echo "run-callgrind: $probe not found; build the target qr_render_probe first" >&2
  exit 1
fi

out_dir=$(mktemp -d)
trap 'rm -rf "$out_dir"' EXIT

# Instructions executed inside one function (and what it calls), all calls summed.
count() {
  local function=$1 file="$out_dir/$1.out"
  QT_QPA_PLATFORM=offscreen valgrind --tool=callgrind --callgrind-out-file="$file" \
    --collect-atstart=no --toggle-collect="$function" "$probe" >/dev/null 2>&1
  awk '/^(summary|totals):/ { print $2; exit }' "$file"
}

encode=$(count QrProbeEncode)
render=$(count QrProbeRender)
awk -v e="$encode" -v r="$render" 'BEGIN {
  printf "encode (libqrencode): %d instructions\n", e
  printf "RenderCode:           %d instructions\n", r
  printf "RenderCode / encode:  %.2f %%\n", 100 * r / e
}'
