#!/usr/bin/env bash
# End to end: the real jokeserver (temporary database) and the real quillomat
# under Xvfb, driven through the keyboard, observed through the clipboard.
# Usage: e2e.sh JOKESERVER QUILLOMAT
set -euo pipefail
server_bin=$1
app_bin=$2
. "$(dirname "${BASH_SOURCE[0]}")/../support/testlib.sh"
testlib_init e2e
# Without them ctest reports the test as skipped.
need Xvfb xdotool xclip curl iconv

# An X server of our own.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
testlib_pids+=($!)
read -r -t 20 -u 3 display || fail "Xvfb did not start"
export DISPLAY=":$display"

# The joke service on a free port, its data in a temporary database.
start_jokeserver server "$server_bin"
service=$(sed -n 's/^listening on //p' "$work/server.out" | head -n 1)
echo "e2e: service at $service, display $DISPLAY"

# The program's addresses are build settings; the proxy brings them here. Its
# runtime folder is private, as a desktop session's is.
mkdir -m 700 "$work/xdg"
export http_proxy="$service" no_proxy="" XDG_RUNTIME_DIR="$work/xdg"
daily=$(curl -s "$service/Soft_Joke_New.asp" | iconv -f GBK -t UTF-8 | tr -d '\r')
[ -n "$daily" ] || fail "the service gave no daily joke"

testlib_spawn "$app_bin" >"$work/app.log" 2>&1
app=$spawned
window=""
find_window() { window=$(xdotool search --name '^Brevlin - Quillomat1\.0\.20140814$' | head -n 1); [ -n "$window" ]; }
wait_for find_window || fail "no main window appeared"
xdotool windowfocus --sync "$window"

clipboard() { xclip -o -selection clipboard 2>/dev/null || true; }
# Keys queue up in order; what they do is checked through the clipboard and the process.
press() { xdotool key --delay 50 "$@"; }
# Copies with "复制" and waits until the clipboard holds something new.
copy_joke() {
  # xclip stays behind to own the selection until another program takes it:
  # with this function's output it would keep $(copy_joke) waiting forever.
  echo -n "e2e-marker" | xclip -selection clipboard >/dev/null 2>&1
  press space
  # Up to a minute: a 换一个 fetch may come first, and take long on a loaded machine.
  wait_for --within 60 bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" != e2e-marker ]' ||
    fail "复制 put nothing on the clipboard"
  clipboard
}

# Focus starts on 系统托盘; Tab: 软件更新, the pages, 换一个, 复制.
press Tab Tab Tab Tab
shown=$(copy_joke)
[ "$shown" = "$daily" ] || fail "the window shows '$shown', the daily joke is '$daily'"
echo "e2e: the daily joke reached the window"

# 换一个 (one Tab back), then 复制 again, twice: a round never repeats a joke.
press shift+Tab space Tab
first=$(copy_joke)
press shift+Tab space Tab
second=$(copy_joke)
[ -n "$first" ] && [ -n "$second" ] || fail "换一个 brought an empty text"
[ "$first" != "$second" ] || fail "换一个 brought the same joke twice: '$first'"
echo "e2e: 换一个 brought two different jokes"

# 关闭软件 ends the program: 复制 → 发布笑话 → the text → 关闭软件.
press Tab Tab Tab space
wait_for bash -c "! kill -0 $app 2>/dev/null" || fail "关闭软件 did not end the program"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "e2e: all checks passed"
