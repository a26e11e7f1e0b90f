#!/usr/bin/env bash
# Builds the release archives (scripts/release.sh) and checks them the way a
# host team takes them:
#   - the archives hold exactly the files they should, in byte order, the
#     kit's .reg files and README.txt with CRLF line ends, and the shipped
#     header includes nothing that the archive lacks;
#   - a clean clone of HEAD at another path, built later, gives byte-identical
#     archives (the same SHA256SUMS);
#   - host projects build against the unpacked archives' CMake package and
#     run under Wine; the C++ host from the unpacked kit with both of its
#     toolchains; the kit README's steps, as written, in fresh prefixes, and
#     its lines by hand, twice in one folder (win64, then win32), starting
#     no debugger when a host crashes;
#   - the pages' commands (a fenced block after "<!-- test: NAME -->"), as
#     written, against the archives: docs/probe.md's --version line,
#     docs/hosts.md's symbolizer and signature lines;
#   - the debug archive holds each shipped binary's PDB at the symbol-store
#     path its CodeView record names, the DLL's exports resolve through it to
#     their functions at lines of src/, and the DLL passes the PE check;
#   - signed with a throwaway certificate, every shipped binary (the kit's
#     DLLs too) verifies against it and fails once its signature is removed;
#     a key that does not match the certificate stops the release and leaves
#     no archives, an encrypted key without its passphrase's file is refused
#     naming PELLORVANE_SIGN_KEY_PASSWORD_FILE (the last step leaves the
#     signed archives in build/release);
#   - the negative controls: a copy of the release with a file more, one with
#     a file less, one packed at another time, one whose archive changed
#     after it was summed, test kits with a file more and a file less, one
#     whose kit holds a .reg file or README.txt with LF line ends, one packed
#     out of byte order, one whose header includes a file it lacks, one whose
#     PDB is at another place, one signed but for a kit DLL, and pages whose
#     commands are wrong (tests/docs/commands/) each fail their check.
# Builds what it needs: the release, and the windows preset's stand-in
# registry library that the hosts run against.  Exits nonzero on the first
# failure.
#
#   scripts/check-release.sh                   all of it
#   scripts/check-release.sh --layout DIR      only the file lists of the archives in DIR
#   scripts/check-release.sh --same DIR OTHER  only whether OTHER holds the same archives as DIR
#   scripts/check-release.sh --signatures DIR CA_CERT [PAGE]
#                                              only whether every PE file of DIR's archives verifies
#                                              with PAGE's verify line (docs/hosts.md) against CA_CERT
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

