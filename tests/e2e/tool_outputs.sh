#!/usr/bin/env bash
# tool_outputs.sh TOOLS SRC WORK: the tools that write a file (kirna-render,
# kirna-xm, kirna-bbs, kirna-pod and kirna-sheet, in the folder TOOLS; their
# inputs from the source tree SRC) never write over one of their inputs. An
# output that is an input, by the input's own name, through a symbolic link
# or as a hard link of it, is refused with the reason in one line that
# names that input in its role (the cart, the palette, the module, the
# source), status 1, the input byte for byte as it was and nothing written.
# An output that cannot be written whole (a file-size limit stops the write
# part-way) ends with status 1 and the reason, the file it would have
# replaced as it was, and no part of the new one anywhere. Any other output
# goes where its name leads: through a link, into a device or a pipe
# (/dev/stdout on a pipe then carries the WAV alone); a link that leads
# nowhere, or round a loop, is refused and stays, and so, for root, is a
# link another user planted (root's own is followed); a folder is refused,
# by any name. A replaced output
# keeps its owner and group where the tool may give them, and its set-id
# bits only with both.
if [ $# -ne 3 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ]; then
  echo "usage: tool_outputs.sh TOOLS SRC WORK" >&2
  exit 2
fi
tools="$1" src="$2" work="$3"
rm -rf -- "$work" && mkdir -p "$work" || exit 1
python3 -I "$src/tools/make_xm.py" "$work/small.xm" || exit 1
sound_cart="$src/tests/e2e/render.kn" text_cart="$src/tests/e2e/bbs/hello.kn"
# An item list for kirna-pod: its cart lies beside the cases' folders.
cp "$text_cart" "$work/hello.kn" && printf '0 cart ../hello.kn boot.kn\n' >"$work/items.txt" || exit 1
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# Every name in the folder with its kind, size and number of links.
listing() { (cd "$1" && find . -printf '%p %y %s %n\n' | sort); }

# run FOLDER WORD...: the words, with IN, OUT and DIR standing for $in, $out
# and the folder, and TOOLS, SRC and WORK at a word's start for their
# folders, as a command; what it says goes to $work/said.
run() {
  local folder="$1" words=() word
  shift
  for word in "$@"; do
    words+=("$(path_of "$word")")
  done
  "${words[@]}" >"$work/said" 2>&1
}
path_of() {
  case "$1" in
    IN) echo "$in" ;;
    OUT) echo "$out" ;;
    DIR) echo "$folder" ;;
    TOOLS/*) echo "$tools/${1#TOOLS/}" ;;
    SRC/*) echo "$src/${1#SRC/}" ;;
    WORK/*) echo "$work/${1#WORK/}" ;;
    *) echo "$1" ;;
  esac
}

# refused WHAT STATUS ROLE: the run of WHAT, whose output OUT is its input
# IN, said the one line of the refusal that names IN in its role, and ended
# with status 1; the input and the folder are as they were ($before).
refused() {
  local what="$1" status="$2" role="$3" tool
  tool="$(head -n 1 "$work/said" | cut -d: -f1)"
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1: $(cat "$work/said")"
  [ "$(cat "$work/said")" = "$tool: $out is the same file as $role $in: an output never replaces its input" ] ||
    fail "$what: not the one line of the refusal naming $role $in: $(cat "$work/said")"
  [ "$(listing "$folder")" = "$before" ] || fail "$what: wrote there: $(listing "$folder" | tr '\n' ,)"
}

# INPUT (copied into the case's folder, where IN names the copy) | COMMAND |
# the input's role in the refusal, for OUT by the input's name, a symbolic
# link to it and a hard link of it.
n=0
while IFS='|' read -r input command role; do
  input="$(path_of "$input")"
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
    refused "$what" "$status" "$role"
    cmp -s "$input" "$in" || fail "$what: the input changed"
  done
done <<'CASES'
SRC/tests/e2e/render.kn|TOOLS/kirna-render IN OUT -sfx 0 -seconds 1|the cart
WORK/small.xm|TOOLS/kirna-xm render IN OUT -seconds 1|the module
SRC/tests/e2e/bbs/hello.kn|TOOLS/kirna-bbs cart IN OUT SRC/data/palette.txt|the cart
SRC/data/palette.txt|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT IN|the palette
SRC/tests/e2e/bbs/hello.kn|TOOLS/kirna-pod OUT -c IN|the source
SRC/data/palette.txt|TOOLS/kirna-pod OUT -f IN|the source
WORK/items.txt|TOOLS/kirna-pod OUT -l IN|the source
CASES

# kirna-sheet's sheets have names of their own in OUT_DIR (DIR here): a
# sheet that is a symbolic link to one of its sources in the data folder
# (copied into the case's folder) or a hard link of it is refused alike.
# SHEET | SOURCE | symlink or hardlink
while IFS='|' read -r sheet source kind; do
  n=$((n + 1))
  folder="$work/refused_$n"
  mkdir "$folder" && cp -R "$src/data" "$folder/data" || exit 1
  in="$folder/data/$source" out="$folder/$sheet"
  case "$kind" in
    symlink) ln -s "data/$source" "$out" ;;
    hardlink) ln "$in" "$out" ;;
  esac
  before="$(listing "$folder")"
  run "$folder" TOOLS/kirna-sheet "$folder/data" DIR
  refused "kirna-sheet, $sheet a $kind of $source" $? "the source"
  cmp -s "$src/data/$source" "$in" || fail "kirna-sheet, $sheet a $kind of $source: the source changed"
done <<'CASES'
font.png|font.txt|symlink
palette.png|palette.txt|hardlink
gfx.png|gfx/slots.txt|symlink
gfx.png|gfx/logo.art|hardlink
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
done <<'CASES'
out.wav|TOOLS/kirna-render SRC/tests/e2e/render.kn OUT -sfx 0 -seconds 1
out.wav|TOOLS/kirna-xm render WORK/small.xm OUT -seconds 1
out.kn.png|TOOLS/kirna-bbs cart SRC/tests/e2e/bbs/hello.kn OUT SRC/data/palette.txt
out.pod|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn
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

# wav_whole FILE: FILE holds one WAV file and nothing after it (its RIFF
# size is the file's size less 8).
wav_whole() {
  [ "$(head -c 4 "$1")" = RIFF ] && [ $(($(od -An -tu4 -j4 -N4 "$1") + 8)) -eq "$(stat -c %s "$1")" ]
}
# piped TOOL ARG...: TOOL writes into /dev/stdout on a pipe: the pipe
# carries the WAV alone, one second of it, and what was written is said on
# standard error.
piped() {
  local tool="$1" status
  shift
  "$tools/$tool" "$@" 2>"$work/said" | cat >"$work/piped.wav"
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || fail "$tool into /dev/stdout on a pipe: status $status: $(cat "$work/said")"
  wav_whole "$work/piped.wav" ||
    fail "$tool into /dev/stdout on a pipe: not a WAV alone, it ends: $(tail -c 60 "$work/piped.wav" | tr -c "[:print:]" .)"
  grep -q '^/dev/stdout: 22050 samples (1\.00 s)' "$work/said" || fail "$tool: the summary: $(cat "$work/said")"
}
piped kirna-render "$sound_cart" /dev/stdout -seconds 1
piped kirna-xm render "$work/small.xm" /dev/stdout -seconds 1
# /dev/stdout on a file is written as the file's own name would be: the
# file holds the output whole.
"$tools/kirna-render" "$sound_cart" /dev/stdout -seconds 1 >"$work/stdout.wav" 2>"$work/said" &&
  wav_whole "$work/stdout.wav" || fail "kirna-render into /dev/stdout on a file: $(cat "$work/said")"
"$tools/kirna-pod" /dev/stdout -c "$text_cart" >"$work/stdout.pod" 2>"$work/said" &&
  [ "$("$tools/kirna-pod" -t "$work/stdout.pod" 2>&1)" = '0 file 32768 bytes "hello.kn"' ] ||
  fail "kirna-pod into /dev/stdout on a file: $(cat "$work/said")"

# A named pipe gets the WAV as it comes, and stays a pipe.
mkfifo "$work/fifo" || exit 1
cat "$work/fifo" >"$work/fifo.wav" &
reader=$!
"$tools/kirna-xm" render "$work/small.xm" "$work/fifo" -seconds 1 >"$work/said" 2>&1
status=$?
# A reader still waiting for a writer (the tool never opened the pipe) is
# set free: an open for reading and writing waits for nobody.
exec 3<>"$work/fifo"
exec 3>&-
wait "$reader"
[ "$status" -eq 0 ] && [ -p "$work/fifo" ] && wav_whole "$work/fifo.wav" ||
  fail "kirna-xm into a named pipe: status $status, $(stat -c '%n: %F, %s bytes;' "$work/fifo" "$work/fifo.wav" | tr '\n' ' '): $(cat "$work/said")"

# A replaced output keeps its owner and group where the tool may give them,
# and its set-id bits only with both: root writing a pod over a user's
# set-user file, or through a link to it, leaves that user's file, never a
# set-user-root one. Only root can give a file away; another user skips.
if [ "$(id -u)" -eq 0 ]; then
  folder="$work/owned"
  mkdir -p "$folder" && printf 'old\n' >"$folder/out.pod" && printf 'old\n' >"$folder/group.pod" &&
    ln -s out.pod "$folder/link.pod" && chown 4242:4242 "$folder/out.pod" "$folder/group.pod" &&
    chmod 4755 "$folder/out.pod" && chmod 2755 "$folder/group.pod" || exit 1
  for name in out.pod link.pod group.pod; do
    "$tools/kirna-pod" "$folder/$name" -c "$text_cart" >"$work/said" 2>&1 ||
      fail "kirna-pod over a user's $name: $(cat "$work/said")"
  done
  owned="$(stat -c '%n %u:%g %a' "$folder/out.pod" "$folder/group.pod" | tr '\n' ,)"
  [ "$owned" = "$folder/out.pod 4242:4242 4755,$folder/group.pod 4242:4242 2755," ] && [ -L "$folder/link.pod" ] ||
    fail "kirna-pod over a user's set-id files: $owned"
else
  echo "not root: the outputs over another user's files are skipped"
fi

# Root writing into a folder of another user's (uid 65534) follows a link
# there only where every link on the way is root's own: one that user
# planted, to a file of root's or to a pipe (a terminal, any device), is
# refused with one line that names it, status 1, and nothing is written
# where it leads, nor is the pipe opened; root's own link there is
# followed. Only root can give a link away; another user skips.
# The links in the user's folder (NAME>TEXT:OWNER, the first OUT) | the
# command | the link named in the refusal, or nothing where root's
# written.pod (in WORK) is written.
if [ "$(id -u)" -eq 0 ]; then
  mkfifo "$work/planted" || exit 1
  while IFS='|' read -r links command named; do
    n=$((n + 1))
    folder="$work/theirs_$n"
    mkdir "$folder" && chown 65534:65534 "$folder" && printf 'old\n' >"$work/written.pod" &&
      printf "root's own\n" >"$work/roots.txt" && chmod 0640 "$work/roots.txt" || exit 1
    for link in $links; do
      text="${link#*>}"
      ln -s "${text%:*}" "$folder/${link%%>*}" && chown -h "${text##*:}" "$folder/${link%%>*}" || exit 1
    done
    first="${links%% *}" in=""
    out="$folder/${first%%>*}"
    what="$command, OUT a link $links"
    # A reader of the pipe, set free below when the tool never opened it.
    cat "$work/planted" >"$work/from_pipe" &
    reader=$!
    # shellcheck disable=SC2086
    run "$folder" $command
    status=$?
    exec 3<>"$work/planted"
    exec 3>&-
    wait "$reader"
    if [ -n "$named" ]; then
      [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1: $(cat "$work/said")"
      [ "$(wc -l <"$work/said")" -eq 1 ] && [[ "$(cat "$work/said")" == *": a link of another user's: $folder/$named" ]] ||
        fail "$what: not one line that names $folder/$named: $(cat "$work/said")"
      [ "$(cat "$work/written.pod")" = old ] || fail "$what: root's written.pod was written"
    else
      [ "$status" -eq 0 ] && [ -L "$out" ] && [ "$(head -c 4 "$work/written.pod")" != old ] ||
        fail "$what: root's own link not followed: status $status: $(cat "$work/said")"
    fi
    [ "$(head -c 20 "$work/roots.txt" | tr -d '\0')" = "root's own" ] && [ "$(stat -c %a "$work/roots.txt")" = 640 ] ||
      fail "$what: root's file was written: $(stat -c '%a, %s bytes' "$work/roots.txt")"
    [ ! -s "$work/from_pipe" ] || fail "$what: $(stat -c %s "$work/from_pipe") bytes went into the pipe"
    [ -p "$work/planted" ] || fail "$what: the pipe is a pipe no more"
  done <<'CASES'
out.pod>../roots.txt:65534|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn|out.pod
out.wav>../planted:65534|TOOLS/kirna-xm render WORK/small.xm OUT -seconds 1|out.wav
out.pod>../written.pod:0|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn|
out.pod>hop:0 hop>../roots.txt:65534|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn|hop
CASES
else
  echo "not root: the links another user plants at root's outputs are skipped"
fi

# A link that leads nowhere is refused and stays, and nothing is made where
# it leads: it may be a link to a disk not mounted now, or a system's own
# (/dev/stdout on a file since removed). So is a loop of links, at once
# rather than followed for ever (a tool that follows it fails at the time
# limit its row gives), and a link through a file taken for a folder. The
# message says which, in the words of the walk along the links (the file
# taken for a folder named).
# The links (NAME>TARGET, the first OUT) | COMMAND | what it says
while IFS='|' read -r links command said; do
  n=$((n + 1))
  folder="$work/links_$n"
  mkdir "$folder" || exit 1
  for link in $links; do
    ln -s "${link#*>}" "$folder/${link%%>*}" || exit 1
  done
  first="${links%% *}" in=""
  out="$folder/${first%%>*}"
  before="$(listing "$folder")"
  # shellcheck disable=SC2086
  run "$folder" $command
  status=$?
  what="$command, OUT a link $links"
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1: $(cat "$work/said")"
  [ "$(cat "$work/said")" = "${said//OUT/$out}" ] || fail "$what: it said: $(cat "$work/said")"
  [ "$(listing "$folder")" = "$before" ] || fail "$what: wrote there: $(listing "$folder" | tr '\n' ,)"
done <<'CASES'
out.wav>nowhere/out.wav|TOOLS/kirna-render SRC/tests/e2e/render.kn OUT -seconds 1|kirna-render: cannot write OUT: a link that leads nowhere
out.pod>missing.pod|TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn|kirna-pod: OUT: cannot write the file: a link that leads nowhere
out.pod>b.pod b.pod>out.pod|timeout 5 TOOLS/kirna-pod OUT -c SRC/tests/e2e/bbs/hello.kn|kirna-pod: OUT: cannot write the file: too many links
out.wav>null/out.wav null>/dev/null|TOOLS/kirna-xm render WORK/small.xm OUT -seconds 1|kirna-xm: cannot write OUT: /dev/null: Not a directory
CASES

# A folder given as OUT, by any name, is refused with one line that names
# it as given and says so, and nothing is written in it.
mkdir -p "$work/folder_out/inner" || exit 1
before="$(listing "$work/folder_out")"
for out in . inner inner/ inner/. inner/.. "$work/folder_out/inner/"; do
  n=$((n + 1))
  for tool in kirna-pod kirna-render; do
    case "$tool" in
      kirna-pod) command=("$tools/kirna-pod" "$out" -c "$text_cart") said="kirna-pod: $out: cannot write the file: Is a directory" ;;
      kirna-render) command=("$tools/kirna-render" "$sound_cart" "$out" -seconds 1) said="kirna-render: cannot write $out: Is a directory" ;;
    esac
    (cd "$work/folder_out" && "${command[@]}") >"$work/said" 2>&1
    status=$?
    [ "$status" -eq 1 ] && [ "$(cat "$work/said")" = "$said" ] ||
      fail "$tool, OUT the folder $out: status $status; it said: $(cat "$work/said")"
    [ "$(listing "$work/folder_out")" = "$before" ] || fail "$tool, OUT the folder $out: wrote there"
  done
done

[ "$failed" -eq 0 ] && echo "$n cases"
exit "$failed"
