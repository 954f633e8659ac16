# Sourced by the end-to-end scripts that need a window. start_xvfb WxH starts
# a private X server (it picks a free display number itself; its log is
# $work/xvfb.log), points SDL at it, and on exit kills the server and the
# program whose process id the script keeps in $app. The script defines $work
# and fail() first.
#
# Every wait here waits on the program, never on the clock: for a line it
# prints, a file, a window or a pixel, each with the outer time-out
# $patience (seconds), generous so that a slow or busy machine still passes.
patience=${patience:-120}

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

# The server runs with -noreset: by default it resets each time its last
# client leaves (the look-up below, a player that ends), and a program that
# connects during a reset finds no display.
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  app=
  trap '[ -n "$app" ] && kill $app 2>/dev/null; kill $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
  local end=$((SECONDS + patience))
  until [ -s "$work/display" ]; do
    [ $SECONDS -lt $end ] && kill -0 $xvfb 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.05
  done
  export DISPLAY=":$(head -1 "$work/display")"
  unset SDL_VIDEODRIVER WAYLAND_DISPLAY
  # The server answers, with its screen, before any program is started on it.
  until [ "$(xdotool getdisplaygeometry 2>/dev/null)" = "${1/x/ }" ]; do
    [ $SECONDS -lt $end ] && kill -0 $xvfb 2>/dev/null || fail "Xvfb does not answer: $(cat "$work/xvfb.log")"
    sleep 0.05
  done
}

# The program's window: the newest visible one named $window_name. The player
# makes its window anew when it sets its screen up and for each change of
# mode, and an id read before that names a window that is gone (reading it
# fails with BadWindow); so each use looks the window up again.
window_name='^kirna$'
find_window() { xdotool search --onlyvisible --name "$window_name" 2>/dev/null | sort -n | tail -1; }
# wait_window: waits for the window, keeps its id in $win and gives it the
# keyboard.
wait_window() {
  local end=$((SECONDS + patience))
  win=$(find_window)
  until [ -n "$win" ]; do
    [ $SECONDS -lt $end ] || fail "no window"
    [ -z "$app" ] || kill -0 $app 2>/dev/null || fail "the program ended before its window showed"
    sleep 0.1
    win=$(find_window)
  done
  focus
}
focus() {
  win=$(find_window)
  [ -n "$win" ] || fail "no window to focus"
  xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win" 2>/dev/null
}

# grab: the window's picture in $work/shot.xwd, and the console screen's
# scale S and corner (OX, OY) in it: the screen sits centred in the window at
# the largest whole scale. A window replaced between the look-up and the read
# is looked up again. try_grab makes one attempt.
try_grab() {
  local size a b c d e f g h
  win=$(find_window) && [ -n "$win" ] && xwd -silent -id "$win" >"$work/shot.xwd" 2>"$work/xwd.err" &&
    size=$(od -An -tu1 -j16 -N8 "$work/shot.xwd") && [ -n "$size" ] || return 1
  # The header's pixmap width and height, big-endian.
  read -r a b c d e f g h <<<"$size"
  W=$((((a * 256 + b) * 256 + c) * 256 + d))
  H=$((((e * 256 + f) * 256 + g) * 256 + h))
  S=$(((W < H ? W : H) / 128))
  OX=$(((W - 128 * S) / 2))
  OY=$(((H - 128 * S) / 2))
}
grab() {
  local end=$((SECONDS + patience))
  until try_grab; do
    [ -z "$app" ] || kill -0 $app 2>/dev/null || fail "the program ended: no window to take a screenshot of"
    [ $SECONDS -lt $end ] || fail "no screenshot of the window after $patience s: $(cat "$work/xwd.err" 2>/dev/null)"
    sleep 0.1
  done
}
# shot: grab, and the picture as $work/shot.png too.
shot() {
  grab
  convert "xwd:$work/shot.xwd" "$work/shot.png" 2>/dev/null || fail "the screenshot does not convert"
}
# keep NAME: the last grab or shot kept as the picture $work/NAME.
keep() { convert "xwd:$work/shot.xwd" "$work/$1" 2>/dev/null; }
# The scale and corner of the last shot (grab sets them).
geometry() { :; }
# Colour of console pixel (x, y) in the last grab or shot, read in the middle
# of its S x S block.
pixel() { convert "xwd:$work/shot.xwd" -format "%[pixel:p{$((OX + $1 * S + S / 2)),$((OY + $2 * S + S / 2))}]" info:; }
# is_pixel X Y COLOUR: a new grab shows console pixel (x, y) in the colour.
is_pixel() {
  grab
  [ "$S" -ge 1 ] && [ "$(pixel "$1" "$2")" = "$3" ]
}
# wait_pixel X Y COLOUR WHY: takes screenshots until console pixel (x, y)
# shows the colour; the last one stays as failed.png when it never does.
wait_pixel() {
  local end=$((SECONDS + patience))
  until is_pixel "$1" "$2" "$3"; do
    if [ $SECONDS -ge $end ]; then
      keep failed.png
      fail "pixel ($1, $2) is $(pixel "$1" "$2"), expected $3 ($4)"
    fi
    sleep 0.1
  done
}

