#include "engine/render/dsvideostreamrender.h"

#include <gst/app/gstappsrc.h>
#include <gst/base/gstbasesink.h>
#include <gst/gst.h>
#include <gst/video/gstvideosink.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/core/trace.h"
#include "platform/gst/gstsetup.h"
#include "recording/streamtypes.h"

namespace {

std::mutex g_sinkNameLock;
std::string g_sinkName;

int RoundUp4(int v) { return (v + 3) & ~3; }

// The element that renders: the sink itself, or the base sink inside a sink
// bin (autovideosink makes its child when it goes to READY). Referenced.
GstElement* FindRenderingSink(GstElement* sink)
{
    if (GST_IS_BASE_SINK(sink))
        return GST_ELEMENT(gst_object_ref(sink));
    if (!GST_IS_BIN(sink))
        return nullptr;
    GstElement* found = nullptr;
    WalkElements(gst_bin_iterate_recurse(GST_BIN(sink)), [&](GstElement* e) {
        if (GST_IS_BASE_SINK(e))
            found = GST_ELEMENT(gst_object_ref(e));
        return found == nullptr;
    });
    return found;
}

// 100-ns units <-> GStreamer's nanoseconds.
constexpr int64_t kNsPerUnit = 100;

// Marks a picture delivered without times. The source gives the first buffer
// of a stream the time 0 when it has none, which would make the sink wait for
// (and drop) a picture meant to be shown on arrival: the probe behind the
// source takes such a time away again.
constexpr guint kUntimedFlag = GST_BUFFER_FLAG_LAST;

GstPadProbeReturn KeepUntimed(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buf != nullptr && GST_BUFFER_FLAG_IS_SET(buf, kUntimedFlag)) {
        buf = gst_buffer_make_writable(buf);
        GST_BUFFER_PTS(buf) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(buf) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_FLAG_UNSET(buf, kUntimedFlag);
        GST_PAD_PROBE_INFO_DATA(info) = buf;
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace

void CDSVideoStreamRender::SetDefaultSinkName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_sinkNameLock);
    g_sinkName = name;
}

std::string CDSVideoStreamRender::GetDefaultSinkName()
{
    std::lock_guard<std::mutex> lock(g_sinkNameLock);
    if (!g_sinkName.empty())
        return g_sinkName;
    const char* env = std::getenv("NORVALE_VIDEO_SINK");
    return env && *env ? std::string(env) : std::string();
}

CDSVideoStreamRender::CDSVideoStreamRender() = default;

CDSVideoStreamRender::~CDSVideoStreamRender()
{
    ReleaseGraph();
}

HRESULT CDSVideoStreamRender::SetVideoSize(int width, int height)
{
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return E_INVALIDARG;
    m_nWidth = width;
    m_nHeight = height;
    return S_OK;
}

HRESULT CDSVideoStreamRender::GetRendererKind(int* pKind)
{
    if (!pKind)
        return E_INVALIDARG;
    *pKind = m_nKind;
    return S_OK;
}

HRESULT CDSVideoStreamRender::BuildGraph(const int* formats, int count, int* pFormat, int* pPitch)
{
    if (!EnsureGstreamer())
        return E_FAIL;
    ReleaseGraph();
    const int preferred = formats && count > 0 ? formats[0] : 0;
    const char* caps_format = "BGR";
    if (preferred == static_cast<int>(OUTPUT_FORMAT_RGB32)) {
        caps_format = "BGRx";
        m_nFormat = OUTPUT_FORMAT_RGB32;
        m_nBytesPerPixel = 4;
        m_nPitch = m_nWidth * 4;
    } else if (preferred == static_cast<int>(OUTPUT_FORMAT_YUY2)) {
        caps_format = "YUY2";
        m_nFormat = static_cast<int>(OUTPUT_FORMAT_YUY2);
        m_nBytesPerPixel = 2;
        m_nPitch = RoundUp4(m_nWidth * 2);
    } else {
        m_nFormat = OUTPUT_FORMAT_RGB24;
        m_nBytesPerPixel = 3;
        m_nPitch = RoundUp4(m_nWidth * 3);
    }

    // The renderers in the order they are tried, each with its kind: a sink
    // that cannot start (no X server, no Xv adaptor) gives way to the next.
    struct Candidate {
        std::string name;
        int kind;
    };
    std::vector<Candidate> candidates;
    const std::string named = GetDefaultSinkName();
    if (!named.empty()) {
        candidates.push_back({named, 1});
    } else {
        if (m_bTryVMR9)
            candidates.push_back({"xvimagesink", 9});
        candidates.push_back({"ximagesink", 1});
    }
    for (const Candidate& c : candidates) {
        if (MakeGraph(c.name, caps_format)) {
            m_nKind = c.kind;
            if (pFormat)
                *pFormat = m_nFormat;
            if (pPitch)
                *pPitch = m_nPitch;
            return S_OK;
        }
    }
    return E_FAIL;
}

