#!/usr/bin/env bash
# Checks the systemd units in deploy/systemd with systemd-analyze: they must load
# without a single warning, with the service binary where ExecStart expects it,
# and keep their sandbox (exposure at most the given level, tenths: 9 = 0.9).
# Usage: verify-units.sh JOKESERVER UNIT_DIR MAX_EXPOSURE
# Exits 77 (skipped) without systemd-analyze.
set -euo pipefail
binary=$1
unit_dir=$2
max_exposure=$3
command -v systemd-analyze >/dev/null || { echo "verify-units: systemd-analyze is missing"; exit 77; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# A root of our own: the host's units for the targets ours depend on, ours
# beside them, the binary at its installed path.
mkdir -p "$root/usr/lib/systemd/system" "$root/usr/bin" "$root/etc"
cp -a /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
cp "$unit_dir"/jokeserver@.service "$unit_dir"/jokeserver.target "$root/usr/lib/systemd/system/"
cp "$binary" "$root/usr/bin/jokeserver"
ln -s usr/lib "$root/lib"

# verify returns 0 on unknown keys and bad values; any message is a fault.
messages=$(systemd-analyze verify --man=no --root="$root" jokeserver@8791.service jokeserver.target 2>&1) || {
  echo "verify-units: FAILED: systemd-analyze verify:"; echo "$messages"; exit 1; }
[ -z "$messages" ] || { echo "verify-units: FAILED: systemd-analyze verify warns:"; echo "$messages"; exit 1; }
echo "verify-units: jokeserver@8791.service and jokeserver.target verify cleanly"

report=$(systemd-analyze security --offline=yes --root="$root" --threshold="$max_exposure" \
  jokeserver@8791.service 2>&1) && status=0 || status=$?
echo "$report" | grep -v '✓' || true
[ "$status" -eq 0 ] || { echo "verify-units: FAILED: exposure above $max_exposure/10"; exit 1; }
