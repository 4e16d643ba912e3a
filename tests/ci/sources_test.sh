#!/bin/sh
# The source-list check .ci/sources, run on a scratch copy of the tree's
# CMakeLists.txt files and C++ sources (a git repository of its own): it
# passes on the tree as it is; after each edit of the table below, made on
# the copy and undone after, it passes or fails naming exactly the files
# the edit leaves out of every source list.
#
#   sources_test.sh SOURCE_DIR
set -eu
source=$(cd "$1" && pwd -P)

work=$(mktemp -d "${TMPDIR:-/tmp}/okv-sources.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree"
(cd "$source" && git ls-files | grep -E '(^|/)CMakeLists\.txt$|\.(cpp|h)$' > "$work/files")
echo .ci/sources >> "$work/files"
tar -C "$source" -cf - -T "$work/files" | tar -C "$tree" -xf -
git -C "$tree" init -q
git -C "$tree" add -A

failed=0
# Each case, its fields separated by %: the CMakeLists.txt edited, a sed
# script, and the files the check must name ("-": it passes).
while IFS='%' read -r list script expected; do
    cp "$tree/$list" "$work/saved"
    sed -i "$script" "$tree/$list"
    status=0
    "$tree/.ci/sources" > "$work/out" 2>&1 || status=$?
    cp "$work/saved" "$tree/$list"
    named=$(sed -n 's/ is not named in a source list of .*//p' "$work/out" | tr '\n' ' ')
    if [ "$expected" = "-" ]; then
        want_status=0 want_named=""
    else
        want_status=1 want_named="$expected "
    fi
    if [ "$status" -ne "$want_status" ] || [ "$named" != "$want_named" ] ||
        [ "$(wc -l < "$work/out")" -ne "$(echo $want_named | wc -w)" ]; then
        echo "sources_test: $list, $script: status $status, output:" >&2
        cat "$work/out" >&2
        failed=1
    fi
done <<'EOF'
CMakeLists.txt%%-
programs/trovask/CMakeLists.txt%/^  src\/run\.cpp$/d%programs/trovask/src/run.cpp
programs/trovask/CMakeLists.txt%s|^  src/run\.cpp$|  # src/run.cpp|%programs/trovask/src/run.cpp
programs/trovask/CMakeLists.txt%s|^  src/run\.cpp$|  #[==[ a comment ]] src/run.cpp\n ]==]|%programs/trovask/src/run.cpp
programs/trovask/CMakeLists.txt%s|^  src/run\.cpp$|  #[[ src/cmdline.cpp ]] src/run.cpp|%-
programs/trovask/CMakeLists.txt%s|^  src/run\.cpp$|  "#" src/run.cpp|%-
programs/trovask/CMakeLists.txt%/^  src\/run\.cpp$/d;$a set(sources src/run.cpp)%programs/trovask/src/run.cpp
programs/trovask/CMakeLists.txt%/^  src\/\(run\|cmdline\)\.cpp$/d%programs/trovask/src/cmdline.cpp programs/trovask/src/run.cpp
tools/okvdump/CMakeLists.txt%s| src/records\.cpp | records.cpp |%tools/okvdump/src/records.cpp
tools/okvdump/CMakeLists.txt%s| src/records\.cpp | ${CMAKE_CURRENT_SOURCE_DIR}/src/records.cpp |%-
tests/support/CMakeLists.txt%s| base/testbase\.h||%tests/support/base/testbase.h
fuzz/CMakeLists.txt%s|^okv_add_fuzzer(dmrc_fuzz SOURCES dmrc_fuzz\.cpp|okv_add_fuzzer(dmrc_fuzz|%fuzz/dmrc_fuzz.cpp
EOF
exit $failed
