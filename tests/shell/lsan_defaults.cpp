// Leaks that are not ours to report in the shell tests:
//  - fontconfig keeps its caches for the life of the process;
//  - glib leaks its first quark block on purpose once the process holds
//    more than 2048 quarks (a large GStreamer registry and Qt's glib event
//    loop together pass that); the block was made by glib's library
//    constructor, which only a full unwind sees, hence the option;
//  - on the xcb platform (shell_xinput_tests) Qt looks for the session bus,
//    whose connection libdbus keeps for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:_dl_init\nleak:libdbus-1.so\n";
}

// A program on the xcb platform names tests/asan.supp: Qt sets up its
// keyboard through libxkbcommon-x11, whose reads the strict string checks
// take for overflows.
extern "C" const char* __asan_default_options()
{
#ifdef NORVALE_ASAN_SUPPRESSIONS
    return "fast_unwind_on_malloc=0:suppressions=" NORVALE_ASAN_SUPPRESSIONS;
#else
    return "fast_unwind_on_malloc=0";
#endif
}
