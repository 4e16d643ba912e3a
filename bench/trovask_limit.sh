#!/usr/bin/env bash
# Measures `trovask top` against the limit program bench/trovask_limit.cpp
# (the same box streams written by a minimal single-thread program) on the
# benchmark hierarchy of okvgen bench: 10,000,000 boxes (a 10 x 10 top
# array) and 102,400,000 boxes (32 x 32). Each size runs RUNS times (5), the
# programs back to back in every run, so that a ratio compares runs made
# under the same load; the limit's streams are compared byte for byte with
# trovask's once per size. Prints per size the medians of wall time and
# peak memory of both and the median of the per-run wall-time ratios.
# Every run then reads trovask's box streams back through dmGetDesignData
# (okvgen count, under time -v): the median of that wall time follows.
# BEFORE may name a second trovask binary (an older build), run in every
# run right after the first on the same project: its medians, the median
# of its per-run ratios to the limit and of trovask's to it follow, and,
# where its build holds okvgen, its reading back of the same streams
# (median, and median of the per-run ratios new over old).
# MID sets the middle cell's array (MID x MID, 100): MID=1000 SIZES=1
# writes the same 10,000,000 boxes with the arrays below the top cell.
# Usage: bench/trovask_limit.sh [build-dir]   (RUNS, SIZES, MID, BEFORE may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
bench_start "${1:-}" trovask
sizes=${SIZES:-"10 32"}
mid=${MID:-100}
before_okvgen=
[ -z "$before" ] || before_okvgen=$(cd "$(dirname "$before")/../.." && pwd)/tools/layoutgen/okvgen
[ -z "$before_okvgen" ] || [ -x "$before_okvgen" ] || before_okvgen=
limit=$work/trovask_limit
"${CXX:-g++}" -O2 -std=c++20 -o "$limit" "$root/bench/trovask_limit.cpp"

# expand PROGRAM DIR REPORT: PROGRAM top in DIR's project under time -v
expand() { (cd "$2/bench" && OKVPATH=$2/install /usr/bin/time -v "$1" top) 2>"$3"; }
# read_back OKVGEN DIR REPORT: the records of top's output streams read
# through dmGetDesignData under time -v
read_back() { /usr/bin/time -v "$1" count "$2/bench" top >/dev/null 2>"$3"; }

header=$(printf '%-10s %9s %9s %9s %9s %7s %9s' boxes trovask_s limit_s trov_MB limit_MB ratio read_s)
[ -z "$before" ] || header=$header$(printf ' %9s %9s %7s %7s' before_s before_MB ratio after/before)
[ -z "$before_okvgen" ] || header=$header$(printf ' %9s %7s' bread_s read/bread)
echo "$header"
for t in $sizes; do
    params="10 $mid $mid $t $t"
    boxes=$((10 * mid * mid * t * t))
    dir=$work/b$t
    out=$work/limit$t
    "$okvgen" bench "$dir" $params
    mkdir -p "$out"
    : > "$work/rows"
    for ((i = 0; i < runs; i++)); do
        expand "$trovask" "$dir" "$work/t.txt"
        /usr/bin/time -v "$limit" "$out" $params 2>"$work/l.txt"
        read_back "$okvgen" "$dir" "$work/r.txt"
        row="$(wall_of "$work/t.txt") $(wall_of "$work/l.txt") $(peak_of "$work/t.txt") $(peak_of "$work/l.txt")"
        row="$row $(wall_of "$work/r.txt")"
        if [ "$i" -eq 0 ]; then
            for m in 0 1 2 3; do
                cmp "$dir/bench/layout/top/m${m}_bxx" "$out/m${m}_bxx" ||
                    { echo "m${m}_bxx differs from the limit program's" >&2; exit 1; }
            done
        fi
        if [ -n "$before" ]; then
            expand "$before" "$dir" "$work/b.txt"
            row="$row $(wall_of "$work/b.txt") $(peak_of "$work/b.txt")"
        fi
        if [ -n "$before_okvgen" ]; then
            read_back "$before_okvgen" "$dir" "$work/rb.txt"
            row="$row $(wall_of "$work/rb.txt")"
        fi
        echo "$row" >> "$work/rows"
    done
    line=$(awk -v b="$boxes" -v tw="$(column 1)" -v lw="$(column 2)" -v tp="$(column 3)" -v lp="$(column 4)" \
        -v r="$(ratio_of 1 2)" -v rw="$(column 5)" \
        'BEGIN { printf "%-10d %9.2f %9.2f %9.1f %9.1f %7.2f %9.2f", b, tw, lw, tp / 1024, lp / 1024, r, rw }')
    if [ -n "$before" ]; then
        line=$line$(awk -v bw="$(column 6)" -v bp="$(column 7)" -v r="$(ratio_of 6 2)" -v ab="$(ratio_of 1 6)" \
            'BEGIN { printf " %9.2f %9.1f %7.2f %7.2f", bw, bp / 1024, r, ab }')
    fi
    if [ -n "$before_okvgen" ]; then
        line=$line$(awk -v bw="$(column 8)" -v r="$(ratio_of 5 8)" 'BEGIN { printf " %9.2f %7.2f", bw, r }')
    fi
    echo "$line"
    rm -rf "$dir" "$out"
done
