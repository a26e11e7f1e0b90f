#!/usr/bin/env bash
# Builds the release archives (scripts/release.sh) and checks them the way a
# host team takes them:
#   - both archives hold exactly the files they should;
#   - a clean clone of HEAD at another path, built later, gives byte-identical
#     archives (the same SHA256SUMS);
#   - host projects build against the unpacked archives' CMake package and
#     run under Wine;
#   - the negative controls: a copy of the release with a file more, one with
#     a file less and one packed at another time each fail their check.
# Builds what it needs: the release, and the windows preset's stand-in
# registry library that the hosts run against.  Exits nonzero on the first
# failure.
#
#   scripts/check-release.sh                   all of it
#   scripts/check-release.sh --layout DIR      only the file lists of the archives in DIR
#   scripts/check-release.sh --same DIR OTHER  only whether OTHER holds the same archives as DIR
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/lib.sh

fail() { echo "release check: $*" >&2; exit 1; }

# archive_name DIR: the main archive's name in DIR, without .zip.
archive_name() {
  local archives=("$1"/Pellorvane-*-win32.zip)
  [ ${#archives[@]} -eq 1 ] && [ -f "${archives[0]}" ] || fail "$1 holds no single Pellorvane-*-win32.zip"
  basename "${archives[0]}" .zip
}

# check_layout DIR: the archives in DIR hold exactly the files they should,
# and DIR's SHA256SUMS matches them.
check_layout() {
  local release=$1 name build_type
  name=$(archive_name "$release")
  # The CMake package's per-configuration file is named after the release preset's build type.
  build_type=$(cmake --preset release -N | sed -n 's/^ *CMAKE_BUILD_TYPE[:A-Z]*="\(.*\)"$/\1/p' | tr '[:upper:]' '[:lower:]')
  [ -n "$build_type" ] || fail "the release preset names no CMAKE_BUILD_TYPE"
  local expected_main="$name/BUILDINFO.txt
$name/CHANGELOG.md
$name/LICENSE
$name/README.txt
$name/bin/Pellorvane.dll
$name/bin/pellorvane-probe.exe
$name/include/pellorvane.h
$name/lib/Pellorvane.lib
$name/lib/cmake/Pellorvane/PellorvaneConfig.cmake
$name/lib/cmake/Pellorvane/PellorvaneConfigVersion.cmake
$name/lib/cmake/Pellorvane/PellorvaneTargets-$build_type.cmake
$name/lib/cmake/Pellorvane/PellorvaneTargets.cmake
$name/lib/libPellorvane.dll.a"
  local expected_debug="$name/LICENSE
$name/bin/Pellorvane.dll.debug
$name/bin/pellorvane-probe.exe.debug"
  local kit=$name-testkit
  local expected_kit="$kit/LICENSE
$kit/README.txt
$kit/bin/PellorvaneTestFilters.dll
$kit/bin/QXIntrfu.dll
$kit/cmake/clang-msvc-i686.cmake
$kit/cmake/wine-windows-headers.cmake
$kit/cmake/wine-winnt-clang-cxx.h"
  local scenario
  for scenario in empty typical many hostile broken-filters; do
    expected_kit="$expected_kit
$kit/scenarios/$scenario.lists
$kit/scenarios/$scenario.reg"
  done
  local archive file expected listed stray missing
  for archive in main debug kit; do
    case $archive in
      main) file=$release/$name.zip expected=$expected_main ;;
      debug) file=$release/$name-debug.zip expected=$expected_debug ;;
      kit) file=$release/$kit.zip expected=$expected_kit ;;
    esac
    [ -f "$file" ] || fail "$(basename "$file") is missing"
    listed=$(unzip -Z1 "$file" | LC_ALL=C sort)
    expected=$(printf '%s\n' "$expected" | LC_ALL=C sort)
    stray=$(LC_ALL=C comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$listed"))
    missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$listed"))
    [ -z "$stray" ] || fail "$(basename "$file") holds files it should not: ${stray//$'\n'/ }"
    [ -z "$missing" ] || fail "$(basename "$file") lacks: ${missing//$'\n'/ }"
    grep -q " $(basename "$file")\$" "$release/SHA256SUMS" || fail "SHA256SUMS does not list $(basename "$file")"
  done
  (cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the archives"
}

# check_same DIR OTHER: OTHER's archives are byte for byte DIR's.
check_same() {
  cmp -s "$1/SHA256SUMS" "$2/SHA256SUMS" ||
    fail "a clean clone built different archives:
$(cat "$1/SHA256SUMS")
$(cat "$2/SHA256SUMS")"
}

case ${1:-} in
  --layout) check_layout "$2"; exit 0 ;;
  --same) check_same "$2" "$3"; exit 0 ;;
  "") ;;
  *) echo "usage: scripts/check-release.sh [--layout DIR | --same DIR OTHER]" >&2; exit 2 ;;
esac

bash scripts/bootstrap.sh

work=$root/build/release-check
prefix=$work/wineprefix
rm -rf "$work"
mkdir -p "$work"

echo "release check: building the archives" >&2
bash scripts/release.sh >/dev/null 2>"$work/release.log" || { cat "$work/release.log" >&2; fail "release.sh failed"; }
release=$root/build/release
name=$(archive_name "$release")

# Layout: the exact file lists.
check_layout "$release"
echo "release check: layout as expected" >&2

