#!/bin/sh
# The installed tree used from outside the build: `cmake --install` into a
# fresh prefix; the consumer project that the README shows builds against
# its package config and runs; the demo, generated into a folder of its own,
# runs with the installed programs, and runs again from a copy of that
# folder once the original is gone, without a trace of the original's path.
#
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR CXX_COMPILER [FLAGS]
set -eu
build=$1 source=$2 work=$3 compiler=$4 flags=${5:-}

fail() { echo "install_test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"
libdir=$(cd "$prefix" && ls -d lib*/cmake/okv | sed 's,/cmake/okv$,,')
for file in bin/trovask bin/quenlit bin/okvdump "$libdir/libdesigndata.a" "$libdir/libstd_okv.a" \
    "$libdir/libval_okv.a" "$libdir/cmake/okv/okvConfig.cmake" "$libdir/cmake/okv/okvTargets.cmake" \
    include/designdata/dm.h include/libstd/STDString.h include/libval/read.h; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ ! -e "$prefix/include/designdata/internal.h" ] || fail "the library's internal header is installed"

# The demo's installation and projects, and its script beside them.
"$build/tools/layoutgen/okvgen" demo "$work/first" || fail "okvgen demo failed"
cp "$source/demo/run.sh" "$work/first/run.sh"

# The consumer is the one the README's Installing section shows: each of its
# files stands there whole, indented as a code block.
for file in CMakeLists.txt main.cpp; do
    awk 'NR == FNR { block = block (length($0) ? "    " $0 : "") "\n"; next }
         { readme = readme $0 "\n" }
         END { exit index(readme, block) ? 0 : 1 }' \
        "$source/tests/install/consumer/$file" "$source/README.md" ||
        fail "README.md does not show tests/install/consumer/$file as it is"
done
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the consumer does not configure"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "the consumer does not build"; }
out=$(OKVPATH="$work/first/install" "$work/consumer/consumer" "$work/first/chip") || fail "the consumer failed"
[ "$out" = 'CHIP {1,two}' ] || fail "consumer printed '$out'"

PATH="$prefix/bin:$PATH"
export PATH
run_demo() {
    sh "$1/run.sh" >"$1.out" 2>&1 || { cat "$1.out"; fail "the demo failed in $1"; }
    [ "$(tail -n 1 "$1.out")" = "== picture of the expanded cell: $1/top.svg" ] || { cat "$1.out"; fail "last line"; }
    [ -s "$1/top.svg" ] || fail "no picture in $1"
    grep -qx "iopad pad $1/lib" "$1/chip/layout/quenlitlist" || fail "layout import in $1"
    grep -qx "iopad pad $1/lib" "$1/chip/circuit/quenlitlist" || fail "circuit import in $1"
    grep -q "^metal1_bxx  *[1-9][0-9]* boxes" "$1.out" || { cat "$1.out"; fail "no boxes listed in $1"; }
}
run_demo "$work/first"

cp -R "$work/first" "$work/copy"
rm -rf "$work/first"
run_demo "$work/copy"
"$work/copy/install/linux-2.6-i686/bin/scrovel" -l top
grep -qx -- "-l top" "$work/copy/install/scrovel.log" || fail "the copied clean-up program logs elsewhere"
if grep -rl "$work/first" "$work/copy"; then fail "the copy names the original folder"; fi
echo "install_test: passed"
