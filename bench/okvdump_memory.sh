#!/usr/bin/env bash
# Measures okvdump's peak memory against the bytes of the stream it reads:
# one polygon of 4T + 3 vertices (okvgen comb, T = TEETH teeth, 250,000:
# 1,000,003 vertices, H = 1000), dumped from the "nor" stream that okvgen
# wrote and from the "m0_nxx" copy that trovask writes of it, and counted
# by `okvdump --count top`, RUNS times (5) under time -v, each dump
# checked for its closing count. Prints per form the stream's bytes and
# the medians of peak memory, peak over the stream's bytes (the largest
# stream for the count; target: at most 4) and wall time. BEFORE may name
# a second okvdump binary (an older build), run in every run right after
# the first on the same form, its output compared byte for byte with the
# first's: its medians and the medians of the per-run ratios new over old
# of peak and wall time follow.
# Usage: bench/okvdump_memory.sh [build-dir]   (RUNS, TEETH, BEFORE may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
bench_start "${1:-}" trovask okvdump
teeth=${TEETH:-250000}
dir=$work/comb
records=$((4 * teeth + 4))  # the header and its points

# dump PROGRAM FORM OUT REPORT: okvdump top FORM, or --count top, under
# time -v into OUT, checked for the records of the polygon
dump() {
    local args=(top "$2")
    [ "$2" != --count ] || args=(--count top)
    (cd "$dir/bench" && OKVPATH=$dir/install /usr/bin/time -v "$1" "${args[@]}") >"$3" 2>"$4" ||
        { echo "$1 ${args[*]} failed:" >&2; cat "$4" >&2; exit 1; }
    local want="# $2: $records records" got
    [ "$2" != --count ] || want="m0_nxx 1 polygon"
    got=$(if [ "$2" = --count ]; then grep '^m0_nxx ' "$3" | tr -s ' '; else tail -n 1 "$3"; fi)
    [ "$got" = "$want" ] || { echo "$1 ${args[*]}: '$got', expected '$want'" >&2; exit 1; }
}

"$okvgen" comb "$dir" "$teeth" 1000
(cd "$dir/bench" && OKVPATH=$dir/install "$trovask" top)
forms=(nor m0_nxx --count)
size() { stat -c %s "$dir/bench/layout/top/$1"; }
bytes=("$(size nor)" "$(size m0_nxx)" "$(($(size nor) > $(size m0_nxx) ? $(size nor) : $(size m0_nxx)))")

# Each run's row: per form the new wall time and peak, then the old ones.
: > "$rows"
for ((i = 0; i < runs; i++)); do
    row=""
    for form in "${forms[@]}"; do
        dump "$okvdump" "$form" "$work/new.txt" "$work/n.txt"
        row="$row $(wall_of "$work/n.txt") $(peak_of "$work/n.txt")"
        if [ -n "$before" ]; then
            dump "$before" "$form" "$work/old.txt" "$work/o.txt"
            cmp -s "$work/new.txt" "$work/old.txt" || { echo "okvdump $form: the two builds differ" >&2; exit 1; }
            row="$row $(wall_of "$work/o.txt") $(peak_of "$work/o.txt")"
        fi
    done
    echo "$row" >> "$rows"
done

header=$(printf '%-8s %9s %8s %10s %7s' form stream_MB peak_MiB peak/bytes wall_s)
[ -z "$before" ] || header=$header$(printf ' %9s %10s %7s %9s %9s' bpeak_MiB bpeak/bytes bwall_s peak_n/o wall_n/o)
echo "$header"
step=2
[ -z "$before" ] || step=4
for f in 0 1 2; do
    c=$((f * step + 1))
    line=$(awk -v f="${forms[$f]}" -v b="${bytes[$f]}" -v w="$(column $c)" -v p="$(column $((c + 1)))" \
        'BEGIN { printf "%-8s %9.2f %8.1f %10.2f %7.2f", f, b / 1e6, p / 1024, p * 1024 / b, w }')
    if [ -n "$before" ]; then
        line=$line$(awk -v b="${bytes[$f]}" -v w="$(column $((c + 2)))" -v p="$(column $((c + 3)))" \
            -v rp="$(ratio_of $((c + 1)) $((c + 3)))" -v rw="$(ratio_of $c $((c + 2)))" \
            'BEGIN { printf " %9.1f %10.2f %7.2f %9.3f %9.3f", p / 1024, p * 1024 / b, w, rp, rw }')
    fi
    echo "$line"
done
