#!/usr/bin/env bash
# Measures `trovask top` against the limit program bench/trovask_limit.cpp
# (the same box streams written by a minimal single-thread program) on the
# benchmark hierarchy of okvgen bench: 10,000,000 boxes (a 10 x 10 top
# array) and 102,400,000 boxes (32 x 32). Each size runs RUNS times (5), the
# two programs back to back in every run, so that a ratio compares runs made
# under the same load; the limit's streams are compared byte for byte with
# trovask's once per size. Prints per size the medians of wall time and
# peak memory of both and the median of the per-run wall-time ratios.
# Usage: bench/trovask_limit.sh [build-dir]   (RUNS, SIZES may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-5}
sizes=${SIZES:-"10 32"}
okvgen=$build/tools/layoutgen/okvgen
trovask=$build/programs/trovask/trovask
[ -x "$okvgen" ] && [ -x "$trovask" ] || { echo "build first: make build" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limit=$work/trovask_limit
"${CXX:-g++}" -O2 -std=c++20 -o "$limit" "$root/bench/trovask_limit.cpp"

# wall seconds and peak kilobytes from a /usr/bin/time -v report
wall_of() {
    sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}
peak_of() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-10s %9s %9s %9s %9s %7s\n' boxes trovask_s limit_s trov_MB limit_MB ratio
for t in $sizes; do
    params="10 100 100 $t $t"
    boxes=$((10 * 100 * 100 * t * t))
    dir=$work/b$t
    out=$work/limit$t
    "$okvgen" bench "$dir" $params
    mkdir -p "$out"
    : > "$work/rows"
    for ((i = 0; i < runs; i++)); do
        (cd "$dir/bench" && OKVPATH=$dir/install /usr/bin/time -v "$trovask" top) 2>"$work/t.txt"
        /usr/bin/time -v "$limit" "$out" $params 2>"$work/l.txt"
        echo "$(wall_of "$work/t.txt") $(wall_of "$work/l.txt") $(peak_of "$work/t.txt") $(peak_of "$work/l.txt")" \
            >> "$work/rows"
        if [ "$i" -eq 0 ]; then
            for m in 0 1 2 3; do
                cmp "$dir/bench/layout/top/m${m}_bxx" "$out/m${m}_bxx" ||
                    { echo "m${m}_bxx differs from the limit program's" >&2; exit 1; }
            done
        fi
    done
    tw=$(awk '{ print $1 }' "$work/rows" | median)
    lw=$(awk '{ print $2 }' "$work/rows" | median)
    tp=$(awk '{ print $3 }' "$work/rows" | median)
    lp=$(awk '{ print $4 }' "$work/rows" | median)
    ratio=$(awk '{ print ($2 > 0 ? $1 / $2 : 0) }' "$work/rows" | median)
    awk -v b="$boxes" -v tw="$tw" -v lw="$lw" -v tp="$tp" -v lp="$lp" -v r="$ratio" \
        'BEGIN { printf "%-10d %9.2f %9.2f %9.1f %9.1f %7.2f\n", b, tw, lw, tp / 1024, lp / 1024, r }'
    rm -rf "$dir" "$out"
done
