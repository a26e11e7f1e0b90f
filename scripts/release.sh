#!/usr/bin/env bash
# Builds the shipped binaries from a clean build tree (preset release) and
# packs them for host developers, into build/release/:
#
#   Pellorvane-<version>-win32.zip        bin/, include/, lib/ (both import
#                                         libraries and the CMake package),
#                                         README.txt and BUILDINFO.txt (the
#                                         toolchain), under one top folder
#   Pellorvane-<version>-win32-debug.zip  the binaries' .debug files (DWARF,
#                                         for gdb) and symbols/, the PDBs of
#                                         the binaries and the kit's DLLs in
#                                         symbol-store layout
#                                         (NAME.pdb/<GUID><AGE>/NAME.pdb)
#   Pellorvane-<version>-win32-testkit.zip the test kit for host teams: the
#                                         stand-in QXIntrfu.dll, the test
#                                         filters, the scenarios (.reg with
#                                         CRLF), their format (docs/), the
#                                         example hosts and run.sh, the host
#                                         toolchains and README.txt (CRLF)
#   SHA256SUMS                            of the three archives
#
# Reproducible: the binaries carry no timestamps or build paths, and the
# archives list their files in a fixed order, with fixed permissions and
# the date of the commit (UTC), so two builds of one commit, wherever and
# whenever they run with the same toolchain, give byte-identical archives.
#
# Signing: with PELLORVANE_SIGN_KEY and PELLORVANE_SIGN_CERT naming PEM
# files (the private key, and its certificate with any intermediates), every
# shipped PE file (the DLL, the probe and the kit's DLLs) is signed with
# Authenticode (osslsigncode, SHA-256).  PELLORVANE_SIGN_KEY_PASSWORD_FILE
# names a file holding the key's passphrase, if it has one;
# PELLORVANE_SIGN_TIMESTAMP, an RFC 3161 timestamp server's URL.  A key that
# does not match the certificate stops the release before anything is
# built.  Signed archives carry the signing time, so they are not
# reproducible; without the variables the release is unsigned and is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/bootstrap.sh

# The previous release's archives go first: a release that stops, for
# whatever reason, leaves none that could pass for its own.
out=$root/build/release
stage=$out/stage
rm -rf "$out"

# ---- Signing: the key and the certificate are paths, never their contents
# on a command line; the passphrase goes by file.
sign_key=${PELLORVANE_SIGN_KEY:-}
sign_cert=${PELLORVANE_SIGN_CERT:-}
sign_password_file=${PELLORVANE_SIGN_KEY_PASSWORD_FILE:-}
sign_timestamp=${PELLORVANE_SIGN_TIMESTAMP:-}
signing=false
if [ -n "$sign_key" ] || [ -n "$sign_cert" ]; then
  [ -n "$sign_key" ] && [ -n "$sign_cert" ] ||
    { echo "release: set both PELLORVANE_SIGN_KEY and PELLORVANE_SIGN_CERT to sign, or neither" >&2; exit 1; }
  for file in "$sign_key" "$sign_cert" ${sign_password_file:+"$sign_password_file"}; do
    [ -f "$file" ] && [ -r "$file" ] || { echo "release: cannot read the signing file '$file'" >&2; exit 1; }
  done
  # An empty passphrase, not a prompt, when no file names one.
  pass_in=(-passin pass:)
  [ -z "$sign_password_file" ] || pass_in=(-passin "file:$sign_password_file")
  key_public=$(openssl pkey -in "$sign_key" "${pass_in[@]}" -pubout 2>/dev/null) || {
    if [ -z "$sign_password_file" ] && grep -q -e '-----BEGIN ENCRYPTED PRIVATE KEY-----' -e '^Proc-Type: 4,ENCRYPTED' "$sign_key"; then
      echo "release: PELLORVANE_SIGN_KEY '$sign_key' is encrypted: name a file holding its passphrase in PELLORVANE_SIGN_KEY_PASSWORD_FILE" >&2
    else
      echo "release: PELLORVANE_SIGN_KEY '$sign_key' is not a private key in PEM that openssl can read${sign_password_file:+ with the passphrase in PELLORVANE_SIGN_KEY_PASSWORD_FILE}" >&2
    fi
    exit 1
  }
  cert_public=$(openssl x509 -in "$sign_cert" -noout -pubkey 2>/dev/null) ||
    { echo "release: PELLORVANE_SIGN_CERT '$sign_cert' is not a certificate in PEM" >&2; exit 1; }
  [ "$key_public" = "$cert_public" ] ||
    { echo "release: the signing key '$sign_key' does not match the certificate '$sign_cert' (their public keys differ)" >&2; exit 1; }
  case $sign_timestamp in
    "" | http://* | https://*) ;;
    *) echo "release: PELLORVANE_SIGN_TIMESTAMP '$sign_timestamp' is not an http(s) URL" >&2; exit 1 ;;
  esac
  signing=true
