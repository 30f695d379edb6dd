/*
 * Shows one video channel. CChannelView reaches its renderer through IChannelRender, with
 * KDRenderAdapter wrapping CKDVideoRender, and keeps that renderer sized to the view.
 * TranslateInput turns Qt input into Win32-style messages. event() forwards each message to the
 * notify window and then to OnInput, which drives click notification, dragging the zoom,
 * press-and-hold zoom timers, full screen and key handling; these handlers share the cursor, zoom
 * and drag fields. CChannelViewFrame owns one view, places it inside a stretched border bitmap
 * with an optional caption, and passes button and key messages on to its own notify window.
 */
#include "uikit/channelview.h"

#include "engine/decode/bitmapinfoheader.h"
#include "engine/render/kdvideorender.h"
#include "platform/core/tick.h"
#include "platform/ui/dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleHints>

namespace {

// CKDVideoRender seen through the view's narrow interface.
class KDRenderAdapter : public IChannelRender
{
public:
    // Forwards each call unchanged to the wrapped render, which has to outlive the adapter.
    explicit KDRenderAdapter(CKDVideoRender* r) : m_r(r) {}
    void SetWindowSize(QWidget* pView, int cx, int cy) override { m_r->SetWindowSize(pView, cx, cy); }
    void ShowWindow(bool bShow) override { m_r->ShowWindow(bShow); }
    bool SetMessageDrain(QWidget* pDrain) override { return m_r->SetMessageDrain(pDrain); }
    bool IsDigitalZoomOn() override { return m_r->IsDigitalZoomOn(); }
    bool EnableDigitalZoom(bool bOn) override { return m_r->EnableDigitalZoom(bOn); }
    bool ResetDigitalZoom() override { return m_r->ResetDigitalZoom(); }
    uint32_t SetDigitalZoom(unsigned x, unsigned y, unsigned zoom) override { return m_r->SetDigitalZoom(x, y, zoom); }
    bool GetDigitalZoom(unsigned* px, unsigned* py, unsigned* pzoom) override { return m_r->GetDigitalZoom(px, py, pzoom); }
    uint32_t StepDigitalZoom(int step) override { return m_r->StepDigitalZoom(step); }

private:
    CKDVideoRender* m_r;
};

// Builds Win32 MK_ flags for the held buttons, Shift and Control; Alt has no MK_ flag and is left
// out.
WPARAM KeyFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m)
{
    WPARAM f = 0;
    if (b & Qt::LeftButton)
        f |= MK_LBUTTON;
    if (b & Qt::RightButton)
        f |= MK_RBUTTON;
    if (b & Qt::MiddleButton)
        f |= MK_MBUTTON;
    if (m & Qt::ShiftModifier)
        f |= MK_SHIFT;
    if (m & Qt::ControlModifier)
        f |= MK_CONTROL;
    return f;
}

// Virtual-key code of a Qt key, for the keys a view's owner looks at.
WPARAM VirtualKey(int key)
{
    // Letters and digits map to their ASCII codes and F1..F24 to 0x70 upward. Keys that are not
    // listed fall back to the low byte of the Qt key code.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<WPARAM>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<WPARAM>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<WPARAM>(0x70 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Plus: return 0x6B;
    case Qt::Key_Minus: return 0x6D;
    default: return static_cast<WPARAM>(key & 0xFF);
    }
}

} // namespace

