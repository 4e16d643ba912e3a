#!/bin/sh
# The commands of the top README's "Using the tools", run as a new user runs
# them after `make demo`: the demo generated as the Makefile makes it, into
# a temporary folder that stands for the clone (its "build" a link to the
# build directory), and its tour run; then every command of the section's
# code blocks, in order, as the README writes them, in one shell started in
# that folder. Each must end with status 0 and without a complaint of the
# programs on standard error (a refused import ends with 0 too). The
# dialogue of `quenlit -i` is answered as the README says: y, then an empty
# line that keeps the local name offered.
#
#   readme_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd -P) source=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/okv-readme.XXXXXX")
work=$(cd "$work" && pwd -P)
fail() {
    echo "readme_test: $*" >&2
    echo "readme_test: the folder is kept: $work" >&2
    exit 1
}

# The clone after `make demo`.
ln -s "$build" "$work/build"
"$build/tools/layoutgen/okvgen" demo "$work/demo" >/dev/null || fail "okvgen demo failed"
cp "$source/demo/run.sh" "$work/demo/run.sh"
unset OKVPATH CWD
(cd "$work" &&
    PATH="$work/build/programs/trovask:$work/build/programs/quenlit:$work/build/tools/okvdump:$PATH" \
        demo/run.sh) >"$work/tour.out" 2>&1 || { cat "$work/tour.out"; fail "the tour failed"; }

# The lines of the section's code blocks (indented by four blanks), but
# those that hold only a comment.
awk '/^## / { inside = $0 == "## Using the tools"; next }
     inside && /^    / { line = substr($0, 5); if (line !~ /^[ \t]*#/) print line }' \
    "$source/README.md" >"$work/commands"
for program in quenlit trovask okvdump; do
    grep -q "^$program " "$work/commands" || fail "no command of $program in \"Using the tools\""
done

# One script: each command in a group of its own, so that a comment after
# it ends with its line, with its input, its output and its status kept.
printf 'y\n\n' >"$work/answers"
awk -v work="$work" '{
    input = "/dev/null"
    n = split($0, word, /[ \t]+/)
    if (word[1] == "quenlit")
        for (i = 2; i <= n && word[i] !~ /^#/; i++)
            if (word[i] ~ /^-[a-z]*i/) input = work "/answers"
    printf "{ %s\n} <\"%s\" >\"%s/%d.out\" 2>\"%s/%d.err\"\necho $? >\"%s/%d.status\"\n",
           $0, input, work, NR, work, NR, work, NR
}' "$work/commands" >"$work/script"
(cd "$work" && PATH=/usr/local/bin:/usr/bin:/bin sh "$work/script") || fail "the shell of the commands failed"

n=0
while IFS= read -r command; do
    n=$((n + 1))
    [ -f "$work/$n.status" ] || fail "'$command' was not run: the shell ended before it"
    status=$(cat "$work/$n.status")
    # Messages of the programs but their closing line; the dialogue's
    # prompts end without a line end, so a message may follow one.
    complaints=$(grep -E '(quenlit|trovask|okvdump): ' "$work/$n.err" |
        grep -vE '(quenlit|trovask): -- program finished --$' || true)
    if [ "$status" != 0 ] || [ -n "$complaints" ] || grep -qi warning "$work/$n.err"; then
        cat "$work/$n.err" >&2
        fail "'$command' ended with status $status"
    fi
done <"$work/commands"

# What the README says of runs that fail, shown by running them: a project
# made as "Making a project" says the suite's tools make one, before and
# after the two files quenlit needs in it; an imported cell as the root of
# an expansion; a run that fails before its project is open, which leaves
# exp_dat. A message a run prints (the folder it runs in written "…") must
# stand in the README as printed, its lines joined.
readme=$(tr -s ' \n' '  ' <"$source/README.md")
export OKVPATH="$work/demo/install"
# expect DIR STATUS MESSAGE COMMAND...: COMMAND, run in DIR, ends with
# STATUS, and MESSAGE, unless empty, is a line of its standard error.
expect() {
    dir=$1 want=$2 message=$3
    shift 3
    status=0
    (cd "$dir" && PATH="$work/build/programs/trovask:$work/build/programs/quenlit:$work/build/tools/okvdump:$PATH" "$@") \
        >"$work/claim.out" 2>"$work/claim.err" || status=$?
    [ "$status" = "$want" ] || { cat "$work/claim.err" >&2; fail "'$*' in $dir ended with status $status, not $want"; }
    [ -n "$message" ] || return 0
    sed "s|$dir|…|g" "$work/claim.err" | grep -qxF -- "$message" ||
        { cat "$work/claim.err" >&2; fail "'$*' in $dir did not print \"$message\""; }
    case "$readme" in *"$message"*) ;; *) fail "the README does not quote \"$message\"" ;; esac
}
new=$work/new
mkdir "$new" "$new/layout" "$new/circuit" "$new/floorplan"
cp "$work/demo/chip/.dmrc" "$new/.dmrc"
: >"$new/layout/celllist" && : >"$new/circuit/celllist" && : >"$new/floorplan/celllist"
expect "$new" 1 "quenlit: error: cannot read file '…/layout/quenlitlist'" quenlit -l ../demo/lib pad
: >"$new/layout/quenlitlist"
expect "$new" 1 "quenlit: error: cannot read file './projlist'" quenlit -l ../demo/lib pad
(cd "$work/demo/lib" && pwd -P) >"$new/projlist"
expect "$new" 0 "" quenlit -l ../demo/lib pad
[ "$(cat "$new/layout/quenlitlist")" = "pad pad $work/demo/lib" ] || fail "the new project's import is not in its list"
chip=$work/demo/chip
[ "$(cat "$chip/exp_dat")" = top ] || fail "the commands left no exp_dat naming top"
expect "$chip" 1 "" env -u OKVPATH trovask top
[ "$(cat "$chip/exp_dat")" = top ] || fail "a run without OKVPATH changed exp_dat"
expect "$chip" 1 "trovask: iopad: cell does not exist" trovask iopad
rm -rf "$work"
echo "readme_test: the $n commands of \"Using the tools\" and the claims of failing runs passed"
