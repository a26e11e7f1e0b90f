#!/usr/bin/env bash
# Builds the libFuzzer targets (preset native-fuzz, in build/native-fuzz) and
# runs each for FUZZ_SECONDS seconds (default 60), starting from its committed
# corpus.  Exits nonzero on any finding; the input behind it is kept in
# build/native-fuzz/fuzz/findings/TARGET/.  Inputs that reach new code are
# collected in build/native-fuzz/fuzz/corpus/TARGET/, never in the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

seconds=${FUZZ_SECONDS:-60}
build=build/native-fuzz
targets=(merge listing pe render)

cmake --preset native-fuzz >/dev/null
cmake --build --preset native-fuzz --target "${targets[@]/#/fuzz_}"

# Longest input each target is given: a listing input describes a whole registry.
max_len() {
  case $1 in
    listing | render) echo 16384 ;;
    pe) echo 16384 ;; # the seeds are whole DLLs of a few KB
    *) echo 4096 ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  work=$build/fuzz/corpus/$target
  findings=$build/fuzz/findings/$target
  log=$build/fuzz/$target.log
  mkdir -p "$work" "$findings"
  echo "== fuzz $target for $seconds s"
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$work" "fuzz/${target}_corpus" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
    echo "corpus: $(find "$work" -type f | wc -l) inputs in $work"
  else
    status=1
    tail -n 60 "$log"
    echo "fuzz $target: FINDING; input kept in $findings:"
    ls -l "$findings"
  fi
done
exit $status
