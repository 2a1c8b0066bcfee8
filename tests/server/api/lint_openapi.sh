#!/usr/bin/env bash
# Lints the OpenAPI description with Redocly's linter (its recommended rules).
# The tool comes from npm, installed once into a cache folder; without npm or
# the registry the test reports SKIPPED (77).
# Usage: lint_openapi.sh OPENAPI_JSON [CACHE_DIR]
set -euo pipefail
description=$1
cache=${2:-${XDG_CACHE_HOME:-$HOME/.cache}/quillomat-npm}
version=2.83.0
tool="$cache/redocly-$version/node_modules/.bin/redocly"

if [ ! -x "$tool" ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "SKIPPED: npm is not installed"
    exit 77
  fi
  mkdir -p "$cache/redocly-$version"
  # A half-finished install must not pass for a finished one next time.
  if ! npm install --prefix "$cache/redocly-$version" --no-audit --no-fund --loglevel=error \
      "@redocly/cli@$version" >"$cache/redocly-$version.log" 2>&1 || [ ! -x "$tool" ]; then
    echo "SKIPPED: could not install @redocly/cli $version from npm (see $cache/redocly-$version.log)"
    rm -rf "$cache/redocly-$version"
    exit 77
  fi
fi
# No telemetry, no update check: the test talks to nothing but the file.
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true
"$tool" lint --format=stylish "$description"