// Returns the Win32-style message for a mouse or key event, and 0 for anything else, including
// presses of buttons other than left, right and middle. *pw and *pl are written only when a
// message is returned and the pointers are set.
UINT CChannelView::TranslateInput(const QEvent* e, WPARAM* pw, LPARAM* pl)
{
    WPARAM w = 0;
    LPARAM l = 0;
    UINT msg = 0;
    switch (e->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<const QMouseEvent*>(e);
        const QPoint p = me->position().toPoint();
        w = KeyFlags(me->buttons(), me->modifiers());
        // Each coordinate is cut to 16 bits, so x = -1 becomes 0xFFFF in the low word, as Win32
        // packs them.
        l = MAKELPARAM(static_cast<std::uint16_t>(p.x()), static_cast<std::uint16_t>(p.y()));
        if (e->type() == QEvent::MouseMove) {
            msg = WM_MOUSEMOVE;
            break;
        }
        // The Win32 button messages run down, up, double-click for left, then right, then middle,
        // so base + kind picks one. A right release is 3 + 1, which gives WM_LBUTTONDOWN + 4, that
        // is WM_RBUTTONUP.
        const int base = me->button() == Qt::LeftButton ? 0 : me->button() == Qt::RightButton ? 3 : me->button() == Qt::MiddleButton ? 6 : -1;
        if (base < 0)
            return 0;
        const int kind = e->type() == QEvent::MouseButtonPress ? 0 : e->type() == QEvent::MouseButtonRelease ? 1 : 2;
        msg = WM_LBUTTONDOWN + static_cast<UINT>(base + kind);
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* ke = static_cast<const QKeyEvent*>(e);
        msg = e->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP;
        w = VirtualKey(ke->key());
        // Follows WM_KEYDOWN's lParam layout: a repeat count of 1 in the low word, bit 30 for a
        // key that was already down, and bit 31 set on release.
        LPARAM flags = ke->isAutoRepeat() ? (1 << 14) : 0; // previous key state
        if (e->type() == QEvent::KeyRelease)
            flags |= (1 << 15) | (1 << 14);
        l = (flags << 16) | 1;
        break;
    }
    default:
        return 0;
    }
    if (pw)
        *pw = w;
    if (pl)
        *pl = l;
    return msg;
}

