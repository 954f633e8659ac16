#!/usr/bin/env bash
# signal_temporaries.sh PART KIRNA TOOLS SRC SHIM WORK: a signal that ends a
# program at once while it replaces a file (written whole under a hidden
# name beside it, then renamed) removes the hidden file first: the old file
# stays as it was, and nothing of the new one is left anywhere. The moment
# is made a fixed one by the preloaded SHIM
# (tests/e2e/stop_while_replacing.cpp), which stops the program (SIGSTOP)
# while it writes the hidden file, or right after the rename; the signal is
# sent while it is stopped and taken as it goes on. PART is one of
#   tools   kirna-xm, kirna-pod and kirna-render (in the folder TOOLS, their
#           inputs from the source tree SRC) ended by a signal whose
#           default action ends them (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
#           SIGPIPE, SIGALRM, SIGXCPU, SIGPROF, SIGVTALRM, SIGUSR1,
#           SIGUSR2): each ends by that signal; a signal ignored from the
#           start (a hang-up under nohup, a SIGPIPE or a SIGQUIT under
#           env --ignore-signal) stays ignored, and the output is then
#           written;
#   player  an exec run of the player KIRNA ended by SIGHUP, then by a
#           second signal while its exit writes config.txt or the cart data:
#           it ends by that second signal, be it one the player takes
#           (SIGINT, SIGTERM) or not (SIGQUIT). A second signal right after
#           config.txt is renamed leaves the new config.txt and removes
#           nothing, not even a file that took the name the hidden file had.
#           (Should the cart data be written while the cart runs, as it may
#           be once a second, the run stops there before it takes the
#           hang-up, which stays pending, and both signals come at once as
#           it goes on: it then ends by either, that write ended as the
#           exit's would be.)
if [ $# -ne 6 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ] || [ -z "$5" ] || [ -z "$6" ]; then
  echo "usage: signal_temporaries.sh tools|player KIRNA TOOLS SRC SHIM WORK" >&2
  exit 2
fi
part="$1" kirna="$2" tools="$3" src="$4" shim="$5" work="$6"
rm -rf -- "$work" && mkdir -p -- "$work" || exit 1
# Without job control a shell's background command ignores SIGINT.
set -m
# The variables that preload the shim, open on descriptor 9 (a path with a
# blank would be two to the loader); the sanitizers' runtime must otherwise
# come first of the libraries loaded.
preload=(LD_PRELOAD=/proc/self/fd/9 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
# SIGQUIT and SIGXCPU leave a core file by default: none here.
ulimit -c 0
failed=0
fail() {
  echo "FAIL $*"
  failed=1
}

# The state letter of process $pid (T: stopped), or nothing once it ended.
state() { sed -n 's/.*) \([A-Za-z]\).*/\1/p' "/proc/$pid/stat" 2>/dev/null; }

# stopped WHAT: waits up to 60 s for process $pid to stop itself; false,
# with the failure said, when it ended or never stopped.
stopped() {
  local deadline=$((SECONDS + 60)) s
  while s=$(state) && [ -n "$s" ] && [ "$s" != T ] && [ "$s" != Z ] && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.05
  done
  [ "$s" = T ] && return 0
  if [ -z "$s" ] || [ "$s" = Z ]; then
    wait "$pid" 2>/dev/null
    fail "$1: ended (status $?) without stopping"
  else
    fail "$1: did not stop within 60 s"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
  fi
  return 1
}

# ended WHAT: waits up to 60 s for process $pid to end; its status in $status.
ended() {
  local deadline=$((SECONDS + 60))
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$1: still running 60 s after the signal"
    kill -KILL "$pid"
  fi
  wait "$pid" 2>/dev/null
  status=$?
}

# hidden FOLDER NAME: the hidden files beside NAME in FOLDER (.NAME.XXXXXX).
hidden() { (cd "$1" && for f in ."$2".??????; do [ -e "$f" ] && echo "$f"; done); }

# signalled WHAT SIGNAL: the status is that of an end by SIGNAL.
signalled() {
  [ "$status" -eq $((128 + $(kill -l "$2"))) ] || fail "$1: status $status, not that of SIG$2"
}

case "$part" in
  tools)
    python3 -I "$src/tools/make_xm.py" "$work/small.xm" && printf 'old output\n' >"$work/old" || exit 1
    # OUT (a file holding "old output" in the row's folder) | the signal, or
    # "nohup HUP" or "ignored SIGNAL" for one ignored from the start | the
    # command
    n=0
    while IFS='|' read -r name sent command; do
      n=$((n + 1))
      folder="$work/row_$n"
      mkdir "$folder" && cp "$work/old" "$folder/$name" || exit 1
      words=()
      for word in $command; do
        case "$word" in
          OUT) word="$folder/$name" ;;
          TOOLS/*) word="$tools/${word#TOOLS/}" ;;
          SRC/*) word="$src/${word#SRC/}" ;;
          WORK/*) word="$work/${word#WORK/}" ;;
        esac
        words+=("$word")
      done
      signal=${sent#* } wrapper=()
      case "$sent" in
        "nohup "*) wrapper=(nohup) ;;
        "ignored "*) wrapper=(env "--ignore-signal=$signal") ;;
      esac
      what="${command%% *}, SIG$sent"
      (exec "${wrapper[@]}" env "${preload[@]}" STOP_WRITING=".$name." "${words[@]}" 9<"$shim") \
        >"$work/row_$n.said" 2>&1 &
      pid=$!
      stopped "$what" || continue
      [ -n "$(hidden "$folder" "$name")" ] || fail "$what: no hidden file while it is stopped"
      kill -s "$signal" "$pid"
      kill -s CONT "$pid"
      ended "$what"
      left=$(hidden "$folder" "$name")
      [ -z "$left" ] || fail "$what: left $left"
      if [ ${#wrapper[@]} -gt 0 ]; then
        [ "$status" -eq 0 ] || fail "$what: status $status, not 0: $(cat "$work/row_$n.said")"
        cmp -s "$work/old" "$folder/$name" && fail "$what: the output was not written"
      else
        signalled "$what" "$signal"
        cmp -s "$work/old" "$folder/$name" || fail "$what: the old output changed"
      fi
    done <<'ROWS'
out.wav|INT|TOOLS/kirna-xm render WORK/small.xm OUT -seconds 1
out.pod|TERM|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn
out.wav|HUP|TOOLS/kirna-render SRC/tests/e2e/render.kn OUT -seconds 1
out.pod|nohup HUP|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn
out.wav|QUIT|TOOLS/kirna-xm render WORK/small.xm OUT -seconds 1
out.pod|PIPE|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn
out.wav|ALRM|TOOLS/kirna-render SRC/tests/e2e/render.kn OUT -seconds 1
out.pod|XCPU|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn
out.wav|PROF|TOOLS/kirna-xm render WORK/small.xm OUT -seconds 1
out.wav|VTALRM|TOOLS/kirna-render SRC/tests/e2e/render.kn OUT -seconds 1
out.pod|USR1|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn
out.wav|USR2|TOOLS/kirna-xm render WORK/small.xm OUT -seconds 1
out.pod|ignored PIPE|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn
out.wav|ignored QUIT|TOOLS/kirna-render SRC/tests/e2e/render.kn OUT -seconds 1
ROWS
    ;;
  player)
    cat >"$work/ticks.kn" <<'CART'
kirna cartridge // www.kirna.example
version 35
__lua__
-- 1, then 99 a frame later: cart data for the exit to write.
cartdata("signals")
dset(0, 1)
function _update()
  n = (n or 0) + 1
  if n == 2 then
    dset(0, 99)
    printh("started")
    while true do end
  end
end
CART
    # start NAME VOLUME [VARIABLE=VALUE...]: the cart in the background with
    # the home $home and the variables set, until it says it started, or
    # stops itself at a write of its cart data before that (60 s).
    start() {
      local name="$1" volume="$2" deadline=$((SECONDS + 60))
      shift 2
      (cd "$work" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$@" \
        "$kirna" -home "$home" -x ticks.kn -volume "$volume" 9<"$shim") >"$work/$name.out" 2>"$work/$name.err" &
      pid=$!
      until grep -qs '^started$' "$work/$name.out" || [ "$(state)" = T ]; do
        if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$pid" 2>/dev/null; then
          fail "$name: the cart never said it started: $(cat "$work/$name.out" "$work/$name.err")"
          kill -KILL "$pid" 2>/dev/null
          wait "$pid" 2>/dev/null
          return 1
        fi
        sleep 0.05
      done
    }
    # A home whose config.txt keeps -volume 20 and whose cart data holds 66
    # (0x42) where the cart sets 99 (0x63): what an exit of -volume 10
    # writes shows.
    home="$work/home" data="$work/home/cdata/signals.knd.txt"
    start first 20 || exit 1
    kill -s TERM "$pid"
    ended first
    grep -qx 'volume 20' "$home/config.txt" && sed -i 's/^00630000/00420000/' "$data" &&
      grep -q '^00420000' "$data" || {
      fail "the first run did not write config.txt and the cart data: status $status"
      exit 1
    }
    cp "$home/config.txt" "$work/config.old" && cp "$data" "$work/data.old" || exit 1

    # The file (in the home) | where the run stops: WRITING it or once it is
    # RENAMED | the second signal
    while IFS='|' read -r file when signal; do
      name=${file##*/} folder="$home" old="$work/config.old"
      [ "$file" = "$name" ] || folder="$home/${file%/*}" old="$work/data.old"
      what="the exit's $file, SIG$signal when $when"
      start "$name-$when" 10 "STOP_$when=.$name." "${preload[@]}" || continue
      kill -s HUP "$pid"
      stopped "$what" || continue
      # Stopped before it took the hang-up (by a write while the cart ran,
      # just before the signal or long before), it still holds it pending.
      pending=$(sed -n 's/^ShdPnd:[[:space:]]*//p' "/proc/$pid/status")
      early=$(((0x${pending:-0} & 1) != 0))
      hidden_then=$(hidden "$folder" "$name")
      kill -s "$signal" "$pid"
      kill -s CONT "$pid"
      ended "$what"
      if [ "$early" = 1 ] && [ "$status" -eq 129 ]; then
        echo "note: $what: stopped by a write while the cart ran, it took SIGHUP last"
      else
        signalled "$what" "$signal"
      fi
      left=$(hidden "$folder" "$name")
      if [ "$when" = WRITING ]; then
        [ -n "$hidden_then" ] || fail "$what: no hidden file while it is stopped"
        [ -z "$left" ] || fail "$what: left $left"
        cmp -s "$old" "$folder/$name" || fail "$what: the old file changed"
      else
        # The one file left is the empty one that took the hidden file's name.
        [ -n "$left" ] && [ "$left" = "$hidden_then" ] && [ ! -s "$folder/$left" ] ||
          fail "$what: the file that took the hidden name: '$hidden_then', then '$left'"
        grep -qx 'volume 10' "$home/config.txt" || fail "$what: config.txt is not the new one"
        rm -f -- "$folder/$left"
      fi
      cp "$work/config.old" "$home/config.txt" && cp "$work/data.old" "$data" || exit 1
    done <<'ROWS'
config.txt|WRITING|INT
cdata/signals.knd.txt|WRITING|TERM
config.txt|RENAMED|TERM
config.txt|WRITING|QUIT
ROWS
    ;;
  *)
    echo "no part $part"
    exit 2
    ;;
esac
exit "$failed"
