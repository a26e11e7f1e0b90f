#!/bin/sh
# Runs a Windows program under Wine in a private prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# Used as the cross-compiling emulator, so ctest runs Windows tests through it.
# wine-run.sh PREFIX --init makes the prefix and returns once Wine has
# finished setting it up: wineboot returns while its helpers still write the
# registry, and a test started then can see its own registrations vanish.
set -e
prefix=$1
shift
mkdir -p "$prefix"
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
if [ "$1" = --init ]; then
  wine wineboot -i
  exec wineserver -w
fi
exec wine "$@"