CChannelView::CChannelView() : CWnd(nullptr)
{
    setObjectName("Video Channel View");
    setWindowTitle("Video Channel View");
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CChannelView::~CChannelView()
{
    DetachMessages();
}

// Resets the full-screen state and drops any render. A parent also becomes the owner that gets
// focus back when full screen ends.
bool CChannelView::Create(QWidget* pParent, int x, int y, int cx, int cy, UINT nID, bool bVisible, bool bClientEdge)
{
    m_bFullScreen = false;
    if (pParent) {
        setParent(pParent, Qt::Widget);
        m_pOwner = pParent;
    } else {
        setParent(nullptr, Qt::Window);
    }
    setGeometry(x, y, cx, cy);
    m_nID = nID;
    SetDlgCtrlID(this, static_cast<int>(nID));
    SetClientEdge(bClientEdge);
    m_pRender = nullptr;
    m_pKDVRender = nullptr;
    setVisible(bVisible);
    return true;
}

uint32_t CChannelView::Tick() const
{
    return m_tick ? m_tick() : GetTickCount();
}

// The view owns the adapter it makes here, and SetRender(nullptr) frees it; a null pRender
// detaches.
void CChannelView::SetVideoRender(CKDVideoRender* pRender)
{
    m_pKDVRender = pRender;
    m_pOwnAdapter = pRender ? std::make_unique<KDRenderAdapter>(pRender) : nullptr;
    SetRender(m_pOwnAdapter.get());
}

void CChannelView::SetRender(IChannelRender* pRender)
{
    m_pRender = pRender;
    if (!pRender) {
        m_pKDVRender = nullptr;
        m_pOwnAdapter.reset();
    } else {
        // The render learns the view's size here at once, and again on every resize and every
        // full-screen switch.
        pRender->SetWindowSize(this, width(), height());
    }
    update();
}

void CChannelView::ShowVideo(bool bShow)
{
    if (m_pRender)
        m_pRender->ShowWindow(bShow);
}

void CChannelView::DetachVideoRender()
{
    SetRender(nullptr);
}

bool CChannelView::SetMessageDrain(QWidget* pDrain)
{
    return m_pRender && m_pRender->SetMessageDrain(pDrain);
}

void CChannelView::SetDisplayText(const std::string& text)
{
    // The text is read and written under m_cs, which GetDisplayText also takes, so paintEvent
    // always reads a whole string.
    CAutoLock lock(m_cs);
    m_strText = text;
}

std::string CChannelView::GetDisplayText() const
{
    CAutoLock lock(m_cs);
    return m_strText;
}

void CChannelView::SetClientEdge(bool b)
{
    // A client edge is a 2-pixel inset on each side.
    setContentsMargins(b ? 2 : 0, b ? 2 : 0, b ? 2 : 0, b ? 2 : 0);
    setProperty("clientEdge", b);
}

void CChannelView::Show(bool bShow)
{
    setVisible(bShow);
}

void CChannelView::SetFullScreen(bool bFull)
{
    // A repeated request does nothing, so the saved parent, geometry and flags are not overwritten
    // by the full-screen ones.
    if (bFull == m_bFullScreen)
        return;
    if (bFull) {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Without a primary screen, a 1920 x 1080 area at the origin is used.
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
        m_pSavedParent = parentWidget();
        m_rcSaved = geometry();
        m_savedFlags = windowFlags();
        // Reparenting to null makes the view a top-level window that is frameless and stays on
        // top. The parent, geometry and flags saved above restore it later.
        setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        setGeometry(area);
        show();
        raise();
        activateWindow();
        setFocus();
        m_bFullScreen = true;
    } else {
        setParent(m_pSavedParent, m_savedFlags);
        setGeometry(m_rcSaved);
        show();
        // Focus goes back to the owner given to Create, if there is one.
        if (m_pOwner) {
            m_pOwner->activateWindow();
            m_pOwner->setFocus();
        }
        m_bFullScreen = false;
    }
    if (m_pRender)
        m_pRender->SetWindowSize(this, width(), height());
}

void CChannelView::SetClickNotify(bool bOn, HWND hTarget, UINT nMsg)
{
    m_bClickNotify = bOn;
    m_hClickTarget = bOn ? hTarget : nullptr;
    m_nClickMsg = bOn ? nMsg : 0;
}

bool CChannelView::EnableDigitalZoom(bool bOn)
{
    // m_bZoomOn follows what the render reports after the call. Turning zoom off also resets the
    // render's zoom, and a failed call or a missing render counts as off.
    if (m_pRender && m_pRender->EnableDigitalZoom(bOn)) {
        m_bZoomOn = m_pRender->IsDigitalZoomOn();
        if (!m_bZoomOn)
            m_pRender->ResetDigitalZoom();
    } else {
        m_bZoomOn = false;
    }
    return m_bZoomOn;
}

void CChannelView::ChangeDigitalZoomFactor(int nDelta)
{
    unsigned x, y, z;
    // The factor is clamped at 0 instead of wrapping: z = 50 with nDelta = -80 sets 0.
    if (m_pRender && m_pRender->GetDigitalZoom(&x, &y, &z))
        m_pRender->SetDigitalZoom(x, y, static_cast<unsigned>(std::max<long long>(0, static_cast<long long>(z) + nDelta)));
}

bool CChannelView::GetDigitalZoom(int* px, int* py, int* pzoom)
{
    if (!m_bZoomOn || !m_pRender)
        return false;
    unsigned x = 0, y = 0, z = 0;
    if (!m_pRender->GetDigitalZoom(&x, &y, &z))
        return false;
    if (px)
        *px = static_cast<int>(x);
    if (py)
        *py = static_cast<int>(y);
    if (pzoom)
        *pzoom = static_cast<int>(z);
    // The outputs are written even when this returns false. True needs x and y to be non-negative
    // as ints and a factor above 100.
    return static_cast<int>(x) >= 0 && static_cast<int>(y) >= 0 && z > 100;
}

bool CChannelView::MapCursorToZoom(const QPoint& p, int* px, int* py)
{
    if (!m_bZoomOn || !m_pRender)
        return false;
    unsigned x = 0, y = 0, z = 0;
    if (!m_pRender->GetDigitalZoom(&x, &y, &z) || z == 0)
        return false;
    // Sizes of 0 count as 1, so nothing divides by zero. The offset from the view's centre is
    // scaled by 192000 / (w * z) in x and 120000 / (h * z) in y, then added to the zoom point.
    // Example: w = 960, z = 200 and a cursor 240 pixels right of centre give x + 240.
    const int w = std::max(width(), 1), h = std::max(height(), 1);
    const int zi = static_cast<int>(z);
    *px = static_cast<int>(static_cast<long long>(p.x() - w / 2) * 192000 / (static_cast<long long>(w) * zi)) + static_cast<int>(x);
    *py = static_cast<int>(static_cast<long long>(p.y() - h / 2) * 120000 / (static_cast<long long>(h) * zi)) + static_cast<int>(y);
    return true;
}

bool CChannelView::GetZoomPointAtCursor(int* px, int* py)
{
    int x = 0, y = 0;
    if (!MapCursorToZoom(m_ptCursor, &x, &y))
        return false;
    if (px)
        *px = x;
    if (py)
        *py = y;
    return true;
}

bool CChannelView::DZMoveToMousePos()
{
    // Re-centres the zoom on the cursor and keeps the factor, but only while the cursor is inside
    // the view; negative targets become 0.
    if (!m_bZoomOn || !m_pRender || !rect().contains(m_ptCursor))
        return false;
    unsigned x, y, z;
    int nx = 0, ny = 0;
    if (!m_pRender->GetDigitalZoom(&x, &y, &z) || !MapCursorToZoom(m_ptCursor, &nx, &ny))
        return false;
    m_pRender->SetDigitalZoom(static_cast<unsigned>(std::max(nx, 0)), static_cast<unsigned>(std::max(ny, 0)), z);
    return true;
}

void CChannelView::ReleaseCapture()
{
    // Qt releases the implicit mouse grab with the last button.
}

bool CChannelView::event(QEvent* e)
{
    WPARAM w = 0;
    LPARAM l = 0;
    const UINT msg = TranslateInput(e, &w, &l);
    if (msg == 0)
        return CWnd::event(e);
    // Input of the render's output window arrives here too; its position is
    // that window's, so the view works from the global position.
    QPoint viewPt = m_ptCursor;
    // Only mouse messages take a new position; key messages keep the last cursor position.
    if (msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK)
        viewPt = mapFromGlobal(static_cast<const QMouseEvent*>(e)->globalPosition().toPoint());
    // The notify window sees each message before the view acts on it. The event is always
    // accepted, so CWnd::event never handles translated input.
    if (m_hNotifyWnd && IsWindow(m_hNotifyWnd))
        ::SendMessage(m_hNotifyWnd, msg, w, l);
    OnInput(msg, w, viewPt);
    e->accept();
    return true;
}

void CChannelView::OnInput(UINT msg, WPARAM wParam, const QPoint& viewPt)
{
    // The handlers and timers read m_ptCursor and m_bCursorInside, so both are updated before
    // dispatch.
    if (msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK) {
        m_ptCursor = viewPt;
        m_bCursorInside = rect().contains(viewPt);
    }
    switch (msg) {
    case WM_LBUTTONDOWN:
        OnLButtonDown();
        break;
    case WM_LBUTTONUP:
        OnLButtonUp();
        break;
    case WM_MOUSEMOVE:
        OnMouseMove();
        break;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk();
        break;
    case WM_RBUTTONDOWN:
        // Holding the right button for kHoldMs starts stepping the zoom, and releasing it stops
        // the stepping.
        m_dwPressTick = Tick();
        SetTimer(CHANNELVIEW_TOUCHZOOMOUT, kHoldMs);
        break;
    case WM_RBUTTONUP:
        KillTimer(CHANNELVIEW_TOUCHZOOMOUT);
        break;
    case WM_KEYDOWN:
        OnKeyDown(wParam);
        break;
    default:
        break;
    }
}

void CChannelView::OnLButtonDown()
{
    // With click notification on, a press that comes more than a double-click interval after the
    // last one only records its time and returns. A second press within the interval goes on to
    // the zoom handling. Unsigned subtraction gives the elapsed time even when the tick counter
    // wraps.
    if (m_bClickNotify && !m_bFullScreen) {
        const uint32_t now = Tick();
        const uint32_t dbl = static_cast<uint32_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        if (now - m_dwLastClick > dbl) {
            m_dwLastClick = now;
            return; // a single click is only counted, see the release
        }
        m_dwLastClick = now;
    }
    int x, y, z;
    // A drag starts only while GetDigitalZoom reports an active zoom. It remembers the zoom point,
    // the factor and the cursor so that later moves are measured from them.
    if (GetDigitalZoom(&x, &y, &z)) {
        m_nDragX0 = x;
        m_nDragY0 = y;
        m_nDragZ0 = z;
        m_ptDragCursor = m_ptCursor;
        m_bDragging = true;
        m_bMoved = false;
    }
    // The zoom point under the cursor becomes the target of press-and-hold zoom, which begins when
    // CHANNELVIEW_TOUCHZOOMIN fires after kHoldMs.
    if (GetZoomPointAtCursor(&m_nTouchX, &m_nTouchY)) {
        m_bTouchArmed = true;
        m_bTouchStarted = false;
        SetTimer(CHANNELVIEW_TOUCHZOOMIN, kHoldMs);
    }
    m_dwPressTick = Tick();
}

void CChannelView::OnMouseMove()
{
    // A move that comes later than kHoldCancelMs after the press, before the hold zoom has begun,
    // cancels it and lets the drag below take over.
    if (m_bTouchArmed && !m_bTouchStarted && Tick() - m_dwPressTick > kHoldCancelMs) {
        m_bTouchArmed = false;
        KillTimer(CHANNELVIEW_TOUCHZOOMIN);
    }
    if (m_bDragging && !m_bTouchArmed && m_pRender) {
        const int w = std::max(width(), 1), h = std::max(height(), 1);
        const QPoint c = m_ptCursor, o = m_ptDragCursor;
        // Cursor travel maps to zoom-point units through the view size and the factor. Example: w
        // = 960, z = 200 and a move of 48 pixels left give dx = 48 * 1920 / 960 * 100 / 200 = 48.
        // The new point is clamped to 0..1920 and 0..1200.
        const int dx = ((o.x() - c.x()) * 1920 / w) * 100 / m_nDragZ0;
        const int dy = ((o.y() - c.y()) * 1200 / h) * 100 / m_nDragZ0;
        const int nx = std::clamp(m_nDragX0 + dx, 0, 1920);
        const int ny = std::clamp(m_nDragY0 + dy, 0, 1200);
        const uint32_t r = m_pRender->SetDigitalZoom(static_cast<unsigned>(nx), static_cast<unsigned>(ny), static_cast<unsigned>(m_nDragZ0));
        int x, y, z;
        // A border was hit (or the view was reset): start over from here, so
        // moving back moves the picture back at once.
        if (r != 0 && GetDigitalZoom(&x, &y, &z)) {
            m_nDragX0 = x;
            m_nDragY0 = y;
            m_nDragZ0 = z;
            m_ptDragCursor = c;
        }
        m_bMoved = true;
    }
}

void CChannelView::OnLButtonUp()
{
    // Each release inside the view flips m_bClickPending. The first release starts
    // CHANNELVIEW_CLICK at half the double-click interval. A second release before the timer fires
    // clears the flag, so no single click is sent.
    if (m_bClickNotify && !m_bFullScreen && rect().contains(m_ptCursor)) {
        m_bClickPending = !m_bClickPending;
        if (m_bClickPending)
            SetTimer(CHANNELVIEW_CLICK, static_cast<UINT>(QGuiApplication::styleHints()->mouseDoubleClickInterval() / 2));
    }
    if (m_bTouchArmed) {
        m_bTouchArmed = false;
        KillTimer(CHANNELVIEW_TOUCHZOOMIN);
        ReleaseCapture();
    }
    // A click that neither moved a drag nor started the hold zoom re-centres the zoom on the
    // cursor.
    const bool dragged = m_bDragging && m_bMoved;
    if (m_bDragging) {
        m_bDragging = false;
        ReleaseCapture();
    }
    if (m_bZoomOn && !m_bTouchStarted && !dragged)
        DZMoveToMousePos();
    m_bTouchStarted = false;
    m_bMoved = false;
}

void CChannelView::OnLButtonDblClk()
{
    // A double click leaves full screen, or enters it when that is enabled, and the parent is told
    // in either case.
    if (m_bFullScreen)
        SetFullScreen(false);
    else if (m_bDblClkFullScreen)
        SetFullScreen(true);
    if (HWND parent = WidgetTarget(parentWidget()))
        ::PostMessage(parent, WM_LBUTTONDBLCLK, 0, 0);
}

void CChannelView::OnKeyDown(WPARAM vk)
{
    // Escape leaves full screen only when the view is in it.
    if (vk == VK_ESCAPE && m_bFullScreen)
        SetFullScreen(false);
    if (HWND parent = WidgetTarget(parentWidget()))
        ::PostMessage(parent, WM_LBUTTONDBLCLK, 0, 0);
}

void CChannelView::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == CHANNELVIEW_CLICK) {
        KillTimer(CHANNELVIEW_CLICK);
        if (m_bClickPending) {
            m_bClickPending = false;
            // The single click is sent only if no second release cleared the flag; wParam carries
            // the view itself.
            if (m_hClickTarget)
                ::SendMessage(m_hClickTarget, m_nClickMsg, reinterpret_cast<WPARAM>(static_cast<HWND>(this)), 0);
        }
    } else if (nIDEvent == CHANNELVIEW_TOUCHZOOMIN) {
        KillTimer(CHANNELVIEW_TOUCHZOOMIN);
        if (m_bTouchArmed) {
            m_bTouchStarted = true;
            unsigned x, y, z;
            if (m_pRender && m_pRender->GetDigitalZoom(&x, &y, &z)) {
                // While armed, each firing moves the zoom point to the held spot, raises the
                // factor by kTouchStep and re-arms the timer with 0 ms. It keeps repeating until
                // the release disarms it.
                m_pRender->SetDigitalZoom(static_cast<unsigned>(std::max(m_nTouchX, 0)), static_cast<unsigned>(std::max(m_nTouchY, 0)), z + kTouchStep);
                SetTimer(CHANNELVIEW_TOUCHZOOMIN, 0);
            }
        }
    } else if (nIDEvent == CHANNELVIEW_TOUCHZOOMOUT) {
        KillTimer(CHANNELVIEW_TOUCHZOOMOUT);
        // Stepping repeats only while the cursor is inside the view; leaving the view ends it.
        if (m_bCursorInside && rect().contains(m_ptCursor) && m_pRender) {
            m_pRender->StepDigitalZoom(kTouchStep);
            SetTimer(CHANNELVIEW_TOUCHZOOMOUT, 0);
        }
    }
}

