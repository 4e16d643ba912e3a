#!/usr/bin/env bash
# Times the cell importer's root-cells-only import beside its import of
# every cell, on a library of N cells (2,000) that call none and that none
# calls (okvgen library), so that both import all N. Each of RUNS runs (5)
# runs `quenlit -l -r` and `quenlit -l -a` back to back under time -v, each
# into a fresh copy of the project, and checks the N lines each appended;
# prints the median wall times, the median of the per-run ratios -r over -a
# (target: at most 5) and the median peak memories. With STATUS=1 the pair
# is instead `quenlit -l -a` into a project with an empty cell-status file
# and into one without (target: with over without at most 4, or at most
# 0.25 s with the file), the N status lines checked too. BEFORE may name a
# second quenlit binary (an older build), run in every run right after the
# first into copies of the same project: its medians and ratio follow, and
# with STATUS=1 the median of the per-run ratios new over old with the file.
# Each run's figures go to standard error as it ends.
# Usage: bench/quenlit_roots.sh [build-dir]   (RUNS, N, BEFORE, STATUS may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
bench_start "${1:-}" quenlit
n=${N:-2000}
# The library would join a relative project path to $CWD.
unset CWD

"$okvgen" library "$work/gen" "$n"
lib=$(cd "$work/gen/lib" && pwd -P)
echo "$lib" > "$work/gen/chip/projlist"
: > "$work/gen/chip/layout/quenlitlist"

# import PROGRAM MODE [status]: PROGRAM -l MODE of the library into a fresh
# copy of the project (with an empty .dmxdata when "status" follows) under
# time -v; prints its wall seconds (to the microsecond: -a takes
# hundredths) and peak kilobytes after checking that it said nothing and
# appended a line per cell (and wrote a status line per cell)
import() {
    local dir=$work/copy wall lines status=$n
    rm -rf "$dir"
    cp -a "$work/gen/chip" "$dir"
    [ -z "${3:-}" ] || : > "$dir/.dmxdata"
    wall=$(cd "$dir" && export OKVPATH=$work/gen/install && timed_us "$work/t.txt" "$1" -l "$2" "$lib")
    lines=$(wc -l < "$dir/layout/quenlitlist")
    [ -z "${3:-}" ] || status=$(wc -l < "$dir/.dmxdata")
    if [ "$lines" != "$n" ] || [ "$status" != "$n" ] || ! head -n 1 "$work/t.txt" | grep -q '^	Command being timed'; then
        echo "$1 $2 ${3:-}: expected $n lines and no message, found $lines lines ($status status lines) and:" >&2
        cat "$work/t.txt" >&2
        exit 1
    fi
    echo "$wall $(peak_of "$work/t.txt")"
}

# the pair of imports of a run: first, second
if [ -n "${STATUS:-}" ]; then
    first=(-a status) second=(-a) names=(with_s without_s with_kb without_kb)
else
    first=(-r) second=(-a) names=(roots_s all_s roots_kb all_kb)
fi
header=$(printf '%-8s %9s %9s %7s %9s %9s' program "${names[0]}" "${names[1]}" ratio "${names[2]}" "${names[3]}")
echo "$header"
: > "$work/rows"
for ((i = 0; i < runs; i++)); do
    row="$(import "$quenlit" "${first[@]}") $(import "$quenlit" "${second[@]}")"
    [ -z "$before" ] || row="$row $(import "$before" "${first[@]}") $(import "$before" "${second[@]}")"
    echo "$row" >> "$work/rows"
    # an older build's root import takes about a minute at 2,000 cells
    echo "run $((i + 1)): $row" >&2
done
# columns: wall and peak of the first import, of the second, then the same
# of BEFORE
report() {
    awk -v n="$1" -v a="$(column "$2")" -v b="$(column $(($2 + 2)))" -v r="$(ratio_of "$2" $(($2 + 2)))" \
        -v pa="$(column $(($2 + 1)))" -v pb="$(column $(($2 + 3)))" \
        'BEGIN { printf "%-8s %9.3f %9.3f %7.2f %9d %9d\n", n, a, b, r, pa, pb }'
}
report quenlit 1
[ -z "$before" ] || report before 5
[ -z "$before" ] || [ -z "${STATUS:-}" ] || printf 'new over old with the file: %.3f\n' "$(ratio_of 1 5)"
