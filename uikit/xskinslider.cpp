/*
 * Draws a horizontal slider over a region of skin picture 0, with a rounded channel, a filled part
 * up to the thumb and a disc thumb on top. GrooveRect is the one geometry that painting,
 * GetThumbRect and PosFromPoint all use, so drawn and clicked positions always agree. Mouse
 * handlers turn cursor x into slider positions. Hovering recolours the program-wide tool-tip
 * palette and refreshes the "value / maximum" tip. Timer 1 resets the thumb while waiting, and
 * timer 2 refreshes the tip.
 */
#include "uikit/xskinslider.h"

#include "platform/ui/dialog.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <optional>

namespace {
constexpr int kThumb = 14;          // thumb diameter
constexpr int kGroove = 4;          // channel height
const QColor kChannel(255, 255, 255, 46);
const QColor kAccent(64, 156, 255);
const QColor kAccentDisabled(110, 116, 128);

// The tool tips' background before any slider changed it.
std::optional<QColor>& RememberedTipColor()
{
    // Captured once per program by the first OnNcHitTest of any slider and shared by all of them,
    // so RestoreTipColor does nothing before that call.
    static std::optional<QColor> c;
    return c;
}

void SetTipColor(const QColor& c)
{
    QPalette pal = QToolTip::palette();
    // Skipping an unchanged colour avoids resetting the global tool-tip palette on every mouse
    // move.
    if (pal.color(QPalette::ToolTipBase) == c)
        return;
    pal.setColor(QPalette::ToolTipBase, c);
    QToolTip::setPalette(pal);
}
} // namespace

CXSkinSlider::CXSkinSlider(QWidget* pParent) : QSlider(Qt::Horizontal, pParent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Tracking delivers mouseMoveEvent without a pressed button, so tip colour and text follow a
    // hovering cursor.
    setMouseTracking(true);
}

CXSkinSlider::~CXSkinSlider()
{
    DetachMessages();
}

bool CXSkinSlider::Create(const std::string& name, DWORD dwStyle, const QRect& rect, QWidget* pParent, UINT nID)
{
    if (pParent && parentWidget() != pParent)
        setParent(pParent);
    setAccessibleName(QString::fromStdString(name));
    setGeometry(rect);
    SetDlgCtrlID(this, static_cast<int>(nID));
    SetWindowStyle(this, dwStyle);
    setEnabled(!(dwStyle & WS_DISABLED));
    setVisible((dwStyle & WS_VISIBLE) != 0);
    return true;
}

bool CXSkinSlider::SetBitmaps(const QPixmap* pBitmaps, int nCount, bool bRedraw)
{
    if (!pBitmaps)
        return false;
    for (auto& p : m_pics)
        p = QPixmap();
    // Entries past nCount stay null, and at most 15 are copied to fit m_pics.
    for (int i = 0; i < nCount && i < 15; ++i)
        m_pics[i] = pBitmaps[i];
    if (bRedraw)
        update();
    setFocus();
    return true;
}

bool CXSkinSlider::SetSkinPos(const QPoint* pPos)
{
    m_ptSkin = pPos ? *pPos : QPoint(-1, -1);
    return true;
}

QRect CXSkinSlider::GrooveRect() const
{
    const int m = kThumb / 2 + 1;
    // The margin keeps the whole thumb inside the widget: with width 200, m is 8 and the groove
    // spans x 8 to 191, 184 pixels wide.
    return QRect(m, (height() - kGroove) / 2, std::max(width() - 2 * m, 1), kGroove);
}

QRect CXSkinSlider::GetThumbRect() const
{
    const QRect g = GrooveRect();
    const int span = maximum() - minimum();
    // An empty or inverted range puts the thumb at the groove's left end instead of dividing by
    // zero.
    const double f = span > 0 ? double(value() - minimum()) / span : 0.0;
    // Range 0..100 with value 50 on that 184-pixel groove gives f 0.5 and cx 8 + 92 = 100, so the
    // thumb spans x 93 to 106.
    const int cx = g.left() + static_cast<int>(f * g.width() + 0.5);
    return QRect(cx - kThumb / 2, (height() - kThumb) / 2, kThumb, kThumb);
}

int CXSkinSlider::PosFromPoint(int x) const
{
    const QRect g = GrooveRect();
    // The inverse of GetThumbRect: x 100 gives f 92/184 = 0.5, so position 50. Points beyond the
    // groove clamp to minimum or maximum.
    const double f = std::clamp(double(x - g.left()) / std::max(g.width(), 1), 0.0, 1.0);
    return minimum() + static_cast<int>(f * (maximum() - minimum()) + 0.5);
}

