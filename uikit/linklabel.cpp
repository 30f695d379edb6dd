/*
 * A QLabel that paints itself: a solid or banded gradient background, a one-pixel offset shadow,
 * rotated text, and text that flashes on timer 1 every 500 ms. Setters store state in members and
 * call RedrawLabel, and paintEvent reads it all back. Font setters go through ChangeFont, and the
 * face and character set are kept apart so that GetLogFont returns them as they were given. A left
 * click either sends WM_NOTIFY with NM_LINKCLICK to the parent or builds a URL through MakeSafeUrl
 * and passes it to a process-wide opener or the desktop.
 */
#include "uikit/linklabel.h"

#include "platform/core/utf8.h"
#include "platform/ui/desktopopen.h"
#include "platform/ui/dialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <algorithm>
#include <mutex>

namespace {
// Guards g_opener, which every label shares.
std::mutex g_openerLock;
CLinkLabel::UrlOpener g_opener;
} // namespace

CLinkLabel::CLinkLabel(QWidget* pParent) : QLabel(pParent)
{
    m_crText = FromQColor(QApplication::palette().color(QPalette::WindowText));
    // Texts come from recorders (camera names): always plain text, never markup.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setOpenExternalLinks(false);
}

CLinkLabel::~CLinkLabel()
{
    DetachMessages();
}

void CLinkLabel::RedrawLabel()
{
    update();
}

CLinkLabel& CLinkLabel::SetBkColor(COLORREF cr, COLORREF crGradient, int nFillMode)
{
    m_crBack = cr;
    m_crGradient = crGradient;
    m_nFillMode = nFillMode;
    // Mode 0 is a solid fill. Its colour goes into m_ownBrush, which paintEvent fills with and
    // flashing text uses while hidden. Any other mode clears it, so the background becomes a
    // gradient from m_crBack to m_crGradient.
    if (nFillMode == 0)
        m_ownBrush = cr;
    else
        m_ownBrush.reset();
    RedrawLabel();
    return *this;
}

CLinkLabel& CLinkLabel::SetTextColor(COLORREF cr)
{
    m_crText = cr;
    RedrawLabel();
    return *this;
}

CLinkLabel& CLinkLabel::SetText(const std::string& text)
{
    setText(QString::fromStdString(text));
    RedrawLabel();
    return *this;
}

// The font setters share one step: change a copy of the font, apply it, redraw.
CLinkLabel& CLinkLabel::ChangeFont(const std::function<void(QFont&)>& change)
{
    QFont f = font();
    change(f);
    setFont(f);
    RedrawLabel();
    return *this;
}

CLinkLabel& CLinkLabel::SetFontBold(bool b)
{
    return ChangeFont([&](QFont& f) {
        f.setWeight(b ? QFont::Bold : QFont::Normal);
    });
}

namespace {
QFontDatabase::WritingSystem WritingSystemOf(uint8_t nCharSet)
{
    switch (nCharSet) {
    // Sets without a case, DEFAULT_CHARSET among them, map to Any, so ApplyFace adds no fallback
    // face for them.
    case ANSI_CHARSET:
    case TURKISH_CHARSET:
    case BALTIC_CHARSET:
    case EASTEUROPE_CHARSET:
        return QFontDatabase::Latin;
    case SYMBOL_CHARSET:
        return QFontDatabase::Symbol;
    case SHIFTJIS_CHARSET:
        return QFontDatabase::Japanese;
    case HANGUL_CHARSET:
        return QFontDatabase::Korean;
    case GB2312_CHARSET:
        return QFontDatabase::SimplifiedChinese;
    case CHINESEBIG5_CHARSET:
        return QFontDatabase::TraditionalChinese;
    case GREEK_CHARSET:
        return QFontDatabase::Greek;
    case VIETNAMESE_CHARSET:
        return QFontDatabase::Vietnamese;
    case HEBREW_CHARSET:
        return QFontDatabase::Hebrew;
    case ARABIC_CHARSET:
        return QFontDatabase::Arabic;
    case RUSSIAN_CHARSET:
        return QFontDatabase::Cyrillic;
    case THAI_CHARSET:
        return QFontDatabase::Thai;
    default:
        return QFontDatabase::Any;
    }
}

// The face first; when it cannot write the character set, the first face
// that can stands behind it.
void ApplyFace(QFont& f, const std::string& face, uint8_t nCharSet)
{
    QStringList families;
    if (!face.empty())
        families << QString::fromStdString(face);
    const QFontDatabase::WritingSystem ws = WritingSystemOf(nCharSet);
    // A fallback is added only for a known writing system, and only when there is no face or the
    // face cannot write it. It is the first family able to write it, and only if it is not already
    // listed.
    if (ws != QFontDatabase::Any && (face.empty() || !QFontDatabase::writingSystems(families.front()).contains(ws))) {
        const QStringList able = QFontDatabase::families(ws);
        if (!able.isEmpty() && !families.contains(able.front()))
            families << able.front();
    }
    // With no face and no fallback, the font's families stay as they were.
    if (!families.isEmpty())
        f.setFamilies(families);
}

std::string CutFaceName(const std::string& name)
{
    return name.substr(0, Utf8TruncateLength(name, 31));
}
} // namespace

