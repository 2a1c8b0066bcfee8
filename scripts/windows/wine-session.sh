# Sourced by the Windows test scripts: an X display (Xvfb) and a warm Wine
# of our own for the rest of the calling script, stopped when it exits.
# Wine's first start in a new prefix takes seconds; a running, warmed-up
# wineserver keeps every later program start short.

win_session_pids=()
win_session_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
  local pid
  for pid in "${win_session_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

win_session_start() {
  # The prefix lives in the build tree (not the cache, which it would grow
  # tenfold), where later runs reuse it.
  export WINEPREFIX="${QUILLOMAT_WINEPREFIX:-$win_build/wineprefix}"
  export WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
  # No menu builder: installing a program would otherwise add its Start-menu
  # entries to this machine's desktop menus.
  export WINEDLLOVERRIDES="winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
  # Code page 936 as on a Chinese Windows: Wine takes it from the locale name.
  export LC_ALL=zh_CN.UTF-8
  # Where the program's DLLs come from when run from the build tree.
  local dir wpath=""
  for dir in "$@"; do wpath+="${wpath:+;}Z:${dir//\//\\}"; done
  export WINEPATH="$wpath"
  mkdir -p "$WINEPREFIX"

  exec {win_session_x}< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
  win_session_pids+=($!)
  local display
  read -r -t 20 -u "$win_session_x" display || { echo "wine-session: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$display"

  wineserver -f -p &
  win_session_pids+=($!)
  # Creates or updates the prefix and starts Wine's own services.
  "$(win_wine)" wineboot -u >/dev/null 2>&1 || true
  "$(win_wine)" cmd /c exit >/dev/null 2>&1 || true
}
