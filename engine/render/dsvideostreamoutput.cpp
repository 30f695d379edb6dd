#include "engine/render/dsvideostreamoutput.h"

#include <QWidget>

#include <new>

#include "engine/render/dsvideostreamrender.h"
#include "recording/streamtypes.h"

CDSVideoStreamOutput::CDSVideoStreamOutput(QWidget* pView, bool bSkipVMR9) : m_pView(pView)
{
    m_pRender.reset(new (std::nothrow) CDSVideoStreamRender());
    if (m_pRender && bSkipVMR9)
        m_pRender->SetSkipVMR9(true);
}

CDSVideoStreamOutput::~CDSVideoStreamOutput()
{
    Release();
}

bool CDSVideoStreamOutput::Open(int width, int height, int* pStride)
{
    if (!m_pRender)
        return false;
    m_nWidth = width;
    m_nHeight = height;
    if (FAILED(m_pRender->SetVideoSize(width, height)))
        return false;
    int format = 0, pitch = 0;
    if (FAILED(m_pRender->BuildGraph(nullptr, 0, &format, &pitch)))
        return false;
    switch (format) {
    case OUTPUT_FORMAT_RGB24:
        m_nBitsPerPixel = 24;
        break;
    case OUTPUT_FORMAT_RGB32:
        m_nBitsPerPixel = 32;
        break;
    case static_cast<int>(OUTPUT_FORMAT_YUY2):
        m_nBitsPerPixel = 16;
        break;
    default:
        m_pRender.reset();
        return false;
    }
    m_nFormat = format;
    m_nStride = pitch;
    m_pRender->GetRendererKind(&m_nKind);
    if (FAILED(m_pRender->Run()))
        return false;
    if (pStride)
        *pStride = m_nStride;
    return true;
}

bool CDSVideoStreamOutput::Close()
{
    if (!m_pRender || FAILED(m_pRender->Stop()))
        return false;
    m_pRender->TearDownGraph();
    m_pBuffer = nullptr;
    return true;
}

bool CDSVideoStreamOutput::Release()
{
    if (!m_pRender)
        return false;
    m_pRender->Stop();
    m_pRender.reset();
    m_pBuffer = nullptr;
    return true;
}

bool CDSVideoStreamOutput::SetMessageDrain(QWidget*)
{
    // The sink's own window carries no input for the view.
    return m_pRender != nullptr;
}

uint8_t* CDSVideoStreamOutput::GetCurrentImage(int, int, int* pLen, BITMAPINFOHEADER* pHeader, int* pFlag)
{
    if (!m_pRender)
        return nullptr;
    uint8_t* bits = nullptr;
    int len = 0;
    BITMAPINFOHEADER bih{};
    if (FAILED(m_pRender->GetCurrentImage(&bih, &bits, &len)) || !bits || len <= 0) {
        delete[] bits;
        return nullptr;
    }
    if (pHeader)
        *pHeader = bih;
    if (pFlag)
        *pFlag = 1;
    if (pLen)
        *pLen = static_cast<int>(bih.biSizeImage);
    return bits;
}

uint8_t* CDSVideoStreamOutput::GetFrameBuffer(int* pSize)
{
    if (pSize)
        *pSize = 0;
    if (!m_pRender)
        return nullptr;
    void* data = nullptr;
    int size = 0;
    if (FAILED(m_pRender->GetBuffer(0, &data, &size)))
        return nullptr;
    m_pBuffer = static_cast<uint8_t*>(data);
    m_nBufferSize = size;
    if (pSize)
        *pSize = size;
    return m_pBuffer;
}

void CDSVideoStreamOutput::PresentFrame(int nBytes)
{
    if (m_pRender && m_pBuffer)
        m_pRender->Deliver(nBytes, 0, 0);
}
