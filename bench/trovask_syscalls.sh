#!/usr/bin/env bash
# Counts the layout expander's system calls per distinct cell and times its
# cpu on many distinct cells: a top cell calling N distinct leaves of one
# box each once (okvgen leaves), N = 2,000 and 10,000. First one run per N
# under strace -f -c counts the calls (the whole run's over N; target: at
# most 26) and prints the count of each call per cell; then each of RUNS
# runs (5) expands the project of 10,000 under time -v and prints the
# median cpu time (user + system). BEFORE may name a second trovask binary
# (an older build): it is counted beside the first, run right after it in
# every timed run on the same project, and the median of the per-run cpu
# ratios new over old follows (target: at most 0.8).
# Usage: bench/trovask_syscalls.sh [build-dir]   (RUNS, BEFORE may be set)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/timing.sh"
bench_start "${1:-}" trovask
command -v strace > /dev/null || { echo "strace is needed" >&2; exit 1; }

for n in 2000 10000; do "$okvgen" leaves "$work/n$n" "$n"; done

# run PROGRAM N [WRAPPER...]: PROGRAM top in the project of N leaves, under
# the wrapper, its standard error in $work/t.txt; checks the boxes written
run() {
    local program=$1 n=$2 dir=$work/n$2 boxes
    shift 2
    (cd "$dir/bench" && OKVPATH=$dir/install "$@" "$program" top) 2>"$work/t.txt"
    boxes=$(boxes_written "$dir")
    [ "$boxes" = "$n" ] || { echo "$program: expected $n boxes, found $boxes" >&2; cat "$work/t.txt" >&2; exit 1; }
}

# count NAME PROGRAM N: the calls of a run per cell, by call, into
# $work/calls.NAME.N (lines "call count"); prints the total per cell
count() {
    run "$2" "$3" strace -f -c -o "$work/strace.txt"
    # columns: % time, seconds, usecs/call, calls, [errors,] call
    awk -v n="$3" '$1 ~ /^[0-9.]+$/ && $NF != "total" { printf "%s %.2f\n", $NF, $4 / n }' \
        "$work/strace.txt" > "$work/calls.$1.$3"
    awk -v n="$3" '$1 ~ /^[0-9.]+$/ && $NF == "total" { print $4 / n }' "$work/strace.txt"
}

printf '%-8s %9s %9s\n' program calls_2k calls_10k
printf '%-8s %9.2f %9.2f\n' trovask "$(count new "$trovask" 2000)" "$(count new "$trovask" 10000)"
[ -z "$before" ] ||
    printf '%-8s %9.2f %9.2f\n' before "$(count old "$before" 2000)" "$(count old "$before" 10000)"

# the calls of at least 0.5 per cell at 10,000, new and old side by side
echo
if [ -z "$before" ]; then
    printf '%-12s %7s\n' call trovask
    sort -k2,2gr "$work/calls.new.10000" | awk '$2 >= 0.5 { printf "%-12s %7.2f\n", $1, $2 }'
else
    printf '%-12s %7s %7s\n' call trovask before
    awk 'FNR == NR { new[$1] = $2; next } { old[$1] = $2 }
         END { for (c in old) if (!(c in new)) new[c] = 0
               for (c in new) if (new[c] >= 0.5 || old[c] >= 0.5) printf "%-12s %7.2f %7.2f\n", c, new[c], old[c] }' \
        "$work/calls.new.10000" "$work/calls.old.10000" | sort -k3,3gr
fi

# cpu seconds of PROGRAM on the 10,000 leaves under time -v
cpu() {
    run "$1" 10000 /usr/bin/time -v
    cpu_of "$work/t.txt"
}

echo
printf '%-8s %9s\n' program cpu_10k_s
: > "$rows"
for ((i = 0; i < runs; i++)); do
    row=$(cpu "$trovask")
    [ -z "$before" ] || row="$row $(cpu "$before")"
    echo "$row" >> "$rows"
done
awk -v a="$(column 1)" 'BEGIN { printf "%-8s %9.3f\n", "trovask", a }'
[ -z "$before" ] || awk -v a="$(column 2)" -v r="$(ratio_of 1 2)" \
    'BEGIN { printf "%-8s %9.3f\nnew/old  %9.2f\n", "before", a, r }'
