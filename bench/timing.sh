# Helpers of the benchmark scripts, sourced by them: figures from a
# /usr/bin/time -v report, and medians over the runs recorded one per line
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
# the median of the numbers on standard input, one a line
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# median of column a over column b of the rows
ratio_of() { awk -v a="$1" -v b="$2" '{ print ($b > 0 ? $a / $b : 0) }' "$rows" | median; }
# median of column c of the rows
column() { awk -v c="$1" '{ print $c }' "$rows" | median; }