fi
# sign_binaries DIR: signs every .dll and .exe in DIR in place, when signing.
sign_binaries() {
  $signing || return 0
  local file arguments
  for file in "$1"/*.dll "$1"/*.exe; do
    [ -f "$file" ] || continue
    arguments=(sign -h sha256 -n Pellorvane -certs "$sign_cert" -key "$sign_key")
    [ -z "$sign_password_file" ] || arguments+=(-readpass "$sign_password_file")
    [ -z "$sign_timestamp" ] || arguments+=(-ts "$sign_timestamp")
    osslsigncode "${arguments[@]}" -in "$file" -out "$file.signed" >&2 ||
      { rm -f "$file.signed"; echo "release: signing $file failed" >&2; exit 1; }
    mv "$file.signed" "$file"
  done
}
# ---- end of signing

if [ -n "$(git status --porcelain 2>/dev/null)" ]; then
  echo "release: warning: the work tree has uncommitted changes; the archives will not match a clean build" >&2
fi
# The commit's date, or a fixed one outside a checkout.
epoch=$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)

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
# clang links with lld, over mingw-w64 g++'s runtime; binutils' objcopy
# splits the debug information and dlltool writes the export table.
linker_version=$(tool_version "$(command -v ld.lld)")
runtime_version=$(tool_version "$(command -v i686-w64-mingw32-g++-win32 || command -v i686-w64-mingw32-g++)")
binutils_version=$(tool_version "$(cached_path CMAKE_OBJCOPY)")
dlltool_version=$(tool_version "$(cached_path PELLORVANE_LLVM_DLLTOOL)")
cmake_version=$(tool_version "$(command -v cmake)")
cat >"$stage/main/$name/BUILDINFO.txt" <<EOF
Built on $(. /etc/os-release && echo "$PRETTY_NAME") with:
compiler      $compiler_version
linker        $linker_version
runtime       $runtime_version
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
    find . -type f \( -name '*.dll' -o -name '*.exe' -o -name '*.sh' \) -exec chmod 755 {} +
    find . -exec env TZ=UTC touch -h -d "@$epoch" {} +
    find . -type f | sed 's|^\./||' | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$2" -@
  )
}
sign_binaries "$stage/main/$name/bin"
pack "$stage/main" "$out/$name.zip"

# ---- The test kit: the very stand-ins and scenarios that the project's
# tests use (component "testkit", standins/testkit/), built in a developer
# tree of its own, since they are test code.
kit=$name-testkit
kit_tree=$out/testkit-tree
cmake --preset windows -B "$kit_tree" -DPELLORVANE_BENCH=OFF >&2
cmake --build "$kit_tree" --target qxintrfu_standin pellorvane_test_filters testkit_scenarios >&2
cmake --install "$kit_tree" --component testkit --prefix "$stage/testkit/$kit" >&2
cp LICENSE "$stage/testkit/$kit/"
sign_binaries "$stage/testkit/$kit/bin"
pack "$stage/testkit" "$out/$kit.zip"
# ---- end of the test kit

# The debug archive: the release's .debug files and PDBs, and the kit's PDBs.
cmake --install "$kit_tree" --component testkit-symbols --prefix "$stage/debug/$name" >&2
pack "$stage/debug" "$out/$name-debug.zip"

(cd "$out" && sha256sum "$name.zip" "$name-debug.zip" "$kit.zip" >SHA256SUMS)
cat "$out/SHA256SUMS"
