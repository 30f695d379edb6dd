/*
 * Builds a GStreamer pipeline with an appsrc at its head once per format, then feeds it PCM that
 * the audio thread writes into one pending buffer at a time. Run and Stop switch the pipeline
 * between PLAYING and READY. GetBuffer waits until the source's queue has room, then hands out
 * m_pending; Deliver copies that buffer into a timestamped GstBuffer and pushes it. TearDownGraph
 * frees everything and clears the running flags, so a GetBuffer waiting on another thread returns.
 * The volume element and its level are guarded by m_csVolume because the GUI thread may change
 * them at any time.
 */
#include "engine/render/kdaudiostreamrender.h"

#include "platform/core/trace.h"
#include "platform/gst/gstsetup.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace {

// Read once in each Initialize; being atomic, it can be set from another thread.
std::atomic<CKDAudioStreamRender::PFN_MAKE_SINK> g_pfnMakeSink{nullptr};

// Maps sample width to a GStreamer raw format: 8-bit samples are unsigned, 16- and 24-bit are
// signed little-endian. Any other width gives null, and Initialize fails.
const char* SampleFormat(int bits)
{
    switch (bits) {
    case 8: return "U8";
    case 16: return "S16LE";
    case 24: return "S24LE";
    default: return nullptr;
    }
}

}  // namespace

void CKDAudioStreamRender::SetSinkMaker(PFN_MAKE_SINK pfn)
{
    g_pfnMakeSink.store(pfn);
}

bool CKDAudioStreamRender::HaveDevice()
{
    return HaveAudioDevice();
}

CKDAudioStreamRender::CKDAudioStreamRender() = default;

CKDAudioStreamRender::~CKDAudioStreamRender()
{
    Uninitialize();
}

void CKDAudioStreamRender::SetPacketSize(int n)
{
    if (n > 0)
        m_nPacketSize = n;
}

void CKDAudioStreamRender::SetSampleRate(int n)
{
    if (n > 0)
        m_nSampleRate = n;
}

void CKDAudioStreamRender::SetBitsPerSample(int n)
{
    if (n > 0)
        m_nBitsPerSample = n;
}

void CKDAudioStreamRender::SetChannels(int n)
{
    // Any other channel count is ignored and the previous value stays.
    if (n == 1 || n == 2)
        m_nChannels = n;
}

