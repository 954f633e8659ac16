#!/usr/bin/env bash
# headcart.sh KIRNA CART HOME: runs the head cart in exec mode with the
# parameter "selftest", in which the cart plays itself from a fixed seed and
# reports what happens with printh, and checks the story in order: the title,
# a game in which nectar is picked and delivered and three stings end the
# day, a second game from the game-over screen, and the cart's own stop.
set -u
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: headcart.sh KIRNA CART HOME" >&2
  exit 2
fi
kirna=$1 cart=$2 home=$3
rm -rf -- "$home"
mkdir -p "$home"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$kirna" -home "$home" -x "$cart" -p selftest 2>&1)
status=$?
printf '%s\n' "$out"
fail() {
  echo "FAIL: $*"
  exit 1
}
[ "$status" -eq 0 ] || fail "exit status $status"

# Each pattern must match a whole line below the line the one before matched.
story=(
  'title'
  'play'
  'pick carry=1'
  'deliver \+10 score=[0-9]+'
  'sting lives=2'
  'sting lives=1'
  'sting lives=0'
  'over score=[0-9]+ best=[0-9]+'
  'play'
  'selftest done games=2 .*'
)
at=0
for pattern in "${story[@]}"; do
  line=$(printf '%s\n' "$out" | tail -n +$((at + 1)) | grep -n -m1 -Ex -- "$pattern" | cut -d: -f1)
  [ -n "$line" ] || fail "no line \"$pattern\" after line $at"
  at=$((at + line))
done

# The two buttons were used, and each did its work.
printf '%s\n' "$out" | grep -qx 'dash' || fail "no dash"
printf '%s\n' "$out" | grep -qEx 'buzz stunned=[1-9]' || fail "no buzz that stunned a wasp"
# Nothing went wrong on the way.
printf '%s\n' "$out" | grep -qiE 'error' && fail "an error was reported"
echo "ok"
