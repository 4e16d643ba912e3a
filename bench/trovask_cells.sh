#!/usr/bin/env bash
# Times the layout expander on many distinct cells: a top cell calling N
# distinct leaves of one box each once (okvgen leaves), N = 2,000 and
# 10,000. Each of RUNS runs (5) expands both projects back to back under
# time -v; prints per N the median cpu time (user + system) and the median
# of the per-run ratios of the cpu at 10,000 over that at 2,000 (five times
# the cells). BEFORE may name a second trovask binary (an older build), run
# in every run right after the first on the same projects: its medians and
# ratio follow.
# Usage: bench/trovask_cells.sh [build-dir]   (RUNS, BEFORE may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
bench_start "${1:-}" trovask

# expand PROGRAM N: PROGRAM top in the project of N leaves under time -v;
# prints its cpu seconds after checking the boxes it wrote
expand() {
    local dir=$work/n$2
    (cd "$dir/bench" && OKVPATH=$dir/install /usr/bin/time -v "$1" top) 2>"$work/t.txt"
    local boxes
    boxes=$(boxes_written "$dir")
    [ "$boxes" = "$2" ] || { echo "$1: expected $2 boxes, found $boxes" >&2; exit 1; }
    cpu_of "$work/t.txt"
}

for n in 2000 10000; do "$okvgen" leaves "$work/n$n" "$n"; done

header=$(printf '%-8s %9s %9s %7s' program cpu_2k_s cpu_10k_s ratio)
echo "$header"
: > "$work/rows"
for ((i = 0; i < runs; i++)); do
    row="$(expand "$trovask" 2000) $(expand "$trovask" 10000)"
    [ -z "$before" ] || row="$row $(expand "$before" 2000) $(expand "$before" 10000)"
    echo "$row" >> "$work/rows"
done
awk -v a="$(column 1)" -v b="$(column 2)" -v r="$(ratio_of 2 1)" \
    'BEGIN { printf "%-8s %9.3f %9.3f %7.2f\n", "trovask", a, b, r }'
[ -z "$before" ] || awk -v a="$(column 3)" -v b="$(column 4)" -v r="$(ratio_of 4 3)" \
    'BEGIN { printf "%-8s %9.3f %9.3f %7.2f\n", "before", a, b, r }'