void CChannelView::resizeEvent(QResizeEvent* e)
{
    if (m_pRender)
        m_pRender->SetWindowSize(this, width(), height());
    CWnd::resizeEvent(e);
}

void CChannelView::DrawBackground(QPainter* pDC, COLORREF cr)
{
    if (pDC)
        pDC->fillRect(rect(), ToQColor(cr));
}

void CChannelView::DrawImage(QPainter* pDC, const BITMAPINFOHEADER* pbih, const void* pBits, size_t nBytes)
{
    // Draws only uncompressed 24- or 32-bit pictures of up to 32768 pixels a side; anything else
    // leaves the view as it was painted.
    if (!pDC || !pbih || !pBits || pbih->biCompression != BI_RGB ||
        (pbih->biBitCount != 24 && pbih->biBitCount != 32))
        return;
    const int64_t w = pbih->biWidth;
    const int64_t h = pbih->biHeight < 0 ? -int64_t(pbih->biHeight) : pbih->biHeight;
    if (w <= 0 || h <= 0 || w > 32768 || h > 32768)
        return;
    // Rows are padded to 4 bytes: w = 101 at 24 bits gives 303, rounded up to 304. The buffer must
    // hold stride times height bytes.
    const int64_t stride = (w * pbih->biBitCount / 8 + 3) & ~int64_t(3);
    if (uint64_t(stride * h) > nBytes)
        return;
    // The QImage wraps pBits without copying; mirrored() makes a copy for bottom-up pictures.
    const QImage img(static_cast<const uchar*>(pBits), int(w), int(h), qsizetype(stride),
                     pbih->biBitCount == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
    // Rows of a positive height run bottom-up.
    const QImage shown = pbih->biHeight > 0 ? img.mirrored(false, true) : img;
    pDC->drawImage(QRectF(rect()), shown);
}

void CChannelView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Paints the background, a 1-pixel frame and the display text, which is centred vertically
    // with 8-pixel side margins.
    DrawBackground(&p, m_crBack);
    p.setPen(QColor(64, 64, 64));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const std::string text = GetDisplayText();
    if (!text.empty()) {
        p.setPen(QColor(200, 206, 216));
        p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(text));
    }
}

