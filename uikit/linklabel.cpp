#include "uikit/linklabel.h"

#include "platform/ui/dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <mutex>

namespace {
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

CLinkLabel& CLinkLabel::SetFontName(const std::string& name)
{
    return ChangeFont([&](QFont& f) {
        f.setFamily(QString::fromStdString(name));
    });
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

CLinkLabel& CLinkLabel::FlashText(bool b)
{
    if (m_bFlashTimer) {
        KillTimer(1);
        m_bFlashTimer = false;
    }
    if (b) {
        m_bFlashState = false;
        SetTimer(1, 500);
        m_bFlashTimer = true;
        m_nFlashType = 1;
    } else {
        m_nFlashType = 0;
    }
    return *this;
}

CLinkLabel& CLinkLabel::FlashBackground(bool b)
{
    if (m_bFlashTimer) {
        KillTimer(1);
        m_bFlashTimer = false;
    }
    if (b) {
        m_bFlashState = false;
        SetTimer(1, 500);
        m_bFlashTimer = true;
        m_nFlashType = 2;
    }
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
            if (HWND parent = WidgetTarget(parentWidget())) {
                NMHDR hdr{this, static_cast<UINT_PTR>(GetDlgCtrlID(this)), NM_LINKCLICK};
                ::SendMessage(parent, WM_NOTIFY, static_cast<WPARAM>(GetDlgCtrlID(this)), reinterpret_cast<LPARAM>(&hdr));
            }
        } else if (m_nLinkType != LinkNone) {
            const QUrl url = GetLinkUrl();
            if (!url.isEmpty()) {
                UrlOpener opener;
                {
                    std::lock_guard<std::mutex> g(g_openerLock);
                    opener = g_opener;
                }
                if (opener)
                    opener(url);
                else
                    QDesktopServices::openUrl(url);
            }
        }
    }
    QLabel::mousePressEvent(e);
}

void CLinkLabel::OnTimer(UINT_PTR)
{
    m_bFlashState = !m_bFlashState;
    RedrawLabel();
}

QColor CLinkLabel::CurrentTextColor() const
{
    if (m_nFlashType == 1 && !m_bFlashState)
        return m_ownBrush ? ToQColor(*m_ownBrush) : QColor(Qt::black);
    return ToQColor(m_crText);
}

void CLinkLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = contentsRect();
    if (!m_bTransparent) {
        if (m_nFillMode == 0) {
            p.fillRect(rect(), m_ownBrush ? ToQColor(*m_ownBrush) : palette().color(QPalette::Button));
        } else {
            QLinearGradient g(rect().topLeft(), rect().topRight());
            g.setColorAt(0, ToQColor(m_crBack));
            g.setColorAt(1, ToQColor(m_crGradient));
            p.fillRect(rect(), g);
        }
    }
    p.setFont(font());
    int flags = static_cast<int>(alignment());
    if (wordWrap())
        flags |= Qt::TextWordWrap;
    const QString t = text();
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
            p.drawText(r.translated(m_n3DType == 0 ? QPoint(-1, -1) : QPoint(1, 1)), flags, t);
        }
        p.setPen(CurrentTextColor());
        p.drawText(r, flags, t);
    }
    drawFrame(&p);
}
