#!/usr/bin/env bash
# Times `trovask top` on generated projects of 1,000,000 and 10,000,000
# output boxes (a leaf of B boxes in an NX x NY array turned by a quarter,
# in a TX x TY array) and reports wall time, peak resident memory and output
# boxes per second. Usage: bench/trovask_bench.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
okvgen=$build/tools/layoutgen/okvgen
trovask=$build/programs/trovask/trovask
[ -x "$okvgen" ] && [ -x "$trovask" ] || { echo "build first: make build" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-10s %10s %12s %14s\n' boxes wall_s peak_MB boxes_per_s
for spec in "1000000 10 100 100 10 1" "10000000 10 100 100 10 10"; do
    set -- $spec
    boxes=$1
    shift
    dir=$work/b$boxes
    "$okvgen" bench "$dir" "$@"
    (cd "$dir/bench" && OKVPATH=$dir/install /usr/bin/time -v "$trovask" top) 2>"$dir/time.txt"
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")
    written=$("$okvgen" count "$dir/bench" top | awk '/_bxx/ { n += $2 } END { print n }')
    [ "$written" = "$boxes" ] || { echo "expected $boxes boxes, found $written" >&2; exit 1; }
    awk -v b="$boxes" -v w="$wall" -v k="$peak_kb" \
        'BEGIN { printf "%-10d %10.2f %12.1f %14.0f\n", b, w, k / 1024, b / w }'
    rm -rf "$dir"
done
