#!/usr/bin/env bash
# Builds the release archives (scripts/release.sh) and checks them the way a
# host team takes them:
#   - both archives hold exactly the files they should;
#   - a clean clone of HEAD at another path, built later, gives byte-identical
#     archives (the same SHA256SUMS);
#   - host projects build against the unpacked archives' CMake package and
#     run under Wine.
# Needs the windows preset's build (build/windows) for the stand-in registry
# library that the hosts run against.  Exits nonzero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/bootstrap.sh

work=$root/build/release-check
prefix=$work/wineprefix
rm -rf "$work"
mkdir -p "$work"
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true' EXIT
fail() { echo "release check: $*" >&2; exit 1; }

echo "release check: building the archives" >&2
bash scripts/release.sh >/dev/null 2>"$work/release.log" || { cat "$work/release.log" >&2; fail "release.sh failed"; }
release=$root/build/release
name=$(cd "$release" && ls Pellorvane-*-win32.zip | sed 's/\.zip$//')

# Layout: the exact file lists.
expected_main="$name/BUILDINFO.txt
$name/README.txt
$name/bin/Pellorvane.dll
$name/bin/pellorvane-probe.exe
$name/include/pellorvane.h
$name/lib/Pellorvane.lib
$name/lib/cmake/Pellorvane/PellorvaneConfig.cmake
$name/lib/cmake/Pellorvane/PellorvaneConfigVersion.cmake
$name/lib/cmake/Pellorvane/PellorvaneTargets-relwithdebinfo.cmake
$name/lib/cmake/Pellorvane/PellorvaneTargets.cmake
$name/lib/libPellorvane.dll.a"
expected_debug="$name/bin/Pellorvane.dll.debug
$name/bin/pellorvane-probe.exe.debug"
for archive in main debug; do
  file=$release/$name.zip
  expected=$expected_main
  if [ $archive = debug ]; then
    file=$release/$name-debug.zip
    expected=$expected_debug
  fi
  listed=$(unzip -Z1 "$file" | LC_ALL=C sort)
  [ "$listed" = "$(printf '%s\n' "$expected" | LC_ALL=C sort)" ] ||
    fail "$(basename "$file") holds:
$listed
expected:
$expected"
done
(cd "$release" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the archives"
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
  cmp "$release/SHA256SUMS" "$clone/build/release/SHA256SUMS" ||
    fail "a clean clone built different archives:
$(cat "$release/SHA256SUMS")
$(cat "$clone/build/release/SHA256SUMS")"
  echo "release check: a clean clone at another path built the same archives" >&2
  rm -rf "$clone"
fi

# Host projects against the unpacked archives.
unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$release/$name.zip" -d "$unpacked"
unzip -q "$release/$name-debug.zip" -d "$unpacked"
registry_library=$root/build/windows/standins/qxintrfu/QXIntrfu.dll
[ -f "$registry_library" ] || fail "$registry_library is missing: build the windows preset first"
scripts/wine-run.sh "$prefix" --init >"$work/wine-init.log" 2>&1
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
echo "release check: passed"
