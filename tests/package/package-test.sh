#!/usr/bin/env bash
# The Debian packages, as built by scripts/package.
# Usage: package-test.sh build BUILD_DIR OUT_DIR   builds quillomat and jokeserver .deb into OUT_DIR,
#                                                   and again into OUT_DIR/again
#        package-test.sh lintian OUT_DIR           no lintian errors; warnings are listed
#        package-test.sh unpacked OUT_DIR WEB_HOST contents, control fields, unpacked binaries run;
#                                                   WEB_HOST: the ServiceWebHost quillomat is built with
#        package-test.sh reproducible OUT_DIR      the two builds gave the same bytes
# Exits 77 (skipped) when a tool is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tests/support/testlib.sh"
testlib_init package-test
debs() {  # OUT_DIR: the two package files, or a clear failure
  quillomat_deb=$(ls "$1"/quillomat_*.deb 2>/dev/null | head -n 1)
  jokeserver_deb=$(ls "$1"/jokeserver_*.deb 2>/dev/null | head -n 1)
  [ -n "$quillomat_deb" ] && [ -n "$jokeserver_deb" ] || fail "no packages in $1"
}
# The packages, twice from the same build: once for the other checks, once to
# compare with (reproducible). The second packaging gets the first one's
# dpkg-shlibdeps answers replayed (shlibdeps-replay/dpkg-shlibdeps says why).
build() {
  need cpack dpkg-deb dpkg-shlibdeps
  rm -rf "$2"
  local answers="$2/shlibdeps-answers"
  PATH="$here/shlibdeps-replay:$PATH" QUILLOMAT_SHLIBDEPS_MODE=record \
    QUILLOMAT_SHLIBDEPS_ANSWERS="$answers" "$root/scripts/package" "$1" "$2"
  PATH="$here/shlibdeps-replay:$PATH" QUILLOMAT_SHLIBDEPS_MODE=replay \
    QUILLOMAT_SHLIBDEPS_ANSWERS="$answers" "$root/scripts/package" "$1" "$2/again" \
    >/dev/null || fail "the second packaging failed"
}

# Compares the two builds' files byte for byte.
reproducible() {
  need sha256sum
  debs "$1"
  for deb in "$quillomat_deb" "$jokeserver_deb"; do
    [ -f "$1/again/$(basename "$deb")" ] || fail "the second build has no $(basename "$deb")"
    first=$(sha256sum <"$deb")
    second=$(sha256sum <"$1/again/$(basename "$deb")")
    [ "$first" = "$second" ] || fail "$(basename "$deb") differs between two builds of the same tree"
    echo "package-test: $(basename "$deb"): ${first%% *} both times"
  done
}

run_lintian() {
  need lintian
  debs "$1"
  # --fail-on error: warnings are listed, only errors fail.
  report=$(lintian --fail-on error --display-info \
    "$quillomat_deb" "$jokeserver_deb" 2>&1) && status=0 || status=$?
  echo "$report" | grep -v '^running with root privileges' || true
  [ "$status" -eq 0 ] || fail "lintian reports errors (exit status $status)"
  echo "package-test: lintian: no errors"
}

# Name in the copyright file of the third-party library behind a soname, or
# nothing for the C and C++ runtime.
library_name() {
  case "$1" in
    libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | ld-linux*) ;;
    libQt6*) echo "Qt 6" ;;
    libqrencode.so.*) echo libqrencode ;;
    libz.so.*) echo zlib ;;
    libcurl*.so.*) echo libcurl ;;
    libicu*) echo ICU ;;
    libfontconfig.so.*) echo fontconfig ;;
    libsqlite3.so.*) echo SQLite ;;
    libpq.so.*) echo libpq ;;
    libcrypto.so.* | libssl.so.*) echo OpenSSL ;;
    libprometheus-cpp*) echo prometheus-cpp ;;
    libsystemd.so.*) echo libsystemd ;;
    libsodium.so.*) echo libsodium ;;
    *) echo "?$1" ;;
  esac
}

