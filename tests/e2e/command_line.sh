#!/usr/bin/env bash
# command_line.sh KIRNA CARTS WORK: command lines the player refuses before it
# starts, and ones that work. A refused one must end with status 1, say why in
# one line on standard error (after its notes, when it has any), print
# nothing on standard output (the cart's channel in exec mode) and write
# nothing anywhere: the private HOME stays empty and a -home that is a file
# keeps its bytes. An option that names no file left without its value (a
# negative number is taken for an option's name) is not set, said in one
# line (a note) on standard error, and the cart runs; so is an option that
# no pass knows (skipped with the argument after it). A
# -home that is missing is made, a blank one is no -home; with HOME unset and
# no -home the player's files go to the current folder. An -o that is a file
# the player reads or writes (the cart, data.pod, config.txt, the home's
# log, controller mappings and favourites) is refused, and the file
# keeps its bytes; one that loses nothing is not.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: command_line.sh KIRNA CARTS WORK" >&2
  exit 2
fi
kirna="$1" carts="$2" work="$3"
rm -rf -- "$work" && mkdir -p "$work/home" "$work/cwd" || exit 1
printf 'not a folder\n' >"$work/file"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# split ARGS: ARGS (a table's column) split at blanks into the array words,
# then in each word @W, @O, @N, @S and @C put for $work, $own, $notes,
# $notes less its last ten characters and $cart, which may hold blanks of
# their own.
split() {
  read -ra words <<<"$1"
  words=("${words[@]//@W/$work}")
  words=("${words[@]//@O/$own}")
  words=("${words[@]//@N/$notes}")
  words=("${words[@]//@S/${notes%??????????}}")
  words=("${words[@]//@C/$cart}")
}

# run ARG...: the player in the carts' folder with the private HOME, its
# standard output and error in $work/out and $work/err; timeout ends one that
# waits (status 124).
run() {
  (cd "$carts" && HOME="$work/home" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    timeout 60 "$kirna" "$@") >"$work/out" 2>"$work/err"
}

