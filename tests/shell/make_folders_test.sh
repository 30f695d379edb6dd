#!/usr/bin/env bash
# A tree configured once sees the folders a pull adds afterwards, as a fresh
# configure would, and is still configured only when needed:
#  - after the pull, scripts/configure-tree with the same options and a build
#    (what the Makefile runs) know the targets of a new folder below each
#    folder list (tools/, bench/, tests/engine, ...), of a folder that only
#    now gets its CMakeLists.txt and of a new folder the top level names, and
#    ctest lists their tests; a folder the pull removed is gone without an
#    error;
#  - a build with no folder added or removed does not run cmake's configure.
# The project is a small one of the test's own over the project's folder
# handling (cmake/NorvaleFolders.cmake, the folder lists' CMakeLists.txt as
# they are), each folder a target and a test named after it; the folders lie
# below a name with a space in it.
set -u
src=${1:?usage: make_folders_test.sh SOURCE_DIR}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/make folders.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
proj=$tmp/src
tree=$tmp/tree
fail=0
. "$(dirname "${BASH_SOURCE[0]}")/check.sh"

lists=(tools bench tests/engine tests/recording tests/mpegdec tests/support)
mkdir -p "$proj/cmake"
cp "$src/cmake/NorvaleFolders.cmake" "$proj/cmake/"
for list in "${lists[@]}"; do
  mkdir -p "$proj/$list"
  cp "$src/$list/CMakeLists.txt" "$proj/$list/"
done
# The top level as the project's adds its folders (engine: one that a pull
# adds), and counts its configures.
cat > "$proj/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(Folders NONE)
enable_testing()
file(APPEND "${CMAKE_BINARY_DIR}/configures" "configured\n")
include(cmake/NorvaleFolders.cmake)
norvale_add_folders(engine tests/support tests/engine tests/recording tests/mpegdec tools bench)
EOF
# folder DIR: a folder with a CMakeLists.txt whose target and test are named
# after it (tests/engine/first: tests_engine_first).
folder() {
  local name=${1//\//_}
  mkdir -p "$proj/$1"
  printf 'add_custom_target(%s)\nadd_test(NAME %s COMMAND ${CMAKE_COMMAND} -E true)\n' "$name" "$name" \
    > "$proj/$1/CMakeLists.txt"
}
configures() { grep -c . "$tree/configures"; }
# The tests ctest lists, one a line.
tests() { ctest --test-dir "$tree" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort; }
# configure-tree as the Makefile calls it, from the checkout.
configure() { (cd "$proj" && "$src/scripts/configure-tree" "$tree" -G Ninja); }

for list in "${lists[@]}"; do folder "$list/first"; done
# A tool whose CMakeLists.txt comes with the pull.
mkdir "$proj/tools/later"
: > "$proj/tools/later/later.cpp"
configure
cmake --build "$tree" > "$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; exit 1; }
check "configures of a fresh tree and its first build" "$(configures)" 1

# Pulls, one change each, every one followed by configure-tree and a build
# as the Makefile runs them: the build knows the new folder's target (a
# build of it), and ctest, at the end, its test.
added=()
for list in "${lists[@]}"; do added+=("$list/added"); done
for dir in "${added[@]}" engine tools/later; do
  before=$(configures)
  folder "$dir"
  configure
  target=${dir//\//_}
  cmake --build "$tree" --target "$target" > "$tmp/build.log" 2>&1
  status=$?
  check "the build of $target after a pull added $dir: status" "$status" 0
  [ $status -eq 0 ] || cat "$tmp/build.log"
  check "configures once $dir came" "$(($(configures) - before))" 1
done
# One that removes a folder.
rm -r "$proj/bench/first"
configure
cmake --build "$tree" > "$tmp/build.log" 2>&1
status=$?
check "the build after a pull removed bench/first: status" "$status" 0
[ $status -eq 0 ] || cat "$tmp/build.log"
check "the tests after the pulls" "$(tests | tr '\n' ' ')" \
  "bench_added engine tests_engine_added tests_engine_first tests_mpegdec_added tests_mpegdec_first tests_recording_added tests_recording_first tests_support_added tests_support_first tools_added tools_first tools_later "

# Nothing changed since: no configure.
n=$(configures)
configure
cmake --build "$tree" > "$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; exit 1; }
check "configures after configure-tree and a build of an unchanged tree" "$(configures)" "$n"

[ $fail -eq 0 ] && echo "a configured tree sees the folders a pull adds and removes, and configures only when needed"
exit $fail
