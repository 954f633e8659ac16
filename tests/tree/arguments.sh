#!/usr/bin/env bash
# arguments.sh SOURCE_DIR: every shell script the tests run stops with its
# usage on standard error and status 2, before it touches anything, when it
# is started without its last argument, and again with each of its arguments
# given empty (a folder argument that is missing or empty once made a test
# script write into "/"). The table below names each script with a command
# line it takes; a script the tests run that has no row fails the case.
#
# A script whose check is broken could remove or write anything its user
# may, so each runs as nobody (no new privileges, no capabilities) in an
# empty folder of nobody's own, in private mount, PID, network, IPC and UTS
# namespaces in which every file system is read-only but the fresh, empty
# tmpfs mounted over the world-writable folders (/tmp, /var/tmp, /run/lock,
# /dev/shm). After each run those and its folder must still be empty and no
# process of it left. Needs root and those namespaces: skipped (status 77)
# without them.
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: arguments.sh SOURCE_DIR" >&2
  exit 2
fi
src="$(cd -- "$1" && pwd)" || exit 1

# script | a command line it takes, split at blanks: "/NAME" stands for a
# path in the run's folder that is not there, "=WORD" for a word that may be
# empty (it is not emptied), any other word for itself.
cases='
tests/e2e/audio.sh|/kirna /kirna-pod /data /audio.kn /work
tests/e2e/bbs.sh|/kirna /kirna-pod /kirna-bbs /data /work
tests/e2e/bbs_endless.sh|/kirna /kirna-pod /data /work
tests/e2e/capture_names.sh|/kirna /data /capture_names.kn /work
tests/e2e/cart_files.sh|/kirna /carts /work
tests/e2e/cdata_unwritable.sh|/kirna /work /carts
tests/e2e/command_line.sh|/kirna /carts /work
tests/e2e/config.sh|/kirna /home /ends.kn /config_golden.txt
tests/e2e/confined.sh|/kirna /work
tests/e2e/crafted_pod.sh|nested /out.pod /data.pod 1
tests/e2e/data_pod_budget.sh|/kirna /work own
tests/e2e/deliverable.sh|/player_dyn
tests/e2e/desktop.sh|/kirna /kirna-pod /data /desktop.kn /work
tests/e2e/desktop_refusals.sh|/kirna /work long_home
tests/e2e/expect.sh|0 ^$ true
tests/e2e/export.sh|/kirna /kirna-pod /data /work
tests/e2e/favourites.sh|/kirna /work /carts
tests/e2e/folders_on_the_way.sh|/kirna /carts /work
tests/e2e/hands.sh|/kirna /data /hands.kn /work capture
tests/e2e/headcart.sh|/kirna /bumble.kn /home
tests/e2e/library_carts.sh|/kirna /work
tests/e2e/limits.sh|/kirna /work backups
tests/e2e/lua_sizes.sh|/kirna /work
tests/e2e/opener.sh|/kirna /work /carts
tests/e2e/others_folder.sh|/kirna /carts /work
tests/e2e/others_links.sh|/kirna /carts /work exec
tests/e2e/output_folder.sh|/kirna /kirna-pod /data /output_folder.kn /work
tests/e2e/pod_listing.sh|/kirna-pod /data.pod /work cut
tests/e2e/printh_desktop.sh|/kirna /carts /work
tests/e2e/run_cart.sh|/kirna /home /ends.kn /ends.out 0
tests/e2e/screen.sh|/kirna /kirna-pod /data /screen.kn /work
tests/e2e/serial_audio.sh|/kirna /kirna-pod /data /serial_audio.kn /work
tests/e2e/signal_temporaries.sh|tools /kirna /tools /src /shim /work
tests/e2e/signals.sh|/kirna /work signals
tests/e2e/sized_programs.sh|/work /kirna /kirna-lang
tests/e2e/stdout_full.sh|/kirna /tools /src /work
tests/e2e/tool_cases.sh|/render_cases.txt /work /kirna-render
tests/e2e/tool_inputs.sh|/tools /src /work
tests/e2e/tool_outputs.sh|/tools /src /work
tests/e2e/unreadable.sh|/kirna /work /carts cdata
tests/e2e/window.sh|/kirna-window /work
tests/e2e/window_signals.sh|/kirna /work
tests/e2e/writers_data_pod.sh|/kirna /kirna-pod /data /work
tests/e2e/xvfb_reset.sh|/kirna /work
tests/sound/module_players.sh|/kirna-xm /small.xm
tests/tree/arguments.sh|/src
tests/tree/deliverable_refused.sh|/src /work
tests/tree/fresh_machine_test.sh|/src
tests/tree/fuzz_run_test.sh|/src /work
tests/tree/scripts.sh|/src /work
tests/tree/setup_test.sh|/src
fuzz/run.sh|/fuzzer /seeds /work 1
tools/build_deliverable.sh|player_64
tools/check_format.sh|/src
tools/cross_sysroot.sh|armhf /dir
tools/make_cart.sh|/cart.kn 3 =a=1
'
# Scripts the tests run that need no argument.
no_arguments="tools/fresh_machine.sh"

# Every script the tests run has a row: the test folders' scripts and the
# tools' (sourced files, without "#!", are no scripts).
failed=0
while IFS= read -r script; do
  grep -q "^$script|" <<<"$cases" || [ "$script" = "$no_arguments" ] || {
    echo "$script: no row in the table of arguments.sh"
    failed=1
  }