# Reproducibility: the same commit elsewhere, later.
if [ -n "$(git status --porcelain)" ]; then
  [ "${CI:-}" = true ] && fail "uncommitted changes in CI's clone"
  echo "release check: uncommitted changes, so the clean-clone comparison is skipped" >&2
else
  clone=$work/clone-at-another-path
  git clone -q "$root" "$clone"
  sleep 2
  bash "$clone/scripts/release.sh" >/dev/null 2>"$work/clone-release.log" ||
    { cat "$work/clone-release.log" >&2; fail "release.sh failed in the clean clone"; }
  check_same "$release" "$clone/build/release"
  echo "release check: a clean clone at another path built the same archives" >&2
  rm -rf "$clone"
fi

# Host projects against the unpacked archives, over the stand-in registry library.
echo "release check: building the stand-in registry library (windows preset)" >&2
standin_log=$work/standin-build.log
[ -f build/windows/CMakeCache.txt ] || quietly "$standin_log" cmake --preset windows
quietly "$standin_log" cmake --build --preset windows --target qxintrfu_standin
registry_library=$root/build/windows/standins/qxintrfu/QXIntrfu.dll
unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$release/$name.zip" -d "$unpacked"
# Over the main archive, as a host team unpacks it: its LICENSE is the same file.
unzip -q -o "$release/$name-debug.zip" -d "$unpacked"
make_prefix "$prefix" "$work/wine-init.log"
start_wine_session "$prefix"
# example toolchain import-library [extra arguments for host_test.cmake]
check_host() {
  local example=$1 toolchain=$2 import_library=$3
  shift 3
  cmake -DPACKAGE_PREFIX="$unpacked/$name" -DEXAMPLE="$example" \
    -DEXAMPLE_SOURCE="$root/examples/$example" -DWORK_DIR="$work/$example" \
    -DTOOLCHAIN="$root/cmake/$toolchain" -DIMPORT_LIBRARY="$import_library" -DGENERATOR=Ninja \
    -DWINE_RUN="$root/scripts/wine-run.sh" -DWINEPREFIX="$prefix" \
    -DREGISTRY_LIBRARY="$registry_library" -DREGISTRATIONS="$root/examples/host_test.reg" "$@" \
    -P examples/host_test.cmake >"$work/$example.log" 2>&1 ||
    { cat "$work/$example.log" >&2; fail "$example failed against the archive"; }
  echo "release check: $example built against the archive ($import_library) and ran" >&2
}
check_host host-c mingw-i686.cmake lib/libPellorvane.dll.a
check_host host-msvc clang-msvc-i686.cmake lib/Pellorvane.lib -DREADOBJ="$(command -v llvm-readobj || command -v llvm-readobj-14)"
# The host tests over the unpacked test kit, as a host team's CI runs them.
unzip -q "$release/$name-testkit.zip" -d "$unpacked"
check_host host-c mingw-i686.cmake lib/libPellorvane.dll.a \
  -DHOST_TESTS="$root/examples/host-tests/run.sh" -DTESTKIT_PREFIX="$unpacked/$name-testkit"

# The negative controls: a bad copy of the release, made from the good one
# by spoil_KIND COPY, the check that must reject it and the message it must
# give.  Each copy stays in build/release-check/negative/KIND, where
# scripts/check-release.sh --layout or --same can be run on it alone.
negative_controls=(
  "stray|--layout|$name.zip holds files it should not: $name/bin/stray.txt"
  "missing|--layout|$name.zip lacks: $name/lib/Pellorvane.lib"
  "repacked|--same|a clean clone built different archives"
)
# Each keeps SHA256SUMS true to the spoilt archives, so only the check meant fails.
resum() { (cd "$1" && sha256sum "$name.zip" "$name-debug.zip" "$name-testkit.zip" >SHA256SUMS); }
spoil_stray() {
  mkdir -p "$1/files/$name/bin"
  echo stray >"$1/files/$name/bin/stray.txt"
  (cd "$1/files" && zip -q -X "$1/$name.zip" "$name/bin/stray.txt")
  resum "$1"
}
spoil_missing() {
  zip -q -d "$1/$name.zip" "$name/lib/Pellorvane.lib"
  resum "$1"
}
# The same files, packed as release.sh packs them but dated a day later.
spoil_repacked() {
  unzip -q "$1/$name.zip" -d "$1/files"
  rm "$1/$name.zip"
  (
    cd "$1/files"
    find . -exec env TZ=UTC touch -h -d "@$(($(git -C "$root" log -1 --format=%ct) + 86400))" {} +
    find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$1/$name.zip" -@
  )
  resum "$1"
}
for control in "${negative_controls[@]}"; do
  IFS='|' read -r kind check message <<<"$control"
  copy=$work/negative/$kind
  mkdir -p "$copy"
  cp "$release/$name.zip" "$release/$name-debug.zip" "$release/$name-testkit.zip" "$release/SHA256SUMS" "$copy/"
  "spoil_$kind" "$copy"
  arguments=("$copy")
  [ "$check" = --same ] && arguments=("$release" "$copy")
  if bash scripts/check-release.sh "$check" "${arguments[@]}" >"$copy.log" 2>&1; then
    fail "negative control $kind: check-release.sh $check passed the spoilt copy in ${copy#"$root"/}"
  fi
  grep -qF -- "$message" "$copy.log" ||
    fail "negative control $kind: check-release.sh $check failed without '$message':
$(cat "$copy.log")"
  echo "release check: negative control $kind failed as it should: $(head -n 1 "$copy.log")" >&2
done
echo "release check: passed"