HRESULT CKDAudioStreamRender::Initialize()
{
    // A pipeline that already exists is kept, so setters called after a successful Initialize do
    // not change the format until Uninitialize.
    if (m_pPipeline)
        return S_OK;
    if (!EnsureGstreamer())
        return E_FAIL;
    const PFN_MAKE_SINK pfnMake = g_pfnMakeSink.load();
    // Without a device (found out once per process) no automatic sink is
    // built: its search would only fail again, and the audio libraries
    // would say so on stderr for every output.
    if (!pfnMake && !HaveAudioDevice()) {
        TraceF("CKDAudioStreamRender::Initialize: no audio device.");
        return E_FAIL;
    }
    const char* format = SampleFormat(m_nBitsPerSample);
    // Bytes per sample frame, for example 2 for 16-bit mono or 6 for 24-bit stereo.
    const int blockAlign = m_nChannels * m_nBitsPerSample / 8;
    if (!format || blockAlign <= 0 || m_nSampleRate <= 0 || m_nPacketSize <= 0)
        return E_FAIL;

    m_pPipeline = gst_pipeline_new("audio output");
    m_pSource = gst_element_factory_make("appsrc", "Audio SOURCE");
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* volume = gst_element_factory_make("volume", nullptr);
    GstElement* sink = pfnMake ? pfnMake() : gst_element_factory_make("autoaudiosink", "Audio Render");
    if (!m_pPipeline || !m_pSource || !convert || !resample || !volume || !sink) {
        // None of the elements is in the bin yet, so each one that was created is dropped on its
        // own.
        for (GstElement* e : {m_pSource, convert, resample, volume, sink})
            if (e)
                gst_object_unref(e);
        if (m_pPipeline)
            gst_object_unref(m_pPipeline);
        m_pPipeline = m_pSource = nullptr;
        TraceF("CKDAudioStreamRender::Initialize: a GStreamer element is missing.");
        return E_FAIL;
    }
    if (!pfnMake)
        g_object_set(sink, "sync", FALSE, nullptr);  // buffers play one after another, paced by the device
    // From here the bin owns the elements, and freeing the pipeline frees them all.
    gst_bin_add_many(GST_BIN(m_pPipeline), m_pSource, convert, resample, volume, sink, nullptr);

    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "layout", G_TYPE_STRING,
                                        "interleaved", "rate", G_TYPE_INT, m_nSampleRate, "channels", G_TYPE_INT,
                                        m_nChannels, nullptr);
    // Back-pressure: the source keeps at most about 100 ms (and at least two
    // buffers) of sound; GetBuffer waits for room.
    const uint64_t tenth = static_cast<uint64_t>(m_nSampleRate) * blockAlign / 10;
    // With the defaults (8000 Hz, 16-bit mono, 534-byte packets), a tenth of a second is 1600
    // bytes and two packets are 1068, so the limit is 1600.
    m_nMaxQueuedBytes = std::max<uint64_t>(tenth, 2ull * m_nPacketSize);
    // block is FALSE, so a push never stalls; GetBuffer enforces the limit by polling. The TIME
    // format matches the PTS stamps that Deliver sets.
    g_object_set(m_pSource, "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", FALSE, "max-bytes",
                 static_cast<guint64>(m_nMaxQueuedBytes), "stream-type", GST_APP_STREAM_TYPE_STREAM, nullptr);
    gst_caps_unref(caps);

    if (!gst_element_link_many(m_pSource, convert, resample, volume, sink, nullptr) ||
        gst_element_set_state(m_pPipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE ||
        (!pfnMake && !AutoAudioSinkFoundDevice(sink))) {
        TraceF("CKDAudioStreamRender::Initialize: no audio device could be opened.");
        // TearDownGraph also frees the elements that are already linked, through the pipeline.
        TearDownGraph();
        return E_FAIL;
    }
    std::lock_guard<std::mutex> lock(m_csVolume);
    // The element is published under the lock for GetVolume and SetVolume. m_nVolumeMb survives
    // TearDownGraph, so a rebuilt pipeline keeps the previous level.
    m_pVolume = volume;
    ApplyVolumeLocked();
    return S_OK;
}

