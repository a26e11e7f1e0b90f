#!/bin/sh
# The linker runs this (--error-handling-script) when a runtime-free DLL
# leaves a symbol undefined: runtime-free-undefined.sh undefined-symbol NAME,
# or missing-lib NAME.  It says which rule the symbol meets; the linker's
# own message follows.
[ "$1" = undefined-symbol ] || exit 0
# i686 C names carry a leading underscore, stdcall ones an @ suffix too.
name=$(printf '%s\n' "$2" | sed 's/^_//; s/@[0-9]*$//')
cat >&2 <<MESSAGE
error: '$name' is called but not provided: this DLL links no C runtime.
  It may call only the functions it imports (kernel32, ole32, QXIntrfu.dll)
  and what it carries itself (the memory functions, libgcc's helpers).
  The rule and the ways out: "The DLL carries no C runtime" in src/CMakeLists.txt.
MESSAGE