done < <(cd "$src" && for f in tests/*/*.sh fuzz/*.sh tools/*.sh; do
  [ "$(head -c 2 "$f")" = "#!" ] && echo "$f"
done)
while IFS='|' read -r script _; do
  [ -z "$script" ] || [ -x "$src/$script" ] || {
    echo "$script: no such script"
    failed=1
  }
done <<<"$cases"
[ "$failed" -eq 0 ] || exit 1

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (to run the scripts as nobody in namespaces of their own)"
  exit 77
fi
if ! unshare --mount --pid --fork --mount-proc --net --ipc --uts --propagation private true 2>/dev/null ||
  ! command -v setpriv >/dev/null; then
  echo "skipped: no private namespaces or no setpriv here"
  exit 77
fi

# The part that runs in the namespaces. It is handed over as text, so that
# no command line can start it outside them; it checks that it is the first
# process of a PID namespace and in a mount namespace other than the caller's.
inside() {
  local src="$1" host_ns="$2" cases="$3" scratch=/tmp/arguments
  if [ "$$" -ne 1 ] || [ "$(readlink /proc/self/ns/mnt)" = "$host_ns" ]; then
    echo "arguments.sh: not in namespaces of its own; nothing done" >&2
    return 1
  fi
  umask 022
  # The checkout may lie below one of the folders the tmpfs hide (a clone in
  # /tmp): a working folder inside it keeps it in reach once they are mounted
  # over, so the scripts are copied from there by relative names.
  cd -- "$src" || return 1
  # Every file system read-only, then fresh tmpfs where anyone may write.
  mount -o remount,bind,ro / || return 77
  local target
  while IFS= read -r target; do
    target="$(printf '%b' "$target")"
    case "$target" in / | /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;; esac
    mount -o remount,bind,ro "$target" 2>/dev/null
  done < <(findmnt -rn -o TARGET)
  local open=(/tmp /var/tmp /run/lock /dev/shm) d
  for d in "${open[@]}"; do
    [ -d "$d" ] || continue
    mount -t tmpfs -o size=16m,mode=1777 tmpfs "$d" || return 77
  done
  mkdir -p "$scratch/src" "$scratch/said" && chmod 700 "$scratch/said" || return 1
  cp --parents -- tests/*/*.sh fuzz/*.sh tools/*.sh "$scratch/src/" && cd / || return 1

  # Each run costs as few processes as it can: a busy machine makes each
  # one slow. Globs list what a run left (dot files too).
  shopt -s nullglob dotglob
  local failed=0 n=0 script line args i k run runs problem status said left pids
  while IFS='|' read -r script line; do
    [ -n "$script" ] || continue
    read -ra args <<<"$line"
    # The runs: the last argument left out, then each argument emptied.
    runs=(drop)
    for i in "${!args[@]}"; do [[ "${args[i]}" == =* ]] || runs+=("$i"); done
    for run in "${runs[@]}"; do
      n=$((n + 1))
      local dir="$scratch/$n" given=()
      install -d -o 65534 -g 65534 -m 700 "$dir" || return 1
      for k in "${!args[@]}"; do
        case "${args[k]}" in
          /*) given+=("$dir${args[k]}") ;;
          =*) given+=("${args[k]#=}") ;;
          *) given+=("${args[k]}") ;;
        esac
      done
      if [ "$run" = drop ]; then unset 'given[-1]'; else given[run]=""; fi
      # nobody's environment holds no folder of its own: its home is
      # /nonexistent, its temporary folder /tmp.
      (cd "$dir" && exec timeout -k 5 30 setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs \
        --inh-caps=-all --bounding-set=-all --reset-env "$scratch/src/$script" "${given[@]}" \
        </dev/null >/dev/null 2>"$scratch/said/$n")
      status=$?
      said="$(<"$scratch/said/$n")"
      problem=
      [ "$status" -eq 2 ] || problem="status $status, not 2"
      [[ "${said%%$'\n'*}" == "usage: "* ]] || problem="${problem:+$problem; }no usage line first"
      [[ ! "$said" =~ line\ [0-9]+: ]] || problem="${problem:+$problem; }a shell error"
      left=()
      for k in "$dir"/* /tmp/* /var/tmp/* /run/lock/* /dev/shm/*; do
        [ "$k" = "$scratch" ] || left+=("$k")
      done
      ((${#left[@]} == 0)) || problem="${problem:+$problem; }left ${left[*]}"
      pids="$(ps -u 65534 -o pid=)"
      if [ -n "$pids" ]; then
        problem="${problem:+$problem; }left processes ${pids//$'\n'/ }"
        for k in $pids; do kill -KILL "$k" 2>/dev/null; done
      fi
      if [ -n "$problem" ]; then
        printf '%s %s: %s; it said:\n%s\n' "$script" \
          "$( ((${#given[@]})) && printf "'%s' " "${given[@]}")" "$problem" "$said"
        failed=1
        # A fresh start for the next run.
        rm -rf -- "${left[@]}"
      fi
    done
  done <<<"$cases"
  [ "$failed" -eq 0 ] && echo "$n runs"
  return "$failed"
}

exec unshare --mount --pid --fork --mount-proc --net --ipc --uts --propagation private -- \
  bash -c "$(declare -f inside)"'; inside "$@"' arguments.sh "$src" "$(readlink /proc/self/ns/mnt)" "$cases"