bool CDSVideoStreamRender::MakeGraph(const std::string& sinkName, const char* capsFormat)
{
    m_pPipeline = gst_pipeline_new("video-graph");
    m_pSource = gst_element_factory_make("appsrc", "SOURCE");
    GstElement* convert = gst_element_factory_make("videoconvert", "convert");
    GstElement* scale = gst_element_factory_make("videoscale", "scale");
    m_pSink = gst_element_factory_make(sinkName.c_str(), "Render");
    if (!m_pPipeline || !m_pSource || !convert || !scale || !m_pSink) {
        TraceF("CDSVideoStreamRender::BuildGraph - cannot make the elements (sink %s)", sinkName.c_str());
        for (GstElement* e : {m_pSource, convert, scale, m_pSink})
            if (e)
                gst_object_unref(e);
        m_pSource = m_pSink = nullptr;
        ReleaseGraph();
        return false;
    }
    gst_bin_add_many(GST_BIN(m_pPipeline), m_pSource, convert, scale, m_pSink, nullptr);
    // Late pictures are dropped and counted by the sink alone.
    for (GstElement* e : {convert, scale})
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), "qos"))
            g_object_set(e, "qos", FALSE, nullptr);
    // The picture fills the window, as the GDI output's does: no borders to
    // keep its aspect.
    g_object_set(scale, "add-borders", FALSE, nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, capsFormat, "width", G_TYPE_INT,
                                        m_nWidth, "height", G_TYPE_INT, m_nHeight, "framerate", GST_TYPE_FRACTION, 0,
                                        1, nullptr);
    g_object_set(m_pSource, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE,
                 "max-bytes", static_cast<guint64>(m_nPitch) * m_nHeight * 4, "block", FALSE, nullptr);
    gst_caps_unref(caps);
    if (GstPad* pad = gst_element_get_static_pad(m_pSource, "src")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &KeepUntimed, nullptr, nullptr);
        gst_object_unref(pad);
    }
    if (!gst_element_link_many(m_pSource, convert, scale, m_pSink, nullptr)) {
        TraceF("CDSVideoStreamRender::BuildGraph - cannot connect the graph");
        ReleaseGraph();
        return false;
    }
    // The bus handler is in place before the sink starts: a sink inside a
    // bin may ask for its window from then on.
    {
        std::lock_guard<std::mutex> lock(m_qualityLock);
        m_lastQuality = Quality{};
    }
    GstBus* bus = gst_element_get_bus(m_pPipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus* b, GstMessage* m, gpointer self) { return static_cast<GstBusSyncReply>(OnBusMessage(b, m, self)); },
        this, nullptr);
    gst_object_unref(bus);
    // A sink without a device fails here, and the next one is tried.
    if (gst_element_set_state(m_pPipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        TraceF("CDSVideoStreamRender::BuildGraph - the video sink %s cannot start", sinkName.c_str());
        ReleaseGraph();
        return false;
    }
    // Pictures without times are shown on arrival; timed ones wait for their
    // time, and one more than 20 ms late is dropped with a quality message.
    m_pStatsSink = FindRenderingSink(m_pSink);
    if (m_pStatsSink != nullptr) {
        gint64 maxLateness = -1;
        g_object_get(m_pStatsSink, "max-lateness", &maxLateness, nullptr);
        g_object_set(m_pStatsSink, "sync", TRUE, "qos", TRUE, nullptr);
        if (maxLateness < 0)
            g_object_set(m_pStatsSink, "max-lateness", static_cast<gint64>(20 * GST_MSECOND), nullptr);
        // A sink that scales by itself fills the window too.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(m_pStatsSink), "force-aspect-ratio"))
            g_object_set(m_pStatsSink, "force-aspect-ratio", FALSE, nullptr);
    }
    m_bRunning = false;
    m_bStopped = true;
    m_ran = {};
    return true;
}