# catch_pixel X Y COLOUR WHY: as wait_pixel, for a picture the program shows
# only for a moment (its boot), from the program's start on, before its
# window shows: the program ($app) is held still (SIGSTOP) while each
# screenshot is taken and read, and runs on for a hundredth of a second
# between them, so however slow the screenshots, only a few of its frames
# pass unseen between two.
catch_pixel() {
  local end=$((SECONDS + patience)) seen
  while :; do
    kill -STOP $app 2>/dev/null || fail "the program ended ($4)"
    try_grab && [ "$S" -ge 1 ] && [ "$(pixel "$1" "$2")" = "$3" ] && seen=1 || seen=
    kill -CONT $app
    [ -n "$seen" ] && return 0
    if [ $SECONDS -ge $end ]; then
      keep failed.png
      fail "pixel ($1, $2) is $(pixel "$1" "$2" 2>/dev/null), expected $3 ($4)"
    fi
    sleep 0.01
  done
}

# wait_line LINE WHY [FILE]: waits for the whole line LINE in FILE ($work/out.txt,
# the program's output, by default).
wait_line() {
  local end=$((SECONDS + patience))
  until grep -qxF -- "$1" "${3:-$work/out.txt}" 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "no line \"$1\" ($2)"
    sleep 0.1
  done
}
# tap KEY CHECK...: presses and lets go of KEY, then waits until the command
# CHECK succeeds, the player having taken the key. A tap that reaches the
# player in the pass right after the one that took the last tap of that key
# finds the key counted as held from that pass, and is no new press: that
# happens when a busy machine holds the player still while the script sees
# the last tap's effect. So a tap the player has not taken within five
# seconds is sent again. Two taps that both wait for a held player reach it
# in one pass or in two that follow each other, and count once either way.
tap() {
  local key=$1 end=$((SECONDS + patience)) again=$((SECONDS + 5))
  shift
  xdotool key "$key"
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "the player did not take the key $key ($*)"
    if [ $SECONDS -ge $again ]; then
      xdotool key "$key"
      again=$((SECONDS + 5))
    fi
    sleep 0.1
  done
}
# wait_until WHY CHECK...: waits until the command CHECK succeeds; WHY says
# what it waited for when it never does.
wait_until() {
  local why=$1 end=$((SECONDS + patience))
  shift
  until "$@"; do
    [ $SECONDS -lt $end ] || fail "$why"
    sleep 0.1
  done
}
# count_lines LINE [FILE]: how many times the whole line LINE stands in FILE.
count_lines() { grep -cxF -- "$1" "${2:-$work/out.txt}" 2>/dev/null || true; }

# wait_exit WHY: waits for the program $app to end and fails unless it ended
# with status 0.
wait_exit() {
  local end=$((SECONDS + patience)) status
  while kill -0 $app 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "the program did not end ($1)"
    sleep 0.05
  done
  wait $app
  status=$?
  app=
  [ $status -eq 0 ] || fail "the program ended with status $status ($1)"
}

# press KEY CHECK...: holds KEY down until the command CHECK succeeds, which
# shows that the program took the key; then lets it go. The program reads
# keys once per frame step, and some screens take a key only after a step
# that saw every key up: a key held for a second without effect is let go
# and pressed again, until the outer time-out.
press() {
  local key=$1 end=$((SECONDS + patience)) i
  shift
  while :; do
    xdotool keydown "$key"
    for i in $(seq 10); do
      if "$@"; then
        xdotool keyup "$key"
        return 0
      fi
      sleep 0.1
    done
    xdotool keyup "$key"
    "$@" && return 0
    [ $SECONDS -lt $end ] || fail "the program never took the key $key"
  done
}
