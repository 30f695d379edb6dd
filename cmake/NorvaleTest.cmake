# Helpers for tests, fuzz targets and benchmarks.
# NORVALE_TESTS: ON (the tests are defined; GoogleTest must be installed),
# OFF (none), AUTO (the default: defined where GoogleTest is installed). A
# tree that `make run` configures on a machine with the programs' packages
# alone builds the programs and tools without the tests; `make test`
# installs GoogleTest and configures the tree again (scripts/configure-tree
# --tests), which then defines them. NORVALE_WITH_TESTS tells which.
set(NORVALE_TESTS AUTO CACHE STRING "Define the tests: ON, OFF or AUTO (where GoogleTest is installed)")
set_property(CACHE NORVALE_TESTS PROPERTY STRINGS ON OFF AUTO)
set(NORVALE_WITH_TESTS OFF)
if(NORVALE_TESTS STREQUAL "ON")
  find_package(GTest REQUIRED)
  set(NORVALE_WITH_TESTS ON)
elseif(NORVALE_TESTS STREQUAL "AUTO")
  find_package(GTest QUIET)
  if(GTest_FOUND)
    set(NORVALE_WITH_TESTS ON)
  else()
    message(STATUS "GoogleTest is not installed: this tree builds the programs and tools without the tests (make test installs it)")
  endif()
endif()
set(NORVALE_WITH_TESTS ${NORVALE_WITH_TESTS} CACHE INTERNAL "The tree defines the tests")
if(NORVALE_WITH_TESTS)
  include(GoogleTest)
endif()

set_property(GLOBAL PROPERTY NORVALE_TSAN_TESTS "")
set_property(GLOBAL PROPERTY NORVALE_ALL_TESTS "")
# Every test requires this fixture; its clean-up, run after all of them (also
# after a selection such as ctest -R), fails when one of the processes the
# tests start (servers, programs, X servers) is still running. A test added
# with add_test sets FIXTURES_REQUIRED ${NORVALE_TEST_FIXTURE} too.
set(NORVALE_TEST_FIXTURE norvale_processes)

# Environment every test runs with: headless Qt; a HOME and XDG folders
# (config, data, cache, state, runtime) of the tests' own below the build
# tree, so that nothing the tests or the programs and libraries they start
# keep (Qt's file-dialog state, fontconfig's and mesa's caches, GStreamer's
# user plugins) reaches the user's home (tests/support/homecheck.py checks
# that, last in each group); a private settings store and temporary folder
# below it too; GStreamer's registry there (made once a run by the
# gst_registry test, with this HOME, then only read by every process the
# tests start: one given a cache folder of its own would otherwise scan
# every plugin again, seconds a start, and one given a home of its own would
# find the plugins that depend on files below HOME stale and write the whole
# registry anew; a test that needs plugins of its own gives them a registry
# of its own, updated), and the sanitizer options.
# intercept_tls_get_addr=0: the leak check's tracer of this compiler's
# runtime takes a dynamic TLS block that happens to start 16 bytes into a
# page for one with the header old glibc put before it, reads the two words
# in front of it as that block's start and size, and crashes scanning them
# ("Tracer caught signal 11" at a process's exit, now and then).
set(NORVALE_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "HOME=${CMAKE_BINARY_DIR}/test-home/home"
  "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/config"
  "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/data"
  "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-home/cache"
  "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-home/state"
  "NORVALE_SETTINGS_DIR=${CMAKE_BINARY_DIR}/test-home/settings"
  "NORVALE_MACHINE_SETTINGS_DIR=${CMAKE_BINARY_DIR}/test-home/machine"
  "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/test-home/run"
  "NORVALE_TEST_TMP=${CMAKE_BINARY_DIR}/test-home/tmp"
  "GST_REGISTRY_1_0=${CMAKE_BINARY_DIR}/test-home/gst-registry.bin"
  "GST_REGISTRY_UPDATE=no"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0:suppressions=${CMAKE_SOURCE_DIR}/tests/asan.supp"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp"
  "NORVALE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "NORVALE_BINARY_DIR=${CMAKE_BINARY_DIR}")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-home/settings ${CMAKE_BINARY_DIR}/test-home/machine
  ${CMAKE_BINARY_DIR}/test-home/run ${CMAKE_BINARY_DIR}/test-home/tmp ${CMAKE_BINARY_DIR}/test-home/home
  ${CMAKE_BINARY_DIR}/test-home/config ${CMAKE_BINARY_DIR}/test-home/data ${CMAKE_BINARY_DIR}/test-home/cache
  ${CMAKE_BINARY_DIR}/test-home/state)
