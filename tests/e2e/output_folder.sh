#!/usr/bin/env bash
# output_folder.sh KIRNA KIRNA_POD DATA_DIR CART WORK: where a cart's own
# files land. CART takes a screenshot into its output folder, writes a log
# file there and prints "done"; each run is an exec run of a copy of the
# player beside a data.pod that KIRNA_POD builds from a copy of DATA_DIR
# with the title of the case, as an exported game's name makes it:
#   - with HOME unset and no -home, the output folder is appdata/TITLE/ in
#     the current folder, as every other file of the player, and the
#     settings' folder that folder("config") opens is the current folder;
#   - the folder is named by the whole title (85 bytes), and a title longer
#     than a folder name holds (300 bytes) is cut at 255, the screenshot's
#     name at 245 and its number;
#   - an output folder whose path would not fit the player's 1,024 bytes
#     names nothing: the screenshot fails and says why, the log file's name
#     is refused, and nothing is written into the home or the current
#     folder.
set -u
export LC_ALL=C
if [ $# -ne 5 ] || [ -z "$1" ] || [ -z "$2" ] || [ -z "$3" ] || [ -z "$4" ] || [ -z "$5" ]; then
  echo "usage: output_folder.sh KIRNA KIRNA_POD DATA_DIR CART WORK" >&2
  exit 2
fi
kirna=$1 pod_tool=$2 data=$3 cart=$4 work=$5
rm -rf -- "$work" && mkdir -p "$work" || exit 1
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# text N: N bytes of a game name made of letters and '_', which the
# screenshot's name keeps as they stand.
text() { printf 'the_long_voyage_%.0s' $(seq $((${1} / 16 + 1))) | head -c "$1"; }
t85=$(text 85) t300=$(text 300)

# A -home of 850 bytes: its "appdata/" fits the player's paths, a folder of
# 255 bytes below it does not.
deep="$work/deep home"
while [ $((${#deep} + 201)) -lt 850 ]; do deep="$deep/$(printf 'd%.0s' $(seq 200))"; done
deep="$deep/$(printf 'e%.0s' $(seq $((850 - ${#deep} - 1))))"
mkdir -p "$deep" && [ ${#deep} -eq 850 ] || exit 1

# CASE | TITLE | -home (-: none, and HOME unset) | OUTPUT FOLDER below the
# home's or the current folder's appdata/ (-: none) | SCREENSHOT | STATUS |
# OUTPUT. HOME, where it is set, is a folder that must stay empty.
while IFS='|' read -r name title home folder shot want_status want_output; do
  dir="$work/$name"
  mkdir -p "$dir/player" "$dir/current folder" "$dir/private" || exit 1
  cp -R "$data" "$dir/data" && printf '%s\n' "$title" >"$dir/data/gfx/title.txt" || exit 1
  "$pod_tool" "$dir/player/data.pod" -l "$dir/data/pod.txt" >"$dir/pod.out" 2>&1 ||
    { fail "$name: kirna-pod: $(cat "$dir/pod.out")"; continue; }
  cp "$kirna" "$dir/player/kirna" && cp "$cart" "$dir/current folder/" || exit 1
  if [ "$home" = - ]; then
    options=() home_env=(-u HOME) base="$dir/current folder"
  else
    options=(-home "$home") home_env=(HOME="$dir/private") base=$home
  fi
  (cd "$dir/current folder" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${home_env[@]}" \
    timeout 120 "$dir/player/kirna" "${options[@]}" -x "$(basename "$cart")") >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" = "$want_status" ] || fail "$name: exit status $status, not $want_status: $(cat "$dir/err")"
  diff -u <(printf "RUNNING: %s\n$want_output\n" "$(basename "$cart")") "$dir/out" ||
    fail "$name: standard output differs (- expected, + actual)"
  if [ "$folder" = - ]; then
    [ ! -e "$base/appdata" ] || fail "$name: made $(cd "$base" && find appdata | head -3)"
    [ "$(ls -A "$dir/current folder")" = "$(basename "$cart")" ] ||
      fail "$name: wrote into the current folder: $(ls -A "$dir/current folder")"
  else
    out="$base/appdata/$folder"
    [ "$(cat "$out/mylog.knl" 2>&1)" = logged ] || fail "$name: no log file in $out: $(ls -A "$base/appdata" 2>&1)"
    [ -f "$out/$shot" ] || fail "$name: no $shot in $out: $(ls -A "$out" 2>&1)"
    [ "$(ls -A "$base/appdata" 2>&1)" = "$folder" ] || fail "$name: other folders: $(ls -A "$base/appdata" 2>&1)"
    # The settings' folder is the home, or without one the current folder.
    [ "$home" = - ] && config=. || config=$home
    grep -q -F "launch: [$config] not started: headless" "$base/log.txt" ||
      fail "$name: folder(\"config\") did not ask for $config: $(grep 'launch:' "$base/log.txt")"
  fi
  [ -z "$(ls -A "$dir/private")" ] || fail "$name: wrote into HOME"
done <<CASES
no_home|kirna|-|kirna|kirna_0.png|0|done
whole_title|$t85|$work/whole_title/home|$t85|${t85}_0.png|0|done
cut_title|$t300|$work/cut_title/home|${t300:0:255}|${t300:0:245}_0.png|0|done
no_room|$t300|$deep|-|-|1|** could not save screenshot: File name too long\\nruntime error line 3 tab 0\\nprinth("logged", "mylog")\\nprinth: bad log file name\\nat line 3 (tab 0)
CASES

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
