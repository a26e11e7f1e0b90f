# Shell functions for scripts that run Windows programs in a Wine prefix of
# their own over the demo's registrations (scripts/demo.sh, scripts/soak.sh).
# Source it after setting root (the checkout), log (the file that collects
# the output of quiet steps) and tool (the name progress lines start with).

# Runs a command with its output in the log; on failure prints the whole log and exits.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    echo "$tool: '$*' failed; its output:" >&2
    cat "$log" >&2
    exit 1
  fi
}

# win_path PREFIX FILE: FILE's Windows path in the prefix.
win_path() {
  WINEPREFIX="$1" WINEDEBUG=-all winepath -w "$2"
}

# make_prefix PREFIX: makes the prefix unless one of the kind that
# scripts/wine-run.sh makes is there already.
make_prefix() {
  if ! grep -qx "#arch=${PELLORVANE_WINEARCH:-win64}" "$1/system.reg" 2>/dev/null; then
    echo "$tool: making the Wine prefix ${1#"$root"/}" >&2
    quietly "$root/scripts/wine-run.sh" "$1" --init
  fi
}

# import_reg PREFIX FILE: imports a .reg file into the registry view that
# the 32-bit probe and DLL read on 64-bit Windows (/reg:32).
import_reg() {
  "$root/scripts/wine-run.sh" "$1" reg import "$(win_path "$1" "$2")" /reg:32
}

# import_demo_registrations PREFIX DIR FILTERS_DLL: the demo's components
# (demo/registrations.reg) and encoding filters (demo/filters.reg.in, filled
# in with FILTERS_DLL as DIR/filters.reg).  Both files first remove what an
# earlier run registered.
import_demo_registrations() {
  local filters_dll
  filters_dll=$(win_path "$1" "$3")
  # In a .reg string a backslash is written twice.
  sed "s|@FILTERS_DLL@|${filters_dll//\\/\\\\\\\\}|" "$root/demo/filters.reg.in" >"$2/filters.reg"
  import_reg "$1" "$2/filters.reg" && import_reg "$1" "$root/demo/registrations.reg"
}
