// The output adapter every player uses: pictures go to a CGDIStreamRender
// child window of the view.
#pragma once

#include <QPointer>

#include "engine/render/gdistreamrender.h"
#include "engine/render/videostreamoutput.h"

class CGDIVideoStreamOutput : public CVideoStreamOutput {
public:
    explicit CGDIVideoStreamOutput(QWidget* pView);
    ~CGDIVideoStreamOutput() override;

    int GetOutputFormat() override;
    QWidget* GetWindowHandle() override;
    QWidget* GetWindow() override;
    bool Open(int width, int height, int* pStride) override;
    bool Close() override;
    bool Release() override;
    bool SetMessageDrain(QWidget* pDrain) override;
    uint8_t* GetCurrentImage(int width, int height, int* pLen, BITMAPINFOHEADER* pHeader,
                             int* pFlag) override;
    uint8_t* GetFrameBuffer(int* pSize) override;
    void PresentFrame(int nBytes) override;
    int GetImageFormat() override;
    uint8_t* GetImageBuffer(int* pPitch, int* pSize) override;
    void PresentImage() override;
    void ClearPicture() override;
    bool IsShown() override;
    bool IsDigitalZoomEnabled() override;
    bool EnableDigitalZoom(bool bOn) override;
    bool ResetDigitalZoom() override;
    uint32_t SetDigitalZoomParam(unsigned x, unsigned y, unsigned zoom) override;
    bool GetDigitalZoomParam(unsigned* px, unsigned* py, unsigned* pzoom) override;
    uint32_t ZoomIn(int step) override;
    uint32_t ZoomOut(int step) override;

    CGDIStreamRender* GetRender() const { return m_pRender.data(); }

    // Control id of the picture window inside the view.
    static constexpr unsigned kRenderWindowId = 99;

private:
    QPointer<CGDIStreamRender> m_pRender;  // owned (null once Qt deleted it with the view)
    QPointer<QWidget> m_pView;
    int m_nWidth = 0;
    int m_nHeight = 0;
};
