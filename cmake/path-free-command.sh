#!/usr/bin/env bash
# path-free-command.sh SOURCE_DIR COMMAND ARGUMENT...: runs COMMAND (a
# compiler or a linker, run by CMake in the build tree) with the build
# tree's and SOURCE_DIR's absolute paths in its arguments made relative to
# the build tree.  Clang writes its whole command line into the CodeView of
# each object, and lld copies it into the PDB, so a path there would make
# two checkouts of one commit build different PDBs.
set -euo pipefail
source_dir=$1
build_dir=$PWD
relative_source=$(realpath -m --relative-to="$build_dir" "$source_dir")
shift
arguments=()
for argument in "$@"; do
  argument=${argument//"$build_dir/"/}
  arguments+=("${argument//"$source_dir/"/"$relative_source/"}")
done
exec "${arguments[@]}"
