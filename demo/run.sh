#!/bin/sh
# The demo tour: quenlit imports the library cell "pad" into the project
# "chip" as "iopad", trovask expands chip's top cell, which calls it, and
# okvdump lists what trovask wrote and draws it as top.svg. `make demo`
# generates the installation and the two projects beside this script, puts
# the built programs on PATH and runs it. Once it has run, chip's lists name
# the library by the folder's absolute path; it writes them anew each time
# it starts, so the folder, copied anywhere, runs there again (with trovask,
# quenlit and okvdump on PATH, for instance those of an installed tree).
set -eu

here=$(cd "$(dirname "$0")" && pwd -P)
for program in trovask quenlit okvdump; do
    command -v "$program" >/dev/null 2>&1 ||
        { echo "run.sh: $program is not on PATH (make demo puts the built programs there)" >&2; exit 1; }
done
[ -f "$here/chip/.dmrc" ] && [ -f "$here/lib/.dmrc" ] ||
    { echo "run.sh: no projects in $here: make demo generates them" >&2; exit 1; }

export OKVPATH="$here/install"
# The library would join relative project paths to $CWD instead of the
# working directory.
unset CWD
cd "$here/chip"

# The library projects chip may import from, by their canonical absolute
# paths, and empty imported-cell lists: made here, from the folder the demo
# runs in, so that a copy never points back at the folder it was copied
# from.
(cd ../lib && pwd -P) >projlist
: >layout/quenlitlist
: >circuit/quenlitlist

echo "== quenlit -lc ../lib pad iopad    (import lib's pad as iopad into the layout and circuit views)"
quenlit -lc ../lib pad iopad
sed 's/^/layout\/quenlitlist: /' layout/quenlitlist

echo "== trovask -v top    (expand top, which calls iopad)"
trovask -v top

echo "== okvdump --count top    (the streams of top and their records)"
okvdump --count top

okvdump --svg ../top.svg top
echo "== picture of the expanded cell: $(dirname "$0")/top.svg"
