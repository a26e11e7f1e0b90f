#!/bin/sh
# The linker runs this (--error-handling-script) when a DLL linked without a
# C runtime leaves a symbol undefined: runtime-free-undefined.sh
# undefined-symbol NAME (or missing-lib NAME).  It names the rule the symbol
# meets; the linker's own message follows.
[ "$1" = undefined-symbol ] || exit 0
# i686 C names carry a leading underscore, stdcall ones an @ suffix too.
name=$(printf '%s\n' "$2" | sed 's/^_//; s/@[0-9]*$//')
case $name in
  __udivdi3 | __umoddi3 | __divdi3 | __moddi3 | __udivmoddi4 | __divmoddi4)
    why="it is GCC's helper for a 64-bit division or remainder, which the DLL does not carry: divide 32-bit numbers" ;;
  *)
    why="the DLL links no C or C++ runtime: write what it needs in the library" ;;
esac
cat >&2 <<MESSAGE
error: '$name' is called but nothing provides it: $why.
  The DLL may call only what it imports from kernel32, ole32 and QXIntrfu.dll
  and the helpers it carries; the rule: "The DLL carries no C runtime" in src/CMakeLists.txt.
MESSAGE
