#!/usr/bin/env bash
# Runs the README's test command in a fresh minimal Debian root, as root:
#
#   scripts/test-in-debian.sh SUITE [COMMAND...]   SUITE: bookworm or trixie
#
# The pristine root (debootstrap --variant=minbase, nothing else installed,
# not even git) is made once and kept as a tarball in
# $PELLORVANE_ROOT_CACHE (default /var/cache/pellorvane), outside any
# clone; each run unpacks a copy of it, puts a clean clone of this
# checkout's commit in the root's ~/pellorvane and runs `bash scripts/test.sh`
# there (or COMMAND: the demo and the release are tried the same way), so
# the bootstrap installs everything the way it would on a new machine.
# Downloaded packages are kept beside the root (SUITE-debs/) to spare the
# mirror; the root itself is never reused.
#
# The packages come from the mirror that this machine's own apt
# configuration names (or $PELLORVANE_DEBIAN_MIRROR).
#
# The run happens in private mount and PID namespaces: when it ends, or
# when this script is stopped, the kernel takes down every process started
# inside (wineservers included) and every mount; the exit trap checks that
# nothing of the root is left mounted or running before it deletes the copy,
# and a cleanup that leaves anything behind (a process, a mount, the copy
# itself) fails the run, naming what is left, whatever the command gave.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD

suite=${1:-}
case $suite in
  bookworm | trixie) ;;
  *) echo "usage: $0 bookworm|trixie [COMMAND...]" >&2; exit 2 ;;
esac
shift
[ $# -gt 0 ] || set -- bash scripts/test.sh
command=$(printf '%q ' "$@")
[ "$(id -u)" -eq 0 ] || { echo "test-in-debian: run this as root (debootstrap, chroot, mounts)" >&2; exit 1; }
# What this script itself runs, on a machine with nothing installed.
# Bookworm's debian-archive-keyring, as updated in its point releases, carries
# trixie's keys too: debootstrap checks either release with the default keyring.
bash scripts/bootstrap.sh git ca-certificates debootstrap debian-archive-keyring util-linux mount
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain)" ]; then
  echo "test-in-debian: warning: uncommitted changes are not part of the run; it tests $commit" >&2
fi

# host_mirror: the Debian archive that this machine's apt uses for its own
# release (not its security or updates suites), from sources.list or a
# deb822 .sources file.
host_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  {
    [ -f /etc/apt/sources.list ] &&
      awk -v suite="$codename" '
        $1 == "deb" {
          field = 2
          if ($field ~ /^\[/) { while ($field !~ /\]$/) field++; field++ }
          if ($(field + 1) == suite) print $field
        }' /etc/apt/sources.list
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] || continue
      awk -v suite="$codename" '
        BEGIN { RS = ""; FS = "\n" }
        {
          types = ""; uris = ""; suites = ""; enabled = "yes"
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^#/) continue
            split($i, kv, ":[ \t]*")
            key = tolower(kv[1]); value = substr($i, length(kv[1]) + 2)
            sub(/^[ \t]+/, "", value)
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "enabled") enabled = tolower(value)
          }
          if (enabled == "no" || (" " types " ") !~ / deb /) next
          if ((" " suites " ") ~ (" " suite " ")) { split(uris, u, " "); print u[1] }
        }' "$file"
    done
  } | sed -n 1p   # sed reads to the end: no writer is cut off by a closed pipe
}
mirror=${PELLORVANE_DEBIAN_MIRROR:-$(host_mirror)}
[ -n "$mirror" ] || {
  echo "test-in-debian: no Debian archive found in /etc/apt; set PELLORVANE_DEBIAN_MIRROR" >&2
  exit 1
}

cache=${PELLORVANE_ROOT_CACHE:-/var/cache/pellorvane}
pristine=$cache/$suite-root.tar
debs=$cache/$suite-debs
mkdir -p "$cache" "$debs/partial"

