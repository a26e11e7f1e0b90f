#!/bin/sh
# Runs a Windows program under Wine in a private prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# Used as the cross-compiling emulator, so ctest runs Windows tests through it.
#
# The prefix is 64-bit Windows (WoW64: 32-bit programs see the 32-bit
# registry view), the hosts' usual setting; PELLORVANE_WINEARCH=win32 makes
# it 32-bit Windows instead.  A prefix's kind is fixed when it is made, so
# one of the other kind is made anew.
#
# wine-run.sh PREFIX --init makes the prefix and returns once Wine has
# finished setting it up: wineboot returns while its helpers still write the
# registry, and a test started then can see its own registrations vanish.
set -e
prefix=$1
shift
arch=${PELLORVANE_WINEARCH:-win64}
case $arch in
  win32 | win64) ;;
  *) echo "wine-run.sh: PELLORVANE_WINEARCH is '$arch', not win32 or win64" >&2; exit 2 ;;
esac
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No display driver, whatever the caller overrides: nothing here opens a
# window, and Wine 10's Wayland driver, probing for a session, writes to
# stderr when it finds none.  Without the drivers Wine 8 and 10 alike make
# and run every prefix on their null display.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d};winewayland.drv,winex11.drv=d"
if [ "$1" = --init ]; then
  if [ -f "$prefix/system.reg" ] && ! grep -qx "#arch=$arch" "$prefix/system.reg"; then
    wineserver -k 2>/dev/null || true
    wineserver -w
    rm -rf "$prefix"
  fi
  mkdir -p "$prefix"
  WINEARCH=$arch wine wineboot -i
  exec wineserver -w
fi
mkdir -p "$prefix"
# A program run before --init makes the prefix of the same kind.
[ -f "$prefix/system.reg" ] || export WINEARCH="$arch"
exec wine "$@"
