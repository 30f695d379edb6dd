// fontconfig keeps its caches for the life of the process (text drawn by the
// OSD loads them); LeakSanitizer would report them at exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
