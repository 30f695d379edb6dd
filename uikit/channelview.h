// The window in which one player shows its video. A channel view hosts the
// render's output window, paints a background with an optional text while no
// video shows, turns mouse gestures into digital zoom on the attached render,
// goes full screen on the primary screen, and passes every mouse-button and
// key message on to its notify window. A frame window hosts one view, gives
// it the frame's control id, can draw a bitmap border and caption around it,
// and passes button and key messages (not moves) on to its own notify window.
//
// Gestures with zoom on (w x h the view's size, the zoom centre in a
// 1920 x 1200 frame, the factor in hundredths):
//  - click without moving: re-centre on the point clicked;
//  - drag on a zoomed view: pan; the picture follows the mouse;
//  - hold the left button still for 500 ms: zoom in by 5 per tick towards
//    the pressed point until released; a move 200 to 500 ms after the press
//    cancels it;
//  - hold the right button for 500 ms: zoom out by 5 per tick while the
//    cursor stays over the view.
#pragma once

#include "platform/core/lock.h"
#include "platform/ui/wnd.h"
#include "uikit/uikittypes.h"

#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

class CKDVideoRender;
struct BITMAPINFOHEADER;

// What the view needs of a render: its output window's size and visibility
// and the digital zoom. CKDVideoRender is adapted to it; tests use fakes.
class IChannelRender
{
public:
    virtual ~IChannelRender() = default;
    virtual void SetWindowSize(QWidget* pView, int cx, int cy) = 0;
    virtual void ShowWindow(bool bShow) = 0;
    virtual bool SetMessageDrain(QWidget* pDrain) = 0;
    virtual bool IsDigitalZoomOn() = 0;
    virtual bool EnableDigitalZoom(bool bOn) = 0;
    virtual bool ResetDigitalZoom() = 0;
    virtual uint32_t SetDigitalZoom(unsigned x, unsigned y, unsigned zoom) = 0;
    virtual bool GetDigitalZoom(unsigned* px, unsigned* py, unsigned* pzoom) = 0;
    virtual uint32_t StepDigitalZoom(int step) = 0;
};

class CChannelView : public CWnd
{
    Q_OBJECT
public:
    static constexpr UINT_PTR CHANNELVIEW_CLICK = 1;
    static constexpr UINT_PTR CHANNELVIEW_TOUCHZOOMIN = 2;
    static constexpr UINT_PTR CHANNELVIEW_TOUCHZOOMOUT = 3;
    static constexpr UINT kHoldMs = 500;
    static constexpr UINT kHoldCancelMs = 200;
    static constexpr int kTouchStep = 5;
    static constexpr COLORREF kBackground = RGB(10, 10, 44);

    CChannelView();
    ~CChannelView() override;

    bool Create(QWidget* pParent, int x, int y, int cx, int cy, UINT nID, bool bVisible, bool bClientEdge);

    void SetVideoRender(CKDVideoRender* pRender);
    // The same through the narrow interface (not owned).
    void SetRender(IChannelRender* pRender);
    IChannelRender* GetRender() const { return m_pRender; }
    CKDVideoRender* GetVideoRender() const { return m_pKDVRender; }
    void ShowVideo(bool bShow);
    void DetachVideoRender();
    void SetNotifyWindow(HWND hWnd) { m_hNotifyWnd = hWnd; }
    HWND GetNotifyWindow() const { return m_hNotifyWnd; }
    void SetDisplayText(const std::string& text);
    std::string GetDisplayText() const;
    int GetIndex() const { return m_nIndex; }
    void SetIndex(int nIndex) { m_nIndex = nIndex; }
    UINT GetCtrlId() const { return m_nID; }

    bool IsFullScreen() const { return m_bFullScreen || m_bFullScreenState; }
    void SetFullScreenState(bool b) { m_bFullScreenState = b; }
    bool IsDblClkFullScreen() const { return m_bDblClkFullScreen; }
    void EnableDblClkFullScreen(bool b) { m_bDblClkFullScreen = b; }
    virtual void SetClientEdge(bool b);
    virtual void SetFullScreen(bool bFull);
    virtual void SetClickNotify(bool bOn, HWND hTarget, UINT nMsg);

    bool EnableDigitalZoom(bool bOn);
    bool IsDigitalZoomEnabled() const { return m_bZoomOn; }
    void ChangeDigitalZoomFactor(int nDelta);
    bool GetDigitalZoom(int* px, int* py, int* pzoom);
    bool GetZoomPointAtCursor(int* px, int* py);
    bool DZMoveToMousePos();
    void Show(bool bShow);
    bool SetMessageDrain(QWidget* pDrain);

