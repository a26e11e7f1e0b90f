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
#
# wine-run.sh PREFIX --start, after --init, starts the prefix's session for
# the programs run after it: a persistent wineserver, Wine's own services
# and the desktop, kept by an idle cmd.exe.  Whatever starts them hands them its
# standard streams, which they hold until the session ends; started here,
# they hold a log instead (PREFIX/session.log), so no program's output,
# which ctest or a caller waits to see closed, outlives the program.
# wine-run.sh PREFIX --stop ends the session and every program in it.
set -e
. "$(dirname "$0")/lib.sh"
prefix=$1
shift
# A session left by an interrupted run never ends by itself: --init, which
# waits for the server to end, and --start end it first.
case $1 in
  --init | --start)
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$prefix" wineserver -w
    ;;
esac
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
  if [ -f "$prefix/system.reg" ] && ! prefix_is_kind "$prefix" "$arch"; then
    wineserver -k 2>/dev/null || true
    wineserver -w
    rm -rf "$prefix"
  fi
  mkdir -p "$prefix"
  # On a loaded machine wineboot can miss its start-up deadline ("boot event
  # wait timed out"), and the prefix it leaves cannot load kernel32: make it
  # once more from nothing.
  if ! WINEARCH=$arch wine wineboot -i; then
    echo "wine-run.sh: making the prefix failed; making it again" >&2
    wineserver -k 2>/dev/null || true
    wineserver -w
    rm -rf "$prefix"
    mkdir -p "$prefix"
    WINEARCH=$arch wine wineboot -i
  fi
  exec wineserver -w
fi
if [ "$1" = --stop ]; then
  wineserver -k 2>/dev/null || true
  exec wineserver -w
fi
if [ "$1" = --start ]; then
  log=$prefix/session.log
  input=$prefix/session.input
  : >"$log"
  wineserver -p </dev/null >>"$log" 2>&1
  # The keeper: cmd.exe uses the desktop, so Wine keeps that up between
  # programs, and it reads a pipe that it holds open itself, so it waits
  # until the session ends.  Its first words say that Wine has started.
  # Then the desktop's window is asked for, which starts the desktop.
  rm -f "$input"
  mkfifo "$input"
  wine cmd <>"$input" >>"$log" 2>&1 &
  waited=0
  until [ -s "$log" ]; do
    if [ $waited -ge 1200 ]; then
      echo "wine-run.sh: the session's keeper did not start within 120 s" >&2
      exit 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  exec wine rundll32 user32.dll,GetDesktopWindow </dev/null >>"$log" 2>&1
fi
mkdir -p "$prefix"
# A program run before --init makes the prefix of the same kind.
[ -f "$prefix/system.reg" ] || export WINEARCH="$arch"
exec wine "$@"
