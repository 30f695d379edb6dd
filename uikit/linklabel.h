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
#include <cstdint>
#include <string>

constexpr UINT NM_LINKCLICK = 0x8200;

// Character sets of a logical font (the ones a label may be asked for).
constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t SYMBOL_CHARSET = 2;
constexpr uint8_t SHIFTJIS_CHARSET = 128;
constexpr uint8_t HANGUL_CHARSET = 129;
constexpr uint8_t GB2312_CHARSET = 134;
constexpr uint8_t CHINESEBIG5_CHARSET = 136;
constexpr uint8_t GREEK_CHARSET = 161;
constexpr uint8_t TURKISH_CHARSET = 162;
constexpr uint8_t VIETNAMESE_CHARSET = 163;
constexpr uint8_t HEBREW_CHARSET = 177;
constexpr uint8_t ARABIC_CHARSET = 178;
constexpr uint8_t BALTIC_CHARSET = 186;
constexpr uint8_t RUSSIAN_CHARSET = 204;
constexpr uint8_t THAI_CHARSET = 222;
constexpr uint8_t EASTEUROPE_CHARSET = 238;

// A whole logical font. Height: negative is the character height in pixels,
// positive the cell height, 0 the default; weight 0 (default) or 100..900;
// escapement in tenths of a degree (the label's rotation angle).
struct LOGFONT {
    int lfHeight = 0;
    int lfWidth = 0;
    int lfEscapement = 0;
    int lfOrientation = 0;
    int lfWeight = 0;
    bool lfItalic = false;
    bool lfUnderline = false;
    bool lfStrikeOut = false;
    uint8_t lfCharSet = DEFAULT_CHARSET;
    std::string lfFaceName; // at most 31 bytes are kept
};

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
    // The face name and the character set the text is written in: when the
    // face cannot write that set, a face that can stands in behind it.
    CLinkLabel& SetFontName(const std::string& name, uint8_t nCharSet = DEFAULT_CHARSET);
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
    CLinkLabel& SetFont(const LOGFONT& lf);
    // The logical font as the setters left it (the face, set and escapement
    // as given; size, weight and style read from the label's font).
    LOGFONT GetLogFont() const;

    // Bands of colour from cr1 on the left to cr2 on the right: nBands
    // bands (at most one per pixel column, at least one), each step of the
    // colour (cr2 - cr1) / bands in 8.8 fixed point; the last band ends at
    // the right edge.
    static void FillGradient(QPainter* pDC, const QRect& rect, COLORREF cr1, COLORREF cr2, int nBands = 100);

    // What a click opens: the link target or the text for a hyperlink,
    // "mailto:" and the text for a mail link. Only http and https addresses
    // with a host and mail addresses are opened; anything else (a program,
    // a path, another scheme) gives an empty URL.
    QUrl GetLinkUrl() const;
    static QUrl MakeSafeUrl(int nLinkType, const std::string& text);

    // What opens a URL (the desktop's opener, OpenUrlWithDesktop, by
    // default; tests give their own).
    using UrlOpener = std::function<bool(const QUrl&)>;
    static UrlOpener SetUrlOpener(UrlOpener opener);

    // Text colour in the current flash phase (the background's when hidden).
    QColor CurrentTextColor() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void OnTimer(UINT_PTR nIDEvent) override;

private:
    void RestartFlash(bool bOn, int nType);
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
    uint8_t m_nCharSet = DEFAULT_CHARSET;
    std::string m_strFace;
};