    // The colour the view fills itself with while no video shows; the next
    // repaint shows it.
    void SetBackgroundColor(COLORREF cr) { m_crBack = cr; }
    COLORREF GetBackgroundColor() const { return m_crBack; }
    // Fills the client area with the colour (what paint does while no video
    // shows); nothing without a painter.
    void DrawBackground(QPainter* pDC, COLORREF cr);
    // A whole uncompressed 24- or 32-bit picture (bottom-up for a positive
    // height) stretched over the client area. Nothing without a painter or
    // bits, for another format, or when nBytes is short of the picture.
    void DrawImage(QPainter* pDC, const BITMAPINFOHEADER* pbih, const void* pBits, size_t nBytes);

    // Millisecond ticks (GetTickCount by default; tests give a fake clock).
    void SetTickSource(std::function<uint32_t()> fn) { m_tick = std::move(fn); }
    // The cursor in the view's coordinates, as last seen by the view.
    QPoint GetCursorPos() const { return m_ptCursor; }

    // The numbered message of a Qt input event (0 for other events) and its
    // parameters, with the position in the receiving window's coordinates.
    static UINT TranslateInput(const QEvent* e, WPARAM* pw, LPARAM* pl);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnInput(UINT msg, WPARAM wParam, const QPoint& viewPt);

private:
    uint32_t Tick() const;
    bool MapCursorToZoom(const QPoint& p, int* px, int* py);
    void OnLButtonDown();
    void OnLButtonUp();
    void OnMouseMove();
    void OnLButtonDblClk();
    void OnKeyDown(WPARAM vk);
    void ReleaseCapture();

    COLORREF m_crBack = kBackground;
    int m_nIndex = 0xFFFF;
    UINT m_nID = 0;
    HWND m_hNotifyWnd = nullptr;
    CKDVideoRender* m_pKDVRender = nullptr;
    std::unique_ptr<IChannelRender> m_pOwnAdapter;
    IChannelRender* m_pRender = nullptr;
    bool m_bFullScreen = false;
    QPointer<QWidget> m_pSavedParent;
    Qt::WindowFlags m_savedFlags;
    QRect m_rcSaved;
    QPointer<QWidget> m_pOwner;
    HWND m_hClickTarget = nullptr;
    UINT m_nClickMsg = 0;
    bool m_bDblClkFullScreen = false;
    bool m_bFullScreenState = false;
    bool m_bClickPending = false;
    uint32_t m_dwLastClick = 0;
    bool m_bClickNotify = false;
    std::string m_strText;
    bool m_bZoomOn = false;
    mutable CCriticalSection m_cs;
    int m_nDragX0 = 0, m_nDragY0 = 0, m_nDragZ0 = 100;
    QPoint m_ptDragCursor;
    int m_nTouchX = 0, m_nTouchY = 0;
    bool m_bDragging = false;
    bool m_bMoved = false;
    bool m_bTouchArmed = false;
    bool m_bTouchStarted = false;
    uint32_t m_dwPressTick = 0;
    QPoint m_ptCursor{-1, -1};
    bool m_bCursorInside = false;
    std::function<uint32_t()> m_tick;
};

class CChannelViewFrame : public CWnd
{
    Q_OBJECT
public:
    CChannelViewFrame();
    ~CChannelViewFrame() override;

    // Creates the frame at rect in pParent with its id and the hosted view.
    bool Create(QWidget* pParent, const QRect& rect, UINT nID);

    CChannelView* GetChannelView() const { return m_pView; }
    bool SetNotifyWindow(HWND hWnd)
    {
        m_hNotifyWnd = hWnd;
        return true;
    }
    HWND GetNotifyWindow() const { return m_hNotifyWnd; }
    void SetViewIndex(int n);
    int GetViewIndex() const;
    void SetDisplayText(const std::string& text);
    bool SetBorderBitmaps(const QPixmap& normal, const QRect& inner, const QPixmap& active);
    bool SetCaptionBitmaps(const QPixmap& normal, const QPixmap& active, UINT percent, UINT align);
    bool HideBorder(bool bHide);
    bool IsBorderHidden() const;
    bool SetCaption(const std::string& text);
    bool SetCaptionColor(COLORREF normal, COLORREF active);
    bool SetActive(bool b);
    bool IsActive() const { return m_bActive; }
    bool GetBorderExtent(QSize* pSize) const;

    // The view's full-screen operations; nothing (false) without a view.
    void SetViewFullScreen(bool bFull);
    bool IsViewFullScreen() const;
    void SetViewFullScreenState(bool b);
    void EnableViewDblClkFullScreen(bool b);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void PlaceView();

    CChannelView* m_pView = nullptr; // Qt child
    bool m_bBorderHidden = false;
    QPixmap m_border, m_borderActive;
    QRect m_rcInner;
    QPixmap m_caption, m_captionActive;
    int m_nCaptionPercent = 75;
    int m_nCaptionAlign = 0;
    std::string m_strCaption;
    COLORREF m_crCaption = 0;
    COLORREF m_crCaptionActive = RGB(0, 0, 255);
    bool m_bActive = false;
    HWND m_hNotifyWnd = nullptr;
};
