/*
 * Draws and times a tooltip shaped like a speech balloon. Show() stores the text and the anchor
 * and starts kShowTimer. When that timer fires, OnTimer sizes the window from BodySize(), places
 * it so the pointer's tip lies on the anchor, clips it to BalloonPath() and switches to
 * kWatchTimer, which hides the tip once the cursor leaves the anchor. RelayEvent passes the mouse
 * events of tools registered with AddTool into Show() with each tool's text and icon. BodySize(),
 * BalloonPath() and paintEvent share one layout: text at (12, 10), with an optional icon before it
 * and a 5-pixel gap.
 */
#include "uikit/balloontipwnd.h"

#include <QCursor>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace {
const QColor kBody(34, 38, 46, 245);
const QColor kEdge(88, 96, 110);
const QColor kText(230, 234, 240);
} // namespace

CBalloonTipWnd::CBalloonTipWnd() : CWnd(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)
{
    // Showing without activating leaves keyboard focus where it was; the translucent background
    // keeps the area outside the balloon unpainted.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
}

CBalloonTipWnd::~CBalloonTipWnd()
{
    DetachMessages();
}

bool CBalloonTipWnd::Create(QWidget* pOwner, const std::string& name)
{
    if (pOwner) {
        // An owned popup: it goes with its owner window.
        setParent(pOwner, Qt::ToolTip | Qt::FramelessWindowHint);
    }
    setObjectName(QString::fromStdString(name));
    setWindowTitle(QString::fromStdString(name));
    // The size stays zero until the show timer sets the real geometry.
    resize(0, 0);
    return true;
}

QPoint CBalloonTipWnd::CursorPos() const
{
    return m_cursor ? m_cursor() : QCursor::pos();
}

void CBalloonTipWnd::Show(const std::string& text, const QPoint* pPoint)
{
    if (text.empty())
        return;
    m_ptAnchor = pPoint ? *pPoint : CursorPos();
    m_strText = text;
    // m_nTimer records which of the two timers is running.
    m_nTimer = kShowTimer;
    SetTimer(kShowTimer, kShowDelayMs);
}

void CBalloonTipWnd::SetIcon(const QPixmap& icon)
{
    m_icon = icon;
    m_iconSize = icon.isNull() ? QSize(0, 0) : icon.deviceIndependentSize().toSize();
    update();
}

void CBalloonTipWnd::AddTool(QWidget* pWnd, const std::string& text, const QPixmap& icon)
{
    if (pWnd)
        m_tools[pWnd] = Tool{text, icon};
}

void CBalloonTipWnd::RemoveTool(QWidget* pWnd)
{
    m_tools.erase(pWnd);
}

void CBalloonTipWnd::RelayEvent(QWidget* pWnd, QEvent* pEvent)
{
    if (!pEvent)
        return;
    switch (pEvent->type()) {
    case QEvent::MouseMove: {
        const QPoint c = CursorPos();
        // A move to a new position over a registered tool re-anchors the tip there and starts it
        // again. The check below then hides the tip whenever the cursor is anywhere other than the
        // anchor, for example over a widget that has no tool.
        if (c != m_ptAnchor) {
            auto it = m_tools.find(pWnd);
            if (it != m_tools.end()) {
                m_ptAnchor = c;
                SetIcon(it->second.icon);
                Show(it->second.text, &c);
            }
        }
        if (CursorPos() != m_ptAnchor)
            hide();
        break;
    }
    case QEvent::MouseButtonPress:
        hide();
        break;
    default:
        break;
    }
}

QSize CBalloonTipWnd::BodySize() const
{
    const QFontMetrics fm(font());
    const QRect r = fm.boundingRect(QRect(), 0, QString::fromStdString(m_strText));
    // Text bounds plus a margin of 24 by 20 pixels: text of 100 x 16 gives 124 x 36, and a 16 x 16
    // icon makes it 145 x 36.
    int w = r.width() + 24;
    int h = r.height() + 20;
    if (!m_icon.isNull()) {
        w += m_iconSize.width() + 5;
        h = std::max(h, m_iconSize.height());
    }
    return QSize(w, h);
}

QPainterPath CBalloonTipWnd::BalloonPath() const
{
    const QSize s = BodySize();
    const int W = s.width(), H = s.height();
    QPainterPath body;
    body.addRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), 6, 5);
    QPainterPath pointer;
    pointer.moveTo(W - 12, H - 10);
    pointer.lineTo(W - 12, H + 15);
    pointer.lineTo(W - 37, H - 10);
    pointer.closeSubpath();
    return body.united(pointer);
}

void CBalloonTipWnd::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kShowTimer) {
        KillTimer(kShowTimer);
        const QSize s = BodySize();
        const int W = s.width(), H = s.height();
        // The pointer's tip (W - 12, H + 15) lands on the anchor.
        setGeometry(m_ptAnchor.x() - W + 12, m_ptAnchor.y() - (H + 25) + 10, W, H + 25);
        // The mask cuts the window down to the balloon's outline, so the rectangle's corners and
        // the area around the pointer show nothing.
        setMask(QRegion(BalloonPath().toFillPolygon().toPolygon()));
        show();
        raise();
        update();
        m_nTimer = kWatchTimer;
        SetTimer(kWatchTimer, 500);
    } else if (nIDEvent == kWatchTimer) {
        // Runs every 500 ms; any move away from the anchor stops the watch and hides the tip.
        if (CursorPos() != m_ptAnchor) {
            KillTimer(kWatchTimer);
            m_nTimer = 0;
            hide();
        }
    }
}

void CBalloonTipWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = BalloonPath();
    p.fillPath(path, kBody);
    p.setPen(QPen(kEdge, 1));
    p.drawPath(path);
    QRect tr = rect().adjusted(12, 10, 0, 0);
    if (!m_icon.isNull()) {
        p.drawPixmap(QRect(QPoint(12, 10), m_iconSize), m_icon);
        tr.setLeft(tr.left() + m_iconSize.width() + 5);
    }
    p.setPen(kText);
    p.drawText(tr, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(m_strText));
}
