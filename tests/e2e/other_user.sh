# Sourced by the end-to-end scripts that run the player as root against
# another user's folders and links.

# fresh_work WORK: WORK made afresh (mode 755, so that the other user may
# enter it) and printed as the player names it, every link on the way
# resolved.
fresh_work() {
  rm -rf -- "$1" && mkdir -p "$1" && chmod 755 "$1" && (cd "$1" && pwd -P)
}

# other_user WORK sets $as, the command
# prefix that runs a command as that user (uid 65534, with no capability),
# and $root: 1 when those rows can run (root, and that user can enter WORK),
# else 0 with a line saying why they are skipped.
other_user() {
  as=()
  root=0
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: the rows of another user's folders and links need root"
    return
  fi
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all)
  if "${as[@]}" test -x "$1" 2>/dev/null; then
    root=1
  else
    echo "SKIPPED: the rows of another user's folders: uid 65534 cannot enter $1"
  fi
}

# Whether the running user's primary group is its private group (named as
# the user, with no other member; root's gid 0 for root), the only group
# the player lets write in a folder of the user's.
private_group() {
  [ "$(id -u)" -eq 0 ] && return 0
  local line
  line=$(getent group "$(id -g)") || return 1
  [ "${line%%:*}" = "$(id -un)" ] && [[ "${line##*:}" =~ ^($(id -un))?$ ]]
}
