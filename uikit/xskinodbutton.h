// A button whose every state is a piece of a full-window skin picture. The
// skinned dialog lends it up to 15 pictures (index 5 x checked + state, state
// 0 normal, 1 focused, 2 hovered, 3 pressed, 4 disabled); the button draws
// the part of the picture that lies under it. It works as push button, check
// box, radio button or three-state button, and tells its parent about
// presses, releases and focus changes with the registered message
// "SkinOwnerDrawButtonNotify" (wParam = MAKEWPARAM(id, state), lParam = the
// button): state 0 press, 1 release, 2 focus in, 3 focus out. A click sends
// WM_COMMAND(MAKEWPARAM(id, BN_CLICKED), button) to the parent.
#pragma once

#include "platform/ui/msgtarget.h"
#include "uikit/uikittypes.h"

#include <QAbstractButton>
#include <QCursor>
#include <QPixmap>
#include <array>
#include <optional>
#include <string>

class CXSkinODButton : public QAbstractButton, public CMessageTarget
{
    Q_OBJECT
public:
    static constexpr int kStateCount = 15;

    explicit CXSkinODButton(QWidget* pParent = nullptr);
    ~CXSkinODButton() override;

    QWidget* GetTargetWidget() override { return this; }

    // Type from the low four style bits: 0 and 11 push, 1 push with drawn
    // text, 2 and 3 check box, 4 and 9 radio, 5 and 6 three-state; any other
    // value fails. The widget is placed at rect inside pParent.
    virtual bool Create(const std::string& caption, DWORD dwStyle, const QRect& rect, QWidget* pParent, UINT nID);

    void SetCheck(int nCheck);
    int GetCheck() const { return m_nCheck; }
    bool IsPressed() const { return m_bPressed; }
    // A left press posts (nMsg, 1, control id) to hTarget at once.
    void SetDownNotify(bool bOn, HWND hTarget, UINT nMsg);
    bool SetBitmaps(const QPixmap* pBitmaps, int nCount, bool bRedraw);
    // Where the button's top-left corner lies in the pictures; nullptr: its
    // own position in the parent.
    bool SetSkinPos(const QPoint* pPos);
    QPoint GetSkinPos() const { return m_ptSkin; }
    // Returns the hover cursor set before.
    std::optional<QCursor> SetCursors(const std::optional<QCursor>& hover, const std::optional<QCursor>& pressed);
    const std::optional<QCursor>& GetHoverCursor() const { return m_hoverCursor; }
    bool SetTextColor(int nIndex, COLORREF cr);
    void SetButtonType(int nStyle, bool bRedraw);
    DWORD GetButtonStyle() const;
    int GetButtonType() const { return m_nType; }
    UINT GetCtrlId() const { return m_nID; }
    void SetBusy(bool bBusy, UINT nMs);
    bool IsHover() const { return m_bHover; }

    // Picture index of a state (first that holds: disabled, pressed,
    // hovered, focused, normal).
    static int GetStateIndex(int nCheck, bool bDisabled, bool bPressed, bool bHover, bool bFocused);
    // The picture slot actually drawn for an index: the slot, else the first
    // of its group, else 0; -1 when none of them holds a picture.
    int ResolvePicture(int nIndex) const;
    static UINT NotifyMessage();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void OnTimer(UINT_PTR nIDEvent) override;

private:
    static int TypeFromStyle(int nStyle, bool bCreate);
    void Notify(int nState);
    void OnRelease(bool bInside);
    void UpdateCursor();

    int m_nType = 0;
    UINT m_nID = 0;
    int m_nCheck = 0;
    bool m_bHover = false;
    std::array<QPixmap, kStateCount> m_pics;
    QPoint m_ptSkin{-1, -1};
    std::optional<QCursor> m_hoverCursor;
    std::optional<QCursor> m_pressedCursor;
    bool m_bDownNotify = false;
    HWND m_hDownTarget = nullptr;
    UINT m_nDownMsg = 0;
    bool m_bPressed = false;
    bool m_bBusy = false;
    std::array<COLORREF, 5> m_textColors{};
};
