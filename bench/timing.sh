# Helpers of the benchmark scripts, sourced by them: their common set-up
# (bench_start, at the end), figures from a /usr/bin/time -v report, the
# boxes an expansion wrote, and medians over the runs recorded one per line
# in the file named by $rows.

# wall seconds and peak kilobytes from a /usr/bin/time -v report
wall_of() {
    sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}
peak_of() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
# cpu seconds (user + system) from a /usr/bin/time -v report
cpu_of() {
    awk -F': ' '/User time \(seconds\)|System time \(seconds\)/ { s += $2 } END { print s }' "$1"
}
# the boxes of the "_bxx" streams of top in the project DIR/bench, read by
# the build's okvgen count (bench_start sets okvgen)
boxes_written() { "$okvgen" count "$1/bench" top | awk '/_bxx/ { n += $2 } END { print n }'; }
# the median of the numbers on standard input, one a line
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# median of column a over column b of the rows
ratio_of() { awk -v a="$1" -v b="$2" '{ print ($b > 0 ? $a / $b : 0) }' "$rows" | median; }
# median of column c of the rows
column() { awk -v c="$1" '{ print $c }' "$rows" | median; }
# Runs a command under /usr/bin/time -v with its report (and the command's
# standard error) in file $1 and prints its wall seconds to the microsecond,
# for commands that the report's hundredths cannot tell apart; the caller
# checks the report for the command's failure.
timed_us() {
    local report=$1 start end
    shift
    start=${EPOCHREALTIME/./}
    /usr/bin/time -v "$@" 2>"$report" || true
    end=${EPOCHREALTIME/./}
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", (e - s) / 1e6 }'
}
# bench_start BUILD PROGRAM...: the set-up each script begins with. Sets
# build (BUILD, else the clone's build), runs (RUNS, else 5), before
# (BEFORE: an older build's program to run beside the new one, or empty),
# the programs okvgen, trovask, quenlit and okvdump of the build, of which
# okvgen and the PROGRAMs named must be built, and work, a temporary
# directory removed at exit, with rows, the file of the runs' figures.
bench_start() {
    build=$(cd "${1:-$root/build}" && pwd)
    shift
    runs=${RUNS:-5}
    before=${BEFORE:-}
    okvgen=$build/tools/layoutgen/okvgen
    trovask=$build/programs/trovask/trovask
    quenlit=$build/programs/quenlit/quenlit
    okvdump=$build/tools/okvdump/okvdump
    local program
    for program in okvgen "$@"; do
        [ -x "${!program}" ] || { echo "build first: make build" >&2; exit 1; }
    done
    [ -z "$before" ] || [ -x "$before" ] || { echo "BEFORE=$before is no program" >&2; exit 1; }
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    rows=$work/rows
}
