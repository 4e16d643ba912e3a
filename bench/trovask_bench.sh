#!/usr/bin/env bash
# Times the layout expander on generated projects and reports wall time,
# peak resident memory and output boxes per second.
#
# 1. `trovask top` on 1,000,000 and 10,000,000 output boxes: a leaf of B
#    boxes in an NX x NY array turned by a quarter, in a TX x TY array.
# 2. `trovask -d top` on the same hierarchy over a leaf of a triangle, an
#    L-shaped wire and a circle, each repeated R times (10 R boxes), at
#    10,000, 100,000 and 1,000,000 placements, each beside the plain run of
#    a leaf of as many boxes in the same hierarchy; the last column is the
#    discretising run's rate over the plain one.
#
# Usage: bench/trovask_bench.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
bench_start "${1:-}" trovask

# timed DIR BOXES ARGS...: runs trovask ARGS top in DIR's project, checks
# that it wrote BOXES boxes and sets wall (seconds), peak_mb and rate.
timed() {
    local dir=$1 boxes=$2
    shift 2
    (cd "$dir/bench" && OKVPATH=$dir/install /usr/bin/time -v "$trovask" "$@" top) 2>"$dir/time.txt"
    wall=$(wall_of "$dir/time.txt")
    peak_mb=$(peak_of "$dir/time.txt" | awk '{ printf "%.1f", $1 / 1024 }')
    local written
    written=$(boxes_written "$dir")
    [ "$written" = "$boxes" ] || { echo "expected $boxes boxes, found $written" >&2; exit 1; }
    rate=$(awk -v b="$boxes" -v w="$wall" 'BEGIN { printf "%.0f", b / w }')
}

echo "plain box expansion"
printf '%-10s %10s %12s %14s\n' boxes wall_s peak_MB boxes_per_s
for spec in "1000000 10 100 100 10 1" "10000000 10 100 100 10 10"; do
    set -- $spec
    boxes=$1
    shift
    dir=$work/b$boxes
    "$okvgen" bench "$dir" "$@"
    timed "$dir" "$boxes"
    printf '%-10d %10.2f %12s %14d\n' "$boxes" "$wall" "$peak_mb" "$rate"
    rm -rf "$dir"
done

echo
echo "discretisation (-d) against plain boxes on the same hierarchy"
printf '%-11s %-10s %-6s %10s %12s %14s %8s\n' placements boxes mode wall_s peak_MB boxes_per_s d/plain
for spec in "10 100 100 1 1" "10 100 100 10 1" "1 100 100 10 10"; do
    set -- $spec
    r=$1
    shift
    placements=$(($1 * $2 * $3 * $4))
    boxes=$((10 * r * placements))
    dir=$work/d$placements
    "$okvgen" discbench "$dir" "$r" "$@"
    timed "$dir" "$boxes" -d
    d_wall=$wall d_peak=$peak_mb d_rate=$rate
    rm -rf "$dir"
    dir=$work/p$placements
    "$okvgen" bench "$dir" $((10 * r)) "$@"
    timed "$dir" "$boxes"
    rm -rf "$dir"
    printf '%-11d %-10d %-6s %10.2f %12s %14d %8s\n' "$placements" "$boxes" -d "$d_wall" "$d_peak" "$d_rate" \
        "$(awk -v a="$d_rate" -v b="$rate" 'BEGIN { printf "%.2f", a / b }')"
    printf '%-11d %-10d %-6s %10.2f %12s %14d\n' "$placements" "$boxes" plain "$wall" "$peak_mb" "$rate"
done
