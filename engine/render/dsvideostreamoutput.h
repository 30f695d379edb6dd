// Output adapter over the GStreamer video graph (output modes 1 and 2). It
// has no digital zoom: the base's zoom operations answer 0.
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
    QWidget* GetWindowHandle() override { return nullptr; }
    QWidget* GetWindow() override { return nullptr; }
    bool Open(int width, int height, int* pStride) override;
    bool Close() override;
    bool Release() override;
    bool SetMessageDrain(QWidget* pDrain) override;
    uint8_t* GetCurrentImage(int width, int height, int* pLen, BITMAPINFOHEADER* pHeader, int* pFlag) override;
    uint8_t* GetFrameBuffer(int* pSize) override;
    void PresentFrame(int nBytes) override;

    CDSVideoStreamRender* GetRender() const { return m_pRender.get(); }

private:
    std::unique_ptr<CDSVideoStreamRender> m_pRender;
    int m_nFormat = 0;
    int m_nBitsPerPixel = 0;
    int m_nStride = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    QPointer<QWidget> m_pView;
    int m_nKind = -1;
    uint8_t* m_pBuffer = nullptr;
    int m_nBufferSize = 0;
};
