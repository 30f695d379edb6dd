#include "engine/render/gdistreamrender.h"

#include "engine/render/kdinputforward.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/decode/pixelrows.h"
#include "platform/core/trace.h"

namespace {

// The factor after a step; a step below 0 ends at 0 (no zoom) instead of
// wrapping round to a huge factor.
unsigned StepZoom(unsigned zoom, int64_t step)
{
    const int64_t z = static_cast<int64_t>(zoom) + step;
    if (z < 0)
        return 0;
    return z > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<unsigned>(z);
}

// A top-down RGB32 image over a buffer of our own: rows aligned to 64 bytes
// and kFrameBufferSlack bytes after the last row, so that libswscale and the
// other decoders can write into it directly. Black until written; null when
// memory is short. The image frees the buffer with its last copy.
QImage NewPictureImage(const QSize& size)
{
    const size_t pitch = (static_cast<size_t>(size.width()) * 4 + 63) & ~static_cast<size_t>(63);
    const size_t bytes = (pitch * static_cast<size_t>(size.height()) + CGDIStreamRender::kFrameBufferSlack + 63) &
                         ~static_cast<size_t>(63);
    void* p = std::aligned_alloc(64, bytes);
    if (!p)
        return QImage();
    std::memset(p, 0, bytes);
    QImage img(static_cast<uchar*>(p), size.width(), size.height(), static_cast<qsizetype>(pitch),
               QImage::Format_RGB32, [](void* q) { std::free(q); }, p);
    if (img.isNull())
        std::free(p);
    return img;
}

}  // namespace

