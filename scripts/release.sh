#!/usr/bin/env bash
# Builds the shipped binaries from a clean build tree (preset release) and
# packs them for host developers, into build/release/:
#
#   Pellorvane-<version>-win32.zip        bin/, include/, lib/ (both import
#                                         libraries and the CMake package),
#                                         README.txt and BUILDINFO.txt (the
#                                         toolchain), under one top folder
#   Pellorvane-<version>-win32-debug.zip  the binaries' .debug files
#   Pellorvane-<version>-win32-testkit.zip the test kit for host teams: the
#                                         stand-in QXIntrfu.dll, the test
#                                         filters, the scenarios and README.txt
#   SHA256SUMS                            of the three archives
#
# Reproducible: the binaries carry no timestamps or build paths, and the
# archives list their files in a fixed order, with fixed permissions and
# the date of the commit (UTC), so two builds of one commit, wherever and
# whenever they run with the same toolchain, give byte-identical archives.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/bootstrap.sh

out=$root/build/release
stage=$out/stage
if [ -n "$(git status --porcelain 2>/dev/null)" ]; then
  echo "release: warning: the work tree has uncommitted changes; the archives will not match a clean build" >&2
fi
# The commit's date, or a fixed one outside a checkout.
epoch=$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)

rm -rf "$out"
cmake --preset release >&2
# The version is the configured project's: project(... VERSION) as CMake
# read it, major.minor.patch.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$out/tree/CMakeCache.txt")
[ -n "$version" ] || { echo "release: the configured project has no version (CMAKE_PROJECT_VERSION)" >&2; exit 1; }
name=Pellorvane-$version-win32
cmake --build --preset release >&2
cmake --install build/release/tree --prefix "$stage/main/$name" >&2
cmake --install build/release/tree --prefix "$stage/debug/$name" --component debug >&2
sed "s/@VERSION@/$version/g" docs/release-README.txt >"$stage/main/$name/README.txt"
# LICENSE at the top of every archive; the changelog with the product.
cp LICENSE CHANGELOG.md "$stage/main/$name/"
cp LICENSE "$stage/debug/$name/"

# BUILDINFO.txt, at the main archive's top: the toolchain that made these
# bytes.  The same commit gives the same bytes only with the same versions.
# tool_version PATH: the Debian package holding the tool, and its version.
tool_version() {
  local file package
  file=$(readlink -e "$1") || { echo "release: no tool at '$1'" >&2; exit 1; }
  package=$(dpkg-query -S "$file" 2>/dev/null | sed -n '1s/: .*//p')
  [ -n "$package" ] || { echo "release: no Debian package holds $file" >&2; exit 1; }
  echo "$package $(dpkg-query -W -f='${Version}' "$package")"
}
cached_path() { sed -n "s/^$1:[A-Z]*=//p" build/release/tree/CMakeCache.txt; }
compiler=$(cached_path CMAKE_CXX_COMPILER)
compiler_version=$(tool_version "$compiler")
binutils_version=$(tool_version "$(command -v "$("$compiler" -print-prog-name=ld)")")
dlltool_version=$(tool_version "$(cached_path PELLORVANE_LLVM_DLLTOOL)")
cmake_version=$(tool_version "$(command -v cmake)")
cat >"$stage/main/$name/BUILDINFO.txt" <<EOF
Built on $(. /etc/os-release && echo "$PRETTY_NAME") with:
compiler      $compiler_version
binutils      $binutils_version
llvm-dlltool  $dlltool_version
CMake         $cmake_version
EOF

# pack DIR ARCHIVE: the files below DIR in byte order, without directory
# entries or extra fields (-X: no owners, no extended timestamps).
pack() {
  (
    cd "$1"
    find . -type d -exec chmod 755 {} +
    find . -type f -exec chmod 644 {} +
    find . -type f \( -name '*.dll' -o -name '*.exe' \) -exec chmod 755 {} +
    find . -exec env TZ=UTC touch -h -d "@$epoch" {} +
    find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$2" -@
  )
}
pack "$stage/main" "$out/$name.zip"
pack "$stage/debug" "$out/$name-debug.zip"

# ---- The test kit: the very stand-ins and scenarios that the project's
# tests use (component "testkit", standins/testkit/), built in a developer
# tree of its own, since they are test code.
kit=$name-testkit
kit_tree=$out/testkit-tree
cmake --preset windows -B "$kit_tree" -DPELLORVANE_BENCH=OFF >&2
cmake --build "$kit_tree" --target qxintrfu_standin pellorvane_test_filters testkit_scenarios >&2
cmake --install "$kit_tree" --component testkit --prefix "$stage/testkit/$kit" >&2
cp LICENSE "$stage/testkit/$kit/"
pack "$stage/testkit" "$out/$kit.zip"
# ---- end of the test kit

(cd "$out" && sha256sum "$name.zip" "$name-debug.zip" "$kit.zip" >SHA256SUMS)
cat "$out/SHA256SUMS"
