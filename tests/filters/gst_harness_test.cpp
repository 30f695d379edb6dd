// The elements in-process, under GstHarness: formats, time stamps,
// decode-only frames, bad and NULL frames, G.726 sample counts, and the order
// of events downstream (stream-start, caps, segment, then buffers).
// GstConsistencyChecker cannot watch here: it calls libcheck's mark_point()
// on every SEGMENT, which ends the process (exit 2, "No messaging setup")
// unless a libcheck runner set up its messaging, so it runs in its own
// libcheck program (gst_consistency_test.cpp). Here a probe on the element's
// src pad checks the order.
#include "tests/support/recordings/recordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gst/gst.h>
#include <gst/video/video.h>
// libcheck's header (under the harness's) defines fail() and friends as
// macros: it comes last.
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>

namespace {

class HarnessEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Our plugins only (the harness needs no others; scanning the
        // system's in this process leaves their GType names to LeakSanitizer),
        // a registry of this process's own.
        setenv("GST_PLUGIN_SYSTEM_PATH_1_0", NORVALE_GST_PLUGIN_DIR, 1);
        setenv("GST_PLUGIN_PATH", NORVALE_GST_PLUGIN_DIR, 1);
        const std::string reg = testrec::TempDir() + "/gst-harness-registry-" + std::to_string(getpid()) + ".bin";
        setenv("GST_REGISTRY_1_0", reg.c_str(), 1);
        setenv("GST_REGISTRY_UPDATE", "yes", 1);  // the tests' shared registry is only read
        setenv("LC_ALL", "C", 1);
        // Scan in this process: the scanner helper is built without the
        // sanitizer runtime the plugins of a sanitizer build need.
        setenv("GST_REGISTRY_FORK", "no", 1);
        gst_init(nullptr, nullptr);
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new HarnessEnvironment);

GstBuffer* Wrap(const std::vector<uint8_t>& bytes, GstClockTime pts, GstClockTime duration)
{
    GstBuffer* b = gst_buffer_new_memdup(bytes.data(), bytes.size());
    GST_BUFFER_PTS(b) = pts;
    GST_BUFFER_DURATION(b) = duration;
    return b;
}

std::vector<uint8_t> Bytes(GstBuffer* b)
{
    GstMapInfo m;
    std::vector<uint8_t> v;
    if (gst_buffer_map(b, &m, GST_MAP_READ)) {
        v.assign(m.data, m.data + m.size);
        gst_buffer_unmap(b, &m);
    }
    return v;
}

// Records the events the element sends downstream, in order, with a
// buffer marked as GST_EVENT_UNKNOWN (a probe on the element's own src pad).
struct Downstream {
    std::vector<GstEventType> seen;
    explicit Downstream(GstHarness* h)
    {
        GstPad* src = gst_element_get_static_pad(h->element, "src");
        gst_pad_add_probe(src, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
                          &Downstream::Probe, this, nullptr);
        gst_object_unref(src);
    }
    static GstPadProbeReturn Probe(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        auto* d = static_cast<Downstream*>(self);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
            d->seen.push_back(GST_EVENT_UNKNOWN);
        else
            d->seen.push_back(GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)));
        return GST_PAD_PROBE_OK;
    }
    // The first stream-start, caps, segment and buffer come in this order.
    bool InOrder() const
    {
        auto first = [&](GstEventType t) {
            return size_t(std::find(seen.begin(), seen.end(), t) - seen.begin());
        };
        const size_t start = first(GST_EVENT_STREAM_START), caps = first(GST_EVENT_CAPS),
                     segment = first(GST_EVENT_SEGMENT), buffer = first(GST_EVENT_UNKNOWN);
        return start < caps && caps < segment && segment < buffer && buffer < seen.size();
    }
    std::string Names() const
    {
        std::string s;
        for (GstEventType t : seen)
            s += std::string(t == GST_EVENT_UNKNOWN ? "buffer" : gst_event_type_get_name(t)) + " ";
        return s;
    }
};

