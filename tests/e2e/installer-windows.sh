#!/usr/bin/env bash
# The Windows installer under Wine: a silent install into Program Files with a
# Start-menu entry and an uninstall entry, the installed program starts and
# closes, and the silent uninstall removes all of it.
# Usage: installer-windows.sh SETUP_EXE, inside scripts/test-windows (which
# provides the display and the Wine prefix).
set -euo pipefail
setup=$1
: "${WINEPREFIX:?run by scripts/test-windows}" "${DISPLAY:?run by scripts/test-windows}"
wine=$(command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64)
fail() { echo "installer: FAILED: $*" >&2; exit 1; }
# Polls `$@` every 0.1 s for up to 60 s.
wait_for() {
  for _ in $(seq 1 600); do "$@" && return 0; sleep 0.1; done
  return 1
}

dir="$WINEPREFIX/drive_c/Program Files/Brevlin Quillomat"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brevlin Quillomat"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillomat'
registered() { "$wine" reg query "$key" /v DisplayVersion 2>/dev/null | grep -q '1\.0\.20140814'; }

# A machine where an earlier run stopped half-way starts clean.
[ ! -e "$dir/uninstall.exe" ] || "$wine" "C:\\Program Files\\Brevlin Quillomat\\uninstall.exe" /S
wait_for test ! -e "$dir" || fail "an earlier installation could not be removed"

"$wine" "$setup" /S || fail "the installer failed"
for f in quillomat.exe qt.conf platforms/qwindows.dll styles/qwindowsvistastyle.dll uninstall.exe; do
  [ -f "$dir/$f" ] || fail "$f is not installed"
done
[ -f "$menu/Brevlin - Quillomat.lnk" ] || fail "no Start-menu entry"
registered || fail "no uninstall entry"
echo "installer: installed into Program Files, with a Start-menu entry"

# The installed program starts (no joke service: the window comes up empty)
# and ends through its "关闭软件" button.
http_proxy="http://127.0.0.1:9" "$wine" "C:\\Program Files\\Brevlin Quillomat\\quillomat.exe" &
app=$!
window=""
find_window() { window=$(xdotool search --name '^Brevlin - Quillomat1\.0\.20140814$' | head -n 1); [ -n "$window" ]; }
wait_for find_window || { kill "$app" 2>/dev/null; fail "the installed program showed no window"; }
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
# Focus starts on 系统托盘; the button before it is 关闭软件.
xdotool key --delay 100 shift+Tab space
wait_for bash -c "! kill -0 $app 2>/dev/null" || { kill "$app" 2>/dev/null; fail "the installed program did not close"; }
wait "$app" || fail "the installed program ended with an error"
echo "installer: the installed program started and closed"

"$wine" "C:\\Program Files\\Brevlin Quillomat\\uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller runs from a copy of itself, which outlives this call.
wait_for test ! -e "$dir" || fail "the program folder is still there"
[ ! -e "$menu" ] || fail "the Start-menu entry is still there"
! registered || fail "the uninstall entry is still there"
echo "installer: uninstalled; all checks passed"
