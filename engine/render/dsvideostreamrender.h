// The optional video graph: pictures pushed into a GStreamer pipeline
// (appsrc ! videoconvert ! video sink) whose window shows them. No player
// selects it (they all use the GDI output); output modes 1 and 2 of the
// render reach it, and a sink that cannot start makes the render fall back
// to the GDI output.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/decode/bitmapinfoheader.h"
#include "engine/decode/kdhresult.h"

typedef struct _GstElement GstElement;

class CDSVideoStreamRender {
public:
    CDSVideoStreamRender();
    ~CDSVideoStreamRender();
    CDSVideoStreamRender(const CDSVideoStreamRender&) = delete;
    CDSVideoStreamRender& operator=(const CDSVideoStreamRender&) = delete;

    // The sink element every new graph uses ("autovideosink" unless the
    // environment variable NORVALE_VIDEO_SINK names another; tests use
    // "fakesink").
    static void SetDefaultSinkName(const std::string& name);
    static std::string GetDefaultSinkName();

    void SetSkipVMR9(bool bSkip) { m_bTryVMR9 = !bSkip; }
    HRESULT SetVideoSize(int width, int height);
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
    // Sends the buffer with nSize bytes of picture to the sink.
    HRESULT Deliver(int nSize, int64_t start, int64_t stop);
    // A copy of the last picture delivered as a bottom-up DIB (header and
    // bits); the caller delete[]s the bits.
    HRESULT GetCurrentImage(BITMAPINFOHEADER* pHeader, uint8_t** ppBits, int* pLen);
    // Native window id to draw into (0: the sink opens its own window).
    HRESULT AttachToWindow(uintptr_t windowId);
    int GetFramesDrawn() const { return m_nFramesDrawn; }

private:
    void ReleaseGraph();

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
    std::mutex m_lastLock;
    std::vector<uint8_t> m_lastPicture;  // the picture delivered last
    int m_nFramesDrawn = 0;
};
