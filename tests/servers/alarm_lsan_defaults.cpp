// Leaks that are not ours to report in the alarm sound's tests: where
// pipewire-alsa makes PipeWire the ALSA default device, the automatic sink's
// OpenAL back end reaches PipeWire's client library through it, which keeps
// what its modules allocated when no PipeWire server answers (as for an
// ordinary user without a session) and unloads those modules. Only a full
// unwind finds the library in the stack, hence the option.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpipewire-0.3.so\n";
}