void CDSVideoStreamRender::ReleaseGraph()
{
    if (m_pPipeline) {
        gst_element_set_state(m_pPipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(m_pPipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pPipeline);
    }
    if (m_pStatsSink)
        gst_object_unref(m_pStatsSink);
    m_pStatsSink = nullptr;
    m_bRunning = false;
    m_bStopped = true;
    m_llDrawnBefore = m_llDroppedBefore = 0;
    m_pPipeline = nullptr;
    m_pSource = nullptr;
    m_pSink = nullptr;
    m_nKind = -1;
    m_windowId = 0;
    // A new graph may take pictures of another size.
    std::lock_guard<std::mutex> lock(m_lastLock);
    m_lastPicture.clear();
}

HRESULT CDSVideoStreamRender::TearDownGraph()
{
    if (!m_pPipeline)
        return E_FAIL;
    ReleaseGraph();
    return S_OK;
}

HRESULT CDSVideoStreamRender::Run()
{
    if (!m_pPipeline)
        return E_FAIL;
    // Taken before the graph picks its base time: the time run never falls
    // short of the stream time.
    const auto now = std::chrono::steady_clock::now();
    if (gst_element_set_state(m_pPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return E_FAIL;
    if (m_bStopped) {
        // Streaming starts anew: the figures and the quality message with it.
        m_ran = {};
        m_llDrawnBefore = m_llDroppedBefore = 0;
        std::lock_guard<std::mutex> lock(m_qualityLock);
        m_lastQuality = Quality{};
    }
    if (!m_bRunning)
        m_runStart = now;
    m_bRunning = true;
    m_bStopped = false;
    return S_OK;
}

void CDSVideoStreamRender::LeaveRunning()
{
    if (!m_bRunning)
        return;
    // The sink starts its counts anew when it leaves PLAYING: keep them.
    uint64_t rendered = 0, dropped = 0;
    ReadSinkStats(&rendered, &dropped);
    m_llDrawnBefore += rendered;
    m_llDroppedBefore += dropped;
    m_ran += std::chrono::steady_clock::now() - m_runStart;
    m_bRunning = false;
}

HRESULT CDSVideoStreamRender::Pause()
{
    if (!m_pPipeline)
        return E_FAIL;
    LeaveRunning();
    return gst_element_set_state(m_pPipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
}

HRESULT CDSVideoStreamRender::Stop()
{
    if (!m_pPipeline)
        return E_FAIL;
    std::vector<uint8_t>().swap(m_buffer);
    LeaveRunning();
    m_bStopped = true;
    return gst_element_set_state(m_pPipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
}

HRESULT CDSVideoStreamRender::GetStreamTime(int64_t* pTime)
{
    if (!pTime)
        return E_INVALIDARG;
    *pTime = 0;
    if (!m_pPipeline)
        return E_FAIL;
    const GstClockTime t = gst_element_get_current_running_time(m_pPipeline);
    if (!GST_CLOCK_TIME_IS_VALID(t))
        return E_FAIL;
    *pTime = static_cast<int64_t>(t) / kNsPerUnit;
    return S_OK;
}

bool CDSVideoStreamRender::ReadSinkStats(uint64_t* pRendered, uint64_t* pDropped)
{
    *pRendered = *pDropped = 0;
    if (!m_pStatsSink)
        return false;
    GstStructure* stats = gst_base_sink_get_stats(GST_BASE_SINK(m_pStatsSink));
    if (!stats)
        return false;
    guint64 rendered = 0, dropped = 0;
    gst_structure_get_uint64(stats, "rendered", &rendered);
    gst_structure_get_uint64(stats, "dropped", &dropped);
    gst_structure_free(stats);
    *pRendered = rendered;
    *pDropped = dropped;
    return true;
}

bool CDSVideoStreamRender::ReadFigures(uint64_t* pDrawn, uint64_t* pDropped)
{
    uint64_t rendered = 0, dropped = 0;
    // Outside PLAYING the sink's own counts start from 0 again.
    const bool ok = m_bRunning ? ReadSinkStats(&rendered, &dropped) : m_pStatsSink != nullptr;
    *pDrawn = m_llDrawnBefore + rendered;
    *pDropped = m_llDroppedBefore + dropped;
    return ok;
}

int CDSVideoStreamRender::GetFramesDrawn()
{
    uint64_t drawn = 0, dropped = 0;
    ReadFigures(&drawn, &dropped);
    return static_cast<int>(std::min<uint64_t>(drawn, INT32_MAX));
}

int CDSVideoStreamRender::GetFramesDropped()
{
    uint64_t drawn = 0, dropped = 0;
    ReadFigures(&drawn, &dropped);
    return static_cast<int>(std::min<uint64_t>(dropped, INT32_MAX));
}

int CDSVideoStreamRender::GetAverageFrameRate()
{
    uint64_t rendered = 0, dropped = 0;
    if (!ReadFigures(&rendered, &dropped))
        return 0;
    auto ran = m_ran;
    if (m_bRunning)
        ran += std::chrono::steady_clock::now() - m_runStart;
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(ran).count();
    if (us <= 0)
        return 0;
    // Hundredths of a frame per second.
    const double rate = static_cast<double>(rendered) * 100e6 / static_cast<double>(us);
    return static_cast<int>(std::min(rate, static_cast<double>(INT32_MAX)));
}

HRESULT CDSVideoStreamRender::GetLastQualityMessage(Quality* pQuality)
{
    if (!pQuality)
        return E_INVALIDARG;
    if (!m_pPipeline)
        return E_FAIL;
    std::lock_guard<std::mutex> lock(m_qualityLock);
    *pQuality = m_lastQuality;
    return S_OK;
}

int CDSVideoStreamRender::OnBusMessage(GstBus*, GstMessage* message, void* self)
{
    // Runs on the thread that posts (the streaming thread for QoS and for a
    // sink that asks for its window). Nobody pops this bus, so every message
    // ends here.
    auto* render = static_cast<CDSVideoStreamRender*>(self);
    if (gst_is_video_overlay_prepare_window_handle_message(message)) {
        // A sink inside a bin (one made by the sink bin as it starts) asks
        // for the window it is to draw into.
        const uintptr_t windowId = render->m_windowId.load();
        if (windowId != 0 && GST_IS_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)))
            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)),
                                                static_cast<guintptr>(windowId));
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_QOS) {
        gboolean live = FALSE;
        guint64 runningTime = 0, streamTime = 0, timestamp = 0, duration = 0;
        gint64 jitter = 0;
        gdouble proportion = 0;
        gint quality = 0;
        gst_message_parse_qos(message, &live, &runningTime, &streamTime, &timestamp, &duration);
        gst_message_parse_qos_values(message, &jitter, &proportion, &quality);
        Quality q;
        q.Type = jitter > 0 ? Famine : Flood;
        q.Proportion = static_cast<int32_t>(std::clamp(proportion * 1000.0, 0.0, static_cast<double>(INT32_MAX)));
        q.Late = jitter / kNsPerUnit;
        q.TimeStamp = GST_CLOCK_TIME_IS_VALID(timestamp) ? static_cast<int64_t>(timestamp / kNsPerUnit) : 0;
        std::lock_guard<std::mutex> lock(render->m_qualityLock);
        render->m_lastQuality = q;
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gst_message_parse_error(message, &err, nullptr);
        TraceF("CDSVideoStreamRender: %s", err ? err->message : "error");
        if (err)
            g_error_free(err);
    }
    return GST_BUS_DROP;
}

