#!/usr/bin/env bash
# The Makefile's set-up around the builds, as the README's commands use it,
# with cmake and ctest stood in for by stubs that log their calls (a PATH of
# the test's own, with ccache only where a case puts it) and `deps` by a
# recipe of the test's:
#  - a tree is configured once, with the same options whichever target comes
#    first, and again only when its options changed, it lost its build files
#    or its last configure failed;
#  - `make -j N test` configures every tree after `deps`, so with the ccache
#    that `deps` installs;
#  - `make run` and `make vindrel` without a display, and `make run` while a
#    demo runs in the demo folder, say so and stop before anything is
#    installed, configured or built; scripts/run-demo and scripts/run-vindrel
#    started by hand without a display say so in one line and exit 1;
#  - the display check judges each platform QT_QPA_PLATFORM lists and names
#    what the chosen ones need.
# Its folder's name has a space in it, and so have the trees' paths.
set -u
src=${1:?usage: make_setup_test.sh SOURCE_DIR}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/make setup.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
bin=$tmp/bin
mkdir "$bin"
for t in bash cat rm mkdir ln sleep flock dirname grep; do
  ln -s "$(command -v "$t")" "$bin/$t"
done
log=$tmp/log
cat > "$bin/cmake" <<'EOF'
#!/usr/bin/env bash
# cmake -S SRC -B DIR OPTION... | cmake --build DIR ...: a tree with the tests
# (what a configure where GoogleTest is installed leaves); logs the tree as
# one argument, <DIR>; one outside the test's folder (a path split at its
# space) is refused.
if [ "$1" = "--build" ]; then echo "build <$2>" >> "$STUB_LOG"; exit 0; fi
dir=$4
shift 4
case "$dir" in "$STUB_ROOT"/*) ;; *) echo "configure-outside <$dir> $*" >> "$STUB_LOG"; exit 1 ;; esac
[ -n "${STUB_FAIL:-}" ] && { echo "configure-failed <$dir>" >> "$STUB_LOG"; exit 1; }
mkdir -p "$dir"
: > "$dir/build.ninja"
echo "NORVALE_WITH_TESTS:INTERNAL=ON" > "$dir/CMakeCache.txt"
echo "configure <$dir> $*" >> "$STUB_LOG"
EOF
printf '#!/usr/bin/env bash\necho "ctest <$2>" >> "$STUB_LOG"\n' > "$bin/ctest"
chmod +x "$bin/cmake" "$bin/ctest"
fail=0
. "$(dirname "${BASH_SOURCE[0]}")/check.sh"
# make with the stubs, the trees below tmp and deps's recipe replaced by
# $DEPS (a makefile read after the project's overrides it, with a warning,
# which is left out of what make said). q WORD: WORD quoted for a recipe.
mk() {
  printf 'deps deps-programs:\n\t@%s\n' "${DEPS:-:}" > "$tmp/deps.mk"
  env -i PATH="$bin" HOME="$tmp" STUB_LOG="$log" STUB_ROOT="$tmp" ${STUB_FAIL:+STUB_FAIL=1} ${DISPLAY_VARS:-DISPLAY=:99} \
    NORVALE_DEMO_DIR="$tmp/demo" /usr/bin/make -s -C "$src" -f "$src/Makefile" -f "$tmp/deps.mk" \
    ASAN_DIR="$tmp/asan" TSAN_DIR="$tmp/tsan" REL_DIR="$tmp/rel" JOBS=2 "$@" >"$tmp/out" 2>"$tmp/err.all"
  local status=$?
  grep -v "warning: .* recipe for target 'deps\(-programs\)\?'" "$tmp/err.all" > "$tmp/err"
  return $status
}
q() { printf '%q' "$1"; }
configures() { grep -cF "configure <$1> " "$log"; }
gen='-G Ninja -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER='

# Configured once, whichever target comes first.
: > "$log"
mk release && mk tools && mk test-release && mk release
check "configures of the Release tree by release, tools, test-release, release" "$(configures "$tmp/rel")" 1
check "its options" "$(grep -F "configure <$tmp/rel> " "$log")" "configure <$tmp/rel> $gen -DCMAKE_BUILD_TYPE=Release"
# The same options; the test targets' configure also asks for the tests.
check "the Release tree's configure in make run and make test-release" \
  "$(mk -n run; grep configure-tree "$tmp/out" | sed 's/configure-tree /configure-tree --tests /')" \
  "$(mk -n test-release; grep configure-tree "$tmp/out")"

# Again when the options change (ccache came), the build files went, or
# the last configure failed.
ln -s /bin/true "$bin/ccache"
: > "$log"
mk release
check "configures once ccache is there" "$(grep -F "configure <$tmp/rel> " "$log" | grep -c "LAUNCHER=ccache")" 1
rm "$tmp/rel/build.ninja"
mk release
# Options changed and the configure failed: with the old options again it
# is configured anew (cmake may have taken some of the new ones).
rm "$bin/ccache"
STUB_FAIL=1 mk release
ln -s /bin/true "$bin/ccache"
mk release
mk release
check "configures after a lost build file and after a failed one" "$(configures "$tmp/rel")" 3
check "the failed one" "$(grep -cxF "configure-failed <$tmp/rel>" "$log")" 1
rm "$bin/ccache"

# make -j test: every tree configured after deps, with the ccache it put there.
rm -rf "$tmp/asan" "$tmp/tsan" "$tmp/rel"
: > "$log"
DEPS="sleep 1; ln -s /bin/true $(q "$bin/ccache")" mk -j 4 test
check "trees configured with ccache by make -j 4 test" \
  "$(grep -c '^configure .*LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache' "$log")" 3
check "their tests" "$(grep -c '^ctest ' "$log")" 3
rm -f "$bin/ccache"

# No display: one line, nothing done.
for target in run vindrel; do
  : > "$log"
  DISPLAY_VARS=WAYLAND_DISPLAY= DEPS="echo deps >> $(q "$log")" mk "$target"
  status=$?
  check "make $target without a display: status" "$status" 2
  check "make $target without a display: nothing done" "$(cat "$log")" ""
  check "make $target without a display: what it says" "$(grep -v '^make: \*\*\*' "$tmp/err")" \
    "make $target needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set; on a machine without one, xvfb-run -a make $target gives it a virtual one."
done
check "no demo folder made" "$(ls "$tmp/demo" 2>&1 >/dev/null | wc -l)" 1
for script in run-demo run-vindrel; do
  out=$(env -i PATH="$bin" HOME="$tmp" NORVALE_DEMO_DIR="$tmp/demo" "$src/scripts/$script" "$tmp/rel" 2>&1)
  status=$?
  check "scripts/$script without a display: status" "$status" 1
  check "scripts/$script without a display: what it says" "$out" \
    "scripts/$script needs a graphical display, and neither DISPLAY nor WAYLAND_DISPLAY is set; on a machine without one, xvfb-run -a scripts/$script gives it a virtual one."
done
check "still no demo folder" "$(ls "$tmp/demo" 2>&1 >/dev/null | wc -l)" 1

# The display check judges each platform QT_QPA_PLATFORM lists (";" between
# them, options after ":"): one that can start is enough, and the message
# names what the listed ones need.
need='make vindrel needs a graphical display'
xvfb='on a machine without one, xvfb-run -a make vindrel gives it a virtual one.'
while IFS='|' read -r vars want; do
  out=$(env -i PATH="$bin" HOME="$tmp" $vars "$src/scripts/run-vindrel" --check 2>&1)
  check "the display check with $vars" "$?: $out" "$want"
done <<EOF
QT_QPA_PLATFORM=wayland;xcb DISPLAY=:99|0: 
QT_QPA_PLATFORM=xcb:nomitshm DISPLAY=:99|0: 
QT_QPA_PLATFORM=wayland-egl;offscreen|0: 
QT_QPA_PLATFORM=vnc|0: 
QT_QPA_PLATFORM=; WAYLAND_DISPLAY=wayland-0|0: 
QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-0|1: $need: QT_QPA_PLATFORM=xcb needs DISPLAY, which is not set; $xvfb
QT_QPA_PLATFORM=wayland DISPLAY=:99|1: $need: QT_QPA_PLATFORM=wayland needs WAYLAND_DISPLAY, which is not set; QT_QPA_PLATFORM=xcb make vindrel uses the X display DISPLAY names (:99).
QT_QPA_PLATFORM=wayland-egl|1: $need: QT_QPA_PLATFORM=wayland-egl needs WAYLAND_DISPLAY, which is not set; on a machine without one, QT_QPA_PLATFORM=xcb xvfb-run -a make vindrel gives it a virtual one.
QT_QPA_PLATFORM=wayland;xcb:nomitshm DISPLAY=|1: $need: QT_QPA_PLATFORM=wayland;xcb:nomitshm needs WAYLAND_DISPLAY or DISPLAY, and neither is set; $xvfb
EOF

# A demo runs in the folder (its lock held): make run says so at once.
mkdir "$tmp/demo"
# The holder is the sleep itself, which the kill below ends; should the test
# be ended first (ctest's time-out kills it), the sleep is killed with it
# (its parent-death signal).
(flock 9 && exec setpriv --pdeathsig KILL sleep 30) 9>>"$tmp/demo/demo.lock" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 100); do
  flock -n "$tmp/demo/demo.lock" true || break
  sleep 0.05
done
: > "$log"
DEPS="echo deps >> $(q "$log")" mk run
status=$?
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
check "make run beside a running demo: status" "$status" 2
check "make run beside a running demo: nothing done" "$(cat "$log")" ""
check "make run beside a running demo: what it says" "$(grep -c "^run-demo: a demo already runs in $tmp/demo" "$tmp/err")" 1

[ $fail -eq 0 ] && echo "the Makefile configures once, after deps, and checks the display and the demo first"
exit $fail
