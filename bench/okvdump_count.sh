#!/usr/bin/env bash
# Times okvdump's reading of the expander's output: the 10,000,000 boxes of
# the benchmark hierarchy (okvgen bench: 10 boxes, a 100 x 100 array, a
# 10 x 10 array), expanded once, then read back RUNS times (5) by
# `okvdump --count top` and by `okvgen count` (the same records through
# dmGetDesignData and nothing else), back to back under time -v. Prints the
# medians of both wall times and the median of the per-run ratios
# okvdump over okvgen. BEFORE may name a second okvdump binary (an older
# build), run in every run right after the first: its median and the median
# of its per-run ratios to okvgen follow.
# Usage: bench/okvdump_count.sh [build-dir]   (RUNS, BEFORE may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
bench_start "${1:-}" trovask okvdump

# dump PROGRAM REPORT: PROGRAM --count top under time -v; its boxes checked
dump() {
    (cd "$work/b/bench" && /usr/bin/time -v "$1" --count top) >"$work/count.txt" 2>"$2"
    local boxes
    boxes=$(awk '/_bxx/ { n += $2 } END { print n }' "$work/count.txt")
    [ "$boxes" = 10000000 ] || { echo "$1 counted $boxes boxes" >&2; exit 1; }
}

"$okvgen" bench "$work/b" 10 100 100 10 10
(cd "$work/b/bench" && OKVPATH=$work/b/install "$trovask" top)

header=$(printf '%-10s %9s %9s %7s' boxes okvdump_s okvgen_s ratio)
[ -z "$before" ] || header=$header$(printf ' %9s %7s' before_s ratio)
echo "$header"
: > "$work/rows"
for ((i = 0; i < runs; i++)); do
    dump "$okvdump" "$work/d.txt"
    /usr/bin/time -v "$okvgen" count "$work/b/bench" top >/dev/null 2>"$work/g.txt"
    row="$(wall_of "$work/d.txt") $(wall_of "$work/g.txt")"
    if [ -n "$before" ]; then
        dump "$before" "$work/o.txt"
        row="$row $(wall_of "$work/o.txt")"
    fi
    echo "$row" >> "$work/rows"
done
line=$(awk -v d="$(column 1)" -v g="$(column 2)" -v r="$(ratio_of 1 2)" \
    'BEGIN { printf "%-10d %9.2f %9.2f %7.2f", 10000000, d, g, r }')
[ -z "$before" ] || line=$line$(awk -v o="$(column 3)" -v r="$(ratio_of 3 2)" 'BEGIN { printf " %9.2f %7.2f", o, r }')
echo "$line"
