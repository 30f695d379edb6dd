#include "platform/gst/gstsetup.h"

#include <gst/gst.h>
#include <orc/orc.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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

// Whether a sound server listens on the local socket at path: a connection
// it accepts, at once (the connection is closed again unused, as a client
// that gave up would). A socket file left by a server that ended refuses.
bool ServerListensAt(const std::string& path)
{
    sockaddr_un addr {};
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const bool bListens = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
                          errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return bListens;
}

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Whether a PulseAudio server (PipeWire's among them) answers where libpulse
// looks for one without being told: the user's runtime folder, then the
// system-wide server. One named in PULSE_SERVER is the user's choice and
// taken as there. Without an answer libpulse would start a daemon of its
// own (autospawn), which outlives the program.
bool PulseServerAnswers()
{
    if (!Env("PULSE_SERVER").empty())
        return true;
    std::string runtime = Env("PULSE_RUNTIME_PATH");
    if (runtime.empty() && !Env("XDG_RUNTIME_DIR").empty())
        runtime = Env("XDG_RUNTIME_DIR") + "/pulse";
    return (!runtime.empty() && ServerListensAt(runtime + "/native")) || ServerListensAt("/var/run/pulse/native");
}

// Whether a JACK server runs for this user: the request socket a JACK 2
// server of the default name (JACK_DEFAULT_SERVER, else "default") listens
// on, in /dev/shm, one of its own or, with JACK_PROMISCUOUS_SERVER, one for
// every user. Without one, JACK's client library still makes its database
// folder (/dev/shm/jack_db-<uid>) before it finds no server.
bool JackServerRuns()
{
    std::string name = Env("JACK_DEFAULT_SERVER");
    if (name.empty())
        name = "default";
    const std::string base = "/dev/shm/jack_" + name + "_";
    return ServerListensAt(base + std::to_string(::getuid()) + "_0") || ServerListensAt(base + "0");
}

// Which sound servers run, looked at once as the program starts (a server
// started later is used from the next start).
const bool g_bPulseServer = PulseServerAnswers();
const bool g_bJackServer = JackServerRuns();

// Set as the program starts, before main and so on its main thread before
// any other thread exists: the first pipeline may be built on any thread,
// and a setenv there would race with every other thread's reading of the
// environment (the C library's environment has no lock for its readers).
// Every program that builds pipelines has this file, since it calls
// EnsureGstreamer.
// OpenAL's log level, 0 unless the user has set one.
const bool g_bOpenAlQuiet = setenv("ALSOFT_LOGLEVEL", "0", 0) == 0;
// OpenAL Soft (behind GStreamer's OpenAL sink) tries back ends of its own
// for the same servers, and its JACK back end makes JACK's database as
// JACK's sink does: those whose server does not run are left out of its
// list of drivers ("-name," entries; the trailing comma keeps every other
// back end), unless the user has set one.
const bool g_bOpenAlServers = [] {
    std::string drivers;
    if (!g_bPulseServer)
        drivers += "-pulse,";
    if (!g_bJackServer)
        drivers += "-jack,";
    return drivers.empty() || setenv("ALSOFT_DRIVERS", drivers.c_str(), 0) == 0;
}();

// The automatic audio sink tries the sinks by rank, best first, until one
// opens: a sink that plays through a sound server is left out where that
// server does not run, so that its client library starts no daemon and
// leaves no files (outside the program's folders) while it looks. Its rank
// is lowered in this process only.
void LeaveOutServerSinksWithoutServer()
{
    const struct {
        const char* name;
        bool bServerRuns;
    } sinks[] = {{"pulsesink", g_bPulseServer}, {"jackaudiosink", g_bJackServer}};
    for (const auto& sink : sinks) {
        if (sink.bServerRuns)
            continue;
        if (GstPluginFeature* f = gst_registry_lookup_feature(gst_registry_get(), sink.name)) {
            gst_plugin_feature_set_rank(f, GST_RANK_NONE);
            gst_object_unref(f);
            TraceF("GStreamer: no server for %s; the automatic audio sink leaves it out.", sink.name);
        }
    }
}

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
        if (ok) {
            orc_init();
            LeaveOutServerSinksWithoutServer();
        }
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