CLinkLabel& CLinkLabel::SetFontName(const std::string& name, uint8_t nCharSet)
{
    m_strFace = CutFaceName(name);
    m_nCharSet = nCharSet;
    return ChangeFont([&](QFont& f) { ApplyFace(f, m_strFace, m_nCharSet); });
}

CLinkLabel& CLinkLabel::SetFont(const LOGFONT& lf)
{
    m_strFace = CutFaceName(lf.lfFaceName);
    m_nCharSet = lf.lfCharSet;
    // Escapement is in tenths of a degree, so 900 gives 90. Integer division drops the rest, so
    // 905 also gives 90.
    m_nAngle = lf.lfEscapement / 10;
    return ChangeFont([&](QFont& f) {
        ApplyFace(f, m_strFace, m_nCharSet);
        // Negative and positive heights both become the same pixel size. A height of 0 keeps the
        // current size.
        if (lf.lfHeight < 0)
            f.setPixelSize(-lf.lfHeight);
        else if (lf.lfHeight > 0)
            f.setPixelSize(lf.lfHeight);
        // Weights above 0 are clamped to 1..1000 and used directly as the Qt weight. A weight of 0
        // means normal.
        f.setWeight(lf.lfWeight > 0 ? QFont::Weight(std::clamp(lf.lfWeight, 1, 1000)) : QFont::Normal);
        f.setItalic(lf.lfItalic);
        f.setUnderline(lf.lfUnderline);
        f.setStrikeOut(lf.lfStrikeOut);
    });
}

LOGFONT CLinkLabel::GetLogFont() const
{
    const QFont f = font();
    LOGFONT lf;
    // Only a font sized in pixels reports a height, as a negative character height. A font sized
    // in points reports 0.
    lf.lfHeight = f.pixelSize() > 0 ? -f.pixelSize() : 0;
    lf.lfEscapement = lf.lfOrientation = m_nAngle * 10;
    lf.lfWeight = int(f.weight());
    lf.lfItalic = f.italic();
    lf.lfUnderline = f.underline();
    lf.lfStrikeOut = f.strikeOut();
    lf.lfCharSet = m_nCharSet;
    // The stored face takes precedence over the font's first family, so a face with a fallback
    // behind it reads back as it was requested.
    lf.lfFaceName = m_strFace.empty() ? f.family().toStdString() : m_strFace;
    return lf;
}

void CLinkLabel::FillGradient(QPainter* pDC, const QRect& rect, COLORREF cr1, COLORREF cr2, int nBands)
{
    if (!pDC || rect.width() <= 0 || rect.height() <= 0)
        return;
    // Bands are clamped to 1..width, so each band is at least one pixel wide. Width 50 with nBands
    // 100 gives 50 one-pixel bands.
    const int bands = std::max(1, std::min(nBands, rect.width()));
    const int bandWidth = rect.width() / bands;
    auto channel = [](COLORREF c, int shift) { return int((c >> shift) & 0xFF); };
    int step[3], value[3];
    for (int i = 0; i < 3; ++i) {
        // Each channel works in 8.8 fixed point. Going from 0 to 255 over 100 bands, the step is
        // 255*256/100 = 652, so band 1 gets 652>>8 = 2 and band 99 gets 64548>>8 = 252.
        step[i] = (channel(cr2, 8 * i) - channel(cr1, 8 * i)) * 256 / bands;
        value[i] = channel(cr1, 8 * i) << 8;
    }
    for (int b = 0; b < bands; ++b) {
        const int left = rect.left() + b * bandWidth;
        // The last band takes the remainder of width / bands. Width 250 with 100 bands gives bands
        // 2 pixels wide and a last band 52 pixels wide.
        const int right = b == bands - 1 ? rect.right() + 1 : left + bandWidth;
        pDC->fillRect(QRect(left, rect.top(), right - left, rect.height()),
                      QColor(value[0] >> 8, value[1] >> 8, value[2] >> 8));
        for (int i = 0; i < 3; ++i)
            value[i] += step[i];
    }
}

