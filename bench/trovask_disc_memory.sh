#!/usr/bin/env bash
# Peak memory and wall time of `trovask -d top` on polygons whose sloped
# edges span many rows, and on the discretisation benchmark's hierarchy:
#   comb 8000 100, comb 8000 4000, comb 32000 1000: okvgen comb (one polygon
#     of T sloped teeth H rows high, 2T + 1 boxes);
#   disc R NX NY TX TY: okvgen discbench (a triangle, an L-shaped wire and
#     a circle repeated R times, 10 R boxes a placement) at 100,000 and
#     1,000,000 placements, 10,000,000 boxes each.
# Each run expands every case in turn, RUNS times (5), and checks the boxes
# written; prints per case the median wall time and peak memory, then the
# peak of the comb 4000 rows high over the one 100 rows high (target: at
# most 1.5, for 40 times the rows and the same boxes) and the peak of the
# 32,000 teeth (target: at most 64 MiB). BEFORE may name a second trovask
# binary (an older build), run in every run right after the first on the
# same project: its medians follow with the medians of the per-run ratios
# new over old of wall time and peak, and its streams are compared with
# the new build's, byte for byte, in the first run.
# Usage: bench/trovask_disc_memory.sh [build-dir]   (RUNS, BEFORE may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
bench_start "${1:-}" trovask

cases=("comb 8000 100" "comb 8000 4000" "comb 32000 1000" "disc 10 100 100 10 1" "disc 1 100 100 10 10")
# the project of case i and the boxes it must give
boxes=()
for i in "${!cases[@]}"; do
    set -- ${cases[$i]}
    if [ "$1" = comb ]; then
        "$okvgen" comb "$work/p$i" "$2" "$3"
        boxes[$i]=$((2 * $2 + 1))
    else
        # R, the middle cell's array, the top cell's array
        shift
        "$okvgen" discbench "$work/p$i" "$@"
        boxes[$i]=$((10 * $1 * $2 * $3 * $4 * $5))
    fi
done

# expand PROGRAM I REPORT: PROGRAM -d top in case I's project under time -v,
# checking its boxes
expand() {
    local dir=$work/p$2
    (cd "$dir/bench" && OKVPATH=$dir/install /usr/bin/time -v "$1" -d top) 2>"$3"
    local written
    written=$(boxes_written "$dir")
    [ "$written" = "${boxes[$2]}" ] || { echo "$1: expected ${boxes[$2]} boxes, found $written" >&2; exit 1; }
}

: > "$rows"
for ((r = 0; r < runs; r++)); do
    row=""
    for i in "${!cases[@]}"; do
        expand "$trovask" "$i" "$work/n.txt"
        row="$row $(wall_of "$work/n.txt") $(peak_of "$work/n.txt")"
        if [ -n "$before" ]; then
            [ "$r" -gt 0 ] || cp -r "$work/p$i/bench/layout" "$work/new_layout"
            expand "$before" "$i" "$work/o.txt"
            row="$row $(wall_of "$work/o.txt") $(peak_of "$work/o.txt")"
            if [ "$r" = 0 ]; then
                diff -r "$work/new_layout" "$work/p$i/bench/layout" >/dev/null ||
                    { echo "${cases[$i]}: the two builds' streams differ" >&2; exit 1; }
                rm -rf "$work/new_layout"
            fi
        fi
    done
    echo "$row" >> "$rows"
done

per=2  # columns per case
[ -z "$before" ] || per=4
header=$(printf '%-22s %9s %9s' case wall_s peak_MiB)
[ -z "$before" ] || header=$header$(printf ' %9s %9s %9s %9s' bwall_s bpeak_MiB wall_n/o peak_n/o)
echo "$header"
for i in "${!cases[@]}"; do
    c=$((i * per + 1))
    line=$(awk -v n="${cases[$i]}" -v w="$(column $c)" -v p="$(column $((c + 1)))" \
        'BEGIN { printf "%-22s %9.2f %9.1f", n, w, p / 1024 }')
    if [ -n "$before" ]; then
        line=$line$(awk -v w="$(column $((c + 2)))" -v p="$(column $((c + 3)))" -v rw="$(ratio_of $c $((c + 2)))" \
            -v rp="$(ratio_of $((c + 1)) $((c + 3)))" 'BEGIN { printf " %9.2f %9.1f %9.3f %9.3f", w, p / 1024, rw, rp }')
    fi
    echo "$line"
done
echo "peak of comb 8000 4000 over comb 8000 100: $(ratio_of $((per + 2)) 2) (target: at most 1.5)"
echo "peak of comb 32000 1000: $(awk -v p="$(column $((2 * per + 2)))" 'BEGIN { printf "%.1f", p / 1024 }') MiB (target: at most 64)"