CGDIStreamRender::CGDIStreamRender(bool bFlip) : QWidget(nullptr), m_bFlip(bFlip)
{
    setObjectName(QStringLiteral("Video Stream View"));
    setWindowTitle(QStringLiteral("Video Stream View"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
    m_rcSource = QRect(0, 0, 0, 0);
    // The pending flag stays set until the repaint is asked of Qt: pictures
    // presented meanwhile (fast mode) wake nobody, the repaint draws the
    // newest of them.
    m_waker = std::make_unique<CGuiWaker>([this] { RepaintAtMostEvery10Ms(); });
    m_repaintTimer.setSingleShot(true);
    QObject::connect(&m_repaintTimer, &QTimer::timeout, this, [this] {
        m_bRepaintPending = false;
        m_lastRepaint.start();
        update();
    });
}

CGDIStreamRender::~CGDIStreamRender() = default;

CGDIStreamRender* CGDIStreamRender::CreateObject()
{
    return new (std::nothrow) CGDIStreamRender(false);
}

bool CGDIStreamRender::Create(QWidget* pParent, int x, int y, int cx, int cy, unsigned nID, bool bVisible)
{
    if (m_bCreated)
        return false;
    if (pParent) {
        setParent(pParent);
        m_pParent = pParent;
    } else {
        setParent(nullptr);
        setWindowFlags(Qt::Window);
        m_pParent = nullptr;
    }
    m_nID = nID;
    setGeometry(x, y, std::max(cx, 0), std::max(cy, 0));
    m_bCreated = true;
    if (bVisible)
        show();
    else
        hide();
    return true;
}

bool CGDIStreamRender::DestroyWindow()
{
    ReleaseBuffers();
    if (!m_bCreated)
        return false;
    m_repaintTimer.stop();
    m_bRepaintPending = false;
    hide();
    setParent(nullptr);
    m_pParent = nullptr;
    m_bCreated = false;
    return true;
}

void CGDIStreamRender::RedrawBackground()
{
    RequestRepaint();
}

void CGDIStreamRender::RedrawVideo()
{
    RequestRepaint();
}

void CGDIStreamRender::RequestRepaint()
{
    // Only the GUI thread paints. Another thread (the decode thread) wakes
    // it once while no wake is pending; the GUI thread then repaints, and
    // paintEvent reads the picture under the lock.
    if (QThread::currentThread() == thread()) {
        update();
        return;
    }
    // A window nobody sees is not woken for: when it is shown, Qt paints it
    // with the newest picture anyway.
    if (!m_bVisible.load())
        return;
    if (!m_bRepaintPending.exchange(true))
        m_waker->Wake();
}

void CGDIStreamRender::RepaintAtMostEvery10Ms()
{
    // In fast mode pictures come far faster than a screen shows them: one
    // repaint per kMinRepaintMs, the newest picture drawn.
    if (m_repaintTimer.isActive())
        return;
    const qint64 since = m_lastRepaint.isValid() ? m_lastRepaint.elapsed() : kMinRepaintMs;
    if (since >= kMinRepaintMs) {
        m_bRepaintPending = false;
        m_lastRepaint.start();
        update();
        return;
    }
    m_repaintTimer.start(static_cast<int>(kMinRepaintMs - since));
}

void CGDIStreamRender::SetMessageDrain(QWidget* pDrain)
{
    m_pMessageDrain = pDrain;
}

void CGDIStreamRender::SetVideoSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    CAutoLock lock(m_cs);
    m_nWidth = width;
    m_nHeight = height;
    m_nStride = ((width * m_nBitCount + 31) / 32) * 4;
    m_bih = BITMAPINFOHEADER{};
    m_bih.biSize = 40;
    m_bih.biWidth = width;
    m_bih.biHeight = height;
    m_bih.biPlanes = 1;
    m_bih.biBitCount = static_cast<uint16_t>(m_nBitCount);
    m_bih.biCompression = BI_RGB;
    m_bih.biSizeImage = static_cast<uint32_t>(m_nStride) * static_cast<uint32_t>(height);
    UpdateSourceRectLocked();
}

int CGDIStreamRender::GetStride() const
{
    CAutoLock lock(m_cs);
    return m_nStride;
}

int CGDIStreamRender::GetVideoWidth() const
{
    CAutoLock lock(m_cs);
    return m_nWidth;
}

int CGDIStreamRender::GetVideoHeight() const
{
    CAutoLock lock(m_cs);
    return m_nHeight;
}

BITMAPINFOHEADER CGDIStreamRender::GetPictureHeader() const
{
    CAutoLock lock(m_cs);
    return m_bih;
}

uint8_t* CGDIStreamRender::GetFrameBuffer(int* pSize)
{
    // Under the lock, so that a re-allocation never meets a paint in progress.
    CAutoLock lock(m_cs);
    // The slack after the last row lets libswscale's vector code, which
    // writes past a row's last pixel, convert into the buffer directly.
    const size_t need = static_cast<size_t>(m_nStride) * static_cast<size_t>(m_nHeight) + kFrameBufferSlack;
    if (m_frameBuffer.size() < need) {
        std::vector<uint8_t>().swap(m_frameBuffer);
        try {
            m_frameBuffer.assign(need, 0);
        } catch (const std::bad_alloc&) {
            std::vector<uint8_t>().swap(m_frameBuffer);
        }
    }
    if (pSize)
        *pSize = static_cast<int>(m_frameBuffer.size());
    return m_frameBuffer.empty() ? nullptr : m_frameBuffer.data();
}

bool CGDIStreamRender::PrepareSpareImageLocked()
{
    // The image the paints draw is never written; the spare is, when nobody
    // else holds it (a paint of a picture shown earlier may still draw it).
    const QSize size(m_nWidth, m_nHeight);
    if (m_nWidth <= 0 || m_nHeight <= 0)
        return false;
    const auto usable = [&size](const QImage& img) { return img.size() == size && img.isDetached(); };
    if (!usable(m_spareImage)) {
        if (usable(m_heldImage)) {
            // The image a paint held last time is free again.
            m_spareImage.swap(m_heldImage);
        } else {
            // Kept until the paint lets it go, then used again: a new image
            // is written for the first time (its pages faulted in) only now
            // and then, not once per paint.
            if (m_spareImage.size() == size)
                m_heldImage.swap(m_spareImage);
            m_spareImage = NewPictureImage(size);
        }
    }
    return !m_spareImage.isNull();
}

uint8_t* CGDIStreamRender::GetImageBuffer(int* pPitch, int* pSize)
{
    CAutoLock lock(m_cs);
    if (!PrepareSpareImageLocked()) {
        if (pPitch)
            *pPitch = 0;
        if (pSize)
            *pSize = 0;
        return nullptr;
    }
    const qsizetype pitch = m_spareImage.bytesPerLine();
    if (pPitch)
        *pPitch = static_cast<int>(pitch);
    if (pSize)
        *pSize = static_cast<int>(pitch * m_nHeight + static_cast<qsizetype>(kFrameBufferSlack));
    // Not shared (checked above), so writing through constBits() detaches
    // nothing and copies nothing.
    return const_cast<uint8_t*>(m_spareImage.constBits());
}

void CGDIStreamRender::PresentImage()
{
    {
        CAutoLock lock(m_cs);
        if (m_spareImage.isNull() || m_spareImage.size() != QSize(m_nWidth, m_nHeight))
            return;  // the size changed since GetImageBuffer: nothing to show
        m_nPaintMode = 2;
        m_image.swap(m_spareImage);
        // Newer than any picture still in rows: those are never shown.
        m_bRowsPending = false;
        ++m_nImageGeneration;
    }
    RedrawVideo();
}

void CGDIStreamRender::PresentFrame()
{
    {
        CAutoLock lock(m_cs);
        m_nPaintMode = 2;
        // The decoder wrote rows m_nStride apart (the pitch the render handed
        // it), top row first. They are kept as they are and converted only
        // when a paint needs them: a picture superseded before the GUI thread
        // paints (fast play, a hidden window) is never converted. The buffer
        // the decoder wrote becomes the presented rows; the decoder gets the
        // rows presented before (or, when a paint converts those, new ones).
        const size_t stride = static_cast<size_t>(m_nStride);
        const size_t need = stride * static_cast<size_t>(m_nHeight);
        if (m_nWidth > 0 && m_nHeight > 0 && m_frameBuffer.size() >= need &&
            static_cast<size_t>(m_nWidth) * 3 <= stride) {
            m_rows.swap(m_frameBuffer);
            m_rowsSize = QSize(m_nWidth, m_nHeight);
            m_nRowsStride = m_nStride;
            m_bRowsPending = true;
        } else {
            m_bRowsPending = false;
            m_image = QImage();
            ++m_nImageGeneration;
        }
    }
    RedrawVideo();
}

bool CGDIStreamRender::TakeRowsForPaintLocked()
{
    // GUI thread, under the lock. Not while an earlier conversion is still
    // on its way (a paint is never re-entered; ReleaseBuffers from another
    // thread could meet one).
    if (!m_bRowsPending || m_bConverting)
        return false;
    m_bRowsPending = false;
    if (m_rowsSize != QSize(m_nWidth, m_nHeight))
        return false;  // the size changed since: nothing to show
    if (m_convImage.size() != m_rowsSize || !m_convImage.isDetached()) {
        m_convImage = NewPictureImage(m_rowsSize);
        if (m_convImage.isNull())
            return false;
    }
    m_convRows.swap(m_rows);
    m_convSize = m_rowsSize;
    m_nConvStride = m_nRowsStride;
    m_nConvGeneration = m_nImageGeneration;
    m_bConverting = true;
    return true;
}

void CGDIStreamRender::ConvertTakenRows()
{
    // GUI thread, outside the lock: the rows and the image are this
    // thread's alone while m_bConverting is set.
    uint8_t* out = const_cast<uint8_t*>(m_convImage.constBits());
    const size_t pitch = static_cast<size_t>(m_convImage.bytesPerLine());
    const size_t stride = static_cast<size_t>(m_nConvStride);
    for (int y = 0; y < m_convSize.height(); ++y)
        RowBgr24ToRgb32(m_convRows.data() + static_cast<size_t>(y) * stride, out + static_cast<size_t>(y) * pitch,
                        m_convSize.width());
    ++m_nConverted;
}

void CGDIStreamRender::ShowConvertedRowsLocked()
{
    m_bConverting = false;
    // Shown unless an image came meanwhile (newer than these rows) or the
    // buffers were released. Rows presented meanwhile are newer still: the
    // repaint they asked for converts them.
    if (m_nConvGeneration == m_nImageGeneration)
        m_image.swap(m_convImage);
}

bool CGDIStreamRender::CopyCurrentImage(int* pLen, uint8_t* pDst)
{
    if (!pLen)
        return false;
    CAutoLock lock(m_cs);
    const size_t stride = static_cast<size_t>(m_nStride);
    const size_t need = stride * static_cast<size_t>(m_nHeight);
    if (!pDst) {
        *pLen = static_cast<int>(need);
        return true;
    }
    if (*pLen <= 0)
        return false;
    // Never more than the caller's buffer or the picture holds.
    const size_t n = std::min(static_cast<size_t>(*pLen), need);
    if (m_nPaintMode.load() != 2) {
        // Nothing presented yet: the frame buffer as the decoder wrote it.
        if (m_frameBuffer.empty())
            return false;
        const size_t m = std::min(n, m_frameBuffer.size());
        std::memcpy(pDst, m_frameBuffer.data(), m);
        *pLen = static_cast<int>(m);
        return true;
    }
    // The newest picture presented, back to 24-bit rows m_nStride apart
    // (padding zero): rows not yet converted (pending, or being converted
    // by a paint, which only reads them) are copied as they are.
    const std::vector<uint8_t>* rows = nullptr;
    QSize rowsSize;
    size_t rowsStride = 0;
    if (m_bRowsPending) {
        rows = &m_rows;
        rowsSize = m_rowsSize;
        rowsStride = static_cast<size_t>(m_nRowsStride);
    } else if (m_bConverting && m_nConvGeneration == m_nImageGeneration) {
        rows = &m_convRows;
        rowsSize = m_convSize;
        rowsStride = static_cast<size_t>(m_nConvStride);
    } else if (m_image.isNull()) {
        return false;
    }
    std::memset(pDst, 0, n);
    const int w = std::min(m_nWidth, rows ? rowsSize.width() : m_image.width());
    const int h = std::min(m_nHeight, rows ? rowsSize.height() : m_image.height());
    const size_t row = static_cast<size_t>(w) * 3;
    for (int y = 0; y < h; ++y) {
        const size_t at = static_cast<size_t>(m_bFlip ? m_nHeight - 1 - y : y) * stride;
        if (at + row > n)
            continue;
        if (rows)
            std::memcpy(pDst + at, rows->data() + static_cast<size_t>(y) * rowsStride, row);
        else
            RowRgb32ToBgr24(m_image.constScanLine(y), pDst + at, w);
    }
    *pLen = static_cast<int>(n);
    return true;
}

void CGDIStreamRender::ReleaseBuffers()
{
    CAutoLock lock(m_cs);
    std::vector<uint8_t>().swap(m_frameBuffer);
    std::vector<uint8_t>().swap(m_rows);
    m_bRowsPending = false;
    ++m_nImageGeneration;  // a conversion on its way is not shown
    if (!m_bConverting) {  // else a paint converts into them: they go with the next release
        std::vector<uint8_t>().swap(m_convRows);
        m_convImage = QImage();
    }
    m_image = QImage();
    m_spareImage = QImage();
    m_heldImage = QImage();
    m_nPaintMode = 0;
}

void CGDIStreamRender::ClearPicture()
{
    {
        CAutoLock lock(m_cs);
        m_bRowsPending = false;
        ++m_nImageGeneration;  // a conversion on its way is not shown
        m_image = QImage();
        std::fill(m_frameBuffer.begin(), m_frameBuffer.end(), uint8_t(0));
        m_nPaintMode = 0;
    }
    RedrawVideo();
}

void CGDIStreamRender::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_nPaintMode.load() != 2) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // A shared reference to the picture is taken under the lock and drawn
    // outside it: a scaled draw takes milliseconds, and the decode thread
    // presenting the next picture must not wait for it.
    QImage img;
    QRect rcSource;
    bool convert = false;
    {
        CAutoLock lock(m_cs);
        convert = TakeRowsForPaintLocked();
    }
    if (convert) {
        // The newest rows, converted outside the lock into an image no one
        // else holds, then shown: the decode thread meanwhile presents into
        // other buffers.
        ConvertTakenRows();
    }
    {
        CAutoLock lock(m_cs);
        if (convert)
            ShowConvertedRowsLocked();
        if (!m_image.isNull() && m_image.size() == QSize(m_nWidth, m_nHeight) && !m_rcSource.isEmpty()) {
            img = m_image;
            rcSource = m_rcSource;
        }
    }
    if (img.isNull()) {
        // A picture that cannot be drawn leaves the window cyan.
        painter.fillRect(rect(), QColor(0, 255, 255));
        return;
    }
    painter.drawImage(QRectF(0, 0, width(), height()), img, QRectF(rcSource));
    painter.end();
    // The reference is dropped under the lock, so that the decode thread,
    // which looks under it whether it may write into the image again, sees
    // the drawing finished.
    CAutoLock lock(m_cs);
    img = QImage();
}