CLinkLabel& CLinkLabel::SetFontUnderline(bool b)
{
    return ChangeFont([&](QFont& f) {
        f.setUnderline(b);
    });
}

CLinkLabel& CLinkLabel::SetFontItalic(bool b)
{
    return ChangeFont([&](QFont& f) {
        f.setItalic(b);
    });
}

CLinkLabel& CLinkLabel::SetFontSize(int nPoints)
{
    return ChangeFont([&](QFont& f) {
        if (nPoints > 0)
            f.setPointSize(nPoints);
    });
}

CLinkLabel& CLinkLabel::SetSunken(bool b)
{
    setFrameStyle(b ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
    return *this;
}

CLinkLabel& CLinkLabel::SetBorder(bool b)
{
    setFrameStyle(b ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
    return *this;
}

CLinkLabel& CLinkLabel::SetTransparent(bool b)
{
    m_bTransparent = b;
    setAttribute(Qt::WA_TranslucentBackground, b);
    RedrawLabel();
    return *this;
}

// Stops the flashing; with bOn starts it again for nType (1 the text, 2 the
// background).
void CLinkLabel::RestartFlash(bool bOn, int nType)
{
    // Text and background flashing share timer id 1, so starting either one kills the running
    // timer first.
    if (m_bFlashTimer) {
        KillTimer(1);
        m_bFlashTimer = false;
    }
    if (bOn) {
        m_bFlashState = false;
        SetTimer(1, 500);
        m_bFlashTimer = true;
        m_nFlashType = nType;
    }
}

CLinkLabel& CLinkLabel::FlashText(bool b)
{
    RestartFlash(b, 1);
    // Only FlashText(false) clears the type, which makes CurrentTextColor show m_crText again.
    if (!b) m_nFlashType = 0;
    return *this;
}

CLinkLabel& CLinkLabel::FlashBackground(bool b)
{
    RestartFlash(b, 2);
    return *this;
}

CLinkLabel& CLinkLabel::SetLink(bool bLink, bool bNotifyParent)
{
    m_nLinkType = bLink ? LinkHyper : LinkNone;
    m_bNotifyParent = bNotifyParent;
    return *this;
}

CLinkLabel& CLinkLabel::SetLinkCursor(const QCursor& c)
{
    setCursor(c);
    return *this;
}

CLinkLabel& CLinkLabel::SetFont3D(bool b3D, int nType)
{
    m_bFont3D = b3D;
    m_n3DType = nType;
    RedrawLabel();
    return *this;
}

CLinkLabel& CLinkLabel::SetRotationAngle(int nDegrees, bool bRotation)
{
    m_nAngle = nDegrees;
    m_bRotation = bRotation;
    RedrawLabel();
    return *this;
}

CLinkLabel& CLinkLabel::SetText3DHiliteColor(COLORREF cr)
{
    m_crHilite = cr;
    RedrawLabel();
    return *this;
}

CLinkLabel& CLinkLabel::SetMailLink(bool bMail, bool bNotifyParent)
{
    m_nLinkType = bMail ? LinkMail : LinkNone;
    m_bNotifyParent = bNotifyParent;
    return *this;
}

CLinkLabel& CLinkLabel::SetLinkTarget(const std::string& target)
{
    m_strLinkTarget = target;
    return *this;
}

QUrl CLinkLabel::MakeSafeUrl(int nLinkType, const std::string& text)
{
    const QString t = QString::fromStdString(text).trimmed();
    // An empty or all-blank text gives an empty URL, which a click treats as nothing to open.
    if (t.isEmpty())
        return {};
    if (nLinkType == LinkMail) {
        // One address: local part, "@", domain; nothing that could be read
        // as further headers or another recipient list.
        static const QRegularExpression re(R"(^[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}$)");
        if (!re.match(t).hasMatch())
            return {};
        QUrl u;
        u.setScheme("mailto");
        u.setPath(t);
        return u;
    }
    if (nLinkType == LinkHyper) {
        // Strict parsing comes first, and text it rejects gets a tolerant parse. Either result
        // must still be http or https with a non-empty host.
        QUrl u(t, QUrl::StrictMode);
        if (!u.isValid())
            u = QUrl::fromEncoded(t.toUtf8(), QUrl::TolerantMode);
        const QString scheme = u.scheme().toLower();
        if (!u.isValid() || (scheme != "http" && scheme != "https") || u.host().isEmpty())
            return {};
        return QUrl::fromEncoded(u.toEncoded(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    return {};
}

QUrl CLinkLabel::GetLinkUrl() const
{
    if (m_nLinkType == LinkHyper)
        return MakeSafeUrl(LinkHyper, m_strLinkTarget.empty() ? text().toStdString() : m_strLinkTarget);
    if (m_nLinkType == LinkMail)
        return MakeSafeUrl(LinkMail, text().toStdString());
    return {};
}

CLinkLabel::UrlOpener CLinkLabel::SetUrlOpener(UrlOpener opener)
{
    std::lock_guard<std::mutex> g(g_openerLock);
    UrlOpener old = std::move(g_opener);
    g_opener = std::move(opener);
    return old;
}

void CLinkLabel::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        if (m_bNotifyParent) {
            // With bNotifyParent set, the label only notifies the parent and never opens a URL,
            // whatever the link type. When the parent has no target, the click does nothing.
            if (HWND parent = WidgetTarget(parentWidget())) {
                NMHDR hdr{this, static_cast<UINT_PTR>(GetDlgCtrlID(this)), NM_LINKCLICK};
                ::SendMessage(parent, WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID(this)), reinterpret_cast<LPARAM>(&hdr));
            }
        } else if (m_nLinkType != LinkNone) {
            const QUrl url = GetLinkUrl();
            if (!url.isEmpty()) {
                // The opener is copied under the lock and called after the lock is released, so an
                // opener that calls SetUrlOpener does not block on the lock.
                UrlOpener opener;
                {
                    std::lock_guard<std::mutex> g(g_openerLock);
                    opener = g_opener;
                }
                if (opener)
                    opener(url);
                else
                    OpenUrlWithDesktop(url);
            }
        }
    }
    // The base handler runs for every button, after the link handling.
    QLabel::mousePressEvent(e);
}

void CLinkLabel::OnTimer(UINT_PTR)
{
    m_bFlashState = !m_bFlashState;
    RedrawLabel();
}

QColor CLinkLabel::CurrentTextColor() const
{
    // In the hidden phase of text flashing, the text takes the solid background colour, or black
    // when there is no solid colour.
    if (m_nFlashType == 1 && !m_bFlashState)
        return m_ownBrush ? ToQColor(*m_ownBrush) : QColor(Qt::black);
    return ToQColor(m_crText);
}

void CLinkLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = contentsRect();
    // A transparent label paints no background at all.
    if (!m_bTransparent) {
        if (m_nFillMode == 0) {
            p.fillRect(rect(), m_ownBrush ? ToQColor(*m_ownBrush) : palette().color(QPalette::Button));
        } else {
            FillGradient(&p, rect(), m_crBack, m_crGradient);
        }
    }
    p.setFont(font());
    int flags = static_cast<int>(alignment());
    if (wordWrap())
        flags |= Qt::TextWordWrap;
    const QString t = text();
    // Rotated text starts at the centre of the contents rect and ignores alignment, word wrap and
    // the 3D shadow. The angle is negated because QPainter rotates clockwise for positive degrees.
    if (m_bRotation) {
        p.save();
        p.translate(r.center());
        p.rotate(-m_nAngle);
        p.setPen(CurrentTextColor());
        p.drawText(QPoint(0, 0), t);
        p.restore();
    } else {
        if (m_bFont3D) {
            p.setPen(ToQColor(m_crHilite));
            // The shadow is the hilite colour drawn one pixel up and to the left for type 0, and
            // down and to the right for any other type.
            p.drawText(r.translated(m_n3DType == 0 ? QPoint(-1, -1) : QPoint(1, 1)), flags, t);
        }
        p.setPen(CurrentTextColor());
        p.drawText(r, flags, t);
    }
    // The frame from SetSunken or SetBorder is drawn last, over the background and the text.
    drawFrame(&p);
}
