#!/bin/sh
# check_restart.sh WINE_RUN PREFIX: --start over a session that was never
# stopped ends that session first (its wineserver, services and keeper), so
# an interrupted run leaves nothing behind to answer for the new one.
# Meant to run right after the first --start, before any test uses the prefix.
set -eu
wine_run=$1
prefix=$2

# session_processes: the live processes that run in PREFIX (Wine passes
# WINEPREFIX to every process it starts, the wineserver included).
session_processes() {
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" != $$ ] || continue
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "$dir/status" 2>/dev/null) || continue
    [ -n "$state" ] && [ "$state" != Z ] || continue
    tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && echo "$pid"
  done
  return 0
}

before=$(session_processes | tr '\n' ' ')
if [ -z "$before" ]; then
  echo "check_restart: no process of the first session runs in $prefix: nothing to check" >&2
  exit 1
fi
"$wine_run" "$prefix" --start
# A process killed by the first session's end may still be exiting, more so
# on a loaded machine: once it has no command line its memory is gone, and
# it runs nothing any more.
left=
for pid in $before; do
  [ -d "/proc/$pid" ] && [ "$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$pid/status" 2>/dev/null)" != Z ] &&
    [ -n "$(tr -d '\0' <"/proc/$pid/cmdline" 2>/dev/null)" ] && left="$left $pid"
done
echo "check_restart: the first session's processes:$before; still running after the second --start:${left:- none}"
if [ -n "$left" ]; then
  for pid in $left; do
    echo "  $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
  done
  exit 1
fi
