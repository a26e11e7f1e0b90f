#!/usr/bin/env bash
# Builds Pellorvane.dll and pellorvane-probe.exe (windows preset) and runs the
# probe under Wine over a sample registry: decoders and encoders in the
# stand-in QXIntrfu.dll (demo/registrations.reg) and encoding filters from the
# stand-in filter DLL and from Wine itself (demo/filters.reg.in).
#
#   bash scripts/demo.sh            both lists and the explanation (--explain)
#   bash scripts/demo.sh --json     any arguments go to the probe instead
#
# Installs what is missing first (scripts/bootstrap.sh).  The demo's Wine
# prefix is its own (build/windows/demo/wineprefix, made anew each run as a
# light copy of build/windows/wine-template), so the tests never see
# its registrations.  Every run re-imports them from scratch: running it
# twice prints the same, apart from the measured times.  Only the probe
# writes to stdout; progress goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/bootstrap.sh

build=$root/build/windows
demo=$build/demo
prefix=$demo/wineprefix
log=$demo/build.log
mkdir -p "$demo"

source "$root/scripts/lib.sh"

: >"$log"
echo "demo: building the windows preset (log: ${log#"$root"/})" >&2
quietly "$log" cmake --preset windows
# The probe's target stages Pellorvane.dll and the stand-in DLLs beside it.
quietly "$log" cmake --build --preset windows --target pellorvane-probe

probe_dir=$build/tools/probe
make_prefix "$prefix" "$log" "$build/wine-template"
start_wine_session "$prefix"

echo "demo: loading the sample registrations" >&2
quietly "$log" import_demo_registrations "$prefix" "$demo" "$probe_dir/StandinFilters.dll"

[ $# -gt 0 ] || set -- --explain
echo "demo: pellorvane-probe $*" >&2
# The stand-in reads its default root, where the sample is.
status=0
env -u QXINTRFU_STANDIN_ROOT "$root/scripts/wine-run.sh" "$prefix" "$probe_dir/pellorvane-probe.exe" "$@" || status=$?
exit $status
