// A text label with its own painting: colours, a gradient, a font changed
// piece by piece, flashing text, a raised or sunk 3D effect, rotation, and a
// link mode in which a click opens the target (http, https or mailto only)
// or tells the parent instead (WM_NOTIFY with NM_LINKCLICK).
#pragma once

#include "platform/ui/msgtarget.h"
#include "uikit/uikittypes.h"

#include <QCursor>
#include <QLabel>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

constexpr UINT NM_LINKCLICK = 0x8200;

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

class CLinkLabel : public QLabel, public CMessageTarget
{
    Q_OBJECT
public:
    enum LinkType { LinkNone = 0, LinkHyper = 1, LinkMail = 2 };

    explicit CLinkLabel(QWidget* pParent = nullptr);
    ~CLinkLabel() override;

    QWidget* GetTargetWidget() override { return this; }

    CLinkLabel& SetBkColor(COLORREF cr, COLORREF crGradient = 0, int nFillMode = 0);
    CLinkLabel& SetTextColor(COLORREF cr);
    CLinkLabel& SetText(const std::string& text);
    CLinkLabel& SetFontBold(bool b);
    CLinkLabel& SetFontName(const std::string& name);
    CLinkLabel& SetFontUnderline(bool b);
    CLinkLabel& SetFontItalic(bool b);
    CLinkLabel& SetFontSize(int nPoints);
    CLinkLabel& SetSunken(bool b);
    CLinkLabel& SetBorder(bool b);
    CLinkLabel& SetTransparent(bool b);
    CLinkLabel& FlashText(bool b);
    CLinkLabel& FlashBackground(bool b);
    CLinkLabel& SetLink(bool bLink, bool bNotifyParent);
    CLinkLabel& SetLinkCursor(const QCursor& c);
    CLinkLabel& SetFont3D(bool b3D, int nType = 0);
    CLinkLabel& SetRotationAngle(int nDegrees, bool bRotation);
    CLinkLabel& SetText3DHiliteColor(COLORREF cr);
    CLinkLabel& SetMailLink(bool bMail, bool bNotifyParent);
    CLinkLabel& SetLinkTarget(const std::string& target);

    // What a click opens: the link target or the text for a hyperlink,
    // "mailto:" and the text for a mail link. Only http and https addresses
    // with a host and mail addresses are opened; anything else (a program,
    // a path, another scheme) gives an empty URL.
    QUrl GetLinkUrl() const;
    static QUrl MakeSafeUrl(int nLinkType, const std::string& text);

    // What opens a URL (QDesktopServices by default; tests give their own).
    using UrlOpener = std::function<bool(const QUrl&)>;
    static UrlOpener SetUrlOpener(UrlOpener opener);

    // Text colour in the current flash phase (the background's when hidden).
    QColor CurrentTextColor() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void OnTimer(UINT_PTR nIDEvent) override;

private:
    void RedrawLabel();
    CLinkLabel& ChangeFont(const std::function<void(QFont&)>& change);

    COLORREF m_crText;
    COLORREF m_crHilite = RGB(255, 255, 255);
    std::optional<COLORREF> m_ownBrush;
    bool m_bFlashState = false;
    bool m_bFlashTimer = false;
    int m_nLinkType = LinkNone;
    bool m_bTransparent = false;
    bool m_bFont3D = false;
    bool m_bNotifyParent = false;
    bool m_bRotation = false;
    int m_nFlashType = 0;
    int m_n3DType = 0;
    int m_nFillMode = 0;
    int m_nAngle = 0;
    COLORREF m_crGradient = 0;
    COLORREF m_crBack = 0;
    std::string m_strLinkTarget;
};
