// Leaks inside system libraries that Qt loads (fontconfig keeps its caches
// for the life of the process) are not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}
