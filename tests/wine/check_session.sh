#!/bin/sh
# check_session.sh WINE_RUN PREFIX HOLD: a short Windows program's output
# closes as soon as the program ends, even while a long one runs beside it
# in the same prefix.  Were the wineserver, Wine's services or the desktop
# started by the short program, they would hold its output open for as long
# as the long one kept the session alive, and ctest would wait as long.
# Meant to run first in the session (the Wine tests depend on it), so that
# the short program is the first Windows program the tests start.
set -eu
wine_run=$1
prefix=$2
hold=$3
short_seconds=1
long_seconds=30
limit_seconds=10

now() { date +%s.%N; }
began=$(now)
# The short program's output goes through a pipe, as a test's goes to ctest.
("$wine_run" "$prefix" "$hold" $short_seconds 2>&1 | cat >short.log; now >short.closed) &
short=$!
sleep 0.5
"$wine_run" "$prefix" "$hold" $long_seconds >long.log 2>&1 </dev/null &
long=$!
trap 'kill $long 2>/dev/null || true' EXIT
wait $short
closed=$(awk -v began="$began" '{ printf "%.1f", $1 - began }' short.closed)
cat short.log
echo "check_session: the ${short_seconds}-second program's output closed after $closed s, beside a ${long_seconds}-second one"
if ! grep -q '^hold: ' short.log; then
  echo "check_session: the short program did not run" >&2
  exit 1
fi
if awk -v closed="$closed" -v limit=$limit_seconds 'BEGIN { exit !(closed > limit) }'; then
  echo "check_session: its output stayed open past $limit_seconds s: a process the long program kept alive holds it" >&2
  exit 1
fi