# COPYRIGHT BINARY [SONAME...]: a DEP-5 file that gives the project's MIT
# licence in full and names every third-party library BINARY links, and those
# it loads at run time (SONAME...).
check_copyright() {
  local copyright=$1 binary=$2 soname name text
  shift 2
  text=$(tr '\n' ' ' <"$copyright")
  head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$copyright is not in the machine-readable format"
  grep -q '^Copyright: 2026 the Quillomat developers$' "$copyright" || fail "$copyright names no copyright holder"
  grep -q '^License: MIT$' "$copyright" || fail "$copyright does not give the MIT licence"
  grep -q 'Permission is hereby granted, free of charge' "$copyright" || fail "$copyright lacks the MIT text"
  ! grep -qi proprietary "$copyright" || fail "$copyright still calls the project proprietary"
  for soname in $(objdump -p "$binary" | sed -n 's/^ *NEEDED *//p') "$@"; do
    name=$(library_name "$soname")
    [ -n "$name" ] || continue
    [ "${name#\?}" = "$name" ] || fail "$(basename "$binary") links $soname, which the test does not know"
    grep -qF "$name" <<<"$text" || fail "$copyright does not name $name ($soname)"
  done
}

unpacked() {
  need dpkg-deb curl objdump
  debs "$1"
  dpkg-deb -x "$quillomat_deb" "$work/q"
  dpkg-deb -x "$jokeserver_deb" "$work/j"
  dpkg-deb -e "$jokeserver_deb" "$work/j-control"

  for file in q/usr/bin/quillomat q/usr/share/applications/quillomat.desktop \
    q/usr/share/icons/hicolor/48x48/apps/quillomat.png q/usr/share/doc/quillomat/copyright \
    j/usr/bin/jokeserver j/lib/systemd/system/jokeserver@.service \
    j/lib/systemd/system/jokeserver.target j/etc/jokeserver/jokeserver.conf \
    j/usr/share/doc/jokeserver/copyright j/usr/share/doc/jokeserver/examples/nginx/jokeserver.conf \
    j/usr/share/doc/jokeserver/examples/nginx/jokeserver-admin.conf \
    j/usr/share/jokeserver/nginx/jokes-unavailable.txt \
    j/usr/share/doc/jokeserver/examples/prometheus/jokeserver-alerts.yml \
    j-control/postinst j-control/conffiles; do
    [ -e "$work/$file" ] || fail "$file is missing"
  done
  # The libraries come from dpkg-shlibdeps, but for libcurl, which quillomat
  # loads at run time; adduser makes the service's user.
  for field in "$quillomat_deb:libqt6widgets6" "$quillomat_deb:libqrencode4" \
    "$quillomat_deb:libcurl4 (>= 7.85.0)" \
    "$jokeserver_deb:libsqlite3-0" "$jokeserver_deb:adduser"; do
    dpkg-deb -f "${field%%:*}" Depends | grep -q "${field##*:}" ||
      fail "$(basename "${field%%:*}") does not depend on ${field##*:}"
  done
  # What the Chinese interface loads besides the libraries: Qt's own texts in
  # Chinese (the text box's menu, standard buttons) and a font with Chinese
  # characters, one of those the program asks for.
  qt_texts=/usr/share/qt6/translations/qtbase_zh_CN.qm
  [ -e "$qt_texts" ] || fail "$qt_texts is not installed here (install-deps run installs it)"
  owner=$(dpkg -S "$qt_texts" | cut -d: -f1)
  for needed in "$owner" "fonts-wqy-microhei | fonts-noto-cjk"; do
    dpkg-deb -f "$quillomat_deb" Depends | grep -qF "$needed" ||
      fail "quillomat does not depend on $needed: $(dpkg-deb -f "$quillomat_deb" Depends)"
  done
  grep -qx /etc/jokeserver/jokeserver.conf "$work/j-control/conffiles" || fail "the sample configuration is no conffile"
  check_copyright "$work/q/usr/share/doc/quillomat/copyright" "$work/q/usr/bin/quillomat" libcurl.so.4
  check_copyright "$work/j/usr/share/doc/jokeserver/copyright" "$work/j/usr/bin/jokeserver"
  # Installing enables and starts nothing.
  if grep -En 'systemctl.*(enable|start)|deb-systemd-(invoke|helper) +(start|enable|restart)' \
    "$work/j-control/"{postinst,prerm,postrm}; then
    fail "a maintainer script enables or starts a service"
  fi
  echo "package-test: contents and control fields as expected"
  if command -v systemd-analyze >/dev/null; then
    bash "$here/../deploy/verify-units.sh" "$work/j/usr/bin/jokeserver" "$work/j/lib/systemd/system" 9 |
      grep -q "verify cleanly" || fail "the packaged units do not verify"
  fi

  server="$work/j/usr/bin/jokeserver"
  # Read whole before it is searched: grep -q stops at the first match, and the
  # rest of the text would then meet a closed pipe (a failure under pipefail).
  help=$("$server" --help) || fail "jokeserver --help exited with an error"
  grep -q '^usage: jokeserver' <<<"$help" || fail "jokeserver --help"
  # The sample configuration's options, with a database of our own.
  JOKESERVER_OPTIONS=$(sed -n 's/^JOKESERVER_OPTIONS="\(.*\)"$/\1/p' "$work/j/etc/jokeserver/jokeserver.conf")
  [ -n "$JOKESERVER_OPTIONS" ] || fail "no JOKESERVER_OPTIONS in the sample configuration"
  # shellcheck disable=SC2086 # split into options as systemd does
  testlib_spawn "$server" serve $JOKESERVER_OPTIONS --db "$work/jokes.db" --port 0 >"$work/server.out" 2>"$work/server.err"
  server_pid=$spawned
  wait_for grep -q '^listening on ' "$work/server.out" ||
    fail "the unpacked jokeserver did not start: $(cat "$work/server.err")"
  service=$(sed -n 's/^listening on //p' "$work/server.out" | head -n 1)
  head=$(curl -s -D - -o /dev/null "$service/Soft_Joke_Random.asp?p=127.0.0.1:8790&t=1") || true
  grep -qi '^X-Joke-Id:' <<<"$head" || fail "the unpacked jokeserver served no joke"
  echo "package-test: unpacked jokeserver serves jokes at $service"
  # With the packaged options it sizes jokes for the QR codes of the program
  # packaged beside it: another host would let through jokes that program refuses.
  wait_for grep -qxF "jokes sized for the QR codes of the program built for $web_host" "$work/server.out" ||
    fail "the packaged service sizes jokes for another program: $(grep '^jokes sized' "$work/server.out")"

  app="$work/q/usr/bin/quillomat"
  if ldd "$app" | grep 'not found'; then fail "quillomat misses libraries"; fi
  # Its service addresses are build settings; the proxy brings them to ours.
  mkdir -m 700 "$work/xdg"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/xdg" http_proxy="$service" no_proxy="" \
    testlib_spawn "$app" >"$work/app.log" 2>&1
  app_pid=$spawned
  # Running for a moment means it started and reached its event loop.
  for _ in $(seq 1 20); do
    kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid" && status=0 || status=$?; cat "$work/app.log" >&2;
      fail "the unpacked quillomat exited with $status"; }
    sleep 0.1
  done
  kill -TERM "$server_pid"
  wait "$server_pid" || fail "jokeserver did not stop cleanly on SIGTERM"
  echo "package-test: unpacked quillomat runs (offscreen)"
}

case "${1:-}" in
  build) build "$2" "$3" ;;
  lintian) run_lintian "$2" ;;
  unpacked) web_host=$3; unpacked "$2" ;;
  reproducible) reproducible "$2" ;;
  *) echo "usage: package-test.sh build|lintian|unpacked|reproducible ..." >&2; exit 2 ;;
esac