// --- frame window

CChannelViewFrame::CChannelViewFrame() : CWnd(nullptr)
{
    setObjectName("Video Window");
    // The view exists from construction on, so the setters that use m_pView without a check also
    // work before Create.
    m_pView = new CChannelView;
}

CChannelViewFrame::~CChannelViewFrame()
{
    DetachMessages();
    // The view is the frame's child once created; a view never placed, or
    // one in full screen (a window of its own), goes with the frame too.
    if (m_pView && m_pView->parentWidget() != this)
        delete m_pView;
}

bool CChannelViewFrame::Create(QWidget* pParent, const QRect& rect, UINT nID)
{
    setParent(pParent);
    setGeometry(rect);
    SetDlgCtrlID(this, static_cast<int>(nID));
    if (!m_pView->Create(this, 0, 0, rect.width(), rect.height(), nID, true, false))
        return false;
    m_pView->SetNotifyWindow(this);
    PlaceView();
    show();
    return true;
}

void CChannelViewFrame::SetViewIndex(int n)
{
    m_pView->SetIndex(n);
}

int CChannelViewFrame::GetViewIndex() const
{
    // Returns 0xFFFF when there is no view.
    return m_pView ? m_pView->GetIndex() : 0xFFFF;
}

void CChannelViewFrame::SetDisplayText(const std::string& text)
{
    m_pView->SetDisplayText(text);
}

