// GStreamer's own stream-consistency checker on each element's sink and src
// pads, with recorder AVIs played through avidemux: stream-start before any
// other serialized event, a segment before any buffer or other serialized
// event, nothing after EOS. The checker reports through libcheck (fail_if,
// and mark_point() on every SEGMENT), so this program is a libcheck suite:
// every case runs in a child process of the check runner. GStreamer
// criticals and warnings fail a case too (gst_check_init's log handlers), and
// GStreamer's own warnings cover caps before data. The checker does not see
// flush events; a flushing seek still runs through each good case, so the
// order after a flush is checked as well.
#include "tests/support/recordings/recordings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gst/gst.h>
// libcheck's header defines fail() and friends as macros: it comes last.
#include <gst/check/gstcheck.h>
#include <gst/check/gstconsistencychecker.h>

namespace {

enum class Ends { Eos, Error };

struct ConsistencyCase {
    const char* name;
    const char* element;
    const char* fourcc;  // nullptr: a headerless H.264 AVI written by FFmpeg under Z264
    testrec::Codec codec;
    int w, h;
    int audioTag;        // 0: the element decodes the video stream
    Ends ends;
};

// One good recording per element, the DX50 form of ZKD3, the Zelvor pair
// (no vendor decoder: an ERROR) and a Z264 stream without frame headers.
const ConsistencyCase kCases[] = {
    {"Z264", "norvalez264dec", "Z264", testrec::Codec::H264, 320, 240, 0, Ends::Eos},
    {"ZIKD", "norvalezikddec", "ZIKD", testrec::Codec::Mjpeg, 320, 240, 0, Ends::Eos},
    {"ZIKD 720x240", "norvalezikddec", "ZIKD", testrec::Codec::Mjpeg, 720, 240, 0, Ends::Eos},
    {"ZKD3", "norvalezkd3dec", "ZKD3", testrec::Codec::Mpeg4, 352, 288, 0, Ends::Eos},
    {"DX50", "norvalezkd3dec", "DX50", testrec::Codec::Mpeg4, 352, 288, 0, Ends::Eos},
    {"ZXPG", "norvaledravixdec", "ZXPG", testrec::Codec::Mjpeg, 320, 240, 0, Ends::Eos},
    {"G726", "norvaleg726dec", "ZIKD", testrec::Codec::Mjpeg, 64, 48, 0x0045, Ends::Eos},
    {"ZV3K", "norvalezelvorvideodec", "ZV3K", testrec::Codec::Mjpeg, 64, 48, 0, Ends::Error},
    {"Zelvor audio", "norvalezelvoraudiodec", "ZIKD", testrec::Codec::Mjpeg, 64, 48, 0xF729, Ends::Error},
    {"Z264 headerless", "norvalez264dec", nullptr, testrec::Codec::H264, 320, 240, 0, Ends::Error},
};
constexpr int kFrames = 8;

std::string MakeCaseAvi(const ConsistencyCase& c, int index)
{
    const std::string path =
        testrec::TempDir() + "/gst-consistency-" + std::to_string(getpid()) + "-" + std::to_string(index) + ".avi";
    if (!c.fourcc) {
        const std::string cmd = "ffmpeg -y -loglevel error -f lavfi -i testsrc=size=" + std::to_string(c.w) + "x" +
                                std::to_string(c.h) + ":rate=25 -frames:v " + std::to_string(kFrames) +
                                " -c:v libx264 -vtag Z264 -strict unofficial " + path;
        return std::system(cmd.c_str()) == 0 ? path : "";
    }
    testrec::RecordingSpec spec;
    spec.codec = c.codec;
    spec.fourcc = c.fourcc;
    spec.width = c.w;
    spec.height = c.h;
    spec.frames = kFrames;
    spec.gop = 4;
    if (c.codec == testrec::Codec::Mjpeg)
        for (int i = 0; i < kFrames; ++i)
            spec.pictures.push_back({testrec::MakeJpeg(c.w, c.h, i), true});
    else
        spec.pictures = testrec::EncodePictures(c.codec, c.w, c.h, kFrames, spec.gop);
    if (c.audioTag) {
        spec.audioEvery = 1;
        spec.audioFormatTag = c.audioTag;
    }
    return testrec::WriteFile(path, testrec::MakeAvi(spec).bytes) ? path : "";
}

// What the element sends: buffers since the last flush, and whether EOS
// went out.
struct Output {
    GMutex lock;
    GCond changed;
    int buffers = 0;
    bool eos = false;