HRESULT CKDAudioStreamRender::Run()
{
    if (!m_pPipeline)
        return E_FAIL;
    // Cleared before PLAYING so that GetBuffer does not end its wait at once.
    m_bStopping = false;
    if (gst_element_set_state(m_pPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return E_FAIL;
    m_bRunning = true;
    return S_OK;
}

HRESULT CKDAudioStreamRender::Stop()
{
    // A pending buffer is dropped even without a pipeline, so a Deliver after Stop sends nothing.
    m_bHavePending = false;
    if (!m_pPipeline)
        return E_FAIL;
    m_bStopping = true;
    if (gst_element_set_state(m_pPipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
        return E_FAIL;
    m_bRunning = false;
    // Restarting the count makes the next buffer PTS 0 and marks it as a discontinuity.
    m_nSamplesPushed = 0;
    return S_OK;
}

void CKDAudioStreamRender::Uninitialize()
{
    TearDownGraph();
}

void CKDAudioStreamRender::TearDownGraph()
{
    // The flags are set first so that a GetBuffer polling on the audio thread returns
    // VFW_E_NOT_COMMITTED.
    m_bStopping = true;
    m_bRunning = false;
    m_bHavePending = false;
    if (!m_pPipeline)
        return;
    // Going to NULL is synchronous for every element here; it never waits on a device.
    gst_element_set_state(m_pPipeline, GST_STATE_NULL);
    {
        std::lock_guard<std::mutex> lock(m_csVolume);
        // Cleared under the lock before the unref, so a concurrent volume call cannot reach the
        // freed element.
        m_pVolume = nullptr;
    }
    gst_object_unref(m_pPipeline);
    m_pPipeline = nullptr;
    m_pSource = nullptr;
    m_nSamplesPushed = 0;
}

HRESULT CKDAudioStreamRender::GetBuffer(uint32_t dwFlags, void** ppData)
{
    (void)dwFlags;
    // Any earlier buffer that was never delivered is discarded.
    m_bHavePending = false;
    if (!ppData)
        return E_POINTER;
    *ppData = nullptr;
    if (!m_pPipeline || !m_bRunning.load())
        return VFW_E_NOT_COMMITTED;
    auto* src = GST_APP_SRC(m_pSource);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBufferWaitMs);
    // Waits while one more packet would pass the limit, but never while the queue is empty, so a
    // packet larger than the limit still goes through. With limit 1600 and 534-byte packets, it
    // waits while more than 1066 bytes are queued.
    while (gst_app_src_get_current_level_bytes(src) + static_cast<uint64_t>(m_nPacketSize) > m_nMaxQueuedBytes &&
           gst_app_src_get_current_level_bytes(src) > 0) {
        if (m_bStopping.load() || !m_bRunning.load())
            return VFW_E_NOT_COMMITTED;
        if (std::chrono::steady_clock::now() >= deadline)
            return VFW_E_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A fresh zero-filled buffer of exactly the packet size is made each time.
    m_pending.assign(static_cast<size_t>(m_nPacketSize), 0);
    m_bHavePending = true;
    *ppData = m_pending.data();
    return S_OK;
}

HRESULT CKDAudioStreamRender::Deliver(uint32_t size, int64_t start, int64_t stop)
{
    (void)size;
    (void)start;
    (void)stop;
    if (!m_bHavePending || !m_pSource)
        return 0;
    m_bHavePending = false;
    const int blockAlign = m_nChannels * m_nBitsPerSample / 8;
    // For example, 534 bytes at block size 2 is 267 samples.
    const uint64_t samples = m_pending.size() / static_cast<size_t>(blockAlign);
    GstBuffer* buf = gst_buffer_new_memdup(m_pending.data(), m_pending.size());
    // Both stamps come from the running sample count, so rounding never accumulates. At 8000 Hz
    // with 267 samples, the first buffer is 0 to 33375000 ns and the next starts exactly there.
    GST_BUFFER_PTS(buf) = gst_util_uint64_scale(m_nSamplesPushed, GST_SECOND, static_cast<guint64>(m_nSampleRate));
    GST_BUFFER_DURATION(buf) = gst_util_uint64_scale(m_nSamplesPushed + samples, GST_SECOND,
                                                     static_cast<guint64>(m_nSampleRate)) -
                               GST_BUFFER_PTS(buf);
    if (m_nSamplesPushed == 0)
        GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
    m_nSamplesPushed += samples;
    // The push takes the buffer either way; only a GST_FLOW_OK result counts toward the delivered
    // bytes.
    if (gst_app_src_push_buffer(GST_APP_SRC(m_pSource), buf) == GST_FLOW_OK)
        m_nDeliveredBytes += m_pending.size();
    return 0;
}

int CKDAudioStreamRender::VolumeToMillibel(int v)
{
    // Examples: 100 gives 0, 50 gives -1250, 1 gives -2475, and 0 gives -10000.
    return v == 0 ? -10000 : v * 2500 / 100 - 2500;
}

int CKDAudioStreamRender::MillibelToVolume(int mb)
{
    // -10000 (silence) falls into this branch and reads back as 0; -1250 gives 50.
    if (mb > 0 || mb < -2500)
        return 0;
    return (mb + 2500) * 100 / 2500;
}

int CKDAudioStreamRender::GetVolume()
{
    std::lock_guard<std::mutex> lock(m_csVolume);
    if (!m_pVolume)
        return 0;
    return MillibelToVolume(m_nVolumeMb);
}

bool CKDAudioStreamRender::SetVolume(int v)
{
    if (v < 0 || v > 100)
        return false;  // above 0 dB the level would be out of range
    std::lock_guard<std::mutex> lock(m_csVolume);
    if (!m_pVolume)
        return false;
    m_nVolumeMb = VolumeToMillibel(v);
    ApplyVolumeLocked();
    return true;
}

void CKDAudioStreamRender::ApplyVolumeLocked()
{
    if (!m_pVolume)
        return;
    // Hundredths of a decibel to the element's linear factor; -10000 is silence.
    const double factor = m_nVolumeMb <= -10000 ? 0.0 : std::pow(10.0, m_nVolumeMb / 2000.0);
    g_object_set(m_pVolume, "volume", factor, nullptr);
}
