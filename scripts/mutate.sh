#!/usr/bin/env bash
# A mutation run: applies each edit of scripts/mutations.txt to this tree,
# one at a time, runs the narrowest tests that should catch it, and prints
# for each whether they did, with the time it took:
#
#   scripts/mutate.sh [--list FILE] [NAME...]   only the entries NAME... when given
#   scripts/mutate.sh --stale                   only which entries no longer match, at once
#
#   caught     41.2 s  pe-ordinal-flag-bit-31     tools/probe/machine/probe_pe.cpp
#   survived    8.0 s  ...
#   stale       0.0 s  ...                         (its search text is no longer in the file)
#   unbuilt    12.0 s  ...                         (the edit does not compile: rewrite it)
#
# An entry of the list is a block of lines, blocks apart by a blank line:
#
#   name: pe-ordinal-flag-bit-31
#   file: tools/probe/machine/probe_pe.cpp
#   find: (value >> 63) != 0 :
#   replace: (value >> 31) != 0 :
#   test: native '^probe\.PeFile\.'
#
# find must occur exactly once in file (a search text that occurs nowhere,
# or twice, makes the entry "stale": the code moved; fix the entry, keeping
# its text short and distinctive); replace takes its place, and the test
# command runs from the top of the tree, where these stand for the usual
# steps: native REGEX and windows REGEX build that preset and run ctest -R
# REGEX in it (Wine fixtures included); release_control KIND checks that
# scripts/check-release.sh --layout rejects the negative control KIND that
# the last full release check left in build/release-check/negative.  A test
# command that fails on the unchanged tree would catch everything: each one
# is first run once unchanged ("baseline"), and its entries are skipped
# ("broken") when it fails.
#
# The tree must be clean (nothing to commit).  Whatever happens (a failure,
# Ctrl-C), the mutated file is restored byte for byte from its copy, and the
# script ends by checking that git sees no change.  Each test command may
# take MUTATE_TIMEOUT seconds (default 900) before it counts as caught.
# Not part of CI: it rebuilds for every entry, tens of minutes in all.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
list=scripts/mutations.txt
check_only=false
while [ $# -gt 0 ]; do
  case $1 in
    --list) list=$2; shift 2 ;;
    --stale) check_only=true; shift ;;
    *) break ;;
  esac
done
only=("$@")
timeout_seconds=${MUTATE_TIMEOUT:-900}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