# page_block PAGE NAME: the lines of the fenced block that follows the line
# "<!-- test: NAME -->" in the Markdown file PAGE, which a user is told to run.
page_block() {
  awk -v marker="<!-- test: $2 -->" '
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```/ { done = 1; exit }
    found == 2 { print; next }
    $0 == marker { found = 1 }
    END { exit done ? 0 : 1 }' "$1" || fail "$1 has no block marked '<!-- test: $2 -->'"
}

# check_layout DIR: the archives in DIR hold exactly the files they should,
# in byte order, and DIR's SHA256SUMS matches them.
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
  # The PDBs of the shipped binaries and the kit's DLLs, at the symbol-store
  # paths that their CodeView records name.
  local binaries binary record
  binaries=$(mktemp -d)
  # Only the binaries that ship: one that is missing, or one more (which
  # need not even be a PE file), is the file lists' to report.
  [ ! -f "$release/$name.zip" ] || unzip -q -j "$release/$name.zip" "$name/bin/Pellorvane.dll" \
    "$name/bin/pellorvane-probe.exe" -d "$binaries" 2>/dev/null || true
  [ ! -f "$release/$kit.zip" ] || unzip -q -j "$release/$kit.zip" "$kit/bin/PellorvaneTestFilters.dll" \
    "$kit/bin/QXIntrfu.dll" -d "$binaries" 2>/dev/null || true
  for binary in "$binaries"/*; do
    [ -f "$binary" ] || continue
    record=$(cmake -DBINARY="$binary" -DPRINT=ON -P cmake/pdb-store.cmake 2>&1) || fail "$(basename "$binary"): $record"
    expected_debug="$expected_debug
$name/symbols/${record% *}/${record#* }/${record% *}"
  done
  rm -rf "$binaries"
  local expected_kit="$kit/LICENSE
$kit/README.txt
$kit/bin/PellorvaneTestFilters.dll
$kit/bin/QXIntrfu.dll
$kit/cmake/clang-msvc-i686.cmake
$kit/cmake/clang-msvc-no-runtime.cmake
$kit/cmake/mingw-i686.cmake
$kit/cmake/wine-windows-headers.cmake
$kit/cmake/wine-winnt-clang-cxx.h
$kit/docs/testkit.md
$kit/examples/host-c/CMakeLists.txt
$kit/examples/host-c/main.c
$kit/examples/host-cpp/CMakeLists.txt
$kit/examples/host-cpp/kernel32.def
$kit/examples/host-cpp/main.cpp
$kit/examples/host-cpp/ole32.def
$kit/examples/host-tests/run.sh"
  local scenario
  for scenario in empty typical many hostile broken-filters; do
    expected_kit="$expected_kit
$kit/scenarios/$scenario.lists
$kit/scenarios/$scenario.reg"
  done
  local archive file expected listed stray missing
  # The debug archive last: what it should hold follows from the binaries of the other two.
  for archive in main kit debug; do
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

  # The changelog's newest entry is this release's, with its date.
  local version=${name#Pellorvane-} newest
  version=${version%-win32}
  newest=$(unzip -p "$release/$name.zip" "$name/CHANGELOG.md" | grep -m 1 '^## ' || true)
  [[ $newest =~ ^"## $version - "[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] ||
    fail "$name.zip holds a CHANGELOG.md whose newest entry is '$newest', not '## $version - YYYY-MM-DD'"

  # The shipped header stands alone: what it includes in quotes, the archive holds.
  local included
  for included in $(unzip -p "$release/$name.zip" "$name/include/pellorvane.h" | sed -n 's/^[ \t]*#[ \t]*include[ \t]*"\([^"]*\)".*/\1/p'); do
    unzip -Z1 "$release/$name.zip" | grep -qxF "$name/include/$included" ||
      fail "$name.zip holds include/pellorvane.h, which includes \"$included\", which it does not hold"
  done

  # Windows tools read the kit's .reg files and README.txt: every line ends in CRLF.
  local text lf_lines
  for text in $(unzip -Z1 "$release/$kit.zip" | grep -E '\.reg$|/README\.txt$'); do
    lf_lines=$(unzip -p "$release/$kit.zip" "$text" | grep -c -v $'\r$' || true)
    [ "$lf_lines" -eq 0 ] || fail "$kit.zip holds $text with $lf_lines lines that do not end in CRLF"
  done

  # In byte order, as release.sh packs them: the file system's order is no
  # order at all, and would make two builds' archives differ.  Checked last,
  # as a file added or replaced (the other controls) goes to the end.
  for file in "$release/$name.zip" "$release/$name-debug.zip" "$release/$kit.zip"; do
    [ "$(unzip -Z1 "$file")" = "$(unzip -Z1 "$file" | LC_ALL=C sort)" ] ||
      fail "$(basename "$file") lists its files in another order than byte order"
  done
}

# check_same DIR OTHER: OTHER's archives are byte for byte DIR's.
check_same() {
  cmp -s "$1/SHA256SUMS" "$2/SHA256SUMS" ||
    fail "a clean clone built different archives:
$(cat "$1/SHA256SUMS")
$(cat "$2/SHA256SUMS")"
}

# check_signatures DIR CA_CERT PAGE: every PE file of DIR's main archive and
# test kit passes PAGE's verify line (run as written, in a folder holding the
# file as bin/Pellorvane.dll and CA_CERT as ca.pem), and fails it once its
# signature is removed, so that the line is shown to check something.
check_signatures() {
  local release=$1 ca=$2 page=$3 name verify files binary label
  name=$(archive_name "$release")
  verify=$(page_block "$page" verify)
  files=$(mktemp -d)
  unzip -q "$release/$name.zip" "$name/bin/*" -d "$files"
  unzip -q "$release/$name-testkit.zip" "$name-testkit/bin/*" -d "$files"
  mkdir "$files/run" "$files/run/bin"
  cp "$ca" "$files/run/ca.pem"
  for binary in "$files/$name"/bin/*.dll "$files/$name"/bin/*.exe "$files/$name-testkit"/bin/*.dll; do
    label=${binary#"$files"/}
    cp "$binary" "$files/run/bin/Pellorvane.dll"
    (cd "$files/run" && bash -euc "$verify") >"$files/verify.log" 2>&1 ||
      fail "$label does not verify with the line of $page:
$(cat "$files/verify.log")"
    rm "$files/run/bin/Pellorvane.dll"
    osslsigncode remove-signature -in "$binary" -out "$files/run/bin/Pellorvane.dll" >"$files/remove.log" 2>&1 ||
      fail "osslsigncode could not remove the signature of $label: $(cat "$files/remove.log")"
    if (cd "$files/run" && bash -euc "$verify") >"$files/verify.log" 2>&1; then
      fail "the line of $page verified $label with its signature removed"
    fi
    rm "$files/run/bin/Pellorvane.dll"
  done
  rm -rf "$files"
}

# readme_group README N: the Nth run of lines indented by four spaces in
# README's paragraph "The same by hand", as they stand (with the file's CRLF).
readme_group() {
  awk -v wanted="$2" '
    /^  The same by hand/ { inside = 1; next }
    inside && /^[^ \r]/ { exit }
    inside && /^    / { if (!in_group) group++; in_group = 1; if (group == wanted) print; next }
    { in_group = 0 }' "$1"
}

# run_by_hand README DIR: README's lines for doing it by hand, copied into
# DIR/copy.sh as they stand, then run there by README's own lines for that
# (twice: a win64 and a win32 prefix in one folder).  DIR holds both
# unpacked archives and host-c.exe.  Then the debugger: in the win64
# prefix, with the block's settings, a host whose encoder's filter crashes
# must end with a nonzero code and no backtrace in its output, which the
# same crash with Wine's debugger on shows.
run_by_hand() {
  local readme=$1 dir=$2 runs
  readme_group "$readme" 1 >"$dir/copy.sh"
  runs=$(readme_group "$readme" 2 | tr -d '\r')
  grep -q 'wine host/' "$dir/copy.sh" && [ -n "$runs" ] ||
    { echo "$readme has no lines for doing it by hand, and none to run them" >&2; return 1; }
  (cd "$dir" && env -u WINEARCH -u WINEPREFIX -u WINEDLLOVERRIDES bash -euc "$runs") || return 1
  # The encoder component of the kit's crashing class, as README.txt adds one.
  local crash='wine reg import $kit/scenarios/empty.reg /reg:32 && wine regsvr32 /s $kit/bin/PellorvaneTestFilters.dll &&
    wine reg add "HKLM\Software\QXIntrfu Stand-in\CATEGORY_Encoder_Unicode\{7A4C2E10-3B5D-4F61-8E92-A1B2C3D4E512}" /v "Media Format" /d crashes /f /reg:32 >/dev/null &&
    { wine host/host-c.exe >crash.out 2>&1 && echo "the crashing host exited with 0" >>crash.out || true; }; wineserver -k'
  (cd "$dir" && env -u WINEARCH -u WINEPREFIX -u WINEDLLOVERRIDES bash -euc "$(tr -d '\r' <copy.sh | sed -n 1,3p)
$crash") || return 1
  if grep -q -e 'Backtrace' -e 'exited with 0' "$dir/crash.out"; then
    echo "with README.txt's settings a crashing host printed a backtrace or exited with 0:" >&2
    cat "$dir/crash.out" >&2
    return 1
  fi
  (cd "$dir" && env -u WINEARCH -u WINEPREFIX -u WINEDLLOVERRIDES bash -euc "$(tr -d '\r' <copy.sh | sed -n 1,3p)
export WINEDLLOVERRIDES='mscoree,mshtml='
$crash") || return 1
  grep -q 'Backtrace' "$dir/crash.out" ||
    { echo "with Wine's debugger on, the crashing host printed no backtrace: the check cannot see one" >&2; cat "$dir/crash.out" >&2; return 1; }
}

case ${1:-} in
  --layout) check_layout "$2"; exit 0 ;;
  --same) check_same "$2" "$3"; exit 0 ;;
  --signatures) check_signatures "$2" "$3" "${4:-docs/hosts.md}"; exit 0 ;;
  "") ;;
  *) echo "usage: scripts/check-release.sh [--layout DIR | --same DIR OTHER | --signatures DIR CA_CERT [PAGE]]" >&2; exit 2 ;;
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
quietly "$standin_log" cmake --build --preset windows --target qxintrfu_standin pe_tables
registry_library=$root/build/windows/standins/qxintrfu/QXIntrfu.dll
unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$release/$name.zip" -d "$unpacked"
# Over the main archive, as a host team unpacks it: its LICENSE is the same file.
unzip -q -o "$release/$name-debug.zip" -d "$unpacked"

# ---- Symbols: each shipped binary's PDB where a debugger looks it up, the
# DLL's exports resolved through it, and the shipped DLL through the PE check.
llvm_tool() { command -v "$1" || command -v "$1-19" || command -v "$1-14" || fail "$1 is missing (package llvm)"; }
symbols_work=$work/symbols
mkdir -p "$symbols_work/kit"
unzip -q "$release/$name-testkit.zip" -d "$symbols_work/kit"
for binary in "$unpacked/$name"/bin/*.dll "$unpacked/$name"/bin/*.exe "$symbols_work/kit/$name-testkit"/bin/*.dll; do
  resolve=()
  [ "$(basename "$binary")" != Pellorvane.dll ] ||
    resolve=(-DSYMBOLIZER="$(llvm_tool llvm-symbolizer)" -DREADOBJ="$(llvm_tool llvm-readobj)" -DWORK_DIR="$symbols_work/resolve")
  cmake -DBINARY="$binary" -DSTORE="$unpacked/$name/symbols" -DPDBUTIL="$(llvm_tool llvm-pdbutil)" "${resolve[@]}" \
    -P tests/pe/check_pdb.cmake >"$symbols_work/check.log" 2>&1 || { cat "$symbols_work/check.log" >&2; fail "the PDB of $(basename "$binary")"; }
  echo "release check: $(sed -n 's/^-- [^ ]*: //p' "$symbols_work/check.log")" >&2
done
# The PE check reads DllMain's address from the PDB beside the DLL.
cp "$unpacked/$name/bin/Pellorvane.dll" "$unpacked/$name/bin/Pellorvane.dll.debug" "$symbols_work/resolve/"
cmake -DPE_TABLES="$root/build/windows/tests/pe/pe-tables" -DDLL="$symbols_work/resolve/Pellorvane.dll" \
  -DPDBUTIL="$(llvm_tool llvm-pdbutil)" -P tests/pe/check_pe.cmake >"$symbols_work/pe.log" 2>&1 ||
  { cat "$symbols_work/pe.log" >&2; fail "the shipped Pellorvane.dll fails the PE check"; }
echo "release check: the shipped Pellorvane.dll passes the PE check" >&2
# docs/hosts.md's symbolizer lines, as written in a copy of the unpacked
# folder, the page's offset replaced by the export's: they must name the
# function at a line of src/.  Their control: the lines without the PDB's
# copy, which must not.
# run_symbolizer_lines PAGE: prints what the lines of PAGE printed.
run_symbolizer_lines() {
  local lines rva copy=$symbols_work/symbolizer
  lines=$(page_block "$1" symbolizer)
  rva=$("$(llvm_tool llvm-readobj)" --coff-exports "$unpacked/$name/bin/Pellorvane.dll" |
    sed -n '/Name: QXGetSupportedPlaybackFormat$/{n;s/.*RVA: //p}')
  [ -n "$rva" ] || fail "llvm-readobj names no RVA of QXGetSupportedPlaybackFormat"
  rm -rf "$copy"
  cp -r "$unpacked/$name" "$copy"
  (cd "$copy" && bash -euc "${lines//0x1470/$rva}") 2>&1
  rm -rf "$copy"
}
symbolized=$(run_symbolizer_lines docs/hosts.md) || fail "docs/hosts.md's symbolizer lines failed: $symbolized"
printf '%s\n' "$symbolized" | sed -n 1p | grep -qx QXGetSupportedPlaybackFormat &&
  printf '%s\n' "$symbolized" | grep -qE '^C:\\Pellorvane\\src\\[a-z_]+\.(cpp|h):[1-9]' ||
  fail "docs/hosts.md's symbolizer lines did not name QXGetSupportedPlaybackFormat at a line of src/: $symbolized"
echo "release check: docs/hosts.md's symbolizer lines resolve: ${symbolized//$'\n'/ }" >&2
symbolized=$(run_symbolizer_lines tests/docs/commands/symbolizer-without-pdb.md || true)
printf '%s\n' "$symbolized" | grep -q '^QXGetSupportedPlaybackFormat$' &&
  fail "negative control symbolizer: the lines without the PDB beside the binary resolved: $symbolized"
echo "release check: negative control symbolizer failed as it should: ${symbolized//$'\n'/ }" >&2
# ---- end of symbols
# The check's prefixes are light copies of one (wine-run.sh --init TEMPLATE);
# the README's steps below make theirs as a host team would.
make_prefix "$prefix" "$work/wine-init.log" "$work/wine-template"
start_wine_session "$prefix"
# check_host LABEL SOURCE TOOLCHAIN IMPORT_LIBRARY [extra arguments for host_test.cmake]:
# the example host in SOURCE built with TOOLCHAIN and run (its output exactly).
check_host() {
  local label=$1 source=$2 toolchain=$3 import_library=$4
  shift 4
  cmake -DPACKAGE_PREFIX="$unpacked/$name" -DEXAMPLE="$(basename "$source")" \
    -DEXAMPLE_SOURCE="$source" -DWORK_DIR="$work/$label" \
    -DTOOLCHAIN="$toolchain" -DIMPORT_LIBRARY="$import_library" -DGENERATOR=Ninja \
    -DWINE_RUN="$root/scripts/wine-run.sh" -DWINEPREFIX="$prefix" \
    -DREGISTRY_LIBRARY="$registry_library" -DREGISTRATIONS="$root/examples/host_test.reg" "$@" \
    -P examples/host_test.cmake >"$work/$label.log" 2>&1 ||
    { cat "$work/$label.log" >&2; fail "$label failed against the archive"; }
  echo "release check: $label built against the archive ($import_library) and ran" >&2
}
check_host host-c "$root/examples/host-c" "$root/cmake/mingw-i686.cmake" lib/libPellorvane.dll.a
check_host host-msvc "$root/examples/host-msvc" "$root/cmake/clang-msvc-i686.cmake" lib/Pellorvane.lib \
  -DREADOBJ="$(command -v llvm-readobj || command -v llvm-readobj-14)"
# From here on only what the unpacked archives hold: the kit's C++ host with
# both of its toolchains, and its host tests as a host team's CI runs them
# (run.sh must fail on a wrong line too).
unzip -q "$release/$name-testkit.zip" -d "$unpacked"
kit_dir=$unpacked/$name-testkit
# The kit's page is read inside the kit: its links must not lead out of it.
cmake -DROOT="$kit_dir" -P tests/docs/check_links.cmake >"$work/kit-links.log" 2>&1 ||
  { cat "$work/kit-links.log" >&2; fail "the kit's docs/testkit.md links to what the kit does not hold"; }
check_host host-cpp-mingw "$kit_dir/examples/host-cpp" "$kit_dir/cmake/mingw-i686.cmake" lib/libPellorvane.dll.a
check_host host-cpp-msvc "$kit_dir/examples/host-cpp" "$kit_dir/cmake/clang-msvc-i686.cmake" lib/Pellorvane.lib
check_host host-tests "$kit_dir/examples/host-c" "$kit_dir/cmake/mingw-i686.cmake" lib/libPellorvane.dll.a \
  -DHOST_TESTS="$kit_dir/examples/host-tests/run.sh" -DTESTKIT_PREFIX="$kit_dir" -DWINE_TEMPLATE="$work/wine-template"

# The kit README's steps for Wine ("    $ COMMAND" lines), as written, in
# one shell in the folder of both unpacked archives: they build the hosts
# and run every scenario in a fresh win64 and a fresh win32 prefix.
readme_steps=$(tr -d '\r' <"$kit_dir/README.txt" | sed -n 's/^    \$ //p')
readme_runs=$(printf '%s\n' "$readme_steps" | grep -c 'run\.sh' || true)
[ "$readme_runs" -ge 2 ] || fail "the kit's README.txt shows no steps that run run.sh"
(cd "$unpacked" && env -u WINEARCH -u WINEPREFIX bash -euc "$readme_steps") >"$work/readme-steps.log" 2>&1 ||
  { cat "$work/readme-steps.log" >&2; fail "the kit README's steps failed"; }
scenario_count=$(unzip -Z1 "$release/$name-testkit.zip" | grep -c '\.reg$')
passed=$(grep -c ': as expected$' "$work/readme-steps.log" || true)
[ "$passed" -eq $((readme_runs * scenario_count)) ] ||
  fail "the kit README's $readme_runs runs passed $passed scenarios, expected $((readme_runs * scenario_count)):
$(cat "$work/readme-steps.log")"
echo "release check: the kit README's steps ran: $readme_runs runs, $passed scenarios as expected" >&2
# Its lines for doing it by hand, as a user copies and runs them, in the
# same folder (host-c.exe is the steps'); and their control: the lines with
# one prefix for both kinds, as they were, must fail on the second run.
run_by_hand "$kit_dir/README.txt" "$unpacked" >"$work/by-hand.log" 2>&1 ||
  { cat "$work/by-hand.log" >&2; fail "the kit README's lines for doing it by hand failed"; }
echo "release check: the kit README's lines by hand ran in a win64 and a win32 prefix, and a crash started no debugger" >&2
by_hand_control=$work/by-hand-control
mkdir -p "$by_hand_control"
ln -s "$unpacked/$name" "$unpacked/$name-testkit" "$unpacked/host-c.exe" "$by_hand_control/"
sed 's|wineprefix-\$WINEARCH|wineprefix|' "$kit_dir/README.txt" >"$by_hand_control/README.txt"
if run_by_hand "$by_hand_control/README.txt" "$by_hand_control" >"$by_hand_control.log" 2>&1; then
  fail "negative control by_hand: the lines by hand with one prefix for both kinds passed (${by_hand_control#"$root"/})"
fi
grep -q "is a 64-bit installation" "$by_hand_control.log" ||
  fail "negative control by_hand: the lines by hand failed, but not on the prefix's kind:
$(cat "$by_hand_control.log")"
echo "release check: negative control by_hand failed as it should: $(grep -m 1 'is a 64-bit installation' "$by_hand_control.log")" >&2
# The pages' lines by hand (README.md, docs/testkit.md), as written, in a
# folder of both archives with host-c.exe as host/host.exe: a win64 run,
# then a win32 run in the same folder.
for page in README.md docs/testkit.md; do
  page_dir=$work/by-hand-$(basename "$page" .md)
  mkdir -p "$page_dir/host"
  ln -s "$unpacked/$name" "$unpacked/$name-testkit" "$page_dir/"
  cp "$unpacked/host-c.exe" "$page_dir/host/host.exe"
  page_lines=$(page_block "$page" kit-by-hand)
  for arch_setting in "" WINEARCH=win32; do
    (cd "$page_dir" && env -u WINEPREFIX -u WINEDLLOVERRIDES -u WINEARCH $arch_setting bash -euc "$page_lines") \
      >"$page_dir.log" 2>&1 || { cat "$page_dir.log" >&2; fail "$page's lines by hand failed (${arch_setting:-win64})"; }
  done
  echo "release check: $page's lines by hand ran in a win64 and a win32 prefix of one folder" >&2
done
# Their servers ended before their prefixes go: one still exiting writes into its prefix.
for by_hand_prefix in "$by_hand_control"/wineprefix* "$unpacked"/wineprefix-win32 "$unpacked"/wineprefix-win64 \
  "$work"/by-hand-*/wineprefix-*; do
  [ -d "$by_hand_prefix" ] || continue
  WINEPREFIX=$by_hand_prefix wineserver -k 2>/dev/null || true
  WINEPREFIX=$by_hand_prefix wineserver -w
  rm -rf "$by_hand_prefix"
done
rm -rf "$by_hand_control" "$work"/by-hand-*

# The probe's --version line of docs/probe.md, run as written in the
# unpacked archive's folder: it prints what the page says.
# run_version_line PAGE: runs PAGE's version block; fails unless it prints the block's other lines.
run_version_line() {
  local block command expected printed
  block=$(page_block "$1" version)
  command=$(printf '%s\n' "$block" | sed -n 's/^> //p')
  expected=$(printf '%s\n' "$block" | grep -v '^> ')
  [ -n "$command" ] || fail "$1's version block has no '> ' command line"
  # A Windows command line: the program's backslashes are the folder's.
  printed=$(cd "$unpacked/$name" && eval "'$root/scripts/wine-run.sh' '$prefix' ${command//\\//}" | tr -d '\r') ||
    { echo "'$command' failed: $printed" >&2; return 1; }
  [ "$printed" = "$expected" ] || { echo "'$command' printed '$printed', $1 says '$expected'" >&2; return 1; }
}
run_version_line docs/probe.md >"$work/version.log" 2>&1 || { cat "$work/version.log" >&2; fail "docs/probe.md's --version line"; }
echo "release check: docs/probe.md's --version line prints what the page says" >&2
run_version_line tests/docs/commands/version-wrong.md >"$work/version-control.log" 2>&1 &&
  fail "negative control version: a page that gives another version passed"
echo "release check: negative control version failed as it should: $(head -n 1 "$work/version-control.log")" >&2

# The negative controls: a bad copy of the release, made from the good one
# by spoil_KIND COPY, the check that must reject it and the message it must
# give.  Each copy stays in build/release-check/negative/KIND, where
# scripts/check-release.sh --layout or --same can be run on it alone.
negative_controls=(
  "stray|--layout|$name.zip holds files it should not: $name/bin/stray.txt"
  "missing|--layout|$name.zip lacks: $name/lib/Pellorvane.lib"
  "repacked|--same|a clean clone built different archives"
  "lf|--layout|$name-testkit.zip holds $name-testkit/scenarios/typical.reg with"
  "stale_pdb|--layout|$name-debug.zip holds files it should not: $name/symbols/Pellorvane.pdb/0000000000000000000000000000000001/Pellorvane.pdb"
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
# edit_entry COPY ARCHIVE ENTRY COMMAND...: ENTRY of COPY/ARCHIVE taken
# out, COMMAND run with its path as the last argument, and put back.
edit_entry() {
  local copy=$1 archive=$2 entry=$3
  shift 3
  (cd "$copy" && unzip -q "$archive" "$entry" && "$@" "$entry" && zip -q -X "$archive" "$entry")
  resum "$copy"
}
# The kit, with typical.reg's line ends turned to LF.
spoil_lf() { edit_entry "$1" "$name-testkit.zip" "$name-testkit/scenarios/typical.reg" sed -i 's/\r$//'; }
# The DLL's PDB at a place other than the one its CodeView record names (a
# PDB of another build).
spoil_stale_pdb() {
  local entry=$name/symbols/Pellorvane.pdb stale=$name/symbols/Pellorvane.pdb/0000000000000000000000000000000001
  entry=$(unzip -Z1 "$1/$name-debug.zip" | grep "^$entry/")
  mkdir -p "$1/files/$stale"
  (cd "$1/files" && unzip -q "$1/$name-debug.zip" "$entry" && mv "$entry" "$stale/Pellorvane.pdb" &&
    zip -q -d "$1/$name-debug.zip" "$entry" && zip -q -X "$1/$name-debug.zip" "$stale/Pellorvane.pdb")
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
# Controls of what a host team may be handed: an archive changed after it
# was summed, and a test kit with a file more or a file less.
negative_controls+=(
  "changed|--layout|SHA256SUMS does not match the archives"
  "kit_stray|--layout|$name-testkit.zip holds files it should not: $name-testkit/bin/stray.txt"
  "kit_missing|--layout|$name-testkit.zip lacks: $name-testkit/bin/QXIntrfu.dll"
  "lf_readme|--layout|$name-testkit.zip holds $name-testkit/README.txt with"
  "unsorted|--layout|$name.zip lists its files in another order than byte order"
  "unshipped_include|--layout|includes \"win32_compat.h\", which it does not hold"
  "undated|--layout|$name.zip holds a CHANGELOG.md whose newest entry is"
)
# The same file list, one file's bytes changed, SHA256SUMS left as it was.
spoil_changed() {
  unzip -q "$1/$name.zip" "$name/README.txt" -d "$1/files"
  echo "changed after the release was summed" >>"$1/files/$name/README.txt"
  (cd "$1/files" && zip -q -X "$1/$name.zip" "$name/README.txt")
}
spoil_kit_stray() {
  mkdir -p "$1/files/$name-testkit/bin"
  echo stray >"$1/files/$name-testkit/bin/stray.txt"
  (cd "$1/files" && zip -q -X "$1/$name-testkit.zip" "$name-testkit/bin/stray.txt")
  resum "$1"
}
spoil_kit_missing() {
  zip -q -d "$1/$name-testkit.zip" "$name-testkit/bin/QXIntrfu.dll"
  resum "$1"
}
# The kit, with README.txt's line ends turned to LF.
spoil_lf_readme() { edit_entry "$1" "$name-testkit.zip" "$name-testkit/README.txt" sed -i 's/\r$//'; }
# The same files, packed as release.sh packs them but in reverse byte order.
spoil_unsorted() {
  unzip -q "$1/$name.zip" -d "$1/files"
  rm "$1/$name.zip"
  (cd "$1/files" && find . -type f | sed 's|^\./||' | LC_ALL=C sort -r | TZ=UTC zip -q -X -D -9 "$1/$name.zip" -@)
  resum "$1"
}
# The changelog's entry without its date.
spoil_undated() { edit_entry "$1" "$name.zip" "$name/CHANGELOG.md" sed -i 's/^\(## [0-9.]*\) - .*/\1/'; }
# The header as it was: including, for native builds, a file that no archive ships.
add_unshipped_include() { printf '#ifndef _WIN32\n#include "win32_compat.h"\n#endif\n' >>"$1"; }
spoil_unshipped_include() { edit_entry "$1" "$name.zip" "$name/include/pellorvane.h" add_unshipped_include; }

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

# ---- Signing, with a certificate made here and thrown away.  First a key
# of another pair: the release must stop before it builds anything.  Then
# the release signed, each of its PE files verified against the certificate
# as the trust anchor; an unsigned one must fail that verification.
signing_work=$work/signing
(umask 077 && mkdir -p "$signing_work")
# The unsigned archives, for a control below: each release.sh run starts by removing build/release.
mkdir -p "$work/unsigned"
cp "$release/$name.zip" "$release/$name-debug.zip" "$release/$name-testkit.zip" "$work/unsigned/"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Pellorvane release check (throwaway)" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
  -keyout "$signing_work/key.pem" -out "$signing_work/cert.pem" 2>"$signing_work/openssl.log" ||
  { cat "$signing_work/openssl.log" >&2; fail "openssl could not make a throwaway certificate"; }
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$signing_work/other-key.pem" 2>>"$signing_work/openssl.log" ||
  { cat "$signing_work/openssl.log" >&2; fail "openssl could not make a second key"; }
mismatch_log=$signing_work/mismatch.log
if PELLORVANE_SIGN_KEY="$signing_work/other-key.pem" PELLORVANE_SIGN_CERT="$signing_work/cert.pem" \
  bash scripts/release.sh >/dev/null 2>"$mismatch_log"; then
  fail "negative control signing: release.sh signed with a key that does not match the certificate"
fi
grep -qF "does not match the certificate" "$mismatch_log" ||
  fail "negative control signing: release.sh failed without saying that the key does not match:
$(cat "$mismatch_log")"
# A stopped release leaves no archives that could pass for its own.
[ -z "$(find "$release" -name '*.zip' 2>/dev/null)" ] ||
  fail "negative control signing: release.sh stopped on the key, but left archives in ${release#"$root"/}"
echo "release check: negative control signing failed as it should: $(grep -F 'does not match' "$mismatch_log")" >&2
# An encrypted key without its passphrase's file: the release names the variable for it.
openssl pkey -in "$signing_work/key.pem" -aes256 -passout pass:throwaway -out "$signing_work/encrypted-key.pem" 2>>"$signing_work/openssl.log" ||
  { cat "$signing_work/openssl.log" >&2; fail "openssl could not encrypt the throwaway key"; }
if PELLORVANE_SIGN_KEY="$signing_work/encrypted-key.pem" PELLORVANE_SIGN_CERT="$signing_work/cert.pem" \
  bash scripts/release.sh >/dev/null 2>"$mismatch_log" </dev/null; then
  fail "negative control signing: release.sh signed with an encrypted key without its passphrase"
fi
grep -qF "PELLORVANE_SIGN_KEY_PASSWORD_FILE" "$mismatch_log" ||
  fail "negative control signing: release.sh refused an encrypted key without naming PELLORVANE_SIGN_KEY_PASSWORD_FILE:
$(cat "$mismatch_log")"
echo "release check: negative control encrypted key failed as it should: $(cat "$mismatch_log")" >&2
PELLORVANE_SIGN_KEY="$signing_work/key.pem" PELLORVANE_SIGN_CERT="$signing_work/cert.pem" \
  bash scripts/release.sh >/dev/null 2>"$signing_work/release.log" ||
  { cat "$signing_work/release.log" >&2; fail "release.sh failed to sign"; }
# Every PE file of both archives verifies with docs/hosts.md's line (and
# fails it unsigned).  The controls: a signed release whose kit holds one
# unsigned DLL, the page's line without the authority's certificate, and a
# line that passes whatever it checks; each must fail.
check_signatures "$release" "$signing_work/cert.pem" docs/hosts.md >"$signing_work/verify.log" 2>&1 ||
  { cat "$signing_work/verify.log" >&2; fail "the signed release does not verify"; }
echo "release check: every PE file of the signed archives verifies with docs/hosts.md's line against the throwaway certificate" >&2
signature_controls=(
  "kit_unsigned|$work/negative/kit_unsigned|docs/hosts.md|$name-testkit/bin/QXIntrfu.dll does not verify"
  "verify_without_cafile|$release|tests/docs/commands/verify-without-cafile.md|$name/bin/Pellorvane.dll does not verify"
  "verify_always|$release|tests/docs/commands/verify-always.md|verified $name/bin/Pellorvane.dll with its signature removed"
)
kit_unsigned=$work/negative/kit_unsigned
mkdir -p "$kit_unsigned/files"
cp "$release/$name.zip" "$release/$name-debug.zip" "$release/$name-testkit.zip" "$kit_unsigned/"
(cd "$kit_unsigned/files" && unzip -q "$work/unsigned/$name-testkit.zip" "$name-testkit/bin/QXIntrfu.dll" &&
  zip -q -X "$kit_unsigned/$name-testkit.zip" "$name-testkit/bin/QXIntrfu.dll")
(cd "$kit_unsigned" && sha256sum "$name.zip" "$name-debug.zip" "$name-testkit.zip" >SHA256SUMS)
for control in "${signature_controls[@]}"; do
  IFS='|' read -r kind copy page message <<<"$control"
  if bash scripts/check-release.sh --signatures "$copy" "$signing_work/cert.pem" "$page" >"$signing_work/$kind.log" 2>&1; then
    fail "negative control $kind: check-release.sh --signatures passed ${copy#"$root"/} with $page"
  fi
  grep -qF -- "$message" "$signing_work/$kind.log" ||
    fail "negative control $kind: check-release.sh --signatures failed without '$message':
$(cat "$signing_work/$kind.log")"
  echo "release check: negative control $kind failed as it should: $(head -n 1 "$signing_work/$kind.log")" >&2
done
signed=$signing_work/unpacked
mkdir -p "$signed"
unzip -q "$release/$name.zip" -d "$signed"
# The signature changes nothing the debuggers match: the CodeView record is the unsigned one's.
for binary in "$signed/$name"/bin/*; do
  [ "$(cmake -DBINARY="$binary" -DPRINT=ON -P cmake/pdb-store.cmake 2>&1)" = \
    "$(cmake -DBINARY="$unpacked/$name/bin/$(basename "$binary")" -DPRINT=ON -P cmake/pdb-store.cmake 2>&1)" ] ||
    fail "signing changed the CodeView record of $(basename "$binary")"
done
# ---- end of signing
echo "release check: passed (build/release now holds the archives signed with the throwaway certificate)"