bool CGDIStreamRender::event(QEvent* e)
{
    // Show and hide come also when an ancestor is shown or hidden.
    if (e->type() == QEvent::Show)
        m_bVisible = true;
    else if (e->type() == QEvent::Hide)
        m_bVisible = false;
    if (IsForwardedInput(e->type()) && m_pMessageDrain) {
        QCoreApplication::sendEvent(m_pMessageDrain.data(), e);
        return true;
    }
    return QWidget::event(e);
}

// --- digital zoom

bool CGDIStreamRender::IsDigitalZoomEnabled() const
{
    CAutoLock lock(m_cs);
    return m_bZoomOn;
}

bool CGDIStreamRender::EnableDigitalZoom(bool bOn)
{
    CAutoLock lock(m_cs);
    m_bZoomOn = bOn;
    return true;
}

void CGDIStreamRender::ResetDigitalZoomLocked()
{
    m_nXCenterIn1920 = 960;
    m_nYCenterIn1200 = 600;
    m_CentiZoomFactor = 100;
    UpdateSourceRectLocked();
}

bool CGDIStreamRender::ResetDigitalZoom()
{
    CAutoLock lock(m_cs);
    ResetDigitalZoomLocked();
    return true;
}

bool CGDIStreamRender::GetDigitalZoomParam(unsigned* px, unsigned* py, unsigned* pzoom) const
{
    CAutoLock lock(m_cs);
    if (px)
        *px = m_nXCenterIn1920;
    if (py)
        *py = m_nYCenterIn1200;
    if (pzoom)
        *pzoom = m_CentiZoomFactor;
    return true;
}

