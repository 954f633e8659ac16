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

# The options that put the player on the engine's test clock, for the tests
# that press keys and watch the screen. Each pass of its main loop is one
# console frame, however slow the machine: a key pressed and let go at once
# is taken by exactly one frame, never lost between two nor repeated. Each
# pass also sleeps 20 ms, so that a frame count stands for time a person
# could see: a key held for 15 frames repeats, and a tap whose press and
# release a busy machine holds apart (xdotool sends them some milliseconds
# apart) would otherwise span that many fast passes; a picture shown for
# some frames stays for as many times 20 ms; and the player draws some 50
# frames a second at most, which bounds what a GIF recording holds.
pace=(-test_clock 34 -foreground_sleep_ms 20 -background_sleep_ms 20)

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
  # A program held still (SIGSTOP) takes no signal it handles until it runs
  # on, so it is let go after the TERM.
  trap '[ -n "$app" ] && { kill $app; kill -CONT $app; } 2>/dev/null; kill $xvfb 2>/dev/null; wait 2>/dev/null' EXIT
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
  local header
  win=$(find_window) && [ -n "$win" ] && xwd -silent -id "$win" >"$work/shot.xwd" 2>"$work/xwd.err" &&
    header=$(od -An -tu1 -v -N100 "$work/shot.xwd") && read_xwd_header $header || return 1
  W=${xwd[4]} H=${xwd[5]}
  S=$(((W < H ? W : H) / 128))
  OX=$(((W - 128 * S) / 2))
  OY=$(((H - 128 * S) / 2))
  # Whether pixel() can read the file itself, or leaves it to ImageMagick.
  direct_pixels=
  if [ "${xwd[2]}" = 2 ] && { [ "${xwd[11]}" = 32 ] || [ "${xwd[11]}" = 24 ]; } && [ "${xwd[17]}" = 8 ] &&
    [ "${xwd[14]}" = 16711680 ] && [ "${xwd[15]}" = 65280 ] && [ "${xwd[16]}" = 255 ]; then
    if [ "${xwd[13]}" = 4 ]; then
      direct_pixels=1
    elif [ "${xwd[13]}" = 5 ] && [ "${xwd[19]}" = 256 ]; then
      # A DirectColor picture's channels go through its colour map, which
      # a server's default one leaves as they are.
      [ -s "$work/identity.map" ] || identity_map >"$work/identity.map"
      cmp -s -i "${xwd[0]}:0" -n 3072 "$work/shot.xwd" "$work/identity.map" && direct_pixels=1
    fi
  fi
  return 0
}
# read_xwd_header BYTE...: the header's 25 big-endian 32-bit fields as
# xwd[0..24] (header size, version, format, depth, width, height, x offset,
# byte order, bitmap unit, bit order, pad, bits per pixel, bytes per line,
# visual class, red, green and blue mask, bits per channel, colour map
# entries, colours, ...).
read_xwd_header() {
  [ $# -eq 100 ] || return 1
  xwd=()
  local i
  for ((i = 1; i <= 100; i += 4)); do
    xwd+=($(((${!i} << 24) + (${@:i+1:1} << 16) + (${@:i+2:1} << 8) + ${@:i+3:1})))
  done
}
# The 256 colour map entries of a map that leaves every channel as it is:
# pixel, red, green, blue (big-endian), flags 7 and a pad byte each.
identity_map() {
  local i entry all=
  for ((i = 0; i < 256; i++)); do
    printf -v entry '\\%03o' 0 "$i" "$i" "$i" "$i" "$i" "$i" "$i" "$i" "$i" 7 0
    all+=$entry
  done
  printf "$all"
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
# window_pixel X Y: the colour of window pixel (x, y) in the last grab or
# shot, as "srgb(R,G,B)". A picture in the X server's usual layout (32 or 24
# bits a pixel, 8 bits a channel) is read directly, which takes a fraction
# of ImageMagick's time on a busy machine; any other goes to ImageMagick.
window_pixel() {
  if [ -z "$direct_pixels" ]; then
    convert "xwd:$work/shot.xwd" -format "%[pixel:p{$1,$2}]" info:
    return
  fi
  local bytes=$((xwd[11] / 8)) b v
  b=$(od -An -tu1 -j $((xwd[0] + xwd[19] * 12 + $2 * xwd[12] + $1 * bytes)) -N $bytes "$work/shot.xwd") || return 1
  set -- $b
  [ $# -eq "$bytes" ] || return 1
  if [ "${xwd[7]}" = 0 ]; then
    v=$(($1 + ($2 << 8) + ($3 << 16)))
  else
    v=$(((${@: -3:1} << 16) + (${@: -2:1} << 8) + ${@: -1:1}))
  fi
  echo "srgb($((v >> 16 & 255)),$((v >> 8 & 255)),$((v & 255)))"
}
# Colour of console pixel (x, y) in the last grab or shot, read in the middle
# of its S x S block.
pixel() { window_pixel $((OX + $1 * S + S / 2)) $((OY + $2 * S + S / 2)); }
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

# wait_block COLOUR WHY: for a cart whose block in row 84 follows the keys
# and which says where the block is (the caller's block_at): waits until a
# screenshot shows the block where the cart last said it is, the cart having
# said no other place meanwhile, and sets bx to that place. A key the test
# let go can still reach the program a frame or two after the test read the
# cart's words, so a place read once may be one step behind the window.
wait_block() {
  local end=$((SECONDS + patience))
  while :; do
    bx=$(block_at)
    is_pixel "$bx" 84 "$1" && [ "$(block_at)" = "$bx" ] && return 0
    if [ $SECONDS -ge $end ]; then
      keep failed.png
      fail "pixel ($bx, 84) is $(pixel "$bx" 84), expected $1 ($2)"
    fi
    sleep 0.1
  done
}
# catch_pixel X Y COLOUR WHY: as wait_pixel, for a picture the program shows
# only for a moment (its boot), from the program's start on, before its
# window shows: the program ($app) is held still (SIGSTOP) while each
# screenshot is taken and read, and runs on between two for as long as
# "sleep 0.05" takes. A program started with "${pace[@]}" makes a pass at
# most every 20 ms, so only a few passes go by unseen between two
# screenshots, however slow these are: a picture shown for 50 passes (a
# second or more) is missed only if that sleep took a second.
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
    sleep 0.05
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
# the last tap's effect. So a tap the player has not taken is sent again:
# when a check that began five seconds or more after the key was sent still
# fails. A check that began sooner may have looked before the player took
# the key, and on a busy machine one check can take longer than that: a key
# sent again after such a check would act twice. Two taps that both wait for
# a held player reach it in one pass or in two that follow each other, and
# count once either way.
tap() {
  local key=$1 end=$((SECONDS + patience)) sent began
  shift
  xdotool key "$key"
  sent=$SECONDS
  while began=$SECONDS && ! "$@"; do
    [ $SECONDS -lt $end ] || fail "the player did not take the key $key ($*)"
    if [ $began -ge $((sent + 5)) ]; then
      xdotool key "$key"
      sent=$SECONDS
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
