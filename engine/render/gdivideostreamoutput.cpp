/*
 * Puts video pictures into a CGDIStreamRender child window of the view and forwards every other
 * call to it. The constructor allocates the render, Open creates its window at the frame size,
 * Close destroys only the window, and Release (also run by the destructor) deletes the render. A
 * decoder fills frames by one of two paths: GetFrameBuffer then PresentFrame, or GetImageBuffer
 * then PresentImage. GetCurrentImage copies the shown picture into a new array that the caller
 * owns. Without a render, each call returns false, null, zero sizes or 0xFFFFFFFF.
 */
#include "engine/render/gdivideostreamoutput.h"

#include <cstring>
#include <memory>
#include <new>

#include "recording/streamtypes.h"

CGDIVideoStreamOutput::CGDIVideoStreamOutput(QWidget* pView) : m_pView(pView)
{
    // The nothrow new leaves m_pRender null when allocation fails, and every later call then takes
    // its no-render branch.
    m_pRender = new (std::nothrow) CGDIStreamRender(true);
}

CGDIVideoStreamOutput::~CGDIVideoStreamOutput()
{
    Release();
}

int CGDIVideoStreamOutput::GetOutputFormat()
{
    return OUTPUT_FORMAT_RGB24;
}

QWidget* CGDIVideoStreamOutput::GetWindowHandle()
{
    // Null before Open has created the window, after Close, and after Release.
    return m_pRender && m_pRender->IsCreated() ? m_pRender.data() : nullptr;
}

QWidget* CGDIVideoStreamOutput::GetWindow()
{
    return GetWindowHandle();
}

bool CGDIVideoStreamOutput::Open(int width, int height, int* pStride)
{
    if (!m_pRender)
        return false;
    // The size is stored before Create, so it stays even when Create fails.
    m_nWidth = width;
    m_nHeight = height;
    if (!m_pRender->Create(m_pView.data(), 0, 0, width, height, kRenderWindowId, true))
        return false;
    // Mouse and key input over the picture reaches the view.
    m_pRender->SetMessageDrain(m_pView.data());
    m_pRender->SetVideoSize(width, height);
    if (pStride)
        *pStride = m_pRender->GetStride();
    return true;
}

bool CGDIVideoStreamOutput::Close()
{
    if (!m_pRender)
        return false;
    // The render object survives, so Open can build a new window later; only Release frees it.
    m_pRender->DestroyWindow();
    return true;
}

bool CGDIVideoStreamOutput::Release()
{
    if (!m_pRender)
        return false;
    m_pRender->DestroyWindow();
    delete m_pRender.data();
    // Nulling the pointer makes a second Release, such as the destructor's after an explicit one,
    // return false instead of deleting twice.
    m_pRender = nullptr;
    return true;
}

bool CGDIVideoStreamOutput::SetMessageDrain(QWidget* pDrain)
{
    if (!m_pRender)
        return false;
    m_pRender->SetMessageDrain(pDrain);
    return true;
}

uint8_t* CGDIVideoStreamOutput::GetCurrentImage(int width, int height, int* pLen, BITMAPINFOHEADER* pHeader,
                                                int* pFlag)
{
    (void)pHeader;  // the bytes are bottom-up 24-bit rows; the caller knows width and height
    if (!m_pRender || width <= 0 || height <= 0)
        return nullptr;
    // Each row is padded to a multiple of 4 bytes: width 3 gives 72 bits, then (72 + 31) & ~31 =
    // 96 bits, which is 12 bytes per row, so height 2 gives 24 bytes. The size must fit an int
    // because the length is handed on as one.
    const int64_t size = static_cast<int64_t>(height) * (((static_cast<int64_t>(width) * 24 + 31) & ~31LL) / 8);
    if (size <= 0 || size > 0x7FFFFFFF)
        return nullptr;
    // The render's lock is held across the allocation and the copy, so the picture cannot change
    // while it is copied.
    CAutoLock lock(m_pRender->GetLock());
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
    if (!buf)
        return nullptr;
    int len = static_cast<int>(size);
    // len goes in as the buffer's capacity; its value after the call is not used, and pLen reports
    // the full padded size.
    if (!m_pRender->CopyCurrentImage(&len, buf.get()))
        return nullptr;
    if (pFlag)
        *pFlag = 0;
    if (pLen)
        *pLen = static_cast<int>(size);
    // Ownership passes to the caller, who frees the array with delete[] because it was made with
    // new[].
    return buf.release();
}

uint8_t* CGDIVideoStreamOutput::GetFrameBuffer(int* pSize)
{
    if (!m_pRender) {
        if (pSize)
            *pSize = 0;
        return nullptr;
    }
    return m_pRender->GetFrameBuffer(pSize);
}

void CGDIVideoStreamOutput::PresentFrame(int)
{
    if (m_pRender)
        m_pRender->PresentFrame();
}

// The window paints top-down RGB32 images: a decoder that writes them goes
// straight into the next one.
int CGDIVideoStreamOutput::GetImageFormat()
{
    return OUTPUT_FORMAT_RGB32;
}

uint8_t* CGDIVideoStreamOutput::GetImageBuffer(int* pPitch, int* pSize)
{
    if (!m_pRender) {
        if (pPitch)
            *pPitch = 0;
        if (pSize)
            *pSize = 0;
        return nullptr;
    }
    return m_pRender->GetImageBuffer(pPitch, pSize);
}

void CGDIVideoStreamOutput::PresentImage()
{
    if (m_pRender)
        m_pRender->PresentImage();
}

void CGDIVideoStreamOutput::ClearPicture()
{
    if (m_pRender)
        m_pRender->ClearPicture();
}

bool CGDIVideoStreamOutput::IsShown()
{
    return m_pRender && m_pRender->IsShown();
}

bool CGDIVideoStreamOutput::IsDigitalZoomEnabled()
{
    return m_pRender ? m_pRender->IsDigitalZoomEnabled() : false;
}

bool CGDIVideoStreamOutput::EnableDigitalZoom(bool bOn)
{
    return m_pRender ? m_pRender->EnableDigitalZoom(bOn) : false;
}

bool CGDIVideoStreamOutput::ResetDigitalZoom()
{
    return m_pRender ? m_pRender->ResetDigitalZoom() : false;
}

uint32_t CGDIVideoStreamOutput::SetDigitalZoomParam(unsigned x, unsigned y, unsigned zoom)
{
    // These zoom forwarders return 0xFFFFFFFF without a render, where the bool ones return false.
    return m_pRender ? m_pRender->SetDigitalZoomParam(x, y, zoom) : 0xFFFFFFFFu;
}

bool CGDIVideoStreamOutput::GetDigitalZoomParam(unsigned* px, unsigned* py, unsigned* pzoom)
{
    return m_pRender ? m_pRender->GetDigitalZoomParam(px, py, pzoom) : false;
}

uint32_t CGDIVideoStreamOutput::ZoomIn(int step)
{
    return m_pRender ? m_pRender->ZoomIn(step) : 0xFFFFFFFFu;
}

uint32_t CGDIVideoStreamOutput::ZoomOut(int step)
{
    return m_pRender ? m_pRender->ZoomOut(step) : 0xFFFFFFFFu;
}