[ -f "$list" ] || { echo "mutate: no list $list" >&2; exit 2; }
if ! $check_only && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "mutate: the tree has uncommitted changes; commit or stash them first" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pellorvane-mutate.XXXXXX")
mutated=
# Restored with a new time stamp, never the old one: the builds must see the
# file as changed, or they keep the mutant's objects.
restore() {
  if [ -n "$mutated" ]; then
    cat "$work/original" >"$root/$mutated"
    mutated=
  fi
}
finish() {
  local status=$?
  restore
  rm -rf "$work"
  if ! $check_only && ! git -C "$root" diff --quiet; then
    echo "mutate: the tree differs from its commit after the run:" >&2
    git -C "$root" diff --stat >&2
    status=1
  fi
  exit $status
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Every run's output is kept in build/mutate/NAME.log.
# The steps a test command names.  A build that fails exits 125: the
# compiler, not a test, rejected the edit ("unbuilt", not "caught").
build_preset() {
  { [ -f "build/$1/CMakeCache.txt" ] || cmake --preset "$1"; } && cmake --build --preset "$1" || exit 125
}
native() {
  build_preset native && ctest --test-dir build/native -R "$1" -j4 --no-tests=error
}
windows() {
  build_preset windows && ctest --test-dir build/windows -R "$1" -j4 --no-tests=error
}
release_control() {
  local copy=build/release-check/negative/$1
  [ -d "$copy" ] || { echo "mutate: no $copy: run scripts/check-release.sh once first" >&2; return 1; }
  bash scripts/check-release.sh --layout build/release && ! bash scripts/check-release.sh --layout "$copy"
}
export -f build_preset native windows release_control

# run_test COMMAND LOG: the test command, bounded in time; its status.
run_test() {
  timeout --kill-after=30 "$timeout_seconds" bash -c "$1" >"$2" 2>&1 </dev/null
}

# The entries, as name<US>file<US>find<US>replace<US>test lines.
entries=$(awk '
  function flush() { if (name != "") printf "%s\037%s\037%s\037%s\037%s\n", name, file, find, replace, test; name = file = find = replace = test = "" }
  /^#/ { next }
  /^[ \t]*$/ { flush(); next }
  {
    key = $0; sub(/:.*/, "", key)
    value = $0; sub(/^[a-z]+: ?/, "", value)
    if (key == "name") name = value
    else if (key == "file") file = value
    else if (key == "find") find = value
    else if (key == "replace") replace = value
    else if (key == "test") test = value
    else { printf "mutate: %s: unknown line: %s\n", FILENAME, $0 > "/dev/stderr"; exit 2 }
  }
  END { flush() }' "$list")

declare -A baseline=()
caught=0 survived=0 stale=0 broken=0 unbuilt=0
logs=$root/build/mutate
rm -rf "$logs"
mkdir -p "$logs"
started_all=$(date +%s)
while IFS=$'\037' read -r name file find replace test; do
  if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qxF -- "$name"; then
    continue
  fi
  log=$logs/$name.log
  if [ -z "$file" ] || [ -z "$find" ] || [ -z "$test" ]; then
    echo "mutate: entry $name lacks file, find or test" >&2
    exit 2
  fi
  occurrences=0
  [ -f "$file" ] && occurrences=$(FIND="$find" awk '
    BEGIN { find = ENVIRON["FIND"] }
    { rest = $0; while ((at = index(rest, find)) > 0) { count++; rest = substr(rest, at + length(find)) } }
    END { print count + 0 }' "$file")
  if [ "$occurrences" -ne 1 ]; then
    printf 'stale      %6.1f s  %-34s %s (search text found %s times)\n' 0 "$name" "$file" "$occurrences"
    stale=$((stale + 1))
    continue
  fi
  $check_only && continue
  if [ -z "${baseline[$test]:-}" ]; then
    if run_test "$test" "$work/baseline.log"; then
      baseline[$test]=passed
    else
      baseline[$test]=failed
      echo "mutate: the test command fails on the unchanged tree: $test" >&2
      tail -n 20 "$work/baseline.log" >&2
    fi
  fi
  if [ "${baseline[$test]}" = failed ]; then
    printf 'broken     %6.1f s  %-34s %s (its test fails unchanged)\n' 0 "$name" "$file"
    broken=$((broken + 1))
    continue
  fi
  cp "$file" "$work/original"
  mutated=$file
  FIND="$find" REPLACE="$replace" awk '
    BEGIN { find = ENVIRON["FIND"]; replace = ENVIRON["REPLACE"] }
    !done && (at = index($0, find)) > 0 { $0 = substr($0, 1, at - 1) replace substr($0, at + length(find)); done = 1 }
    { print }' "$work/original" >"$work/mutant"
  cat "$work/mutant" >"$file"
  began=$(date +%s.%N)
  tested=0
  run_test "$test" "$log" || tested=$?
  case $tested in
    0) verdict=survived; survived=$((survived + 1)) ;;
    125) verdict=unbuilt; unbuilt=$((unbuilt + 1)) ;;
    *) verdict=caught; caught=$((caught + 1)) ;;
  esac
  restore
  seconds=$(awk -v began="$began" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - began }')
  printf '%-10s %6s s  %-34s %s\n' "$verdict" "$seconds" "$name" "$file"
done <<<"$entries"

if $check_only; then
  echo "mutate: $stale stale of $(grep -c '^name:' "$list") entries"
  [ $stale -eq 0 ]
  exit
fi
# The last test command rebuilt a mutated tree: build the restored one, so
# that nothing mutated is left in build/.
for preset in native windows; do
  [ -f "build/$preset/CMakeCache.txt" ] && cmake --build --preset "$preset" >/dev/null 2>&1 || true
done
echo "mutate: $caught caught, $survived survived, $stale stale, $unbuilt unbuilt, $broken broken" \
  "in $(($(date +%s) - started_all)) s (logs: build/mutate/NAME.log)"
[ $stale -eq 0 ] && [ $broken -eq 0 ] && [ $unbuilt -eq 0 ]
