#include "platform/gst/gstsetup.h"

#include <gst/gst.h>
#include <orc/orc.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/core/trace.h"

namespace {

// libasound's error handler: (file, line, function, err, printf format, ...).
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);

void AlsaErrorToTrace(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    if (!TraceEnabled())
        return;
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    va_end(args);
    if (err != 0)
        TraceF("ALSA %s:%d (%s): %s (error %d)", file ? file : "", line, function ? function : "", text, err);
    else
        TraceF("ALSA %s:%d (%s): %s", file ? file : "", line, function ? function : "", text);
}

// The libraries behind the automatic audio sink print their failures to
// stderr themselves: ALSA through its error handler (the default one prints
// "ALSA lib ..." lines), OpenAL Soft at its log level (errors by default, read
// from ALSOFT_LOGLEVEL on its first use). On a machine without sound every
// device search fails in both. ALSA is loaded here (it stays loaded; OpenAL
// and GStreamer's ALSA sink load the same library later) only to hand it our
// handler; GStreamer's ALSA sink, when installed, puts its own in place,
// which writes to GStreamer's debug log.
void QuietAudioLibraries()
{
    if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
        auto set = reinterpret_cast<AlsaSetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
        if (set)
            set(&AlsaErrorToTrace);
    }
}

// OpenAL's log level, 0 unless the user has set one. Set as the program
// starts, before main and so on its main thread before any other thread
// exists: the first pipeline may be built on any thread, and a setenv there
// would race with every other thread's reading of the environment (the C
// library's environment has no lock for its readers). Every program that
// builds pipelines has this file, since it calls EnsureGstreamer.
const bool g_bOpenAlQuiet = setenv("ALSOFT_LOGLEVEL", "0", 0) == 0;

}  // namespace

bool EnsureGstreamer()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        QuietAudioLibraries();
        GError* err = nullptr;
        ok = gst_init_check(nullptr, nullptr, &err) != FALSE;
        if (err) {
            TraceF("GStreamer cannot start: %s", err->message);
            g_error_free(err);
        }
        if (ok)
            orc_init();
    });
    return ok;
}

void WalkElements(GstIterator* it, const std::function<bool(GstElement*)>& visit,
                  const std::function<void()>& restart)
{
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK:
            done = !visit(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);
            if (restart)
                restart();
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

bool AutoAudioSinkFoundDevice(GstElement* sink)
{
    if (!sink || !GST_IS_BIN(sink))
        return true;
    bool real = false;
    WalkElements(
        gst_bin_iterate_sinks(GST_BIN(sink)),
        [&](GstElement* child) {
            GstElementFactory* f = gst_element_get_factory(child);
            const char* name = f ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) : "";
            real = std::strcmp(name, "fakesink") != 0 && std::strcmp(name, "fakeaudiosink") != 0;
            return !real;
        },
        [&] { real = false; });
    return real;
}

bool HaveAudioDevice()
{
    static std::once_flag once;
    static bool found = false;
    std::call_once(once, [] {
        if (EnsureGstreamer()) {
            // The automatic sink chooses its device when it goes to READY,
            // as it does inside an output's pipeline.
            if (GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr)) {
                gst_object_ref_sink(sink);
                found = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE &&
                        AutoAudioSinkFoundDevice(sink);
                gst_element_set_state(sink, GST_STATE_NULL);
                gst_object_unref(sink);
            } else {
                TraceF("HaveAudioDevice: GStreamer has no autoaudiosink.");
            }
        }
        if (!found)
            std::fprintf(stderr, "%s: no audio device; playing without sound\n", program_invocation_short_name);
        else
            TraceF("HaveAudioDevice: an audio device is there.");
    });
    return found;
}
