// Leaks that are not ours to report in the shell tests:
//  - fontconfig keeps its caches for the life of the process;
//  - glib leaks its first quark block on purpose once the process holds
//    more than 2048 quarks (a large GStreamer registry and Qt's glib event
//    loop together pass that); the block was made by glib's library
//    constructor, which only a full unwind sees, hence the option.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:_dl_init\n";
}

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
