/*
 * Paints a button from up to 15 pictures lent by its parent, choosing a slot from its check value
 * and current state and copying the region of the picture that lies at its skin position. Create
 * must run first: it sets the type, id, geometry, style, enabled and visible state. Left-mouse and
 * space-key presses and releases, and focus changes, are reported to the parent through the
 * registered message, and each click also sends WM_COMMAND with BN_CLICKED. UpdateCursor derives
 * the cursor from the busy, pressed and hover-cursor state, and the busy state ends on timer 1.
 */
#include "uikit/xskinodbutton.h"

#include "platform/ui/dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

UINT CXSkinODButton::NotifyMessage()
{
    // The function-level static registers the message on the first call; every later call returns
    // the same id.
    static const UINT msg = RegisterWindowMessage("SkinOwnerDrawButtonNotify");
    return msg;
}

CXSkinODButton::CXSkinODButton(QWidget* pParent) : QAbstractButton(pParent)
{
    NotifyMessage();
    // Qt's hover tracking is off; enterEvent and leaveEvent keep m_bHover instead.
    setAttribute(Qt::WA_Hover, false);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Sent synchronously, with the button itself as lParam so the parent can tell which
        // control was clicked.
        if (HWND parent = WidgetTarget(parentWidget()))
            ::SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<std::uint16_t>(m_nID), BN_CLICKED),
                          reinterpret_cast<LPARAM>(static_cast<HWND>(this)));
    });
}

CXSkinODButton::~CXSkinODButton()
{
    DetachMessages();
}

int CXSkinODButton::TypeFromStyle(int nStyle, bool bCreate)
{
    // Example: style 0x50010004 has low bits 4, a radio button (9). Value 1 gives the text-drawing
    // type only from Create, plain push from SetButtonType; 7, 8, 10 and 12 to 15 give -1.
    switch (nStyle & 0xF) {
    case 0:
    case 11:
        return 0;
    case 1:
        return bCreate ? 1 : 0;
    case 2:
    case 3:
        return 3;
    case 4:
    case 9:
        return 9;
    case 5:
    case 6:
        return 6;
    default:
        return -1;
    }
}

bool CXSkinODButton::Create(const std::string& caption, DWORD dwStyle, const QRect& rect, QWidget* pParent, UINT nID)
{
    const int type = TypeFromStyle(static_cast<int>(dwStyle & 0xF), true);
    // An unknown type fails before any member or the widget is changed.
    if (type < 0)
        return false;
    m_nType = type;
    m_nID = nID;
    if (pParent && parentWidget() != pParent)
        setParent(pParent);
    setText(QString::fromStdString(caption));
    setAccessibleName(QString::fromStdString(caption));
    setGeometry(rect);
    SetDlgCtrlID(this, static_cast<int>(nID));
    SetWindowStyle(this, dwStyle);
    setEnabled(!(dwStyle & WS_DISABLED));
    setVisible((dwStyle & WS_VISIBLE) != 0);
    if (m_nType == 1) {
        // A text-drawing button takes colours 0 to 3 from the palette's active button text and
        // colour 4 from its disabled button text.
        const QPalette pal = QApplication::palette();
        for (int i = 0; i < 4; ++i)
            m_textColors[i] = FromQColor(pal.color(QPalette::Active, QPalette::ButtonText));
        m_textColors[4] = FromQColor(pal.color(QPalette::Disabled, QPalette::ButtonText));
    }
    return true;
}

void CXSkinODButton::SetCheck(int nCheck)
{
    // Only check box, radio and three-state buttons take a check value; the value is not
    // range-checked here, and paintEvent draws anything outside 0 to 2 as 0.
    if (m_nType != 3 && m_nType != 9 && m_nType != 6)
        return;
    m_nCheck = nCheck;
    update();
}

void CXSkinODButton::SetDownNotify(bool bOn, HWND hTarget, UINT nMsg)
{
    m_bDownNotify = bOn;
    // Turning it off clears the target and message as well.
    m_hDownTarget = bOn ? hTarget : nullptr;
    m_nDownMsg = bOn ? nMsg : 0;
}