# A runtime folder is its user's alone (Qt warns about, and programs may
# refuse, any other).
file(CHMOD ${CMAKE_BINARY_DIR}/test-home/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# norvale_add_gtest(name SOURCES ... LIBS ... [TSAN] [TIMEOUT secs]
#                   [LONG regex secs [regex secs ...]])
# LONG: the executable's tests whose names match regex take about secs in the
# AddressSanitizer tree of a quiet machine. They are given that as their
# COST, which `ctest -j` starts first: on a fresh tree it has no times of its
# own yet, and a long test started last holds up the whole group's end.
function(norvale_add_gtest name)
  if(NOT NORVALE_WITH_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS;LONG" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # In the sanitizer trees the tests' own sources (not the code they test,
  # which keeps the tree's optimisation) are built with -Og: the sanitizers
  # instrument them all the same, and compiling the assertions of a large test
  # file at -O2 takes two to three times as long.
  if(NORVALE_SANITIZE)
    target_compile_options(${name} PRIVATE -Og)
  endif()
  set_property(GLOBAL APPEND PROPERTY NORVALE_ALL_TESTS ${name})
  if(T_TSAN)
    set_property(GLOBAL APPEND PROPERTY NORVALE_TSAN_TESTS ${name})
  endif()
  # The ThreadSanitizer tree builds and registers only the threaded group.
  if(NORVALE_SANITIZE STREQUAL "tsan" AND NOT T_TSAN)
    return()
  endif()
  # The test environment reaches discovery and every test through env(1):
  # a list-valued ENVIRONMENT property does not survive the discovery script.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${NORVALE_TEST_ENV}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${T_TIMEOUT} FIXTURES_REQUIRED ${NORVALE_TEST_FIXTURE})
  if(T_LONG)
    # Read by ctest after the discovered tests (and their list,
    # ${name}_TESTS) of the same folder.
    set(costs "")
    while(T_LONG)
      list(POP_FRONT T_LONG regex secs)
      string(APPEND costs "  if(t MATCHES [==[${regex}]==])\n"
                          "    set_tests_properties(\"\${t}\" PROPERTIES COST ${secs})\n"
                          "  endif()\n")
    endwhile()
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_cost.cmake")
    file(WRITE "${file}" "foreach(t IN LISTS ${name}_TESTS)\n${costs}endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()

# norvale_add_fuzz(name SOURCES ... LIBS ... CORPUS dir)
function(norvale_add_fuzz name)
  if(NOT NORVALE_WITH_TESTS)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  if(NORVALE_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
  endif()
  set_property(GLOBAL APPEND PROPERTY NORVALE_ALL_TESTS ${name})
  if(F_CORPUS AND NOT NORVALE_SANITIZE STREQUAL "tsan")
    add_test(NAME fuzz_replay.${name} COMMAND ${name} ${F_CORPUS})
    set_tests_properties(fuzz_replay.${name} PROPERTIES
      ENVIRONMENT "${NORVALE_TEST_ENV}" TIMEOUT 600 FIXTURES_REQUIRED ${NORVALE_TEST_FIXTURE})
  endif()
endfunction()

# norvale_add_bench(name SOURCES ... LIBS ...)
function(norvale_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# Called once at the end of the top-level list: targets that build every test
# (all_tests) and only the ThreadSanitizer group (tsan_tests).
function(norvale_finish_test_groups)
  get_property(all GLOBAL PROPERTY NORVALE_ALL_TESTS)
  get_property(tsan GLOBAL PROPERTY NORVALE_TSAN_TESTS)
  add_custom_target(all_tests)
  add_custom_target(tsan_tests)
  if(all)
    add_dependencies(all_tests ${all})
  endif()
  if(tsan)
    add_dependencies(tsan_tests ${tsan})
  endif()
  if(NOT NORVALE_WITH_TESTS)
    return()
  endif()
  # The group's last test: no process of this tree's tests is left running
  # (see tests/support/leftovers.py for how they are told from others').
  # The system's python3 (scripts/install-deps installs it) before any other
  # on the PATH.
  find_program(NORVALE_PYTHON3 python3 HINTS /usr/bin REQUIRED)
  add_test(NAME leftover_processes
    COMMAND ${NORVALE_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/support/leftovers.py ${CMAKE_BINARY_DIR}/test-home)
  set_tests_properties(leftover_processes PROPERTIES
    FIXTURES_CLEANUP ${NORVALE_TEST_FIXTURE} RUN_SERIAL TRUE TIMEOUT 60)
  # The group's first test: GStreamer's registry of the tests, made anew
  # (a scan of every plugin) before any test reads it.
  find_program(NORVALE_GST_INSPECT gst-inspect-1.0 REQUIRED)
  add_test(NAME gst_registry
    COMMAND /bin/sh -c "rm -f \"$1\" && GST_REGISTRY_UPDATE=yes \"$2\" coreelements >/dev/null && test -s \"$1\""
      gst_registry ${CMAKE_BINARY_DIR}/test-home/gst-registry.bin ${NORVALE_GST_INSPECT})
  set_tests_properties(gst_registry PROPERTIES
    ENVIRONMENT "${NORVALE_TEST_ENV}" FIXTURES_SETUP ${NORVALE_TEST_FIXTURE} TIMEOUT 120)
  # The HOME ctest was started with, before the group's first test and after
  # its last (and after the leftover processes' check): nothing made, changed
  # or removed there. Run with ctest's own environment, not the tests'; only
  # when NORVALE_CHECK_HOME=1 (a HOME nothing else writes into, as CI gives
  # the run), reported as skipped otherwise. The checkout and the build tree
  # may lie below that HOME and are left out.
  set(homecheck ${NORVALE_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/support/homecheck.py)
  set(manifest ${CMAKE_BINARY_DIR}/test-home/home-manifest.json)
  set(skip --skip ${CMAKE_SOURCE_DIR} --skip ${CMAKE_BINARY_DIR})
  add_test(NAME home_before COMMAND ${homecheck} take ${manifest} ${skip})
  add_test(NAME home_after COMMAND ${homecheck} compare ${manifest} ${skip})
  set_tests_properties(home_before PROPERTIES
    FIXTURES_SETUP ${NORVALE_TEST_FIXTURE} SKIP_RETURN_CODE 77 TIMEOUT 120)
  set_tests_properties(home_after PROPERTIES
    FIXTURES_CLEANUP ${NORVALE_TEST_FIXTURE} SKIP_RETURN_CODE 77 TIMEOUT 120 RUN_SERIAL TRUE
    DEPENDS leftover_processes)
  set_tests_properties(gst_registry PROPERTIES DEPENDS home_before)
endfunction()
