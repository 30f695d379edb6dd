#!/usr/bin/env bash
# The Makefile looks for the compiler cache when a recipe runs, after `deps`
# has installed it, not when the file is read: on a fresh machine the README's
# first command would otherwise configure its build trees without ccache and
# the next one configure them again with it and rebuild them whole.
#
# A PATH without ccache as make starts; a first target puts one there (as
# `deps` does on a fresh machine); a second prints the generator options the
# trees are configured with. They name ccache. Without one, the launcher is
# given empty, so the trees are configured alike whichever command comes first.
set -u
src=${1:?usage: make_ccache_test.sh SOURCE_DIR}
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
fail=0

probe() { # $1: the recipe that comes first; prints what GEN expands to after it
  env PATH="$bin" /usr/bin/make -s -f "$src/Makefile" \
    --eval "probe-first: ; @$1" --eval 'probe: probe-first ; @echo "$(GEN)"' probe 2>/dev/null
}

got=$(probe "/bin/ln -s /bin/true $bin/ccache")
want='-G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache'
if [ "$got" != "$want" ]; then
  echo "ccache installed by an earlier target: got '$got', want '$want'"; fail=1
fi

rm -f "$bin/ccache"
got=$(probe "/bin/true")
want='-G Ninja -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER='
if [ "$got" != "$want" ]; then
  echo "no ccache: got '$got', want '$want'"; fail=1
fi
[ $fail -eq 0 ] && echo "the compiler cache is looked for when the trees are configured"
exit $fail
