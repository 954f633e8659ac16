# Sourced by the end-to-end scripts that need a window. start_xvfb WxH starts
# a private X server (it picks a free display number itself; its log is
# $work/xvfb.log), points SDL at it, and on exit kills the server and the
# program whose process id the script keeps in $app. The script defines $work
# and fail() first.

# A copy of the player $kirna (a hard link where it can be) in $work/player.
copy_player() {
  ln -f "$kirna" "$work/player/kirna" 2>/dev/null || cp "$kirna" "$work/player/kirna" || fail "cannot copy the player"
}

# player_with_head_cart CART: the copy of the player beside a data.pod that
# $pod_tool builds from $data with CART as its head cart.
player_with_head_cart() {
  copy_player
  "$pod_tool" "$work/player/data.pod" -l "$data/pod.txt" -c "$1" >"$work/pod.txt" 2>&1 ||
    fail "kirna-pod: $(cat "$work/pod.txt")"
}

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

# Screenshots of the window whose id the script keeps in $win.
shot() { xwd -silent -id "$win" | convert xwd:- "$work/shot.png" 2>/dev/null; }
# The console screen's scale S and corner (OX, OY) in the last shot: it sits
# centred in the window at the largest whole scale.
geometry() {
  read -r W H <<<"$(identify -format '%w %h' "$work/shot.png")"
  S=$(((W < H ? W : H) / 128))
  OX=$(((W - 128 * S) / 2))
  OY=$(((H - 128 * S) / 2))
}
# Colour of console pixel (x, y) in the last shot, read in the middle of its
# S x S block.
pixel() { convert "$work/shot.png" -format "%[pixel:p{$((OX + $1 * S + S / 2)),$((OY + $2 * S + S / 2))}]" info:; }
# wait_pixel X Y COLOUR WHY: takes screenshots a tenth of a second apart
# ($wait_tries of them, 100 unless the script sets it) until console pixel
# (x, y) shows the colour; the last one stays as failed.png when it never does.
wait_pixel() {
  for _ in $(seq "${wait_tries:-100}"); do
    shot
    geometry
    [ "$(pixel "$1" "$2")" = "$3" ] && return 0
    sleep 0.1
  done
  cp "$work/shot.png" "$work/failed.png"
  fail "pixel ($1, $2) is $(pixel "$1" "$2"), expected $3 ($4)"
}