bool CXSkinODButton::SetBitmaps(const QPixmap* pBitmaps, int nCount, bool bRedraw)
{
    if (!pBitmaps)
        return false;
    // All 15 slots are emptied first, so pictures from an earlier, longer lend do not linger past
    // nCount.
    for (auto& p : m_pics)
        p = QPixmap();
    for (int i = 0; i < nCount && i < kStateCount; ++i)
        m_pics[i] = pBitmaps[i];
    if (bRedraw)
        update();
    return true;
}

bool CXSkinODButton::SetSkinPos(const QPoint* pPos)
{
    // nullptr stores (-1, -1), which paintEvent reads as "use the button's own position".
    m_ptSkin = pPos ? *pPos : QPoint(-1, -1);
    return true;
}

std::optional<QCursor> CXSkinODButton::SetCursors(const std::optional<QCursor>& hover,
                                                  const std::optional<QCursor>& pressed)
{
    // The old hover cursor is moved out and returned; the old pressed cursor is dropped.
    std::optional<QCursor> previous = std::move(m_hoverCursor);
    m_hoverCursor = hover;
    m_pressedCursor = pressed;
    UpdateCursor();
    return previous;
}

bool CXSkinODButton::SetTextColor(int nIndex, COLORREF cr)
{
    if (nIndex < 0 || nIndex > 4)
        return false;
    m_textColors[nIndex] = cr;
    return true;
}

void CXSkinODButton::SetButtonType(int nStyle, bool bRedraw)
{
    const int type = TypeFromStyle(nStyle, false);
    if (type < 0)
        return;
    m_nType = type;
    if (bRedraw)
        update();
}

DWORD CXSkinODButton::GetButtonStyle() const
{
    // The low byte of the window style, with the type OR-ed in for check box, radio and
    // three-state buttons.
    DWORD style = GetWindowStyle(this) & 0xFF;
    if (m_nType == 3 || m_nType == 9 || m_nType == 6)
        style |= static_cast<DWORD>(m_nType);
    return style;
}

void CXSkinODButton::SetBusy(bool bBusy, UINT nMs)
{
    m_bBusy = bBusy;
    // Busy shows the wait cursor until the first tick of timer 1, after nMs, where OnTimer ends
    // it.
    if (bBusy)
        SetTimer(1, nMs);
    UpdateCursor();
}

void CXSkinODButton::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == 1) {
        KillTimer(1);
        m_bBusy = false;
        UpdateCursor();
    }
}

void CXSkinODButton::UpdateCursor()
{
    // First that holds: busy gives the wait cursor, a press the pressed cursor, an enabled button
    // the hover cursor; otherwise the widget's cursor is unset.
    if (m_bBusy)
        setCursor(Qt::WaitCursor);
    else if (m_bPressed && m_pressedCursor)
        setCursor(*m_pressedCursor);
    else if (m_hoverCursor && isEnabled())
        setCursor(*m_hoverCursor);
    else
        unsetCursor();
}

int CXSkinODButton::GetStateIndex(int nCheck, bool bDisabled, bool bPressed, bool bHover, bool bFocused)
{
    // Example: checked (1) and pressed gives 5 x 1 + 3 = 8; disabled wins over every other state.
    int state = 0;
    if (bDisabled)
        state = 4;
    else if (bPressed)
        state = 3;
    else if (bHover)
        state = 2;
    else if (bFocused)
        state = 1;
    return 5 * nCheck + state;
}

int CXSkinODButton::ResolvePicture(int nIndex) const
{
    if (nIndex < 0 || nIndex >= kStateCount)
        return -1;
    if (!m_pics[nIndex].isNull())
        return nIndex;
    // Example: index 8 with no picture falls back to 5, the first of its group, then to 0, and
    // gives -1 when neither has one.
    const int group = (nIndex / 5) * 5;
    if (!m_pics[group].isNull())
        return group;
    return m_pics[0].isNull() ? -1 : 0;
}