void CChannelViewFrame::SetViewFullScreen(bool bFull)
{
    if (m_pView)
        m_pView->SetFullScreen(bFull);
}

bool CChannelViewFrame::IsViewFullScreen() const
{
    return m_pView && m_pView->IsFullScreen();
}

void CChannelViewFrame::SetViewFullScreenState(bool b)
{
    if (m_pView)
        m_pView->SetFullScreenState(b);
}

void CChannelViewFrame::EnableViewDblClkFullScreen(bool b)
{
    if (m_pView)
        m_pView->EnableDblClkFullScreen(b);
}

LRESULT CChannelViewFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The range covers every button message but not WM_MOUSEMOVE, which goes on to CWnd.
    const bool button = message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK;
    const bool key = message == WM_KEYDOWN || message == WM_KEYUP;
    if (button || key) {
        if (m_hNotifyWnd && IsWindow(m_hNotifyWnd))
            ::SendMessage(m_hNotifyWnd, message, wParam, lParam);
        // The view switches full screen on a double click itself; toggling
        // here as well would undo it at once.
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

bool CChannelViewFrame::IsBorderHidden() const
{
    return m_border.isNull() || m_bBorderHidden;
}

bool CChannelViewFrame::GetBorderExtent(QSize* pSize) const
{
    if (!pSize)
        return false;
    // Without a border bitmap the extent is 0 x 0; otherwise it is the bitmap size minus the inner
    // rectangle.
    if (m_border.isNull())
        *pSize = QSize(0, 0);
    else
        *pSize = QSize(m_border.width() - m_rcInner.width(), m_border.height() - m_rcInner.height());
    return true;
}

void CChannelViewFrame::PlaceView()
{
    if (!m_pView)
        return;
    if (IsBorderHidden()) {
        m_pView->setGeometry(0, 0, width(), height());
    } else {
        // The view fills the inner area of the stretched border. Example: a 200 x 150 border with
        // an inner rectangle of 180 x 120 at (10, 20) leaves 20 by 30 pixels of border. A 640 x
        // 480 frame then puts the view at (10, 20) with a size of 620 x 450; very small frames
        // give a size of 0.
        const int bw = m_border.width(), bh = m_border.height();
        m_pView->setGeometry(m_rcInner.left(), m_rcInner.top(), std::max(width() - (bw - m_rcInner.width()), 0),
                             std::max(height() - (bh - m_rcInner.height()), 0));
    }
    m_pView->show();
}

void CChannelViewFrame::resizeEvent(QResizeEvent* e)
{
    CWnd::resizeEvent(e);
    PlaceView();
}

bool CChannelViewFrame::HideBorder(bool bHide)
{
    // Showing the border needs a border bitmap; hiding works whenever there is a view.
    if (!m_pView || (!bHide && m_border.isNull()))
        return false;
    m_bBorderHidden = bHide;
    PlaceView();
    update();
    return true;
}

bool CChannelViewFrame::SetBorderBitmaps(const QPixmap& normal, const QRect& inner, const QPixmap& active)
{
    // A missing normal bitmap falls back to the active one; with neither, the border is hidden.
    m_border = normal.isNull() ? active : normal;
    m_borderActive = active;
    if (!m_border.isNull()) {
        m_rcInner = inner;
        PlaceView();
        update();
    } else {
        HideBorder(true);
    }
    return true;
}

bool CChannelViewFrame::SetCaptionBitmaps(const QPixmap& normal, const QPixmap& active, UINT percent, UINT align)
{
    // A percent outside 10..90 becomes 75, and an align above 3 becomes 0. paintEvent uses align 0
    // and 1 for the top and bottom bands, and 2 and 3 for the left and right bands.
    m_nCaptionPercent = (percent < 10 || percent > 90) ? 75 : static_cast<int>(percent);
    m_nCaptionAlign = align > 3 ? 0 : static_cast<int>(align);
    m_caption = normal.isNull() ? active : normal;
    m_captionActive = active;
    update();
    return true;
}

bool CChannelViewFrame::SetCaption(const std::string& text)
{
    m_strCaption = text;
    update();
    return true;
}

bool CChannelViewFrame::SetCaptionColor(COLORREF normal, COLORREF active)
{
    m_crCaption = normal;
    m_crCaptionActive = active;
    return true;
}

bool CChannelViewFrame::SetActive(bool b)
{
    if (b != m_bActive) {
        m_bActive = b;
        update();
    }
    return true;
}

void CChannelViewFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (IsBorderHidden())
        return;
    // The active bitmap is used only when the frame is active and that bitmap exists.
    const QPixmap& b = (m_bActive && !m_borderActive.isNull()) ? m_borderActive : m_border;
    const int W = width(), H = height(), bw = b.width(), bh = b.height();
    // L, T, R and B are the inner rectangle's edges in bitmap pixels; everything outside them is
    // border.
    const int L = m_rcInner.left(), T = m_rcInner.top(), R = m_rcInner.left() + m_rcInner.width(), B = m_rcInner.top() + m_rcInner.height();
    // Corners as they are, edges stretched.
    p.drawPixmap(QRect(0, 0, L, T), b, QRect(0, 0, L, T));
    p.drawPixmap(QRect(L, 0, W - L - (bw - R), T), b, QRect(L, 0, R - L, T));
    p.drawPixmap(QRect(W - (bw - R), 0, bw - R, T), b, QRect(R, 0, bw - R, T));
    p.drawPixmap(QRect(0, T, L, H - T - (bh - B)), b, QRect(0, T, L, B - T));
    p.drawPixmap(QRect(W - (bw - R), T, bw - R, H - T - (bh - B)), b, QRect(R, T, bw - R, B - T));
    p.drawPixmap(QRect(0, H - (bh - B), L, bh - B), b, QRect(0, B, L, bh - B));
    p.drawPixmap(QRect(L, H - (bh - B), W - L - (bw - R), bh - B), b, QRect(L, B, R - L, bh - B));
    p.drawPixmap(QRect(W - (bw - R), H - (bh - B), bw - R, bh - B), b, QRect(R, B, bw - R, bh - B));
    const QPixmap& c = (m_bActive && !m_captionActive.isNull()) ? m_captionActive : m_caption;
    if (!c.isNull()) {
        QRect cr;
        if (m_nCaptionAlign <= 1) {
            // A top or bottom caption spans percent of the width and is centred: W = 640 at 75
            // gives 480 pixels starting at x = 80, centred vertically in the band.
            const int cw = W * m_nCaptionPercent / 100;
            const int y = m_nCaptionAlign == 0 ? (T - c.height()) / 2 : H - (bh - B) + ((bh - B) - c.height()) / 2;
            cr = QRect((W - cw) / 2, y, cw, c.height());
        } else {
            const int ch = H * m_nCaptionPercent / 100;
            const int x = m_nCaptionAlign == 2 ? (L - c.width()) / 2 : W - (bw - R) + ((bw - R) - c.width()) / 2;
            cr = QRect(x, (H - ch) / 2, c.width(), ch);
        }
        p.drawPixmap(cr, c);
        if (!m_strCaption.empty()) {
            p.setPen(ToQColor(m_bActive ? m_crCaptionActive : m_crCaption));
            p.drawText(cr, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(m_strCaption));
        }
    }
}
