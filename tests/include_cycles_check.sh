#!/usr/bin/env bash
# Checks tools/include_cycles.py on a small tree of its own, so that the check of the
# real tree cannot pass by finding nothing: circles of modules and of headers are listed
# and fail the run, a hierarchy passes, and named folders limit the search to them.
set -uo pipefail
tool=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/tools" "$tree/game" "$tree/doorkit"
cp "$tool" "$tree/tools/"
status=0
put() { printf '%b' "$2" >"$tree/$1"; }
expect() {  # expect CODE OUTPUT [FOLDER...]
  local code=$1 want=$2 got rc
  shift 2
  got=$(python3 "$tree/tools/include_cycles.py" "$@" 2>&1)
  rc=$?
  if [ "$rc" != "$code" ] || [ "$got" != "$want" ]; then
    printf 'with %s:\nwanted exit %s and:\n%s\ngot exit %s and:\n%s\n' "${*:-all folders}" "$code" "$want" "$rc" "$got"
    status=1
  fi
}

# A hierarchy: the game above the door kit, a module's .cpp on its own header.
put doorkit/out.h '#pragma once\n'
put doorkit/out.cpp '#include "doorkit/out.h"\n'
put doorkit/keys.h '#pragma once\n'
put doorkit/keys.cpp '#include "doorkit/keys.h"\n#include "doorkit/out.h"\n'
put game/menu.cpp '#include "doorkit/keys.h"\n'
expect 0 ""

# The lower module calls back up from its .cpp: a circle of modules, not of files.
put doorkit/out.cpp '#include "doorkit/out.h"\n  #  include "doorkit/keys.h"\n'
expect 1 "modules: doorkit/keys -> doorkit/out -> doorkit/keys"
expect 0 "" game

# Two headers that include each other are a circle of both kinds.
put game/a.h '#pragma once\n#include "game/b.h"\n'
put game/b.h '#pragma once\n#include "game/a.h"\n'
expect 1 "files: game/a.h -> game/b.h -> game/a.h
modules: game/a -> game/b -> game/a" game
expect 2 "unknown folder: gmae; the folders are game, doorkit, serial, platform, sysop, tests, fuzz, bench" gmae
exit $status