void CXSkinODButton::paintEvent(QPaintEvent*)
{
    // A check value outside 0 to 2 is drawn as unchecked.
    const int check = (m_nCheck >= 0 && m_nCheck <= 2) ? m_nCheck : 0;
    const int index = GetStateIndex(check, !isEnabled(), isDown(), m_bHover, hasFocus());
    const int slot = ResolvePicture(index);
    QPainter p(this);
    if (slot >= 0 && parentWidget()) {
        const QPixmap& pic = m_pics[slot];
        // The source rectangle in device pixels. Example: ratio 2, skin position (10, 20), size 30
        // x 15 gives source (20, 40, 60, 30).
        const QPoint origin = (m_ptSkin.x() == -1 || m_ptSkin.y() == -1) ? pos() : m_ptSkin;
        const qreal r = pic.devicePixelRatio();
        const QRectF src(origin.x() * r, origin.y() * r, width() * r, height() * r);
        p.drawPixmap(QRectF(rect()), pic, src);
    }
    if (m_nType == 1 && !text().isEmpty()) {
        // The text colour follows the state part of the index; a pressed button's text moves 2
        // pixels right and down.
        p.setPen(ToQColor(m_textColors[index % 5]));
        QRect r = rect();
        if (index % 5 == 3)
            r.translate(2, 2);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
}

void CXSkinODButton::enterEvent(QEnterEvent*)
{
    // Hover does not begin while the left button is held, as in a drag that started elsewhere.
    if (!(QApplication::mouseButtons() & Qt::LeftButton) && !m_bHover) {
        m_bHover = true;
        update();
    }
}

void CXSkinODButton::leaveEvent(QEvent*)
{
    if (m_bHover) {
        m_bHover = false;
        update();
    }
}

void CXSkinODButton::Notify(int nState)
{
    if (HWND parent = WidgetTarget(parentWidget()))
        ::SendMessage(parent, NotifyMessage(), MAKEWPARAM(static_cast<std::uint16_t>(m_nID), static_cast<std::uint16_t>(nState)),
                      reinterpret_cast<LPARAM>(static_cast<HWND>(this)));
}

void CXSkinODButton::OnRelease(bool bInside)
{
    // The check changes only for an enabled button released inside it: a check box toggles 0 and
    // 1, a radio button becomes 1, a three-state button goes 0, 1, 2, 0. The release notification
    // is sent in every case.
    if (isEnabled() && bInside) {
        if (m_nType == 3)
            m_nCheck = m_nCheck ? 0 : 1;
        else if (m_nType == 9)
            m_nCheck = 1;
        else if (m_nType == 6)
            m_nCheck = (m_nCheck + 1) % 3;
    }
    Notify(1);
}

void CXSkinODButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // A press clears hover. The down message is posted even for a disabled button, while the
        // press notification goes only from an enabled one.
        m_bPressed = true;
        m_bHover = false;
        UpdateCursor();
        if (m_bDownNotify && m_hDownTarget)
            ::PostMessage(m_hDownTarget, m_nDownMsg, 1, static_cast<LPARAM>(m_nID));
        if (isEnabled())
            Notify(0);
    }
    QAbstractButton::mousePressEvent(e);
}

void CXSkinODButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        // Only a press that began on this button ends here.
        const bool wasPressed = m_bPressed;
        m_bPressed = false;
        UpdateCursor();
        // Inside means the release point lies within the button's own rectangle.
        if (wasPressed)
            OnRelease(rect().contains(e->position().toPoint()));
    }
    // The base class handles the button's down state and emits clicked after OnRelease has set the
    // check; update repaints the released state.
    QAbstractButton::mouseReleaseEvent(e);
    update();
}

void CXSkinODButton::keyPressEvent(QKeyEvent* e)
{
    // The space key mirrors the mouse: a first press (no auto-repeat) sends the press
    // notification.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && isEnabled())
        Notify(0);
    QAbstractButton::keyPressEvent(e);
}

void CXSkinODButton::keyReleaseEvent(QKeyEvent* e)
{
    // OnRelease runs before the base handler, while isDown still reports the key press, and always
    // as a release inside.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat() && isDown())
        OnRelease(true);
    QAbstractButton::keyReleaseEvent(e);
}

void CXSkinODButton::focusInEvent(QFocusEvent* e)
{
    QAbstractButton::focusInEvent(e);
    // Focus-in sends state 2 and focus-out state 3 to the parent.
    Notify(2);
}

void CXSkinODButton::focusOutEvent(QFocusEvent* e)
{
    QAbstractButton::focusOutEvent(e);
    Notify(3);
}
