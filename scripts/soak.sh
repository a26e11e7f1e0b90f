#!/usr/bin/env bash
# The endurance run: both listings from SOAK_THREADS threads (default 16, at
# most 16) in each apartment kind (none, STA, MTA) for SOAK_SECONDS (default
# 600, counted from the end of the warm-up, and on until each thread has
# called both SOAK_ROUNDS times, default 0), over the demo's
# registrations and a thousand generated components, in a 64-bit Windows
# prefix of its own (build/windows/soak/wineprefix, made anew each run as a
# light copy of the windows tree's build/windows/wine-template).
#
#   bash scripts/soak.sh                   ten minutes
#   SOAK_SECONDS=3600 bash scripts/soak.sh an hour
#
# Builds the windows preset's soak program (tests/soak) if needed.  Every
# list must equal the first of its listing; private bytes may grow by 5 %
# and handles by 16 from the warm-up to the end, and no stand-in filter may
# be left alive.  The program's closing line goes to stdout,
#   soak: warm-up W calls in S s; measured C calls in T s (R calls/s, F to G rounds a thread);
#   M mismatches, private bytes A -> B, handles H -> K, live filters L  (one line)
# progress to stderr; the exit code is nonzero when a check failed.  A sample
# every SOAK_INTERVAL seconds (default 10) goes to build/windows/soak/samples.tsv
# (scripts/soak-plot.sh draws docs/soak.png from it).
#
# First, over the demo's registrations alone, the negative controls: a short
# run for each fault the program can inject (a leak per call of memory, of a
# handle or of a filter, one altered list) must fail with the message of the
# check that catches it, or the endurance run does not start.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${SOAK_SECONDS:-600}
threads=${SOAK_THREADS:-16}
rounds=${SOAK_ROUNDS:-0}
interval=${SOAK_INTERVAL:-10}
build=$root/build/windows
soak=$build/soak
prefix=$soak/wineprefix
program_dir=$build/tests/soak
log=$soak/build.log
# The hosts' usual setting: a 32-bit program on 64-bit Windows.
export PELLORVANE_WINEARCH=win64
source "$root/scripts/lib.sh"

# The negative controls: a fault the soak program injects, and the message
# its run must fail with.
negative_controls=(
  "leak-memory|^soak: private bytes grew by more than 5 %$"
  "leak-handle|^soak: handles grew by more than 16$"
  "leak-filter|^soak: [1-9][0-9]* stand-in filters still alive$"
  "alter-list|^soak: thread [0-9]+ .*listing gave 0 .*,altered.*, the first gave "
)

# run_soak ARGS...: the soak program in the prefix, over the stand-in's default root.
run_soak() {
  env -u QXINTRFU_STANDIN_ROOT "$root/scripts/wine-run.sh" "$prefix" "$program_dir/pellorvane_soak.exe" "$@"
}

# The generated components: half decoders, half encoders.
components_per_category=500

# Prints a .reg file with the generated components under the stand-in's
# default root, and the filter classes of the encoders that have one.
# Decoders declare overlapping names, so the list fills and later names are
# dropped.  One encoder in five names a row of the encoder class table (in
# another case), whose class the demo registers; the others are their own
# class, in turn a stand-in filter, an object without IBaseFilter, a class
# whose creation fails, and no class at all.
generated_registrations() {
  local filters_dll=${1//\\/\\\\} registry='HKEY_LOCAL_MACHINE\Software\QXIntrfu Stand-in' i id classes
  classes='HKEY_LOCAL_MACHINE\Software\Classes\CLSID'
  local -a kinds=(filter unknown-only failing)
  printf 'Windows Registry Editor Version 5.00\n\n'
  for ((i = 0; i < components_per_category; i++)); do
    printf -v id '{5D0E1A10-7C55-4B8E-9E62-D%011X}' "$i"
    printf '[%s\\CATEGORY_Decoder_Unicode\\%s]\n"Stand-in Order"=dword:%08x\n"Media Format"="d%d,d%d"\n' \
      "$registry" "$id" $((100 + i)) "$i" $((i + 1))
    ((i % 7 == 0)) || printf '"Media Format Ex"="mp3,x%d"\n' $((i % 40))
    printf '\n'
  done
  for ((i = 0; i < components_per_category; i++)); do
    printf -v id '{5D0E1A10-7C55-4B8E-9E62-E%011X}' "$i"
    printf '[%s\\CATEGORY_Encoder_Unicode\\%s]\n"Stand-in Order"=dword:%08x\n' "$registry" "$id" $((100 + i))
    if ((i % 10 == 0)); then
      printf '"Media Format"="MP3"\n\n'
      continue
    fi
    if ((i % 10 == 5)); then
      printf '"Media Format"="Wav"\n\n'
      continue
    fi
    printf '"Media Format"="e%d"\n\n[-%s\\%s]\n' "$i" "$classes" "$id"
    if ((i % 4 < 3)); then
      printf '[%s\\%s]\n"Stand-in Kind"="%s"\n[%s\\%s\\InprocServer32]\n@="%s"\n"ThreadingModel"="Both"\n' \
        "$classes" "$id" "${kinds[i % 4]}" "$classes" "$id" "$filters_dll"
    fi
    printf '\n'
  done
}

mkdir -p "$soak"
: >"$log"
quietly "$log" bash scripts/bootstrap.sh
echo "soak: building the soak program (log: ${log#"$root"/})" >&2
[ -f "$build/CMakeCache.txt" ] || quietly "$log" cmake --preset windows
quietly "$log" cmake --build --preset windows --target pellorvane_soak

make_prefix "$prefix" "$log" "$build/wine-template"
# A fresh session: a server left from an interrupted run would hold the old registry.
start_wine_session "$prefix"

echo "soak: registering the demo's components" >&2
# The filters that COM loads are the very DLL whose counters the program reads.
filters_dll=$program_dir/StandinFilters.dll
quietly "$log" import_demo_registrations "$prefix" "$soak" "$filters_dll"

for control in "${negative_controls[@]}"; do
  fault=${control%%|*}
  message=${control#*|}
  output=$soak/negative-$fault.log
  if run_soak --seconds 2 --inject "$fault" >"$output" 2>&1; then
    cat "$output" >&2
    echo "soak: negative control $fault: the run passed, so the soak would not catch this fault" >&2
    exit 1
  fi
  if ! caught=$(tr -d '\r' <"$output" | grep -E -m1 -- "$message"); then
    cat "$output" >&2
    echo "soak: negative control $fault: the run failed, but without /$message/" >&2
    exit 1
  fi
  echo "soak: negative control $fault failed the run as it should: $caught" >&2
done

echo "soak: registering $((2 * components_per_category)) generated components" >&2
generated_registrations "$(win_path "$prefix" "$filters_dll")" >"$soak/generated.reg"
quietly "$log" import_reg "$prefix" "$soak/generated.reg"

echo "soak: calling both listings from $((3 * threads)) threads for $seconds s after the warm-up," \
  "at least $rounds rounds each (samples: ${soak#"$root"/}/samples.tsv)" >&2
cd "$soak"
run_soak --seconds "$seconds" --threads "$threads" --rounds "$rounds" --interval "$interval" --samples samples.tsv
