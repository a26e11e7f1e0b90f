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
# wine-run.sh PREFIX --init TEMPLATE makes the prefix as a light copy of
# TEMPLATE, a prefix that no program runs in, made first (by wineboot, as
# above) unless it is one of the kind that this Wine made.  A full prefix
# holds some 1.3 GB, nearly all of it DLLs and programs that wineboot wrote
# and no test rewrites: the copy links to those and copies the rest (the
# registry, which wineserver rewrites, and the few files programs write),
# some 15 MB.  The copy starts afresh each time, without what an earlier
# run left.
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
# make_new PREFIX: makes PREFIX a prefix of kind $arch with wineboot (one of
# the other kind is removed first) and waits for its server to end.
make_new() {
  if [ -f "$1/system.reg" ] && ! prefix_is_kind "$1" "$arch"; then
    WINEPREFIX="$1" wineserver -k 2>/dev/null || true
    WINEPREFIX="$1" wineserver -w
    rm -rf "$1"
  fi
  mkdir -p "$1"
  # On a loaded machine wineboot can miss its start-up deadline ("boot event
  # wait timed out"), and the prefix it leaves cannot load kernel32: make it
  # once more from nothing.
  if ! WINEPREFIX="$1" WINEARCH=$arch wine wineboot -i; then
    echo "wine-run.sh: making the prefix failed; making it again" >&2
    WINEPREFIX="$1" wineserver -k 2>/dev/null || true
    WINEPREFIX="$1" wineserver -w
    rm -rf "$1"
    mkdir -p "$1"
    WINEPREFIX="$1" WINEARCH=$arch wine wineboot -i
  fi
  WINEPREFIX="$1" wineserver -w
}
# Once wineboot has written them, Wine rewrites the prefix's DLLs and
# programs only to update a prefix that an older Wine made: a template that
# another Wine made is made anew, so that no copy updates them through its links.
template_is_current() {
  prefix_is_kind "$1" "$arch" && [ "$(cat "$1/.pellorvane-wine" 2>/dev/null)" = "$(wine --version)" ]
}
if [ "$1" = --init ] && [ $# -ge 2 ]; then
  template=$2
  case $template in
    /*) ;;
    *) echo "wine-run.sh: the template '$template' is not an absolute path" >&2; exit 2 ;;
  esac
  # Copies made at once, in other tests, wait for the one that makes the
  # template, and none links to a template being made anew.
  mkdir -p "$(dirname "$template")" "$(dirname "$prefix")"
  rm -rf "$prefix"
  exec 9>"$template.lock"
  flock 9
  if ! template_is_current "$template"; then
    # A server left by an interrupted making would serve the new one.
    if [ -d "$template" ]; then
      WINEPREFIX="$template" wineserver -k 2>/dev/null || true
      WINEPREFIX="$template" wineserver -w
    fi
    rm -rf "$template"
    make_new "$template"
    wine --version >"$template/.pellorvane-wine"
  fi
  cp -al "$template" "$prefix"
  exec 9>&-
  find "$prefix" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' \
    -o -iname '*.nls' -o -iname '*.ocx' -o -iname '*.acm' -o -iname '*.cpl' -o -iname '*.tlb' \) \
    -exec sh -c 'for file; do cp -p "$file" "$file.copy" && mv -f "$file.copy" "$file"; done' sh {} +
  exit 0
fi
if [ "$1" = --init ]; then
  make_new "$prefix"
  exit 0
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
