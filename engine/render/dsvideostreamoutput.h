// Output adapter over the GStreamer video graph (output modes 1 and 2). The
// graph's sink draws into a video window of the adapter's own, a native child
// window placed into the view, which the render sizes and shows like the GDI
// output's window. It has no digital zoom: the base's zoom operations answer
// 0.
#pragma once

#include <QPointer>

#include <memory>

#include "engine/render/videostreamoutput.h"

class CDSVideoStreamRender;

class CDSVideoStreamOutput : public CVideoStreamOutput {
public:
    CDSVideoStreamOutput(QWidget* pView, bool bSkipVMR9);
    ~CDSVideoStreamOutput() override;

    int GetOutputFormat() override { return m_nFormat; }
    // The video window (nullptr while closed, or without view).
    QWidget* GetWindowHandle() override;
    QWidget* GetWindow() override;
    bool Open(int width, int height, int* pStride) override;
    bool Close() override;
    bool Release() override;
    bool SetMessageDrain(QWidget* pDrain) override;
    uint8_t* GetCurrentImage(int width, int height, int* pLen, BITMAPINFOHEADER* pHeader, int* pFlag) override;
    uint8_t* GetFrameBuffer(int* pSize) override;
    void PresentFrame(int nBytes) override;

    CDSVideoStreamRender* GetRender() const { return m_pRender.get(); }

private:
    // Places a new video window into the view and gives it to the sink;
    // false when the sink cannot draw into it.
    bool PlaceVideoWindow();
    // The sink lets go of the window first: it must never draw into a
    // window that is gone.
    void DestroyVideoWindow();

    std::unique_ptr<CDSVideoStreamRender> m_pRender;
    int m_nFormat = 0;
    int m_nBitsPerPixel = 0;
    int m_nStride = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    QPointer<QWidget> m_pView;
    QPointer<QWidget> m_pVideoWnd;  // a CDSVideoWindow
    QPointer<QWidget> m_pDrain;
    int m_nKind = -1;
    uint8_t* m_pBuffer = nullptr;
    int m_nBufferSize = 0;
};
