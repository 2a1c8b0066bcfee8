#!/usr/bin/env bash
# The Windows installer under Wine: a silent install into Program Files with a
# Start-menu entry, an uninstall entry and the licence notices; the installed
# program starts; while it runs, neither the silent uninstaller (also as
# registered for deployment tools) nor a silent installer over it changes
# anything, and both say so with their exit code; once it has closed, the
# silent uninstall removes all of it, its own copy in %TEMP% too. A reinstall
# goes into the folder the user chose the first time.
# Usage: installer-windows.sh SETUP_EXE, inside scripts/test-windows (which
# provides the display and the Wine prefix).
set -euo pipefail
setup=$1
: "${WINEPREFIX:?run by scripts/test-windows}" "${DISPLAY:?run by scripts/test-windows}"
wine=$(command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64)
. "$(dirname "${BASH_SOURCE[0]}")/../support/testlib.sh"
testlib_init installer
# Installing, uninstalling and starting programs under Wine is slow: waits last up to 60 s.
wine_wait=60

dir="$WINEPREFIX/drive_c/Program Files/Brevlin Quillomat"
win_dir='C:\Program Files\Brevlin Quillomat'
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brevlin Quillomat"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillomat'
# reg writes in the console's code page, 936 in the test session.
value() {
  "$wine" reg query "$key" /v "$1" 2>/dev/null | iconv -f GBK -t UTF-8 | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
registered() { [ "$(value DisplayVersion)" = 1.0.20140814 ]; }
# Every installed file with its change time: a file written again shows.
snapshot() { (cd "$dir" && find . -type f -exec stat -c '%n %s %z' {} + | sort); }
# Runs a registered command line as a deployment tool does. _?= takes the rest
# of the line as it is, unquoted: one word per part of it, so Wine quotes none
# and the program gets the line as registered.
run_registered() {  # value name
  local line program args
  line=$(value "$1")
  [ "${line:0:1}" = '"' ] || fail "$1 does not start with the quoted program: $line"
  program=${line#\"}
  program=${program%%\"*}
  read -ra args <<<"${line#\"*\"}"
  "$wine" "$program" "${args[@]}"
}
# The folder a user chose at the first install; a reinstall goes there.
chosen="$WINEPREFIX/drive_c/Program Files/笑话 程序 测试"
chosen_win='C:\Program Files\笑话 程序 测试'
temp=$(winepath -u "$("$wine" cmd /c echo %TEMP% | tr -d '\r')")
leftovers() { find "$temp" -maxdepth 1 -name '~nsu*.tmp'; }
no_leftovers() { [ -z "$(leftovers)" ]; }

# A machine where an earlier run stopped half-way starts clean.
[ ! -e "$dir/uninstall.exe" ] || "$wine" "$win_dir\\uninstall.exe" /S
[ ! -e "$chosen/uninstall.exe" ] || "$wine" "$chosen_win\\uninstall.exe" /S
wait_for --within "$wine_wait" test ! -e "$dir" -a ! -e "$chosen" || fail "an earlier installation could not be removed"
find "$temp" -maxdepth 1 -name '~nsu*.tmp' -exec rm -rf {} +

"$wine" "$setup" /S || fail "the installer failed"
for f in quillomat.exe qt.conf platforms/qwindows.dll styles/qwindowsvistastyle.dll uninstall.exe \
  libqrencode.dll NOTICE.txt licenses/MIT.txt licenses/LGPL-3.0.txt licenses/LGPL-2.1.txt; do
  [ -f "$dir/$f" ] || fail "$f is not installed"
done
[ -f "$menu/Brevlin - Quillomat.lnk" ] || fail "no Start-menu entry"
registered || fail "no uninstall entry"
# What Apps & Features shows.
[ "$(value Publisher)" = Brevlin ] || fail "the uninstall entry names no publisher"
[ "$(value DisplayIcon)" = "$win_dir\\quillomat.exe" ] || fail "the uninstall entry has no icon: $(value DisplayIcon)"
size_kb=$(($(printf '%d' "$(value EstimatedSize)")))
on_disk_kb=$(du -sk --apparent-size "$dir" | cut -f1)
# The size is of what the installer wrote, within a tenth of what is there.
[ "$size_kb" -gt $((on_disk_kb * 9 / 10)) ] && [ "$size_kb" -lt $((on_disk_kb * 11 / 10)) ] ||
  fail "the uninstall entry's size is $size_kb KB, the folder holds $on_disk_kb KB"
# The installer and the uninstaller it wrote describe themselves as ours in
# their manifests, not as the build tool.
for exe in "$setup" "$dir/uninstall.exe"; do
  ! grep -qa 'Nullsoft Install System' "$exe" || fail "$(basename "$exe")'s manifest names Nullsoft Install System"
done
echo "installer: installed into Program Files, with a Start-menu entry and the notices"

# The installed program starts (no joke service: the window comes up empty).
http_proxy="http://127.0.0.1:9" testlib_spawn "$wine" "$win_dir\\quillomat.exe"
app=$spawned
window=""
find_window() { window=$(xdotool search --name '^Brevlin - Quillomat1\.0\.20140814$' | head -n 1); [ -n "$window" ]; }
wait_for --within "$wine_wait" find_window || fail "the installed program showed no window"
echo "installer: the installed program started"

# While it runs: the uninstaller, run in place (_?= makes it wait and give its
# exit code), fails and leaves everything. _?= takes the rest of the command
# line as it is, unquoted: one word per part of the path, so Wine quotes none.
read -ra in_place <<<"_?=$win_dir"
before=$(snapshot)
if "$wine" "$win_dir\\uninstall.exe" /S "${in_place[@]}"; then
  fail "the uninstaller reported success while the program runs"
fi
[ "$(snapshot)" = "$before" ] || fail "the uninstaller changed files while the program runs"
[ -f "$menu/Brevlin - Quillomat.lnk" ] || fail "the uninstaller removed the Start-menu entry while the program runs"
registered || fail "the uninstaller removed the uninstall entry while the program runs"
# So does the quiet uninstall registered for deployment tools: it must not
# report a success that changed nothing.
if run_registered QuietUninstallString; then
  fail "the registered quiet uninstall ($(value QuietUninstallString)) reported success while the program runs"
fi
[ "$(snapshot)" = "$before" ] || fail "the registered quiet uninstall changed files while the program runs"
registered || fail "the registered quiet uninstall removed the uninstall entry while the program runs"
echo "installer: the uninstaller refuses while the program runs, also as registered"

# Run by hand, it asks the user to close the program (重试/取消, in the
# installer's language): Retry while the program still runs asks again,
# Cancel ends it with nothing changed.
testlib_spawn "$wine" "$win_dir\\uninstall.exe" "${in_place[@]}"
uninstaller=$spawned
box=""
find_box() {  # a question box other than $1
  box=$(xdotool search --name '^Brevlin - Quillomat (卸载|Uninstall)$' | grep -vx "${1:-none}" | head -n 1)
  [ -n "$box" ]
}
answer() {  # key
  xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box"
  xdotool key --delay 100 "$1"
}
wait_for --within "$wine_wait" find_box || fail "the uninstaller asked nothing while the program runs"
first=$box
answer Return
wait_for --within "$wine_wait" find_box "$first" || fail "after Retry with the program still running, the uninstaller did not ask again"
answer Escape
status=0
wait "$uninstaller" || status=$?
[ "$status" -ne 0 ] || fail "the uninstaller reported success after Cancel"
[ "$(snapshot)" = "$before" ] || fail "the uninstaller changed files after Cancel"
registered || fail "the uninstaller removed the uninstall entry after Cancel"
echo "installer: run by hand, the uninstaller asks to close the program, again on Retry, and Cancel changes nothing"

# An installer over the running program fails and changes nothing: not the
# files, not the uninstall entry (marked here as an older version's).
"$wine" reg add "$key" /v DisplayVersion /d 0.9 /f >/dev/null
before=$(snapshot)
if "$wine" "$setup" /S; then
  fail "the installer reported success over the running program"
fi
[ "$(snapshot)" = "$before" ] || fail "the installer changed files under the running program"
[ "$(value DisplayVersion)" = 0.9 ] || fail "the installer rewrote the uninstall entry under the running program"
"$wine" reg add "$key" /v DisplayVersion /d 1.0.20140814 /f >/dev/null
echo "installer: the installer refuses to install over the running program"

# It ends through its "关闭软件" button.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
# Focus starts on 系统托盘; the button before it is 关闭软件.
xdotool key --delay 100 shift+Tab space
wait_for --within "$wine_wait" bash -c "! kill -0 $app 2>/dev/null" || fail "the installed program did not close"
wait "$app" || fail "the installed program ended with an error"
echo "installer: the installed program closed"

"$wine" "$win_dir\\uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller runs from a copy of itself, which outlives this call.
wait_for --within "$wine_wait" test ! -e "$dir" || fail "the program folder is still there: $(cd "$dir" && find . | head)"
[ ! -e "$menu" ] || fail "the Start-menu entry is still there"
wait_for --within "$wine_wait" bash -c "! '$wine' reg query '$key' >/dev/null 2>&1" || fail "the uninstall entry is still there"
# Its copy in %TEMP% goes too, once it has ended.
wait_for --within "$wine_wait" no_leftovers || fail "the uninstaller left $(leftovers)"
echo "installer: uninstalled, nothing left in %TEMP%"

# Installed into a folder of the user's choice, then the installer again (an
# upgrade, a repair) without /D: one copy, in that folder. /D= takes the rest
# of the line as it is, like _?=.
read -ra to_chosen <<<"/D=$chosen_win"
"$wine" "$setup" /S "${to_chosen[@]}" || fail "the installer failed to install into $chosen_win"
[ -f "$chosen/quillomat.exe" ] || fail "nothing installed into $chosen_win"
"$wine" "$setup" /S || fail "the installer failed the second time"
[ ! -e "$dir" ] || fail "the second install went into $win_dir, not into $chosen_win"
[ -f "$chosen/quillomat.exe" ] || fail "the second install left nothing in $chosen_win"
[ "$(value InstallLocation)" = "$chosen_win" ] || fail "the uninstall entry names $(value InstallLocation)"
echo "installer: the installer run again installs into the folder chosen before"

# The registered uninstall removes it, also the uninstaller itself and the
# folder, and says so with its exit code.
run_registered QuietUninstallString || fail "the registered quiet uninstall failed"
wait_for --within "$wine_wait" test ! -e "$chosen" || fail "the folder is still there: $(cd "$chosen" && find . | head)"
wait_for --within "$wine_wait" bash -c "! '$wine' reg query '$key' >/dev/null 2>&1" || fail "the uninstall entry is still there"
no_leftovers || fail "the registered uninstall left $(leftovers)"
echo "installer: the registered uninstall removed it all; all checks passed"
