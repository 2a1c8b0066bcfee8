#!/usr/bin/env bash
# End to end on Windows: the Linux jokeserver on loopback (temporary database)
# and quillomat.exe under Wine, which reaches it through http_proxy; driven
# through the keyboard, observed through the clipboard and a screenshot.
# Usage: e2e-windows.sh JOKESERVER QUILLOMAT_EXE, inside scripts/test-windows
# (which provides the display and the Wine prefix).
set -euo pipefail
server_bin=$1
app_exe=$2
: "${WINEPREFIX:?run by scripts/test-windows}" "${DISPLAY:?run by scripts/test-windows}"
for tool in xdotool xclip curl iconv import zbarimg; do
  command -v "$tool" >/dev/null || { echo "e2e-windows: $tool is missing"; exit 1; }
done
wine=$(command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64)
. "$(dirname "${BASH_SOURCE[0]}")/../support/testlib.sh"
testlib_init e2e-windows
# What the screen showed when a check failed.
testlib_on_fail() { import -window root "${QUILLOMAT_E2E_SHOT:-/tmp/e2e-windows-failure.png}" 2>/dev/null; }
# Wine is slow to start a program and to map its windows: waits last up to 30 s.
wine_wait=30

start_jokeserver server "$server_bin"
service=$(sed -n 's/^listening on //p' "$work/server.out" | head -n 1)
echo "e2e-windows: service at $service, display $DISPLAY"

# The program's addresses are build settings (ServiceWebHost by default
# localhost:8790); the proxy brings them here.
export http_proxy="$service" no_proxy=""
daily=$(curl -s --noproxy '*' "$service/Soft_Joke_New.asp" | iconv -f GBK -t UTF-8 | tr -d '\r')
[ -n "$daily" ] || fail "the service gave no daily joke"

testlib_spawn "$wine" "$app_exe" >"$work/app.log" 2>&1
app=$spawned
window=""
# Only a mapped window can take the focus (X answers BadMatch before that).
find_window() {
  window=$(xdotool search --onlyvisible --name '^Brevlin - Quillomat1\.0\.20140814$' | head -n 1)
  [ -n "$window" ]
}
wait_for --within "$wine_wait" find_window || fail "no main window appeared"
focus_window() {
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" 2>/dev/null
}
wait_for --within "$wine_wait" focus_window || fail "the main window could not take the focus"

clipboard() { xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true; }
press() { xdotool key --delay 80 "$@"; sleep 0.3; }
# Copies with "复制" and waits until the clipboard holds something new.
copy_joke() {
  # xclip stays behind to own the selection until another program takes it:
  # with this function's output it would keep $(copy_joke) waiting forever.
  echo -n "e2e-marker" | xclip -selection clipboard >/dev/null 2>&1
  press space
  wait_for --within "$wine_wait" bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" != e2e-marker ]' ||
    fail "复制 put nothing on the clipboard"
  clipboard
}

# Focus starts on 系统托盘; Tab: 软件更新, the pages, 换一个, 复制.
press Tab Tab Tab Tab
shown=$(copy_joke)
[ "$shown" = "$daily" ] || fail "the window shows '$shown', the daily joke is '$daily'"
echo "e2e-windows: the daily joke reached the window"

press shift+Tab space Tab
first=$(copy_joke)
press shift+Tab space Tab
second=$(copy_joke)
[ -n "$first" ] && [ -n "$second" ] || fail "换一个 brought an empty text"
[ "$first" != "$second" ] || fail "换一个 brought the same joke twice: '$first'"
echo "e2e-windows: 换一个 brought two different jokes"

# The QR page: back to the page tabs, one page on, then the joke's copy and
# 生成二维码.
press shift+Tab shift+Tab Right Tab space
sleep 1
import -window root "$work/screen.png"
# --nodbus: zbarimg would announce each code on the system bus, which a test
# machine lacks ("Connection Error ... system_bus_socket").
zbarimg -q --nodbus --raw -Sbinary "$work/screen.png" >"$work/scanned" || fail "no QR code on the screen"
# What the picture must hold: the joke and the signature line, each line
# ending in CR LF, in code page 936.
printf '%s\n%s\n' "$second" "Brevlin ${QUILLOMAT_E2E_WEBHOST:-localhost:8790}" |
  sed 's/$/\r/' | iconv -f UTF-8 -t GBK >"$work/expected"
# Some zbarimg versions end what they scanned with a line break of their own.
cp "$work/expected" "$work/expected-zbar-newline"
printf '\n' >>"$work/expected-zbar-newline"
cp "$work/scanned" "$work/scanned.bytes"
cmp -s "$work/scanned" "$work/expected" || cmp -s "$work/scanned" "$work/expected-zbar-newline" ||
  fail "the QR code holds '$(iconv -f GBK -t UTF-8 <"$work/scanned.bytes" 2>/dev/null || true)'"
echo "e2e-windows: the QR code on the screen scans to the joke and the signature line"

# 关闭软件 ends the program: focus back to the window's own buttons.
kill -0 "$app" 2>/dev/null || fail "the program has ended early"
press shift+Tab shift+Tab Left
press shift+Tab
xdotool search --name '^Brevlin - Quillomat1\.0\.20140814$' >/dev/null || fail "the window is gone"
echo "e2e-windows: all checks passed"
