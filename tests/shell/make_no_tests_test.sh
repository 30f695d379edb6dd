#!/usr/bin/env bash
# A Release tree configured where GoogleTest is missing (`make run` on a
# machine with the programs' packages alone; GoogleTest hidden from cmake
# here) defines the programs, the tools and the filter modules and no test;
# the test targets' configure (scripts/configure-tree --tests) configures it
# again, says so in a line and fails while GoogleTest is still missing, and
# defines the tests once it is there. The project's own CMake files,
# configured for real in a tree of the test's.
set -u
src=${1:?usage: make_no_tests_test.sh SOURCE_DIR}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/make no tests.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/tree
fail=0
. "$(dirname "${BASH_SOURCE[0]}")/check.sh"
cd "$src" || exit 1
opts=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
# Whether ninja knows the target.
has() { ninja -C "$tree" -t targets all 2>/dev/null | grep -q "^$1: "; }
yes_no() { if has "$1"; then echo yes; else echo no; fi; }

scripts/configure-tree "$tree" "${opts[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$tmp/out" 2>&1
check "configured without GoogleTest: status" "$?" 0
check "without GoogleTest: the tree says it has no tests" \
  "$(grep -x 'NORVALE_WITH_TESTS:INTERNAL=OFF' "$tree/CMakeCache.txt")" "NORVALE_WITH_TESTS:INTERNAL=OFF"
for t in scanvel vindrel tools/makedemo/makedemo tools/simrecorder/simrecorder filters/gst/libgstnorvaleg726.so; do
  check "without GoogleTest: $t is a target" "$(yes_no "$t")" yes
done
for t in tests/shell/shell_demo_tests tests/recording/types/recording_types_tests; do
  check "without GoogleTest: $t is no target" "$(yes_no "$t")" no
done
check "without GoogleTest: ctest lists no test" "$(ctest --test-dir "$tree" -N 2>/dev/null | sed -n 's/^Total Tests: //p')" 0

# The test targets' configure with the same options: configured again,
# and still none.
scripts/configure-tree --tests "$tree" "${opts[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$tmp/out" 2>&1
check "--tests, GoogleTest still missing: status" "$?" 1
check "--tests, GoogleTest still missing: the lines" "$(cat "$tmp/out")" \
  "configure-tree: configuring $tree (cmake)
configure-tree: $tree defines no tests: GoogleTest is not installed (make deps installs it)"
# GoogleTest there: configured again, with the tests.
scripts/configure-tree --tests "$tree" "${opts[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=OFF > "$tmp/out" 2>&1
check "--tests, GoogleTest there: status and the one line" "$?:$(cat "$tmp/out")" "0:configure-tree: configuring $tree (cmake)"
check "--tests, GoogleTest there: tests defined" \
  "$(grep -x 'NORVALE_WITH_TESTS:INTERNAL=ON' "$tree/CMakeCache.txt")" "NORVALE_WITH_TESTS:INTERNAL=ON"
check "--tests, GoogleTest there: a test executable is a target" "$(yes_no tests/recording/types/recording_types_tests)" yes
# Configured alike again: left as it is (no configure).
touch -d '1 hour ago' "$tree/CMakeCache.txt"
before=$(stat -c %Y "$tree/CMakeCache.txt")
scripts/configure-tree --tests "$tree" "${opts[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=OFF > "$tmp/out" 2>&1
check "--tests on a tree with the tests: status, not configured again, silent" \
  "$?:$(stat -c %Y "$tree/CMakeCache.txt"):$(cat "$tmp/out")" "0:$before:"
exit $fail