HRESULT CDSVideoStreamRender::GetBuffer(uint32_t, void** ppData, int* pSize)
{
    if (!ppData)
        return E_INVALIDARG;
    *ppData = nullptr;
    if (!m_pPipeline)
        return E_FAIL;
    const size_t need = static_cast<size_t>(m_nPitch) * static_cast<size_t>(m_nHeight);
    if (m_buffer.size() != need) {
        try {
            m_buffer.assign(need, 0);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    *ppData = m_buffer.data();
    if (pSize)
        *pSize = static_cast<int>(need);
    return S_OK;
}

HRESULT CDSVideoStreamRender::Deliver(int nSize, int64_t start, int64_t stop)
{
    if (!m_pPipeline || !m_pSource || m_buffer.empty())
        return E_FAIL;
    const size_t n = std::min(m_buffer.size(), static_cast<size_t>(std::max(nSize, 0)));
    if (n == 0)
        return E_INVALIDARG;
    GstBuffer* buf = gst_buffer_new_memdup(m_buffer.data(), n);
    if (!buf)
        return E_OUTOFMEMORY;
    if (start != 0 || stop != 0) {
        // Stream times in 100-ns units; before the start of streaming is 0.
        GST_BUFFER_PTS(buf) = static_cast<GstClockTime>(std::max<int64_t>(start, 0)) * kNsPerUnit;
        if (stop > start)
            GST_BUFFER_DURATION(buf) = static_cast<GstClockTime>(stop - start) * kNsPerUnit;
    } else {
        GST_BUFFER_FLAG_SET(buf, kUntimedFlag);
    }
    std::lock_guard<std::mutex> lock(m_lastLock);
    m_lastPicture.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(n));
    if (gst_app_src_push_buffer(GST_APP_SRC(m_pSource), buf) != GST_FLOW_OK)
        return E_FAIL;
    return S_OK;
}

HRESULT CDSVideoStreamRender::Redeliver()
{
    if (!m_pPipeline || !m_pSource)
        return E_FAIL;
    if (!m_bRunning || m_windowId.load() == 0)
        return S_FALSE;
    std::lock_guard<std::mutex> lock(m_lastLock);
    if (m_lastPicture.empty())
        return S_FALSE;
    GstBuffer* buf = gst_buffer_new_memdup(m_lastPicture.data(), m_lastPicture.size());
    if (!buf)
        return E_OUTOFMEMORY;
    GST_BUFFER_FLAG_SET(buf, kUntimedFlag);
    return gst_app_src_push_buffer(GST_APP_SRC(m_pSource), buf) == GST_FLOW_OK ? S_OK : E_FAIL;
}

HRESULT CDSVideoStreamRender::GetCurrentImage(BITMAPINFOHEADER* pHeader, uint8_t** ppBits, int* pLen)
{
    if (!ppBits)
        return E_INVALIDARG;
    *ppBits = nullptr;
    std::lock_guard<std::mutex> lock(m_lastLock);
    const size_t size = static_cast<size_t>(m_nPitch) * static_cast<size_t>(m_nHeight);
    if (m_lastPicture.size() < size || size == 0)
        return E_FAIL;
    auto* bits = new (std::nothrow) uint8_t[size];
    if (!bits)
        return E_OUTOFMEMORY;
    // DIB rows are bottom-up.
    for (int y = 0; y < m_nHeight; ++y)
        std::memcpy(bits + static_cast<size_t>(m_nHeight - 1 - y) * m_nPitch,
                    m_lastPicture.data() + static_cast<size_t>(y) * m_nPitch, static_cast<size_t>(m_nPitch));
    if (pHeader) {
        *pHeader = BITMAPINFOHEADER{};
        pHeader->biWidth = m_nWidth;
        pHeader->biHeight = m_nHeight;
        pHeader->biBitCount = static_cast<uint16_t>(m_nBytesPerPixel * 8);
        pHeader->biSizeImage = static_cast<uint32_t>(size);
    }
    *ppBits = bits;
    if (pLen)
        *pLen = static_cast<int>(size);
    return S_OK;
}

HRESULT CDSVideoStreamRender::AttachToWindow(uintptr_t windowId)
{
    if (!m_pSink)
        return E_FAIL;
    m_windowId = windowId;
    // The element that draws: the sink, or the one a sink bin made.
    GstElement* drawing = m_pStatsSink ? m_pStatsSink : m_pSink;
    if (GST_IS_VIDEO_OVERLAY(drawing)) {
        if (windowId == 0)
            return E_FAIL;
        // A sink of the graph's own takes the window now; one inside a bin
        // asks for it when it needs it (the bus handler answers).
        if (drawing == m_pSink)
            gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(drawing), static_cast<guintptr>(windowId));
        return S_OK;
    }
    if (!GST_IS_VIDEO_SINK(drawing))
        return S_FALSE;  // shows nothing anywhere
    // A video sink that cannot take a window would open one of its own.
    TraceF("CDSVideoStreamRender::AttachToWindow - the video sink cannot draw into a window");
    return E_FAIL;
}

void CDSVideoStreamRender::Expose()
{
    GstElement* drawing = m_pStatsSink ? m_pStatsSink : m_pSink;
    if (drawing && m_windowId.load() != 0 && GST_IS_VIDEO_OVERLAY(drawing))
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(drawing));
}
