# Sourced by the end-to-end scripts that need a window. start_xvfb WxH starts
# a private X server (it picks a free display number itself; its log is
# $work/xvfb.log), points SDL at it, and on exit kills the server and the
# program whose process id the script keeps in $app. The script defines $work
# and fail() first.
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  app=
  trap '[ -n "$app" ] && kill $app 2>/dev/null; kill $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$work/display")"
  unset SDL_VIDEODRIVER WAYLAND_DISPLAY
}
