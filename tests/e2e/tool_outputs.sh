#!/usr/bin/env bash
# tool_outputs.sh TOOLS SRC WORK: the tools that write a file (kirna-render,
# kirna-xm, kirna-bbs, kirna-pod and kirna-sheet, in the folder TOOLS; their
# inputs from the source tree SRC) never write over one of their inputs. An
# output that is an input, by the input's own name, through a symbolic link
# or as a hard link of it, is refused with the reason in one line, status 1,
# the input byte for byte as it was and nothing written. An output that
# cannot be written whole (a file-size limit stops the write part-way) ends
# with status 1 and the reason, the file it would have replaced as it was,
# and no part of the new one anywhere. Any other output goes where its name
# leads, through a link or into a device.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: tool_outputs.sh TOOLS SRC WORK" >&2
  exit 2
fi
tools="$1" src="$2" work="$3"
rm -rf -- "$work" && mkdir -p "$work" || exit 1
python3 "$src/tools/make_xm.py" "$work/small.xm" || exit 1
sound_cart="$src/tests/e2e/render.kn" text_cart="$src/tests/e2e/bbs/hello.kn" palette="$src/data/palette.txt"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# Every name in the folder with its kind, size and number of links.
listing() { (cd "$1" && find . -printf '%p %y %s %n\n' | sort); }

# run FOLDER WORD...: the words, with IN, OUT and DIR standing for $in, $out
# and the folder, SOUND_CART, TEXT_CART and PALETTE for those files, and
# TOOLS/, SRC/ and WORK/ at the start of a word for those folders (whose
# paths may hold blanks), as a command; what it says goes to $work/said.
run() {
  local folder="$1" words=() word
  shift
  for word in "$@"; do
    case "$word" in
      IN) words+=("$in") ;;
      OUT) words+=("$out") ;;
      DIR) words+=("$folder") ;;
      SOUND_CART) words+=("$sound_cart") ;;
      TEXT_CART) words+=("$text_cart") ;;
      PALETTE) words+=("$palette") ;;
      TOOLS/*) words+=("$tools/${word#TOOLS/}") ;;
      SRC/*) words+=("$src/${word#SRC/}") ;;
      WORK/*) words+=("$work/${word#WORK/}") ;;
      *) words+=("$word") ;;
    esac
  done
  "${words[@]}" >"$work/said" 2>&1
}

# INPUT (copied into the case's folder, where IN names the copy) | COMMAND,
# for OUT by the input's name, a symbolic link to it and a hard link of it.
refusal='^kirna-[a-z]+: .* is the same file as .*: an output never replaces its input$'
n=0
while IFS='|' read -r input command; do
  for kind in name symlink hardlink; do
    n=$((n + 1))
    folder="$work/refused_$n"
    mkdir "$folder" && cp "$input" "$folder/" || exit 1
    in="$folder/${input##*/}" out="$folder/out"
    case "$kind" in
      name) out="$in" ;;
      symlink) ln -s "${input##*/}" "$out" ;;
      hardlink) ln "$in" "$out" ;;
    esac
    before="$(listing "$folder")"
    # shellcheck disable=SC2086
    run "$folder" $command
    status=$?
    what="$command, OUT ${kind}"
    [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1: $(cat "$work/said")"
    [ "$(wc -l <"$work/said")" -eq 1 ] && grep -Eq "$refusal" "$work/said" ||
      fail "$what: not the one line of the refusal: $(cat "$work/said")"
    cmp -s "$input" "$in" || fail "$what: the input changed"
    [ "$(listing "$folder")" = "$before" ] || fail "$what: wrote there: $(listing "$folder" | tr '\n' ,)"
  done
done <<CASES
$sound_cart|TOOLS/kirna-render IN OUT -sfx 0 -seconds 1
$work/small.xm|TOOLS/kirna-xm render IN OUT -seconds 1
$text_cart|TOOLS/kirna-bbs cart IN OUT PALETTE
$palette|TOOLS/kirna-bbs cart TEXT_CART OUT IN
$text_cart|TOOLS/kirna-pod OUT -c IN
$palette|TOOLS/kirna-pod OUT -f IN
CASES

# OUT (a file holding "old output" in the case's folder, DIR) | COMMAND, run
# under a file-size limit of 1 KiB that each output passes.
while IFS='|' read -r name command; do
  n=$((n + 1))
  folder="$work/limited_$n"
  mkdir "$folder" && printf 'old output\n' >"$folder/$name" || exit 1
  in="" out="$folder/$name"
  before="$(listing "$folder")"
  # shellcheck disable=SC2086
  (ulimit -f 1 && run "$folder" $command)
  status=$?
  what="$command under a 1 KiB limit"
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1: $(cat "$work/said")"
  grep -Eq "^kirna-[a-z]+: (cannot write )?.*$name.*File too large$" "$work/said" ||
    fail "$what: the reason is not said: $(cat "$work/said")"
  [ "$(cat "$out")" = "old output" ] || fail "$what: the old output changed"
  [ "$(listing "$folder")" = "$before" ] || fail "$what: left a file behind: $(listing "$folder" | tr '\n' ,)"
done <<CASES
out.wav|TOOLS/kirna-render SOUND_CART OUT -sfx 0 -seconds 1
out.wav|TOOLS/kirna-xm render WORK/small.xm OUT -seconds 1
out.kn.png|TOOLS/kirna-bbs cart TEXT_CART OUT PALETTE
out.pod|TOOLS/kirna-pod OUT -c TEXT_CART
font.png|TOOLS/kirna-sheet SRC/data DIR
CASES

# An output that is no input goes where its name leads: through a symbolic
# link into the file it names (the link stays), straight into a device.
folder="$work/through"
mkdir -p "$folder/real" && printf 'old output\n' >"$folder/real/out.wav" || exit 1
ln -s real/out.wav "$folder/out.wav" || exit 1
"$tools/kirna-render" "$sound_cart" "$folder/out.wav" -seconds 1 >"$work/said" 2>&1 ||
  fail "kirna-render through a link: $(cat "$work/said")"
[ -L "$folder/out.wav" ] && [ "$(head -c 4 "$folder/real/out.wav")" = RIFF ] &&
  [ "$(listing "$folder" | wc -l)" -eq 4 ] ||
  fail "kirna-render through a link: $(listing "$folder" | tr '\n' ,)"
"$tools/kirna-xm" render "$work/small.xm" /dev/null -seconds 1 >"$work/said" 2>&1 ||
  fail "kirna-xm into /dev/null: $(cat "$work/said")"
[ -c /dev/null ] || fail "kirna-xm into /dev/null: /dev/null is no device now"

[ "$failed" -eq 0 ] && echo "$n cases"
exit "$failed"
