// Video output adapter: the render asks it for a buffer, lets the decoder
// write the next picture into it and asks it to show the picture.
#pragma once

#include <cstdint>

#include "engine/decode/bitmapinfoheader.h"

class QWidget;

class CVideoStreamOutput {
public:
    CVideoStreamOutput() = default;
    CVideoStreamOutput(const CVideoStreamOutput&) = delete;
    CVideoStreamOutput& operator=(const CVideoStreamOutput&) = delete;
    virtual ~CVideoStreamOutput() = default;

    // Output-format code the decoder is to write (OUTPUT_FORMAT_RGB24 = 1, ...).
    virtual int GetOutputFormat() { return 0; }
    // The window that shows the pictures (for Qt both are the same widget).
    virtual QWidget* GetWindowHandle() { return nullptr; }
    virtual QWidget* GetWindow() { return nullptr; }
    // Prepares for pictures of width x height; *pStride receives the row pitch
    // of the buffers that GetFrameBuffer hands out.
    virtual bool Open(int width, int height, int* pStride) = 0;
    virtual bool Close() { return false; }
    virtual bool Release() { return false; }
    // Mouse and key input over the output window is sent on to pDrain.
    virtual bool SetMessageDrain(QWidget* pDrain) { (void)pDrain; return false; }
    // A copy of the picture on screen (caller deletes[] it); nullptr when none.
    virtual uint8_t* GetCurrentImage(int width, int height, int* pLen, BITMAPINFOHEADER* pHeader,
                                     int* pFlag)
    {
        (void)width; (void)height; (void)pLen; (void)pHeader; (void)pFlag;
        return nullptr;
    }
    // The buffer for the next picture and its size in bytes.
    virtual uint8_t* GetFrameBuffer(int* pSize) = 0;
    // Shows the picture in the frame buffer.
    virtual void PresentFrame(int nBytes) = 0;
    // Format of the image GetImageBuffer lends (OUTPUT_FORMAT_RGB32), 0 when
    // the output lends none.
    virtual int GetImageFormat() { return 0; }
    // An output that paints top-down RGB32 pictures can lend the image it
    // shows next, so that a decoder writes the picture there once instead of
    // into the frame buffer: rows *pPitch bytes apart, *pSize bytes. nullptr
    // when the output has no such image (then only the frame buffer is used).
    virtual uint8_t* GetImageBuffer(int* pPitch, int* pSize)
    {
        if (pPitch)
            *pPitch = 0;
        if (pSize)
            *pSize = 0;
        return nullptr;
    }
    // Shows the picture written into the image GetImageBuffer lent.
    virtual void PresentImage() {}
    // Takes the picture shown away: the window shows no picture until the
    // next one is presented. The buffers handed out stay valid.
    virtual void ClearPicture() {}
    // Whether the output can be seen on screen now (any thread).
    virtual bool IsShown() { return true; }

    // Digital zoom in the 1920 x 1200 frame of reference, factor in hundredths.
    virtual bool IsDigitalZoomEnabled() { return false; }
    virtual bool EnableDigitalZoom(bool bOn) { (void)bOn; return false; }
    virtual bool ResetDigitalZoom() { return false; }
    virtual uint32_t SetDigitalZoomParam(unsigned x, unsigned y, unsigned zoom)
    {
        (void)x; (void)y; (void)zoom;
        return 0;
    }
    virtual bool GetDigitalZoomParam(unsigned* px, unsigned* py, unsigned* pzoom)
    {
        (void)px; (void)py; (void)pzoom;
        return false;
    }
    virtual uint32_t ZoomIn(int step) { (void)step; return 0; }
    virtual uint32_t ZoomOut(int step) { (void)step; return 0; }
};
