// The optional video graph: pictures pushed into a GStreamer pipeline
// (appsrc ! videoconvert ! videoscale ! video sink) whose sink draws them
// into a window of the view. No player selects it (they all use the GDI
// output); output modes 1 and 2 of the render reach it, and a sink that
// cannot start makes the render fall back to the GDI output.
//
// The sink is one of X's own: mode 2 tries the X video extension's sink
// (xvimagesink, which scales in the X server) first, and both modes end with
// the plain X image sink (ximagesink), which an X server without Xv adaptors
// (Xvfb) still has. The scaler in front gives the plain sink pictures of its
// window's size; a sink that scales by itself takes them as they are.
//
// A picture delivered without times is shown on arrival. One with times is
// due at that stream time (100-ns units from the start of streaming): the
// sink waits for it, and drops it when it comes more than 20 ms late. The
// sink's figures (frames drawn and dropped, the average frame rate) and the
// last quality message it posted can be read while the graph runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/decode/bitmapinfoheader.h"
#include "engine/decode/kdhresult.h"

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

// A quality message of the graph's sink (24 bytes): a picture that came
// late (Famine) or early (Flood), the sink's processing proportion (1000 is
// real time), how late it came and its time stamp (100-ns units).
enum QualityMessageType : int32_t { Famine = 0, Flood = 1 };
struct Quality {
    int32_t Type = Famine;
    int32_t Proportion = 0;
    int64_t Late = 0;
    int64_t TimeStamp = 0;
};

class CDSVideoStreamRender {
public:
    CDSVideoStreamRender();
    ~CDSVideoStreamRender();
    CDSVideoStreamRender(const CDSVideoStreamRender&) = delete;
    CDSVideoStreamRender& operator=(const CDSVideoStreamRender&) = delete;

    // The sink element every new graph uses: empty for the X sinks named
    // above, unless the environment variable NORVALE_VIDEO_SINK names
    // another; tests use "fakesink".
    static void SetDefaultSinkName(const std::string& name);
    static std::string GetDefaultSinkName();

    void SetSkipVMR9(bool bSkip) { m_bTryVMR9 = !bSkip; }
    HRESULT SetVideoSize(int width, int height);
    // 9: the X video extension's sink, 1: the plain X image sink or a sink
    // named by setting; -1 without graph.
    HRESULT GetRendererKind(int* pKind);
    // Builds and connects the graph; the format code (OUTPUT_FORMAT_RGB24,
    // OUTPUT_FORMAT_RGB32 or YUY2) and the row pitch chosen come back.
    HRESULT BuildGraph(const int* formats, int count, int* pFormat, int* pPitch);
    HRESULT TearDownGraph();
    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // A buffer for the next picture (pitch x height bytes).
    HRESULT GetBuffer(uint32_t flags, void** ppData, int* pSize);
    // Sends the buffer with nSize bytes of picture to the sink; start and
    // stop both 0: without times.
    HRESULT Deliver(int nSize, int64_t start, int64_t stop);
    // The stream time of the running graph (100-ns units).
    HRESULT GetStreamTime(int64_t* pTime);
    // A copy of the last picture delivered as a bottom-up DIB (header and
    // bits); the caller delete[]s the bits.
    HRESULT GetCurrentImage(BITMAPINFOHEADER* pHeader, uint8_t** ppBits, int* pLen);
    // The native (X) window the sink draws into, given once the graph is
    // built: S_OK when the sink takes it, also when a sink inside a bin asks
    // for a window later (its prepare-window-handle message); S_FALSE when
    // the sink shows no window at all (fakesink); E_FAIL when the sink would
    // open a window of its own instead (no window given, windowId 0, or a
    // sink that cannot draw into one).
    HRESULT AttachToWindow(uintptr_t windowId);
    // Draws the last picture again (the window was uncovered) and makes the
    // sink read its window's size anew; GUI thread.
    void Expose();
    // Delivers the last picture again, without times, while the graph runs
    // and draws into a window: after the window changed size, the scaler
    // makes it anew at that size (the sink counts it as one more frame
    // drawn). S_FALSE when there is nothing to deliver.
    HRESULT Redeliver();
    // The sink's figures since the graph last started from stopped: frames
    // shown, frames dropped as too late, and the average frame rate in
    // hundredths of a frame per second (frames shown over the time the graph
    // ran). 0 without graph.
    int GetFramesDrawn();
    int GetFramesDropped();
    int GetAverageFrameRate();
    // The last quality message the sink posted (all zero when none).
    HRESULT GetLastQualityMessage(Quality* pQuality);

private:
    // One attempt with the sink of that name; false when it cannot start.
    bool MakeGraph(const std::string& sinkName, const char* capsFormat);
    void ReleaseGraph();
    bool ReadSinkStats(uint64_t* pRendered, uint64_t* pDropped);
    bool ReadFigures(uint64_t* pDrawn, uint64_t* pDropped);
    // Leaving PLAYING: the time run and the sink's counts so far are kept.
    void LeaveRunning();
    static int OnBusMessage(GstBus* bus, GstMessage* message, void* self);

    GstElement* m_pPipeline = nullptr;
    GstElement* m_pSource = nullptr;
    GstElement* m_pSink = nullptr;
    bool m_bTryVMR9 = true;
    int m_nKind = -1;
    int m_nWidth = 352;
    int m_nHeight = 240;
    int m_nPitch = 1408;
    int m_nFormat = 0;
    int m_nBytesPerPixel = 3;
    std::vector<uint8_t> m_buffer;       // the picture being filled
    // Held while a picture is delivered, so that pictures reach the source
    // in the order they were kept.
    std::mutex m_lastLock;
    std::vector<uint8_t> m_lastPicture;  // the picture delivered last
    GstElement* m_pStatsSink = nullptr;  // the element that renders (inside a sink bin), referenced
    // The window the sink draws into (0: none); read by the bus handler.
    std::atomic<uintptr_t> m_windowId{0};

    // Written by the streaming thread (bus messages), read by the caller.
    std::mutex m_qualityLock;
    Quality m_lastQuality;

    // How long the graph has run since it last started from stopped.
    bool m_bRunning = false;
    bool m_bStopped = true;
    std::chrono::steady_clock::time_point m_runStart;
    std::chrono::steady_clock::duration m_ran{};
    uint64_t m_llDrawnBefore = 0;
    uint64_t m_llDroppedBefore = 0;
};
