#include "engine/render/dsvideostreamrender.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/core/trace.h"
#include "recording/streamtypes.h"

namespace {

std::mutex g_sinkNameLock;
std::string g_sinkName;

bool EnsureGstreamer()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        GError* err = nullptr;
        ok = gst_init_check(nullptr, nullptr, &err) != FALSE;
        if (err) {
            TraceF("CDSVideoStreamRender: GStreamer cannot start: %s", err->message);
            g_error_free(err);
        }
    });
    return ok;
}

int RoundUp4(int v) { return (v + 3) & ~3; }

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
    return env && *env ? std::string(env) : std::string("autovideosink");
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

    const std::string sinkName = GetDefaultSinkName();
    m_pPipeline = gst_pipeline_new("video-graph");
    m_pSource = gst_element_factory_make("appsrc", "SOURCE");
    GstElement* convert = gst_element_factory_make("videoconvert", "convert");
    m_pSink = gst_element_factory_make(sinkName.c_str(), "Render");
    if (!m_pPipeline || !m_pSource || !convert || !m_pSink) {
        TraceF("CDSVideoStreamRender::BuildGraph - cannot make the elements (sink %s)", sinkName.c_str());
        for (GstElement* e : {m_pSource, convert, m_pSink})
            if (e)
                gst_object_unref(e);
        m_pSource = m_pSink = nullptr;
        ReleaseGraph();
        return E_FAIL;
    }
    gst_bin_add_many(GST_BIN(m_pPipeline), m_pSource, convert, m_pSink, nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, caps_format, "width", G_TYPE_INT,
                                        m_nWidth, "height", G_TYPE_INT, m_nHeight, "framerate", GST_TYPE_FRACTION, 0,
                                        1, nullptr);
    g_object_set(m_pSource, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE,
                 "max-bytes", static_cast<guint64>(m_nPitch) * m_nHeight * 4, "block", FALSE, nullptr);
    gst_caps_unref(caps);
    // Pictures are paced by the render's own clock: the sink shows them on arrival.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(m_pSink), "sync"))
        g_object_set(m_pSink, "sync", FALSE, nullptr);
    if (!gst_element_link_many(m_pSource, convert, m_pSink, nullptr)) {
        TraceF("CDSVideoStreamRender::BuildGraph - cannot connect the graph");
        ReleaseGraph();
        return E_FAIL;
    }
    // A sink without a device fails here, and the caller falls back.
    if (gst_element_set_state(m_pPipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        TraceF("CDSVideoStreamRender::BuildGraph - the video sink %s cannot start", sinkName.c_str());
        ReleaseGraph();
        return E_FAIL;
    }
    m_nKind = 1;
    if (pFormat)
        *pFormat = m_nFormat;
    if (pPitch)
        *pPitch = m_nPitch;
    return S_OK;
}

void CDSVideoStreamRender::ReleaseGraph()
{
    if (m_pPipeline) {
        gst_element_set_state(m_pPipeline, GST_STATE_NULL);
        gst_object_unref(m_pPipeline);
    }
    m_pPipeline = nullptr;
    m_pSource = nullptr;
    m_pSink = nullptr;
    m_nKind = -1;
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
    return gst_element_set_state(m_pPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
}

HRESULT CDSVideoStreamRender::Pause()
{
    if (!m_pPipeline)
        return E_FAIL;
    return gst_element_set_state(m_pPipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
}

HRESULT CDSVideoStreamRender::Stop()
{
    if (!m_pPipeline)
        return E_FAIL;
    std::vector<uint8_t>().swap(m_buffer);
    return gst_element_set_state(m_pPipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE ? E_FAIL : S_OK;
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

HRESULT CDSVideoStreamRender::Deliver(int nSize, int64_t, int64_t)
{
    if (!m_pPipeline || !m_pSource || m_buffer.empty())
        return E_FAIL;
    const size_t n = std::min(m_buffer.size(), static_cast<size_t>(std::max(nSize, 0)));
    if (n == 0)
        return E_INVALIDARG;
    GstBuffer* buf = gst_buffer_new_memdup(m_buffer.data(), n);
    if (!buf)
        return E_OUTOFMEMORY;
    {
        std::lock_guard<std::mutex> lock(m_lastLock);
        m_lastPicture.assign(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (gst_app_src_push_buffer(GST_APP_SRC(m_pSource), buf) != GST_FLOW_OK)
        return E_FAIL;
    ++m_nFramesDrawn;
    return S_OK;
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
    if (!GST_IS_VIDEO_OVERLAY(m_pSink))
        return S_FALSE;  // the sink shows its own window
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(m_pSink), static_cast<guintptr>(windowId));
    return S_OK;
}