    Output()
    {
        g_mutex_init(&lock);
        g_cond_init(&changed);
    }
    ~Output()
    {
        g_cond_clear(&changed);
        g_mutex_clear(&lock);
    }
    static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto* self = static_cast<Output*>(data);
        g_mutex_lock(&self->lock);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
            ++self->buffers;
        else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP)
            self->buffers = 0;
        else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
            self->eos = true;
        g_cond_broadcast(&self->changed);
        g_mutex_unlock(&self->lock);
        return GST_PAD_PROBE_OK;
    }
    int Buffers()
    {
        g_mutex_lock(&lock);
        const int n = buffers;
        g_mutex_unlock(&lock);
        return n;
    }
    bool WaitForEos(gint64 seconds)
    {
        const gint64 until = g_get_monotonic_time() + seconds * G_TIME_SPAN_SECOND;
        g_mutex_lock(&lock);
        while (!eos && g_cond_wait_until(&changed, &lock, until)) {
        }
        const bool seen = eos;
        g_mutex_unlock(&lock);
        return seen;
    }
};

// After an ERROR the queue in front stops feeding the element: it pauses its
// task and passes on the EOS it holds, if it holds one. Stopping the pipeline
// before that EOS is through would flush the sink while the element still
// sends events, and the pad would send its unsent sticky events again after
// EOS: a shutdown race, not the element's order. True once EOS went out, or
// (no EOS within two seconds) once the queue's task has paused.
bool WaitForFeedToStop(GstPad* sink, Output* output)
{
    if (output->WaitForEos(2))
        return true;
    GstPad* feed = gst_pad_get_peer(sink);
    bool stopped = false;
    for (int i = 0; feed && i < 1000 && !stopped; ++i) {
        stopped = gst_pad_get_task_state(feed) != GST_TASK_STARTED;
        if (!stopped)
            g_usleep(10000);
    }
    if (feed)
        gst_object_unref(feed);
    return stopped;
}

// Waits for EOS or an ERROR; nullptr when neither comes within a minute.
GstMessage* WaitForEnd(GstElement* pipeline)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    return m;
}

