#!/usr/bin/env bash
# The benchmark: each listing against the floor of the calls it cannot avoid.
#
#   scripts/bench.sh                 native benchmark, then the Wine comparison,
#                                    then the plot docs/bench.png
#   scripts/bench.sh native ARGS...  only the native benchmark, ARGS passed on
#                                    (e.g. --benchmark_format=json)
#   scripts/bench.sh wine ARGS...    only the Wine comparison, ARGS passed on
#                                    (e.g. --values worst --table FILE), then
#                                    the load comparison ("wine load ratio R"),
#                                    the probe's cost of isolation ("wine probe
#                                    isolation ratio R at N components"), of
#                                    --explain --in-process against both
#                                    listings ("wine probe explain ratio R at N
#                                    components") and its own peak memory ("wine
#                                    probe explain memory M MiB at D + N
#                                    components"), over 1,000 and 10,000 encoder
#                                    components; the memory again with as many
#                                    decoders
#
# The benchmarks' own output goes to stdout (so JSON stays clean); builds and
# the ratio summaries go to stderr.  Figures and tables: build/bench/results/.
# Both runs are pinned to one CPU (BENCH_CPU, default the last one): under
# Wine every registry read is a round trip to the wineserver, and keeping
# program and server on one core removes most of the scheduling noise.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
[ $# -gt 0 ] && shift
case $mode in
  all | native | wine) ;;
  *) echo "usage: scripts/bench.sh [native [ARGS...] | wine [ARGS...]]" >&2; exit 2 ;;
esac

bash scripts/bootstrap.sh >&2
source scripts/lib.sh

results=build/bench/results
mkdir -p "$results"
cpu=${BENCH_CPU:-$(($(nproc) - 1))}
pin=(taskset -c "$cpu")
if ! "${pin[@]}" true 2>/dev/null; then
  echo "bench: cannot pin to CPU $cpu; running unpinned" >&2
  pin=()
fi

run_native() {
  echo "== native benchmark (preset bench)" >&2
  cmake --preset bench >&2
  cmake --build --preset bench --target pellorvane_bench >&2
  # Benchmark 1.8 and later want the minimum time with its unit (Debian 12
  # has 1.7, which takes only the number; Debian 13 has 1.9).
  local min_time=0.2
  if dpkg --compare-versions "$(dpkg-query -W -f='${Version}' libbenchmark-dev)" ge 1.8; then
    min_time=0.2s
  fi
  # Repetitions and medians: other work on the machine makes single runs noisy.
  "${pin[@]}" build/bench/bench/pellorvane_bench \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_min_time=$min_time \
    --pellorvane_table="$results/native.tsv" "$@"
}

run_wine() {
  echo "== Wine comparison (preset windows)" >&2
  cmake --preset windows >&2
  cmake --build --preset windows --target pellorvane_wine_bench pellorvane_load_bench probe_isolation_bench >&2
  prefix=$PWD/build/bench/wineprefix
  "${pin[@]}" scripts/wine-run.sh "$prefix" --init >&2
  # The session's server and services pinned too; it ends with the script.
  start_wine_session "$prefix" "${pin[@]}" >&2
  "${pin[@]}" scripts/wine-run.sh "$prefix" build/windows/bench/wine/pellorvane_wine_bench.exe \
    --sizes 1,100,1000 --repetitions 9 --table "$results/wine.tsv" "$@"
  # Loading: the shipped DLL against an empty one with the same imports.
  "${pin[@]}" scripts/wine-run.sh "$prefix" build/windows/bench/wine/pellorvane_load_bench.exe
  # The probe by default (its worker child) against --in-process: median of 3 paired runs,
  # which give the explanation's ratio and the probe's memory too; at 1,000 and at 10,000.
  # Then the memory over both categories, one pair each.
  for components in 1000 10000; do
    "${pin[@]}" scripts/wine-run.sh "$prefix" build/windows/tools/probe/probe_isolation_bench.exe \
      --components $components --pairs 3
  done
  for components in 1000 10000; do
    "${pin[@]}" scripts/wine-run.sh "$prefix" build/windows/tools/probe/probe_isolation_bench.exe \
      --components $components --decoders $components --pairs 1
  done
}

case $mode in
  native) run_native "$@" ;;
  wine) run_wine "$@" ;;
  all)
    run_native
    run_wine
    mkdir -p docs
    gnuplot -e "native='$results/native.tsv'; wine='$results/wine.tsv'; output='docs/bench.png'" bench/plot.gp
    echo "plot: docs/bench.png" >&2
    ;;
esac
