#!/usr/bin/env bash
# Builds the release archives (scripts/release.sh) and checks them the way a
# host team takes them:
#   - both archives hold exactly the files they should, the kit's .reg files
#     and README.txt with CRLF line ends;
#   - a clean clone of HEAD at another path, built later, gives byte-identical
#     archives (the same SHA256SUMS);
#   - host projects build against the unpacked archives' CMake package and
#     run under Wine; the C++ host from the unpacked kit with both of its
#     toolchains; the kit README's steps, as written, in fresh prefixes;
#   - the debug archive holds each shipped binary's PDB at the symbol-store
#     path its CodeView record names, the DLL's exports resolve through it to
#     their functions at lines of src/, and the DLL passes the PE check;
#   - signed with a throwaway certificate, every shipped binary verifies
#     against it, and a key that does not match the certificate stops the
#     release (this last step leaves the signed archives in build/release);
#   - the negative controls: a copy of the release with a file more, one with
#     a file less, one packed at another time, one whose archive changed
#     after it was summed, test kits with a file more and a file less, one
#     whose kit holds a .reg file with LF line ends and one whose PDB is at
#     another place each fail their check.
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

  # Windows tools read the kit's .reg files and README.txt: every line ends in CRLF.
  local text lf_lines
  for text in $(unzip -Z1 "$release/$kit.zip" | grep -E '\.reg$|/README\.txt$'); do
    lf_lines=$(unzip -p "$release/$kit.zip" "$text" | grep -c -v $'\r$' || true)
    [ "$lf_lines" -eq 0 ] || fail "$kit.zip holds $text with $lf_lines lines that do not end in CRLF"
  done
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
# The kit, with typical.reg's line ends turned to LF.
spoil_lf() {
  (cd "$1" && unzip -q "$name-testkit.zip" "$name-testkit/scenarios/typical.reg" &&
    sed -i 's/\r$//' "$name-testkit/scenarios/typical.reg" &&
    zip -q -X "$name-testkit.zip" "$name-testkit/scenarios/typical.reg")
  resum "$1"
}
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
echo "release check: negative control signing failed as it should: $(grep -F 'does not match' "$mismatch_log")" >&2
# verify_signature FILE: osslsigncode verifies FILE's Authenticode signature against the throwaway certificate.
verify_signature() {
  osslsigncode verify -CAfile "$signing_work/cert.pem" -in "$1" >"$signing_work/verify.log" 2>&1
}
verify_signature "$unpacked/$name/bin/Pellorvane.dll" &&
  fail "negative control signing: osslsigncode verified the unsigned Pellorvane.dll"
PELLORVANE_SIGN_KEY="$signing_work/key.pem" PELLORVANE_SIGN_CERT="$signing_work/cert.pem" \
  bash scripts/release.sh >/dev/null 2>"$signing_work/release.log" ||
  { cat "$signing_work/release.log" >&2; fail "release.sh failed to sign"; }
signed=$signing_work/unpacked
mkdir -p "$signed"
unzip -q "$release/$name.zip" -d "$signed"
unzip -q "$release/$name-testkit.zip" -d "$signed"
for binary in "$signed/$name"/bin/*.dll "$signed/$name"/bin/*.exe "$signed/$name-testkit"/bin/*.dll; do
  verify_signature "$binary" || { cat "$signing_work/verify.log" >&2; fail "the signature of $(basename "$binary") does not verify"; }
  echo "release check: $(basename "$binary") is signed and verifies against the throwaway certificate" >&2
done
# The signature changes nothing the debuggers match: the CodeView record is the unsigned one's.
for binary in "$signed/$name"/bin/*; do
  [ "$(cmake -DBINARY="$binary" -DPRINT=ON -P cmake/pdb-store.cmake 2>&1)" = \
    "$(cmake -DBINARY="$unpacked/$name/bin/$(basename "$binary")" -DPRINT=ON -P cmake/pdb-store.cmake 2>&1)" ] ||
    fail "signing changed the CodeView record of $(basename "$binary")"
done
# ---- end of signing
echo "release check: passed (build/release now holds the archives signed with the throwaway certificate)"