GST_START_TEST(ElementKeepsTheEventOrder)
{
    const ConsistencyCase& c = kCases[__i__];
    GST_INFO("case %s", c.name);
    const std::string avi = MakeCaseAvi(c, __i__);
    fail_if(avi.empty(), "%s: no test file", c.name);

    // The element decodes one stream; the other, if any, goes to a sink of
    // its own (queues: one demuxer thread feeds two sinks that preroll).
    const std::string dec = std::string(c.element) + " name=dec ! fakesink";
    const std::string desc = "filesrc location=" + avi + " ! avidemux name=d " +
                             (c.audioTag ? "d.audio_0 ! queue ! " + dec + " d.video_0 ! queue ! fakesink"
                                         : "d.video_0 ! queue ! " + dec);
    GError* err = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &err);
    fail_unless(pipeline && !err, "%s: %s", c.name, err ? err->message : "no pipeline");
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
    fail_unless(element != nullptr);
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    GstPad* src = gst_element_get_static_pad(element, "src");
    // One checker per pad: a checker keeps one state for all its pads, so
    // the segment arriving on the sink pad would count for the src pad too.
    GstStreamConsistency* in = gst_consistency_checker_new(sink);
    GstStreamConsistency* out = gst_consistency_checker_new(src);
    Output output;
    gst_pad_add_probe(src,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                      GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                      &Output::Probe, &output, nullptr);

    if (c.ends == Ends::Eos) {
        // Preroll, then a flushing seek back to the start (flush-start,
        // flush-stop and a new segment through the element), then play out.
        fail_unless_equals_int(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_ASYNC);
        fail_unless_equals_int(gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND),
                               GST_STATE_CHANGE_SUCCESS);
        fail_unless(gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0),
                    "%s: the seek was refused", c.name);
        fail_unless_equals_int(gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND),
                               GST_STATE_CHANGE_SUCCESS);
    }
    fail_if(gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE, "%s", c.name);
    GstMessage* end = WaitForEnd(pipeline);
    fail_unless(end != nullptr, "%s: neither EOS nor an ERROR within a minute", c.name);
    if (c.ends == Ends::Eos) {
        GError* e = nullptr;
        if (GST_MESSAGE_TYPE(end) == GST_MESSAGE_ERROR)
            gst_message_parse_error(end, &e, nullptr);
        fail_unless(GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS, "%s: %s", c.name, e ? e->message : "");
        // Every picture after the seek; the sound in at least one buffer.
        if (c.audioTag)
            fail_unless(output.Buffers() > 0, "%s: no sound", c.name);
        else
            fail_unless_equals_int(output.Buffers(), kFrames);
    } else {
        fail_unless(GST_MESSAGE_TYPE(end) == GST_MESSAGE_ERROR, "%s: played to the end", c.name);
        fail_unless(GST_MESSAGE_SRC(end) == GST_OBJECT(element), "%s: the ERROR came from %s", c.name,
                    GST_OBJECT_NAME(GST_MESSAGE_SRC(end)));
        fail_unless(WaitForFeedToStop(sink, &output), "%s: the element is still fed after the ERROR", c.name);
    }
    gst_message_unref(end);

    fail_unless_equals_int(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    gst_consistency_checker_free(in);
    gst_consistency_checker_free(out);
    gst_object_unref(sink);
    gst_object_unref(src);
    gst_object_unref(element);
    gst_object_unref(pipeline);
    unlink(avi.c_str());
}
GST_END_TEST

Suite* ConsistencySuite()
{
    Suite* s = suite_create("norvale_consistency");
    TCase* tc = tcase_create("elements");
    // Encoding the pictures and decoding them under a sanitizer takes a while.
    tcase_set_timeout(tc, 120);
    tcase_add_loop_test(tc, ElementKeepsTheEventOrder, 0, int(G_N_ELEMENTS(kCases)));
    suite_add_tcase(s, tc);
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    // Our plugins and the few system ones the pipelines use (a folder of
    // links to them), a registry of this process's own, scanned in this
    // process: the scanner helper lacks the sanitizer runtime our plugins
    // need in a sanitizer build.
    const std::string base = testrec::TempDir() + "/gst-consistency-" + std::to_string(getpid());
    const std::string system = base + "-plugins";
    mkdir(system.c_str(), 0755);
    for (const char* p : {"libgstcoreelements.so", "libgstavi.so"})
        if (symlink((std::string(NORVALE_GST_SYSTEM_PLUGIN_DIR "/") + p).c_str(), (system + "/" + p).c_str()) != 0 &&
            errno != EEXIST)
            return 2;
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", system.c_str(), 1);
    setenv("GST_PLUGIN_PATH", NORVALE_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY_1_0", (base + "-registry.bin").c_str(), 1);
    setenv("GST_REGISTRY_UPDATE", "yes", 1);  // the tests' shared registry is only read
    setenv("GST_REGISTRY_FORK", "no", 1);
    setenv("LC_ALL", "C", 1);
    gst_check_init(&argc, &argv);
    const int failed = gst_check_run_suite(ConsistencySuite(), "norvale_consistency", __FILE__);
    for (const char* p : {"libgstcoreelements.so", "libgstavi.so"})
        unlink((system + "/" + p).c_str());
    rmdir(system.c_str());
    unlink((base + "-registry.bin").c_str());
    return failed == 0 ? 0 : 1;
}
