# make test: set up, build and run the whole suite (ASan+UBSan build, the
#            ThreadSanitizer group, then the plain Release build that users run,
#            with glibc's malloc checks: the sanitizers cannot see writes made
#            inside uninstrumented libraries such as FFmpeg).
# make bench: build the benchmarks, run those of the speed goals and print
#            one table (also in build/bench/summary.md).
# make run:  set up (the programs' packages), build what the demo runs (only
#            that) and start it.
# make vindrel: set up, build the watermark checker and start it.
JOBS ?= $(shell nproc)
# The compiler cache, where installed, serves every tree and every clone
# (paths are taken relative to the checkout). It is looked for when a recipe
# runs, after `deps` has installed it, not when this file is read: on a fresh
# machine the first command would otherwise configure its trees without it and
# the next one configure them again with it and rebuild them whole. Without
# ccache the launcher is set empty, so a tree is configured the same way
# whichever command comes first.
CCACHE = $(shell command -v ccache 2>/dev/null)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
GEN = -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=$(if $(CCACHE),ccache) -DCMAKE_CXX_COMPILER_LAUNCHER=$(if $(CCACHE),ccache)
ASAN_DIR := build/asan
TSAN_DIR := build/tsan
REL_DIR := build/release
ASAN_OPTS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVALE_SANITIZE=asan
TSAN_OPTS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVALE_SANITIZE=tsan
REL_OPTS := -DCMAKE_BUILD_TYPE=Release
# $(call configure,DIR,OPTIONS): cmake's configure of the tree, only when it
# is not configured yet or was configured with other options (the same
# options whichever target comes first).
configure = scripts/configure-tree "$(1)" $(GEN) $(2)
# $(call configure_tests,DIR,OPTIONS): the same for a tree whose tests are to
# run: one configured before GoogleTest was installed is configured again.
configure_tests = scripts/configure-tree --tests "$(1)" $(GEN) $(2)

# What `make run` starts: the program once it exists, else the development viewer.
RUN_TARGETS := $(if $(wildcard shell/CMakeLists.txt),scanvel makedemo simrecorder serverlist,playfile makedemo)

.PHONY: deps deps-programs test test-asan test-tsan test-release run release bench clean
# Targets run one after the other, in the order they are named, also under
# `make -j N`: each recipe builds and tests in parallel itself, and every
# target needs the packages `deps` or `deps-programs` installs (ccache among
# them, which the trees are configured with) before it starts.
.NOTPARALLEL:

# The Debian packages (scripts/install-deps): deps-programs what building
# and running the programs and the demo needs, deps that and what the tests
# and benchmarks need besides.
deps:
	@scripts/install-deps --tests

deps-programs:
	@scripts/install-deps --programs

test: deps test-asan test-tsan test-release

test-asan: deps
	@$(call configure_tests,$(ASAN_DIR),$(ASAN_OPTS))
	cmake --build "$(ASAN_DIR)" -j $(JOBS)
	ctest --test-dir "$(ASAN_DIR)" --output-on-failure -j $(JOBS) --no-tests=error

test-tsan: deps
	@$(call configure_tests,$(TSAN_DIR),$(TSAN_OPTS))
	cmake --build "$(TSAN_DIR)" -j $(JOBS) --target tsan_tests
	ctest --test-dir "$(TSAN_DIR)" --output-on-failure -j $(JOBS) --no-tests=error

test-release: deps
	@$(call configure_tests,$(REL_DIR),$(REL_OPTS))
	cmake --build "$(REL_DIR)" -j $(JOBS)
	MALLOC_CHECK_=3 MALLOC_PERTURB_=165 ctest --test-dir "$(REL_DIR)" --output-on-failure -j $(JOBS) --no-tests=error

release: deps-programs
	@$(call configure,$(REL_DIR),$(REL_OPTS))
	cmake --build "$(REL_DIR)" -j $(JOBS)

# make tools: the developer programs of tools/ (Release), each built into
# build/release/tools/NAME/NAME.
TOOL_TARGETS := $(notdir $(patsubst %/CMakeLists.txt,%,$(wildcard tools/*/CMakeLists.txt)))
.PHONY: tools
tools: deps-programs
	@$(call configure,$(REL_DIR),$(REL_OPTS))
	cmake --build "$(REL_DIR)" -j $(JOBS) --target $(TOOL_TARGETS)
	@echo "built into $(REL_DIR)/tools/NAME/NAME: $(TOOL_TARGETS)"

# make vindrel: builds the watermark checker (Release) and starts it; it is
# built into build/release/checker/vindrel. Without a display it says so
# before anything is installed or built.
.PHONY: vindrel vindrel-check run-check
vindrel: vindrel-check deps-programs
	@$(call configure,$(REL_DIR),$(REL_OPTS))
	cmake --build "$(REL_DIR)" -j $(JOBS) --target vindrel
	scripts/run-vindrel "$(REL_DIR)"

vindrel-check:
	@scripts/run-vindrel --check

# make run: without a display, or while a demo runs in the demo's folder,
# it says so before anything is installed or built.
run: run-check deps-programs
	@$(call configure,$(REL_DIR),$(REL_OPTS))
	cmake --build "$(REL_DIR)" -j $(JOBS) --target $(RUN_TARGETS)
	@scripts/run-demo "$(REL_DIR)"

run-check:
	@scripts/run-demo --check

bench: deps
	@$(call configure_tests,build/bench,-DCMAKE_BUILD_TYPE=Release -DNORVALE_BENCH=ON)
	cmake --build build/bench -j $(JOBS)
	python3 bench/summary.py --build build/bench

clean:
	rm -rf build

# make install-gst: builds the GStreamer plugins of the decoder filter modules
# (Release) and copies them into the user's plugin folder, which GStreamer
# scans by default; make uninstall-gst removes exactly those files again.
GST_USER_PLUGINS := $(or $(XDG_DATA_HOME),$(HOME)/.local/share)/gstreamer-1.0/plugins
GST_PLUGIN_TARGETS := $(patsubst filters/gst/plugin_%.cpp,gstnorvale%,$(wildcard filters/gst/plugin_*.cpp))
.PHONY: install-gst uninstall-gst
install-gst: deps-programs
	@$(call configure,$(REL_DIR),$(REL_OPTS))
	cmake --build "$(REL_DIR)" -j $(JOBS) --target $(GST_PLUGIN_TARGETS)
	mkdir -p "$(GST_USER_PLUGINS)"
	for t in $(GST_PLUGIN_TARGETS); do install -m 0644 "$(REL_DIR)/filters/gst/lib$$t.so" "$(GST_USER_PLUGINS)/" || exit 1; done
	@echo "installed into $(GST_USER_PLUGINS): $(GST_PLUGIN_TARGETS)"

uninstall-gst:
	for t in $(GST_PLUGIN_TARGETS); do rm -f "$(GST_USER_PLUGINS)/lib$$t.so"; done
	@echo "removed $(GST_PLUGIN_TARGETS) from $(GST_USER_PLUGINS)"

# make install: the program with its desktop file, icons, help and data into
# PREFIX (default /usr/local); DESTDIR stages it, as packagers expect.
PREFIX ?= /usr/local
.PHONY: install
install: release
	cmake --install "$(REL_DIR)" --prefix $(PREFIX) --component scanvel
