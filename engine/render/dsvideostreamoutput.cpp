#include "engine/render/dsvideostreamoutput.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <functional>
#include <new>

#include "engine/render/dsvideostreamrender.h"
#include "engine/render/kdinputforward.h"
#include "recording/streamtypes.h"

// The graph's video window: a native child window of the view that the sink
// draws into. Qt paints nothing into it (no paint engine, no background);
// when X uncovers it the sink draws its last picture again. Mouse and key
// input over it goes to the message drain, as over the GDI output's window.
class CDSVideoWindow : public QWidget {
public:
    explicit CDSVideoWindow(QWidget* pView) : QWidget(pView)
    {
        // Native, while the view and its ancestors stay as they are.
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QPaintEngine* paintEngine() const override { return nullptr; }

    void SetMessageDrain(QWidget* pDrain) { m_pDrain = pDrain; }
    void SetExposeHandler(std::function<void()> fn) { m_onExpose = std::move(fn); }
    void SetResizeHandler(std::function<void()> fn) { m_onResize = std::move(fn); }

protected:
    bool event(QEvent* e) override
    {
        if (IsForwardedInput(e->type()) && m_pDrain) {
            QCoreApplication::sendEvent(m_pDrain.data(), e);
            return true;
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override
    {
        if (m_onExpose)
            m_onExpose();
    }
    void resizeEvent(QResizeEvent*) override
    {
        if (m_onResize)
            m_onResize();
    }

private:
    QPointer<QWidget> m_pDrain;
    std::function<void()> m_onExpose;
    std::function<void()> m_onResize;
};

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

QWidget* CDSVideoStreamOutput::GetWindowHandle()
{
    return m_pVideoWnd.data();
}

QWidget* CDSVideoStreamOutput::GetWindow()
{
    return m_pVideoWnd.data();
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
    // Without a view the sink shows the pictures in a window of its own.
    if (m_pView && !PlaceVideoWindow()) {
        m_pRender->TearDownGraph();
        DestroyVideoWindow();
        return false;
    }
    if (FAILED(m_pRender->Run()))
        return false;
    if (pStride)
        *pStride = m_nStride;
    return true;
}

bool CDSVideoStreamOutput::PlaceVideoWindow()
{
    DestroyVideoWindow();
    auto* wnd = new CDSVideoWindow(m_pView.data());
    m_pVideoWnd = wnd;
    // Hidden, at (0, 0) with no size: the render sizes it to the view
    // (CKDVideoRender::SetWindowSize) once the output is open.
    wnd->hide();
    wnd->setGeometry(0, 0, 0, 0);
    wnd->SetMessageDrain(m_pDrain.data());
    CDSVideoStreamRender* render = m_pRender.get();
    wnd->SetExposeHandler([render] { render->Expose(); });
    wnd->SetResizeHandler([render] {
        // The X server has the new size before the sink reads it; the last
        // picture is then made anew at that size (a paused view too).
        QGuiApplication::sync();
        render->Expose();
        render->Redeliver();
    });
    wnd->show();
    // Only the xcb platform's window ids are X windows the sink can draw
    // into; elsewhere (offscreen, Wayland) a video sink would open a window
    // of its own, and the output does not open.
    uintptr_t windowId = 0;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        windowId = static_cast<uintptr_t>(wnd->winId());
        // The sink talks to the X server over a connection of its own: the
        // window must exist there before the sink looks at it.
        QGuiApplication::sync();
    }
    return SUCCEEDED(m_pRender->AttachToWindow(windowId));
}

void CDSVideoStreamOutput::DestroyVideoWindow()
{
    if (!m_pVideoWnd)
        return;
    auto* wnd = static_cast<CDSVideoWindow*>(m_pVideoWnd.data());
    // The graph has let go of it (torn down or deleted) when it goes here.
    wnd->SetExposeHandler(nullptr);
    wnd->SetResizeHandler(nullptr);
    delete wnd;
}

bool CDSVideoStreamOutput::Close()
{
    if (!m_pRender || FAILED(m_pRender->Stop()))
        return false;
    m_pRender->TearDownGraph();
    DestroyVideoWindow();
    m_pBuffer = nullptr;
    return true;
}

bool CDSVideoStreamOutput::Release()
{
    if (!m_pRender)
        return false;
    m_pRender->Stop();
    m_pRender.reset();
    DestroyVideoWindow();
    m_pBuffer = nullptr;
    return true;
}

bool CDSVideoStreamOutput::SetMessageDrain(QWidget* pDrain)
{
    if (!m_pRender)
        return false;
    m_pDrain = pDrain;
    if (m_pVideoWnd)
        static_cast<CDSVideoWindow*>(m_pVideoWnd.data())->SetMessageDrain(pDrain);
    return true;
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