QRect CGDIStreamRender::GetSourceRect() const
{
    CAutoLock lock(m_cs);
    return m_rcSource;
}

void CGDIStreamRender::UpdateSourceRectLocked()
{
    const int width = m_nWidth;
    const int height = m_nHeight;
    if (m_bZoomOn && m_CentiZoomFactor > 100 && width > 0 && height > 0) {
        const unsigned zoom = m_CentiZoomFactor;
        const unsigned uw = static_cast<unsigned>(width);
        const unsigned uh = static_cast<unsigned>(height);
        const int cx = static_cast<int>(uw * m_nXCenterIn1920 / 1920);
        const int cy = static_cast<int>(uh * m_nYCenterIn1200 / 1200);
        const int hw = static_cast<int>((uw * 100 / zoom) / 2);
        const int hh = static_cast<int>((uh * 100 / zoom) / 2);
        int left = cx - hw, right = cx + hw;
        int top = cy - hh, bottom = cy + hh;
        if (left < 0) {
            left = 0;
        } else if (right > width) {
            left = width - 2 * hw;
            right = width;
        }
        if (top < 0) {
            top = 0;
        } else if (bottom > height) {
            top = height - 2 * hh;
            bottom = height;
        }
        m_rcSource = QRect(left, top, right - left, bottom - top);
    } else {
        m_rcSource = QRect(0, 0, std::max(width, 0), std::max(height, 0));
    }
}

