#!/usr/bin/env bash
# Times `trovask -d top` on a comb (okvgen comb: one polygon of T sloped
# teeth of height H, every row of the teeth crossed by 2T edges, 2T + 1
# boxes) at two tooth counts, T = SMALL (1000) and T = LARGE (8000), with
# H = 1000. Each run times both back to back, RUNS times (5), and checks
# the boxes written; prints per size the median wall time and peak memory,
# and the median of the per-run ratios large over small (target: at most
# 12, for 8 times the teeth and the boxes). BEFORE may name a second
# trovask binary (an older build), run in every run right after the first
# on the same projects: its medians, its ratio and the median of the
# per-run ratios new over old at the large size follow.
# Usage: bench/trovask_comb.sh [build-dir]   (RUNS, SMALL, LARGE, H, BEFORE may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
bench_start "${1:-}" trovask
small=${SMALL:-1000}
large=${LARGE:-8000}
height=${H:-1000}

# expand PROGRAM T REPORT: PROGRAM -d top on the comb of T teeth under
# time -v, checking its 2T + 1 boxes
expand() {
    local dir=$work/c$2
    (cd "$dir/bench" && OKVPATH=$dir/install /usr/bin/time -v "$1" -d top) 2>"$3"
    local written
    written=$(boxes_written "$dir")
    [ "$written" = $((2 * $2 + 1)) ] || { echo "$1: expected $((2 * $2 + 1)) boxes, found $written" >&2; exit 1; }
}

for t in "$small" "$large"; do "$okvgen" comb "$work/c$t" "$t" "$height"; done
: > "$work/rows"
for ((i = 0; i < runs; i++)); do
    expand "$trovask" "$small" "$work/s.txt"
    expand "$trovask" "$large" "$work/l.txt"
    row="$(wall_of "$work/s.txt") $(wall_of "$work/l.txt") $(peak_of "$work/s.txt") $(peak_of "$work/l.txt")"
    if [ -n "$before" ]; then
        expand "$before" "$small" "$work/bs.txt"
        expand "$before" "$large" "$work/bl.txt"
        row="$row $(wall_of "$work/bs.txt") $(wall_of "$work/bl.txt")"
    fi
    echo "$row" >> "$work/rows"
done

header=$(printf '%-8s %9s %9s %9s %9s %8s' teeth small_s large_s small_MB large_MB ratio)
[ -z "$before" ] || header=$header$(printf ' %9s %9s %8s %8s' bsmall_s blarge_s bratio new/old)
echo "$header"
line=$(awk -v s="$small" -v l="$large" -v sw="$(column 1)" -v lw="$(column 2)" -v sp="$(column 3)" \
    -v lp="$(column 4)" -v r="$(ratio_of 2 1)" \
    'BEGIN { printf "%-8s %9.2f %9.2f %9.1f %9.1f %8.2f", s "/" l, sw, lw, sp / 1024, lp / 1024, r }')
if [ -n "$before" ]; then
    line=$line$(awk -v bs="$(column 5)" -v bl="$(column 6)" -v r="$(ratio_of 6 5)" -v nl="$(ratio_of 2 6)" \
        'BEGIN { printf " %9.2f %9.2f %8.2f %8.3f", bs, bl, r, nl }')
fi
echo "$line"
