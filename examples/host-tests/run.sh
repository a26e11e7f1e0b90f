#!/bin/sh
# A host team's CI step: runs a host under Wine against every scenario of
# the Pellorvane test kit and compares what it prints with the scenario's
# .lists file.  It needs only the two unpacked archives and Wine.
#
#   run.sh HOST_EXE PELLORVANE_DIR TESTKIT_DIR WORK_DIR [SCENARIO...]
#
# HOST_EXE prints the two lists as "playback: LIST" and "encoder: LIST", as
# examples/host-c does.  PELLORVANE_DIR and TESTKIT_DIR are the unpacked
# Pellorvane-<version>-win32/ and Pellorvane-<version>-win32-testkit/.
# WORK_DIR gets a Wine prefix of its own (WINEARCH win64 unless set; a
# prefix kept from an earlier run keeps its kind) and a copy of the host
# beside the DLLs.  Without SCENARIO names every scenario
# runs.  Exits 1 when any scenario's output differs, after running them all.
set -eu
[ $# -ge 4 ] || { echo "usage: $0 HOST_EXE PELLORVANE_DIR TESTKIT_DIR WORK_DIR [SCENARIO...]" >&2; exit 2; }
host_exe=$1 pellorvane_dir=$2 kit=$3
# Wine takes only an absolute WINEPREFIX.
mkdir -p "$4/host"
work=$(cd "$4" && pwd)
shift 4

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEARCH="${WINEARCH:-win64}"
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true' EXIT
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i && wineserver -w; } >"$work/wineboot.log" 2>&1

# 1. The host, Pellorvane.dll and the stand-in QXIntrfu.dll in one folder.
cp "$host_exe" "$pellorvane_dir/bin/Pellorvane.dll" "$kit/bin/QXIntrfu.dll" "$work/host/"
host="$work/host/$(basename "$host_exe")"
# 2. The test filters register their classes (in the 32-bit view, where a
#    32-bit host looks).
wine regsvr32 /s "$kit/bin/PellorvaneTestFilters.dll"

[ $# -gt 0 ] || set -- $(cd "$kit/scenarios" && ls *.reg | sed 's/\.reg$//')
failed=0
for scenario in "$@"; do
  # 3. The scenario replaces the stand-in's whole registry.
  wine reg import "$kit/scenarios/$scenario.reg" /reg:32 >/dev/null 2>&1 ||
    { echo "$scenario: reg import failed" >&2; failed=1; continue; }
  # 4. The host's output, without Windows line ends, against the expectation.
  status=0
  wine "$host" >"$work/$scenario.out" 2>"$work/$scenario.err" || status=$?
  sed -i 's/\r$//' "$work/$scenario.out"
  if [ $status -ne 0 ]; then
    echo "$scenario: the host exited with $status: $(cat "$work/$scenario.err")" >&2
    failed=1
  elif ! diff -u --label "$scenario.lists" --label "host output" "$kit/scenarios/$scenario.lists" "$work/$scenario.out" >&2; then
    echo "$scenario: the host's lists differ from $scenario.lists" >&2
    failed=1
  else
    echo "$scenario: as expected"
  fi
done
exit $failed
