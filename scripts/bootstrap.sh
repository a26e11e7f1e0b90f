#!/usr/bin/env bash
# Installs, on Debian 12 or 13 as root, what the builds and tests need and is
# missing: bootstrap.sh [PACKAGE...] installs only the packages named instead.
# Every name exists on both releases (no versioned names such as
# libclang-rt-14-dev), and the list holds all that the test command needs on
# a fresh minimal root: git for the release check's clean clone, the
# certificates for https remotes.
# Idempotent: packages already present are not touched, apt is not called at all
# when nothing is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  gcc-mingw-w64-x86-64
  lld llvm
  wine wine32:i386 wine64 libwine-dev
  zip unzip
  openssl osslsigncode
  gnuplot-nox
  git ca-certificates
)
[ $# -eq 0 ] || packages=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "bootstrap: missing packages: ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi

if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
echo "bootstrap: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