std::vector<uint8_t> Sample(const char tag[4], int w, int h, int64_t t, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> s = testrec::MakeFrameHeader(tag, true, w, h, t, "Camera 1", uint32_t(payload.size()));
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

constexpr GstClockTime kFrame = 40 * GST_MSECOND;

TEST(GstHarness, ZikdFormatsTimeStampsDecodeOnlyBadAndNullFrames)
{
    GstHarness* h = gst_harness_new("norvalezikddec");
    ASSERT_NE(h, nullptr);
    Downstream down(h);
    gst_harness_set_src_caps_str(h, "video/x-avi-unknown, fourcc=(int)1145784666, framerate=(fraction)25/1");
    const int W = 320, H = 240;
    const int64_t t0 = 1236236889000;
    std::vector<std::vector<uint8_t>> in;
    for (int i = 0; i < 3; ++i)
        in.push_back(Sample("ZIKD", W, H, t0 + 40 * i, testrec::MakeJpeg(W, H, i)));
    std::vector<uint8_t> cut = testrec::MakeJpeg(W, H, 7);
    cut.resize(40);
    in.push_back(Sample("ZIKD", W, H, t0 + 120, cut));  // a bad frame
    in.push_back(Sample("ZIKD", W, H, t0 + 160, {}));   // a NULL frame

    // The segment starts at the second picture: the first is decode-only
    // (decoded, never delivered).
    GstSegment seg;
    gst_segment_init(&seg, GST_FORMAT_TIME);
    seg.start = kFrame;
    seg.time = kFrame;
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_segment(&seg)));
    ASSERT_EQ(gst_harness_push(h, Wrap(in[0], 0, kFrame)), GST_FLOW_OK);
    for (size_t i = 1; i < in.size(); ++i)
        ASSERT_EQ(gst_harness_push(h, Wrap(in[i], i * kFrame, kFrame)), GST_FLOW_OK) << i;
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));

    EXPECT_TRUE(down.InOrder()) << down.Names();
    EXPECT_EQ(down.seen.back(), GST_EVENT_EOS) << down.Names();

    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    ASSERT_NE(caps, nullptr);
    GstVideoInfo vi;
    ASSERT_TRUE(gst_video_info_from_caps(&vi, caps));
    gst_caps_unref(caps);
    EXPECT_EQ(GST_VIDEO_INFO_FORMAT(&vi), GST_VIDEO_FORMAT_BGRx);
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&vi), W);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&vi), H);

    ASSERT_EQ(gst_harness_buffers_received(h), in.size() - 1);
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 1; i < in.size(); ++i) {
        GstBuffer* b = gst_harness_pull(h);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(GST_BUFFER_PTS(b), i * kFrame) << i;
        EXPECT_EQ(GST_BUFFER_DURATION(b), kFrame) << i;
        out.push_back(Bytes(b));
        EXPECT_EQ(out.back().size(), size_t(W) * 4 * H);
        gst_buffer_unref(b);
    }
    EXPECT_NE(out[0], out[1]) << "two pictures";
    // The bad and the NULL frame show the previous picture again (below the
    // caption, whose time moves on).
    const size_t below = size_t(W) * 4 * 48;
    EXPECT_TRUE(std::equal(out[2].begin() + below, out[2].end(), out[1].begin() + below));
    EXPECT_TRUE(std::equal(out[3].begin() + below, out[3].end(), out[1].begin() + below));
    gst_harness_teardown(h);
}

TEST(GstHarness, ZikdGivesBgrWhenDownstreamTakesOnlyBgr)
{
    GstHarness* h = gst_harness_new("norvalezikddec");
    gst_harness_set_src_caps_str(h, "video/x-avi-unknown, fourcc=(int)1145784666, framerate=(fraction)25/1");
    gst_harness_set_sink_caps_str(h, "video/x-raw, format=(string)BGR");
    ASSERT_EQ(gst_harness_push(h, Wrap(Sample("ZIKD", 720, 240, 0, testrec::MakeJpeg(720, 240, 1)), 0, kFrame)),
              GST_FLOW_OK);
    GstBuffer* b = gst_harness_pull(h);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(gst_buffer_get_size(b), size_t(720) * 3 * 480) << "720x240 fields are doubled";
    gst_buffer_unref(b);
    gst_harness_teardown(h);
}

struct G726Count {
    int kbit;
    size_t in;
    size_t outBytes;  // 0: dropped (a block that does not hold whole codes)
};

TEST(GstHarness, G726SampleCountsAndEventOrder)
{
    const G726Count cases[] = {{32, 100, 400}, {24, 300, 1600}, {40, 5, 16}, {16, 10, 80}, {24, 301, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kbit) + " kbit/s, " + std::to_string(c.in) + " bytes");
        GstHarness* h = gst_harness_new("norvaleg726dec");
        Downstream down(h);
            const std::string caps = "audio/x-adpcm, layout=(string)g726, rate=(int)8000, channels=(int)1, bitrate=(int)" +
                                 std::to_string(c.kbit * 1000);
        gst_harness_set_src_caps_str(h, caps.c_str());
        std::vector<uint8_t> block(c.in);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(i * 37 + 11);
        GstCaps* early = gst_pad_get_current_caps(h->sinkpad);
        EXPECT_EQ(early, nullptr) << "no caps downstream before the first buffer";
        if (early)
            gst_caps_unref(early);
        ASSERT_EQ(gst_harness_push(h, Wrap(block, 0, GST_CLOCK_TIME_NONE)), GST_FLOW_OK);
        GstBuffer* b = gst_harness_try_pull(h);
        if (c.outBytes == 0) {
            EXPECT_EQ(b, nullptr);
            gst_harness_teardown(h);
            continue;
        }
        EXPECT_TRUE(down.InOrder()) << down.Names();
        {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(gst_buffer_get_size(b), c.outBytes);
            gst_buffer_unref(b);
        }
        GstCaps* out = gst_pad_get_current_caps(h->sinkpad);
        ASSERT_NE(out, nullptr);
        const GstStructure* st = gst_caps_get_structure(out, 0);
        int rate = 0, channels = 0;
        gst_structure_get_int(st, "rate", &rate);
        gst_structure_get_int(st, "channels", &channels);
        EXPECT_STREQ(gst_structure_get_string(st, "format"), "S16LE");
        EXPECT_EQ(rate, 8000);
        EXPECT_EQ(channels, 1);
        gst_caps_unref(out);
            gst_harness_teardown(h);
    }
}

}  // namespace