void CXSkinSlider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPixmap& bk = m_pics[0];
    if (!bk.isNull() && m_ptSkin.x() != -1 && m_ptSkin.y() != -1) {
        const qreal r = bk.devicePixelRatio();
        // m_ptSkin is in logical pixels. Scaling by devicePixelRatio picks the same region from a
        // high-DPI pixmap.
        p.drawPixmap(QRectF(rect()), bk, QRectF(m_ptSkin.x() * r, m_ptSkin.y() * r, width() * r, height() * r));
    } else {
        p.fillRect(rect(), palette().window());
    }
    const QRect g = GrooveRect();
    const QRect t = GetThumbRect();
    p.setPen(Qt::NoPen);
    p.setBrush(kChannel);
    p.drawRoundedRect(g, kGroove / 2.0, kGroove / 2.0);
    QRect done = g;
    // The accent fill ends at the thumb centre, so it grows with the value.
    done.setRight(t.center().x());
    p.setBrush(isEnabled() ? kAccent : kAccentDisabled);
    p.drawRoundedRect(done, kGroove / 2.0, kGroove / 2.0);
    // Thumb: a light disc with a soft ring, a focus ring when focused.
    if (hasFocus()) {
        p.setBrush(QColor(64, 156, 255, 70));
        p.drawEllipse(QRectF(t).adjusted(-3, -3, 3, 3));
    }
    p.setBrush(isEnabled() ? QColor(236, 240, 246) : QColor(140, 146, 156));
    p.drawEllipse(QRectF(t).adjusted(0.5, 0.5, -0.5, -0.5));
    p.setBrush(isEnabled() ? kAccent : kAccentDisabled);
    p.drawEllipse(QRectF(t.center().x() - 2.5, t.center().y() - 2.5, 5, 5).translated(0.5, 0.5));
}

void CXSkinSlider::UpdateValueTip(int nValue)
{
    if (!m_bValueTip)
        return;
    const int v = nValue == -1 ? value() : nValue;
    m_strTip = std::to_string(v) + " / " + std::to_string(maximum());
    const QRect t = GetThumbRect();
    m_ptTip = QPoint(t.center().x(), t.top() - 4);
    if (isVisible())
        QToolTip::showText(mapToGlobal(m_ptTip), QString::fromStdString(m_strTip), this);
}

void CXSkinSlider::OnNcHitTest(const QPoint& pt)
{
    // This runs before the m_bValueTip check, so the original colour is remembered even by sliders
    // without a tip.
    if (!RememberedTipColor())
        RememberedTipColor() = QToolTip::palette().color(QPalette::ToolTipBase);
    if (!m_bValueTip)
        return;
    SetTipColor(GetThumbRect().contains(pt) ? kTipOverThumb() : *RememberedTipColor());
}

void CXSkinSlider::RestoreTipColor()
{
    if (RememberedTipColor())
        SetTipColor(*RememberedTipColor());
}

void CXSkinSlider::mouseMoveEvent(QMouseEvent* e)
{
    // The colour is set first, so a tip shown by UpdateValueTip already uses the colour for the
    // current cursor position.
    OnNcHitTest(e->position().toPoint());
    UpdateValueTip(-1);
    if (isSliderDown()) {
        setSliderPosition(PosFromPoint(e->position().toPoint().x()));
        e->accept();
        return;
    }
    e->ignore();
}

void CXSkinSlider::mousePressEvent(QMouseEvent* e)
{
    // A press anywhere on the channel takes the thumb there and drags it.
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    setSliderDown(true);
    // A press jumps the thumb to the cursor. Later moves drag it while isSliderDown holds.
    setSliderPosition(PosFromPoint(e->position().toPoint().x()));
    e->accept();
}

void CXSkinSlider::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && isSliderDown()) {
        setSliderPosition(PosFromPoint(e->position().toPoint().x()));
        setSliderDown(false);
        e->accept();
        return;
    }
    e->ignore();
}

void CXSkinSlider::BeginWaiting()
{
    if (m_bWaiting)
        return;
    m_bWaiting = true;
    setEnabled(false);
    // EndWaiting stops the same timer id.
    SetTimer(1, 500);
}

void CXSkinSlider::EndWaiting()
{
    if (!m_bWaiting)
        return;
    m_bWaiting = false;
    setEnabled(true);
    KillTimer(1);
}

void CXSkinSlider::StartTipTimer()
{
    if (m_bTipTimer)
        return;
    m_bTipTimer = true;
    SetTimer(2, 500);
}

void CXSkinSlider::StopTipTimer()
{
    if (!m_bTipTimer)
        return;
    m_bTipTimer = false;
    KillTimer(2);
    // The last tip shown reads "0 / maximum".
    UpdateValueTip(0);
}

void CXSkinSlider::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == 1) {
        // Passing through 1 makes the reset to 0 change the value, and so signal it, even when the
        // thumb already rests at 0, provided the range includes 1.
        setValue(1);
        setValue(0);
        setRange(minimum(), maximum());
        update();
    } else if (nIDEvent == 2) {
        UpdateValueTip(-1);
    }
}
