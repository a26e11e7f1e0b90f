# What the scripts share: quiet steps, the Wine prefix and its session, and
# the demo's registrations.  Sourced by the bash scripts, and by wine-run.sh
# (plain sh), which uses prefix_is_kind only.  Messages start with the name
# of the script that sourced it (demo, soak, ...).

pellorvane_scripts=$(cd "$(dirname "${BASH_SOURCE:-$0}")" && pwd)
pellorvane_root=$(dirname "$pellorvane_scripts")
pellorvane_tool=$(basename "$0" .sh)

# quietly LOG COMMAND...: runs COMMAND with its output added to LOG; on
# failure prints the whole of LOG and exits.
quietly() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "$pellorvane_tool: '$*' failed; its output:" >&2
    cat "$log" >&2
    exit 1
  fi
}

# prefix_is_kind PREFIX ARCH: PREFIX is a Wine prefix of ARCH (win32 or
# win64), as the first line Wine writes in its system.reg says.
prefix_is_kind() {
  grep -qx "#arch=$2" "$1/system.reg" 2>/dev/null
}

# make_prefix PREFIX LOG [TEMPLATE]: makes the prefix (wine-run.sh --init,
# output in LOG) unless one of the kind that wine-run.sh makes is there
# already; with TEMPLATE, makes it anew as a light copy of TEMPLATE.
make_prefix() {
  if [ $# -ge 3 ]; then
    quietly "$2" "$pellorvane_scripts/wine-run.sh" "$1" --init "$3"
  elif ! prefix_is_kind "$1" "${PELLORVANE_WINEARCH:-win64}"; then
    echo "$pellorvane_tool: making the Wine prefix ${1#"$pellorvane_root"/}" >&2
    quietly "$2" "$pellorvane_scripts/wine-run.sh" "$1" --init
  fi
}

# start_wine_session PREFIX [LAUNCHER...]: starts the prefix's session
# (wine-run.sh --start, run by LAUNCHER if given, e.g. taskset) and ends it,
# with every program in it, when the script exits.  After make_prefix.
start_wine_session() {
  local prefix=$1
  shift
  trap "'$pellorvane_scripts/wine-run.sh' '$prefix' --stop >/dev/null 2>&1 || true" EXIT
  "$@" "$pellorvane_scripts/wine-run.sh" "$prefix" --start
}

# win_path PREFIX FILE: FILE's Windows path in the prefix.
win_path() {
  WINEPREFIX="$1" WINEDEBUG=-all winepath -w "$2"
}

# import_reg PREFIX FILE: imports a .reg file into the registry view that
# the 32-bit probe and DLL read on 64-bit Windows (/reg:32).
import_reg() {
  "$pellorvane_scripts/wine-run.sh" "$1" reg import "$(win_path "$1" "$2")" /reg:32
}

# import_demo_registrations PREFIX DIR FILTERS_DLL: the demo's components
# (demo/registrations.reg) and encoding filters (demo/filters.reg.in, filled
# in with FILTERS_DLL as DIR/filters.reg).  Both files first remove what an
# earlier run registered.
import_demo_registrations() {
  local filters_dll
  filters_dll=$(win_path "$1" "$3")
  # In a .reg string a backslash is written twice.
  sed "s|@FILTERS_DLL@|${filters_dll//\\/\\\\\\\\}|" "$pellorvane_root/demo/filters.reg.in" >"$2/filters.reg"
  import_reg "$1" "$2/filters.reg" && import_reg "$1" "$pellorvane_root/demo/registrations.reg"
}
