#!/bin/sh
# A host team's CI step: runs a host under Wine against every scenario of
# the Pellorvane test kit, or of a folder (machines captured with
# pellorvane-probe --scenario among them), and compares what it prints with
# the scenario's .lists file.  It needs only the two unpacked archives and Wine.
#
#   run.sh HOST_EXE PELLORVANE_DIR TESTKIT_DIR WORK_DIR [SCENARIO...]
#
# HOST_EXE prints the two lists as "playback: LIST" and "encoder: LIST", as
# examples/host-c does, and exits nonzero when a listing fails.
# PELLORVANE_DIR and TESTKIT_DIR are the unpacked Pellorvane-<version>-win32/
# and Pellorvane-<version>-win32-testkit/.  WORK_DIR gets a Wine prefix of
# its own (WINEARCH win64 unless set; a prefix kept from an earlier run
# keeps its kind) and a copy of the host beside the DLLs.
# A SCENARIO is a name in the kit's scenarios/, a FILE.reg (with FILE.lists
# beside it) or a folder of them; without one every scenario of the kit
# runs.  A "NAME failed: ..." line in a .lists file is a listing that failed
# on that machine: a failed result is a line the host does not print, and a
# crash, an exit or a hang there is one the host does not survive, which is
# expected then (a hang is ended after HOST_TIMEOUT seconds, 60 unless set).
# Exits 1 when any scenario's output differs, after running them all.
set -eu
[ $# -ge 4 ] || { echo "usage: $0 HOST_EXE PELLORVANE_DIR TESTKIT_DIR WORK_DIR [SCENARIO...]" >&2; exit 2; }
host_exe=$1 pellorvane_dir=$2 kit=$3
# Wine takes only an absolute WINEPREFIX.
mkdir -p "$4/host"
work=$(cd "$4" && pwd)
shift 4

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEARCH="${WINEARCH:-win64}"
# No Mono or Gecko installer dialogs while the prefix is made.  Without
# Wine's debugger a host that crashes ends with the exception's code, as on
# Windows; winedbg may end it with 0, so that a crash would pass for success.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
trap 'wineserver -k 2>/dev/null || true' EXIT
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i && wineserver -w; } >"$work/wineboot.log" 2>&1

# 1. The host, Pellorvane.dll and the stand-in QXIntrfu.dll in one folder.
cp "$host_exe" "$pellorvane_dir/bin/Pellorvane.dll" "$kit/bin/QXIntrfu.dll" "$work/host/"
host="$work/host/$(basename "$host_exe")"
filters=$kit/bin/PellorvaneTestFilters.dll

# The .reg files the arguments name, one a line.
scenario_files() {
  if [ $# -eq 0 ]; then set -- "$kit/scenarios"; fi
  for scenario in "$@"; do
    if [ -d "$scenario" ]; then ls "$scenario"/*.reg
    elif [ -f "$scenario" ]; then echo "$scenario"
    else echo "$kit/scenarios/$scenario.reg"
    fi
  done
}

failed=0
for reg in $(scenario_files "$@"); do
  scenario=$(basename "$reg" .reg)
  lists=${reg%.reg}.lists
  # 2. The scenario replaces the stand-in's whole registry and the test
  #    filters' classes; regsvr32 then registers the classes it names (in
  #    the 32-bit view, where a 32-bit host looks), or the kit's own.  A
  #    class that the machine serves itself is taken over for the replay
  #    (regsvr32 says so; regsvr32 /u gives it back).  What regsvr32 cannot
  #    replay it names, with why: the scenario fails, and the rest runs.
  if ! wine reg import "$reg" /reg:32 >"$work/$scenario.import" 2>&1; then
    echo "$scenario: reg import $reg failed: $(tr -d '\r' <"$work/$scenario.import")" >&2
    failed=1
    continue
  fi
  if ! wine regsvr32 /s "$filters" >"$work/$scenario.regsvr32" 2>&1; then
    echo "$scenario: regsvr32 could not replay all of it:" >&2
    sed 's/\r$//; s/^/  /' "$work/$scenario.regsvr32" >&2
    failed=1
  elif [ -s "$work/$scenario.regsvr32" ]; then
    sed 's/\r$//; s/^/  /' "$work/$scenario.regsvr32"
  fi
  # 3. The host's output, without Windows line ends, against the expectation.
  status=0
  timeout "${HOST_TIMEOUT:-60}" wine "$host" >"$work/$scenario.out" 2>"$work/$scenario.err" || status=$?
  sed -i 's/\r$//' "$work/$scenario.out"
  grep -v '^[a-z]* failed: ' "$lists" >"$work/$scenario.expected" || true
  if grep -q '^[a-z]* failed: \(crashed\|ended its process\|did not return\)' "$lists"; then
    if [ $status -eq 0 ]; then
      echo "$scenario: the host survived a listing that did not return on the machine" >&2
      failed=1
    else
      echo "$scenario: as expected (the host did not return, as on the machine: $status)"
    fi
  elif [ $status -ne 0 ] && ! grep -q '^[a-z]* failed: ' "$lists"; then
    echo "$scenario: the host exited with $status: $(cat "$work/$scenario.err")" >&2
    failed=1
  elif ! diff -u --label "$scenario.lists" --label "host output" "$work/$scenario.expected" "$work/$scenario.out" >&2; then
    echo "$scenario: the host's lists differ from $scenario.lists" >&2
    failed=1
  else
    echo "$scenario: as expected"
  fi
done
exit $failed