# The pristine root, made once; a lock keeps two runs from making it at once.
exec 9>"$cache/$suite.lock"
flock 9
if [ ! -f "$pristine" ]; then
  staging=$(mktemp -d "$cache/$suite-new.XXXXXX")
  echo "test-in-debian: making a minimal $suite root (debootstrap, once)" >&2
  if ! debootstrap --variant=minbase "$suite" "$staging" "$mirror" >"$cache/$suite-debootstrap.log" 2>&1; then
    tail -n 20 "$cache/$suite-debootstrap.log" >&2
    rm -rf --one-file-system "$staging"
    echo "test-in-debian: debootstrap failed; its log is $cache/$suite-debootstrap.log" >&2
    exit 1
  fi
  tar -C "$staging" -cf "$pristine.part" .
  mv "$pristine.part" "$pristine"
  rm -rf --one-file-system "$staging"
fi
flock -u 9

root=$(mktemp -d "${TMPDIR:-/var/tmp}/pellorvane-$suite.XXXXXX")
# still_mounted: the mount points at or below the root, as this namespace sees them.
still_mounted() { awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/mounts; }
# processes_in_root: the processes whose root is the copy.
processes_in_root() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && echo "${proc#/proc/}"
  done
  return 0
}
runner=
# cleanup: ends what runs in the root, unmounts it and deletes it.  Its
# status is 1, with what was left named, when any of that did not happen.
cleanup() {
  # unshare holds back SIGTERM and SIGINT while it waits; killed, it takes
  # the namespace's first process with it, and the kernel the rest.
  if [ -n "$runner" ]; then
    kill -KILL "$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  local tries=0 point
  while [ -n "$(processes_in_root)" ] && [ $tries -lt 50 ]; do
    processes_in_root | xargs -r kill -KILL 2>/dev/null || true
    sleep 0.1
    tries=$((tries + 1))
  done
  if [ -n "$(processes_in_root)" ]; then
    echo "test-in-debian: cleanup failed: processes still run in $root, which is left in place:" >&2
    processes_in_root | while read -r pid; do
      echo "  $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    done
    return 1
  fi
  for point in $(still_mounted | sort -r); do
    umount -l "$point" 2>/dev/null || true
  done
  if [ -n "$(still_mounted)" ]; then
    echo "test-in-debian: cleanup failed: still mounted, $root is left in place:" >&2
    still_mounted | sed 's/^/  /' >&2
    return 1
  fi
  rm -rf --one-file-system "$root" || true
  if [ -e "$root" ]; then
    echo "test-in-debian: cleanup failed: $root is left behind ($(du -sh "$root" 2>/dev/null | cut -f1))" >&2
    return 1
  fi
}
# The run's status, or 1 when the cleanup left anything behind.
finish() {
  local status=$?
  trap - EXIT
  cleanup || { [ $status -ne 0 ] || status=1; }
  exit $status
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tar -C "$root" -xf "$pristine"
chmod 755 "$root"   # mktemp made it private: apt's _apt user must reach its lists
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The clone, in the home of the root's own root user (HOME below).
clone=root/pellorvane
git clone -q --no-local "$source_tree" "$root/$clone"
git -C "$root/$clone" checkout -q -B under-test "$commit"
echo "test-in-debian: $suite root in $root, testing $commit" >&2

# Inside new mount and PID namespaces: the mounts the tests need, then the
# test command in the chroot with a plain environment.  --kill-child ends
# the namespace's first process, and so all of it, when unshare ends.  In the
# background, so that a signal reaches this script's traps at once.
started=$(date +%s)
status=0
unshare --mount --pid --fork --kill-child --propagation private \
  env ROOT="$root" CLONE="$clone" DEBS="$debs" CI="${CI:-}" COMMAND="$command" bash -euc '
    # The root a mount of its own: a chroot whose / is no mount point cannot
    # make its mounts private, so a run inside it could not nest this script.
    mount --bind "$ROOT" "$ROOT"
    mount -t proc proc "$ROOT/proc"
    mount -t sysfs sysfs "$ROOT/sys"
    mount --rbind /dev "$ROOT/dev"
    mount -t tmpfs -o mode=1777 shm "$ROOT/dev/shm"
    mount --bind "$DEBS" "$ROOT/var/cache/apt/archives"
    chroot "$ROOT" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI="$CI" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      bash -c "cd /$CLONE && $COMMAND" </dev/null
  ' &
runner=$!
wait "$runner" || status=$?
runner=
echo "test-in-debian: $suite: $command exited $status after $(($(date +%s) - started)) s" >&2
exit $status