# NOTE | ERROR | ARGUMENTS: ERROR is the refusal, a whole line on standard
# error (an extended regular expression); NOTE, when given, the one line
# before it. A refused line says its notes first: here the note tells that
# -5 was taken for an option, which swallowed the cart.
while IFS='|' read -r note pattern args; do
  rm -rf "$work/home" && mkdir "$work/home" || exit 1
  split "$args"
  run "${words[@]}"
  status=$?
  what="kirna $args"
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1"
  [ ! -s "$work/out" ] || fail "$what: standard output is not empty: $(cat "$work/out")"
  [ "$(wc -l <"$work/err")" -eq $((${#note} ? 2 : 1)) ] && [ "$(head -n $((${#note} ? 1 : 0)) "$work/err")" = "$note" ] &&
    tail -n 1 "$work/err" | grep -Eqx -- "$pattern" ||
    fail "$what: standard error is not ${note:+'$note' then }the line $pattern: $(cat "$work/err")"
  [ -z "$(ls -A "$work/home")" ] || fail "$what: wrote into HOME: $(cd "$work/home" && find . | head)"
  [ "$(cat "$work/file")" = "not a folder" ] || fail "$what: the file given as -home changed"
  [ ! -e "$work/nosuch.kn" ] || fail "$what: made $work/nosuch.kn"
done <<CASES
|no cart given: kirna -x CART|-x
|-export needs the name of the file to write: kirna CART -export NAME\.bin|strings.kn -export
|-home needs the folder to keep the player's files in: kirna -home DIR|-x strings.kn -home
|-home needs the folder to keep the player's files in: kirna -home DIR|-home -x strings.kn
|-home needs the folder to keep the player's files in: kirna -home DIR|-x strings.kn -homes -windowed 1
|-desktop needs a folder: kirna -desktop DIR|-x strings.kn -desktop
|-root_path needs a folder: kirna -root_path DIR|-root_path -x strings.kn
|-o needs the name of a file: kirna -o FILE|-x strings.kn -o
|-home $work/file is not a folder|-home @W/file -x strings.kn
|-home $work/none/deeper cannot be made: No such file or directory|-home @W/none/deeper -x strings.kn
-volume -5: a value cannot begin with '-'; volume left as it was|no cart given: kirna -x CART|-home @W/home -x -volume -5 strings.kn
-hme strings.kn: unknown option; it and strings.kn are ignored|no cart given: kirna -x CART|-home @W/home -x -hme strings.kn
|-home needs the folder to keep the player's files in: kirna -home DIR|-x -home -run @W/nosuch.kn
CASES

# Paths the player's buffers cannot hold are refused, not cut: cut, a -home
# would name a user's file of 1023 characters (the player would write its
# log into it) and a cart would name another cart.
long="$work/v"
while [ $((${#long} + 201)) -lt 1000 ]; do long="$long/$(printf 'd%.0s' $(seq 200))"; done
mkdir -p "$long" || exit 1
notes="$long/$(printf 'n%.0s' $(seq $((1023 - ${#long} - 1))))"
cart="${notes%????}.lua"
printf 'my own notes here\n' >"$notes" && printf 'printh("the other cart")\n' >"$cart" || exit 1
[ ${#notes} -eq 1023 ] && [ ${#cart} -eq 1023 ] || exit 1
while IFS='|' read -r pattern args; do
  rm -rf "$work/home" && mkdir "$work/home" || exit 1
  split "$args"
  run "${words[@]}"
  status=$?
  what="kirna ${args:0:40}..."
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1: $(head -c 200 "$work/out")"
  [ ! -s "$work/out" ] || fail "$what: standard output is not empty: $(head -c 200 "$work/out")"
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -Eqx -- "$pattern" "$work/err" ||
    fail "$what: standard error is not the one line $pattern: $(head -c 300 "$work/err")"
  [ "$(cat "$notes")" = "my own notes here" ] || fail "$what: the file the cut -home names changed"
  [ "$(ls "$long" | wc -l)" -eq 2 ] || fail "$what: made a file beside the notes: $(ls "$long")"
  [ -z "$(ls -A "$work/home")" ] || fail "$what: wrote into HOME"
done <<CASES
-home is too long: .*|-home @N_player -x strings.kn
-home is too long: .*|-home @S -x strings.kn
the cart's name is too long: .*|-x @C_mine.lua
-export is too long: .*|strings.kn -export @N_bin
CASES

# An -o that the player opens (the first that opens) and that is a file it
# reads or writes would be emptied first: the cart to run (the file it is
# read from, by its name or through a link), the player's data.pod and
# sdl_controllers.txt (beside a copy of the player here, in front of
# stand-ins) or the home's config.txt, log.txt, sdl_controllers.txt and
# favourites.txt. Refused, each file keeping its bytes, and a -home it
# names not made.
own="$work/own"
mkdir -p "$own" && cp "$carts/strings.kn" "$own/c2.kn" && ln -s c2.kn "$own/linked.kn" &&
  ln "$own/c2.kn" "$own/hard.kn" || exit 1
mkdir -p "$work/program" "$work/settings" && cp "$kirna" "$work/program/kirna" &&
  printf 'a stand-in\n' >"$work/program/data.pod" && printf 'volume 100\n' >"$work/settings/config.txt" || exit 1
player_files="program/sdl_controllers.txt settings/log.txt settings/sdl_controllers.txt settings/favourites.txt"
for f in $player_files; do printf '%s\n' "$f" >"$work/$f" || exit 1; done
kept() {
  cmp -s "$carts/strings.kn" "$own/c2.kn" && [ "$(cat "$work/program/data.pod")" = "a stand-in" ] &&
    [ "$(cat "$work/settings/config.txt")" = "volume 100" ] || return 1
  for f in $player_files; do [ "$(cat "$work/$f")" = "$f" ] || return 1; done
}
# PLAYER | -o | ITS REFUSAL after "-o OUTPUT is " | ARGUMENTS
while IFS='|' read -r player output refusal args; do
  split "$args"
  (cd "$carts" && HOME="$work/home" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    timeout 60 "$player" "${words[@]}" -o "$output") >"$work/out" 2>"$work/err"
  status=$?
  what="kirna $args -o $output"
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1"
  [ ! -s "$work/out" ] || fail "$what: standard output is not empty: $(cat "$work/out")"
  [ "$(cat "$work/err")" = "-o $output is $refusal" ] ||
    fail "$what: standard error is not the one line of the refusal: $(cat "$work/err")"
  kept || fail "$what: the file changed"
  [ -L "$own/linked.kn" ] && [ "$(ls -A "$own" | wc -l)" -eq 3 ] ||
    fail "$what: wrote beside the cart: $(ls -A "$own")"
  [ ! -e "$work/h" ] || fail "$what: made the -home folder"
done <<CASES
$kirna|$own/c2.kn|the cart to run: it would be emptied before it is read|-home @W/h -x @O/c2.kn
$kirna|$own/linked.kn|the cart to run: it would be emptied before it is read|-home @W/h -x @O/c2.kn
$kirna|$own/hard.kn|the cart to run: it would be emptied before it is read|-home @W/h -x @O/c2.kn
$kirna|$own/c2.kn|the cart to run: it would be emptied before it is read|-home @W/h -x @O/linked.kn
$kirna|$own/c2.kn|the cart to run: it would be emptied before it is read|-home @W/h -x @O/c2
$kirna|$own/c2.kn|the cart to run: it would be emptied before it is read|-home @W/h @O/c2.kn
$kirna|$own/c2.kn|the cart to run: it would be emptied before it is read|-home @W/h -x @O/c2.kn -o @W/none/out
$work/program/kirna|$work/program/data.pod|the player's data.pod: it would be emptied before it is read|-home @W/h -x @O/c2.kn
$kirna|$work/settings/config.txt|the player's config.txt: it would be emptied and its settings lost|-home @W/settings -x @O/c2.kn
$work/program/kirna|$work/program/sdl_controllers.txt|the player's sdl_controllers.txt: it would be emptied before its controller mappings are read|-home @W/h -x @O/c2.kn
$kirna|$work/settings/sdl_controllers.txt|the player's sdl_controllers.txt: it would be emptied before its controller mappings are read|-home @W/settings -x @O/c2.kn
$kirna|$work/settings/log.txt|the player's log.txt: the player writes its log there as it runs|-home @W/settings -x @O/c2.kn
$kirna|$work/settings/favourites.txt|the player's favourites.txt: it would be emptied and the favourites lost|-home @W/settings -x @O/c2.kn
CASES
# An -o that loses nothing the player reads: it is made (or emptied), the
# cart runs, and a second -o is never opened: another file, a name the
# cart is looked for by but not read from (c2.kn is read before c2.png).
# OUTPUT (emptied) | ARGUMENTS
while IFS='|' read -r output args; do
  printf 'old\n' >"$own/other.txt" && printf 'old\n' >"$own/c2.png" || exit 1
  split "$args"
  run -home "$work/h" "${words[@]}"
  status=$?
  what="kirna $args"
  [ "$status" -eq 0 ] && [ "$(sed -n 2p "$work/out")" = hello ] && [ ! -s "$work/err" ] ||
    fail "$what: status $status: $(cat "$work/out" "$work/err")"
  [ ! -s "$output" ] || fail "$what: $output was not emptied"
  kept || fail "$what: the cart changed"
done <<CASES
$own/other.txt|-x @O/c2.kn -o @O/other.txt
$own/c2.png|-x @O/c2 -o @O/c2.png
$own/other.txt|-x @O/c2.kn -o @O/other.txt -o @O/c2.kn
CASES
rm -rf "$work/h" "$own/other.txt" "$own/c2.png"

# Options that name no file, left without their value, are not set: one line
# on standard error says so, and the cart runs with the rest of the line. So
# are the engine's options whose value the shell reads otherwise (as the
# cart after -run, as -p's value). A number option's value that is no
# number is read as "%d" reads it, and said so.
# NOTE (a whole line on standard error, or nothing) | OUTPUT (its second line) | ARGUMENTS
while IFS='|' read -r note output args; do
  rm -rf "$work/home" && mkdir "$work/home" || exit 1
  split "$args"
  run -home "$work/home" "${words[@]}"
  status=$?
  what="kirna $args"
  [ "$status" -eq 0 ] || fail "$what: exit status $status: $(cat "$work/err")"
  [ "$(sed -n 2p "$work/out")" = "$output" ] || fail "$what: the cart did not run: $(cat "$work/out")"
  [ "$(cat "$work/err")" = "$note" ] || fail "$what: standard error is not '$note': $(cat "$work/err")"
done <<CASES
-window_x -1: a value cannot begin with '-'; window_x left as it was|hello|-x strings.kn -window_x -1 -window_y 5
-preblit_scale -3: a value cannot begin with '-'; preblit_scale left as it was|hello|-x strings.kn -preblit_scale -3
-volume -5: a value cannot begin with '-'; volume left as it was|hello|-x strings.kn -volume -5
-p -5: a value cannot begin with '-'; p left as it was|param: |-x param.kn -p -5
-windowed has no value; windowed left as it was|hello|-x strings.kn -windowed
-hme x: unknown option; it and x are ignored|hello|-x strings.kn -hme x
-windowed has no value; windowed left as it was|hello|-x -windowed -run strings.kn
-width has no value; width left as it was|param: 5|-x param.kn -width -p 5
-volume loud: not a number; read as 0|hello|-x strings.kn -volume loud
other.kn: another cart after strings.kn; it is ignored|hello|-x strings.kn other.kn
CASES

# A cart that cannot be loaded: "could not load NAME" after "RUNNING:" on
# standard output, status 1, and on standard error one line that says why,
# naming the file the reason is about (the name given, or the name it was
# looked for by: later is found as later.kn, and empty as the empty file
# empty.kn, not as the name with nothing at it). Each run has its standard
# input closed: /dev/stdin (or a link of /proc to that descriptor) then
# names the /dev/null that holds its place, no cart; an open standard input
# is read as any file.
bad="$work/bad"
mkdir -p "$bad/adir.kn" "$bad/sub" && mkfifo "$bad/pipe.kn" && : >"$bad/empty.kn" &&
  printf 'kirna cartridge // x\nversion 99\n__lua__\nprinth("later")\n' >"$bad/later.kn" &&
  cp "$bad/later.kn" "$bad/sub/later.kn" && printf 'my notes\n' >"$bad/notes.txt" &&
  ln -s nowhere "$bad/gone.kn" && printf 'printh("first")\0printh("whole")\n' >"$bad/zero.lua" &&
  { printf 'printh("first")\n--' && head -c 140000 /dev/zero | tr '\0' - && printf '\n'; } >"$bad/big.lua" ||
  exit 1
# STANDARD ERROR | THE CART NAMED
while IFS='|' read -r why name; do
  (cd "$bad" && HOME="$work/home" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
    timeout 60 "$kirna" -home "$work/home" -x "$name") <&- >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 1 ] && [ "$(cat "$work/out")" = "RUNNING: $name
could not load $name" ] && [ "$(cat "$work/err")" = "$why" ] ||
    fail "-x $name: status $status, standard output and error: $(cat "$work/out" "$work/err")"
done <<'CASES'
nosuch.kn: No such file or directory|nosuch.kn
nosuch: No such file or directory|nosuch
adir.kn: Is a directory|adir.kn
pipe.kn: not a regular file (a pipe)|pipe.kn
gone.kn: a link that leads nowhere|gone.kn
empty.kn: an empty file|empty.kn
empty.kn: an empty file|empty
notes.txt: not a cart file (text cart, PNG, .rom or .lua)|notes.txt
later.kn: a cart of version 99, later than the 35 this player reads|later.kn
later.kn: a cart of version 99, later than the 35 this player reads|later
sub/later.kn: a cart of version 99, later than the 35 this player reads|sub/later
zero.lua: a zero byte with program text after it|zero.lua
big.lua: larger than a cart can be: more program text than 131071 bytes or 65534 characters|big.lua
/dev/stdin: Bad file descriptor|/dev/stdin
/dev/fd/0: Bad file descriptor|/dev/fd/0
/proc/self/fd/0: Bad file descriptor|/proc/self/fd/0
/proc/thread-self/fd/0: Bad file descriptor|/proc/thread-self/fd/0
CASES
# A name that would set the terminal's title and start a forged line, with
# a byte of no UTF-8 character, is shown with those bytes escaped, in the
# lines on standard output and on standard error, and in a note.
odd=$(printf 'a\033]0;owned\007\nforged: ok\233.kn')
shown='a\e]0;owned\a\nforged: ok\x9b.kn'
(cd "$bad" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
  timeout 60 "$kirna" -home "$work/home" -x "$odd") <&- >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] && [ "$(cat "$work/out")" = "RUNNING: $shown
could not load $shown" ] && [ "$(cat "$work/err")" = "$shown: No such file or directory" ] ||
  fail "-x ODD: status $status, standard output and error: $(cat -A "$work/out" "$work/err")"
(cd "$carts" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
  timeout 60 "$kirna" -home "$work/home" -x strings.kn "$odd") <&- >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] && [ "$(cat "$work/err")" = "$shown: another cart after strings.kn; it is ignored" ] ||
  fail "-x strings.kn ODD: status $status, standard error: $(cat -A "$work/err")"
(cd "$carts" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
  timeout 60 "$kirna" -home "$work/home" -x /dev/stdin) <"$carts/strings.kn" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] && [ "$(sed -n 2p "$work/out")" = hello ] && [ ! -s "$work/err" ] ||
  fail "-x /dev/stdin, a cart on standard input: status $status: $(cat "$work/out" "$work/err")"
# A cart the user may not read (as root, uid 65534 runs the player, in a
# home of its own).
printf 'kirna cartridge // x\nversion 35\n__lua__\nprinth("secret")\n' >"$bad/secret.kn" && chmod 000 "$bad/secret.kn" ||
  exit 1
as=()
if [ "$(id -u)" -eq 0 ]; then
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all)
  install -d -o 65534 -g 65534 "$work/nobody" || exit 1
else
  mkdir -p "$work/nobody" || exit 1
fi
if "${as[@]}" test -x "$kirna" -a -r "$(dirname "$kirna")/data.pod" -a -x "$bad" 2>/dev/null; then
  (cd "$bad" && "${as[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER HOME="$work/nobody" \
    timeout 60 "$kirna" -home "$work/nobody" -x secret.kn) >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 1 ] && [ "$(sed -n 2p "$work/out")" = "could not load secret.kn" ] &&
    [ "$(cat "$work/err")" = "secret.kn: Permission denied" ] ||
    fail "-x secret.kn (mode 000): status $status: $(cat "$work/out" "$work/err")"
else
  echo "skipped the cart that cannot be read: uid 65534 cannot reach the player, its data.pod or $bad"
fi
rm -rf "$bad" "$work/nobody"

# The window position of the configuration stays where a value is missing:
# window_x keeps the file's 10, window_y takes the 5, and the configuration
# saved at the end holds both.
rm -rf "$work/home" && mkdir "$work/home" || exit 1
printf 'window_position 10 20\n' >"$work/home/config.txt"
run -home "$work/home" -x strings.kn -window_x -1 -window_y 5
status=$?
[ "$status" -eq 0 ] && [ "$(sed -n 2p "$work/out")" = hello ] ||
  fail "window_x -1: the cart did not run (status $status): $(cat "$work/out" "$work/err")"
grep -q '^window_position 10 5 ' "$work/home/config.txt" ||
  fail "window_x -1: the saved position is not 10 5: $(grep window_position "$work/home/config.txt")"

# An engine option whose value the shell reads as the cart is left as it
# was: the configuration's windowed 1 is written back as it was read, not
# as the cart's name read as a number.
rm -rf "$work/home" && mkdir "$work/home" || exit 1
printf 'windowed 1\n' >"$work/home/config.txt"
run -home "$work/home" -x -windowed -run strings.kn
status=$?
[ "$status" -eq 0 ] && [ "$(sed -n 2p "$work/out")" = hello ] ||
  fail "-windowed -run: the cart did not run (status $status): $(cat "$work/out" "$work/err")"
grep -q '^windowed 1 ' "$work/home/config.txt" ||
  fail "-windowed -run: windowed was not kept: $(grep windowed "$work/home/config.txt")"

# A blank -home is no -home: the player's files go to the default folder in
# HOME, as with no -home at all.
for blank in "" " $work/elsewhere"; do
  rm -rf "$work/home" && mkdir "$work/home" || exit 1
  run -home "$blank" -x strings.kn
  status=$?
  [ "$status" -eq 0 ] && [ "$(sed -n 2p "$work/out")" = hello ] && [ ! -s "$work/err" ] ||
    fail "-home '$blank': the cart did not run (status $status): $(cat "$work/out" "$work/err")"
  [ -f "$work/home/.tarvos/kirna/config.txt" ] || fail "-home '$blank': the default home was not used"
  [ ! -e "$work/elsewhere" ] && [ -z "$(ls -A "$carts" | grep '^ ')" ] || fail "-home '$blank': a folder was made for it"
done
rm -rf "$work/home" && mkdir "$work/home" || exit 1

# A -home that is missing is made, and the cart runs.
run -home "$work/made" -x strings.kn
status=$?
[ "$status" -eq 0 ] || fail "a new -home: exit status $status: $(cat "$work/err")"
[ "$(head -2 "$work/out")" = "RUNNING: strings.kn
hello" ] || fail "a new -home: the cart did not run: $(cat "$work/out")"
[ -f "$work/made/config.txt" ] && [ -d "$work/made/carts" ] || fail "a new -home: its files are not there"

# Without HOME and -home, the current folder holds the player's files.
cp "$carts/strings.kn" "$work/cwd/" || exit 1
(cd "$work/cwd" && env -u HOME -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER \
  timeout 60 "$kirna" -x strings.kn) >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "no HOME: exit status $status: $(cat "$work/err")"
for f in config.txt log.txt carts cdata; do
  [ -e "$work/cwd/$f" ] || fail "no HOME: $f is not in the current folder"
done
[ -z "$(ls -A "$work/home")" ] || fail "no HOME: wrote into the private HOME"

# A home that cannot be made or written, or that is not the player's (every
# user may write in it), is said in one line on standard error, however it
# was chosen (-home, HOME, or the current folder with HOME unset), and the
# cart runs; nothing is made in a folder not taken.
# NOTE (a whole line on standard error) | HOME (-: unset) | CURRENT FOLDER | ARGUMENTS
mkdir -p "$work/open" && chmod 1777 "$work/open" || exit 1
real=$(cd "$work" && pwd -P) || exit 1
kept="this run's settings, cart data and other files are not kept"
while IFS='|' read -r note home cwd args; do
  split "$args"
  [ "$home" = - ] && home_env=(-u HOME) || home_env=(HOME="${home//@W/$work}")
  (cd "${cwd//@W/$work}" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${home_env[@]}" \
    timeout 60 "$kirna" "${words[@]}" -x "$carts/strings.kn") >"$work/out" 2>"$work/err"
  status=$?
  what="HOME=$home in $cwd: kirna $args"
  [ "$status" -eq 0 ] && [ "$(sed -n 2p "$work/out")" = hello ] || fail "$what: the cart did not run (status $status)"
  [ "$(cat "$work/err")" = "${note//@W/$work}" ] || fail "$what: standard error is not '$note': $(cat "$work/err")"
  [ -z "$(ls -A "$work/open")" ] || fail "$what: wrote into $work/open: $(ls -A "$work/open")"
done <<CASES
the application-data folder @W/none/.tarvos/kirna cannot be written: No such file or directory; $kept|@W/none|@W/cwd|
the application-data folder @W/file/.tarvos/kirna cannot be written: Not a directory; $kept|@W/file|@W/cwd|
-home @W/open is not taken: every user may write in it; $kept|@W/home|@W/cwd|-home @W/open
the application-data folder $real/open (the current folder: HOME is unset) is not taken: every user may write in it; $kept|-|@W/open|
CASES

# HOME a folder every user may write in, sticky as /tmp is: no other user
# can rename or remove the .tarvos the player makes there, and the run keeps
# its files below it.
(cd "$work/cwd" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER HOME="$work/open" \
  timeout 60 "$kirna" -x "$carts/strings.kn") >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] && [ "$(sed -n 2p "$work/out")" = hello ] || fail "HOME sticky: the cart did not run (status $status)"
[ ! -s "$work/err" ] || fail "HOME sticky: standard error is not empty: $(cat "$work/err")"
[ -s "$work/open/.tarvos/kirna/config.txt" ] || fail "HOME sticky: config.txt was not kept below it"

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