uint32_t CGDIStreamRender::SetDigitalZoomParam(unsigned x, unsigned y, unsigned zoom)
{
    uint32_t dwRen = 0;
    {
        CAutoLock lock(m_cs);
        if (x == m_nXCenterIn1920 && y == m_nYCenterIn1200 && zoom == m_CentiZoomFactor)
            return 0;
        m_nXCenterIn1920 = x;
        m_nYCenterIn1200 = y;
        m_CentiZoomFactor = zoom;
        if (zoom <= 100) {
            dwRen |= 0x2;
            TraceF("CGDIStreamRender::SetDigitalZoomParam: m_CentiZoomFactor = %u\n", m_CentiZoomFactor);
            ResetDigitalZoomLocked();
        } else {
            if (zoom > 1000) {
                dwRen |= 0x1;
                m_CentiZoomFactor = 1000;
                TraceF("CGDIStreamRender::SetDigitalZoomParam: m_CentiZoomFactor = %u\n", m_CentiZoomFactor);
            }
            const unsigned uXBorderLeft = (192000u / m_CentiZoomFactor) / 2;
            const unsigned uXBorderRight = 1920u - uXBorderLeft;
            const unsigned uYBorderTop = (120000u / m_CentiZoomFactor) / 2;
            const unsigned uYBorderBottom = 1200u - uYBorderTop;
            if (uXBorderLeft > m_nXCenterIn1920) {
                m_nXCenterIn1920 = uXBorderLeft;
                dwRen |= 0x8;
                TraceF("CGDIStreamRender::SetDigitalZoomParam: (uXBorderLeft > m_nXCenterIn1920) "
                       "m_nXCenterIn1920 = %u, uXBorderLeft = %u, m_CentiZoomFactor = %u\n",
                       m_nXCenterIn1920, uXBorderLeft, m_CentiZoomFactor);
            } else if (m_nXCenterIn1920 > uXBorderRight) {
                m_nXCenterIn1920 = uXBorderRight;
                dwRen |= 0x4;
                TraceF("CGDIStreamRender::SetDigitalZoomParam: (m_nXCenterIn1920 > uXBorderRight) "
                       "m_nXCenterIn1920 = %u, uXBorderRight = %u, m_CentiZoomFactor = %u\n",
                       m_nXCenterIn1920, uXBorderRight, m_CentiZoomFactor);
            }
            if (uYBorderTop > m_nYCenterIn1200) {
                m_nYCenterIn1200 = uYBorderTop;
                dwRen |= 0x10;
                TraceF("CGDIStreamRender::SetDigitalZoomParam: (uYBorderTop > m_nYCenterIn1200) "
                       "m_nYCenterIn1200 = %u, uYBorderTop = %u, m_CentiZoomFactor = %u\n",
                       m_nYCenterIn1200, uYBorderTop, m_CentiZoomFactor);
            } else if (m_nYCenterIn1200 > uYBorderBottom) {
                m_nYCenterIn1200 = uYBorderBottom;
                dwRen |= 0x20;
                TraceF("CGDIStreamRender::SetDigitalZoomParam: (m_nYCenterIn1200 > uYBorderBottom) "
                       "m_nYCenterIn1200 = %u, uYBorderBottom = %u, m_CentiZoomFactor = %u\n",
                       m_nYCenterIn1200, uYBorderBottom, m_CentiZoomFactor);
            }
        }
        UpdateSourceRectLocked();
        TraceF("CGDIStreamRender::SetDigitalZoomParam: m_nXCenterIn1920 = %u, m_nYCenterIn1200 = %u, "
               "m_CentiZoomFactor = %u, dwRen = 0x%x\n",
               m_nXCenterIn1920, m_nYCenterIn1200, m_CentiZoomFactor, dwRen);
    }
    RedrawVideo();
    return dwRen;
}

uint32_t CGDIStreamRender::ZoomIn(int step)
{
    CAutoLock lock(m_cs); // one step: read and write without a gap
    unsigned x, y, z;
    GetDigitalZoomParam(&x, &y, &z);
    return SetDigitalZoomParam(x, y, StepZoom(z, step));
}

uint32_t CGDIStreamRender::ZoomOut(int step)
{
    CAutoLock lock(m_cs); // one step: read and write without a gap
    unsigned x, y, z;
    GetDigitalZoomParam(&x, &y, &z);
    return SetDigitalZoomParam(x, y, StepZoom(z, -static_cast<int64_t>(step)));
}
