/*
 * Draws a view's on-screen strip as a child widget: one run made of the text line and the state
 * text, in a 0x00BBGGRR colour on black, with icon labels placed from the right edge on the first
 * line. Create attaches it to a parent and must come first, since the sizing calls return early
 * until then. A wrapping state text is broken into lines by BreakLines, and FitHeight sets the
 * height from that line count. resizeEvent tells the owner's resizes, which set the line height,
 * from FitHeight's own by the last fitted height. Mouse and key events go on to the parent.
 */
#include "engine/render/kdosdwnd.h"

#include "engine/render/kdinputforward.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>

#include <algorithm>

namespace {

// At most nMax bytes of text, never ending inside a UTF-8 sequence.
std::string CutText(const char* text, size_t nMax = CKDOSDWnd::kMaxText)
{
    // A null text gives an empty string, so passing null clears a text.
    if (!text)
        return std::string();
    std::string s(text);
    if (s.size() <= nMax)
        return s;
    // s[n] is the first byte cut off; while it is a UTF-8 continuation byte the cut moves back, so
    // the lead byte of that sequence goes too. With nMax 127 and a two-byte character at bytes
    // 126..127, n stops at 126 and 126 bytes remain.
    size_t n = nMax;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
    return s;
}

QColor FromColorRef(uint32_t c)
{
    // Byte 0 is red, byte 1 green, byte 2 blue, and byte 3 is ignored; the default 0xFF0000 is
    // therefore blue.
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

CKDOSDWnd::CKDOSDWnd() : QWidget(nullptr)
{
    // The paint event fills the whole rectangle black, so Qt need not draw what is behind first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
}

CKDOSDWnd::~CKDOSDWnd() = default;

bool CKDOSDWnd::Create(QWidget* pParent, const char* name, unsigned nID, const QRect& rect, int nIcons)
{
    // A second Create on a created window fails and changes nothing.
    if (!pParent || m_bCreated)
        return false;
    (void)nID;
    setParent(pParent);
    setObjectName(QString::fromUtf8(name ? name : ""));
    setGeometry(rect);
    m_pParentWnd = pParent;
    m_bCreated = true;
    m_bShown = true;
    show();
    raise();
    // Icons are placed after the geometry is set, since their positions count from the right edge.
    CreateIcons(nIcons);
    return true;
}

bool CKDOSDWnd::DestroyWindow()
{
    // Returns whether a window existed; wrap and font are reset so a later Create starts on one
    // unwrapped line in the default font.
    const bool was = m_bCreated;
    m_bCreated = false;
    m_bShown = false;
    DestroyIcons();
    hide();
    m_bWrap = false;
    m_bHasFont = false;
    setFont(QFont());
    return was;
}

void CKDOSDWnd::CreateIcons(int nIcons)
{
    // Old labels go first, so calling again with another count replaces them rather than adding.
    DestroyIcons();
    for (int i = 0; i < nIcons; ++i) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("OSDIcon%1").arg(i));
        label->hide();
        m_icons.push_back(label);
    }
    PlaceIcons();
}

void CKDOSDWnd::DestroyIcons()
{
    for (QLabel* label : m_icons)
        delete label;
    m_icons.clear();
}

QRect CKDOSDWnd::GetIconRect(int i) const
{
    const int w = width();
    const int h = height();
    // Icons sit 17 pixels apart from the right edge, each 16 wide with a 2-pixel margin: at width
    // 200, icon 0 spans 182..198 and icon 1 spans 165..181.
    const int left = w - 17 * i - 18;
    const int right = w - 17 * i - 2;
    // Centred in the first line height even when the strip has grown over several lines; at 18
    // pixels the top is 1.
    const int top = (std::min(h, m_nLineHeight) - 16) / 2;  // on the first line
    return QRect(left, top, right - left, 16);
}

void CKDOSDWnd::PlaceIcons()
{
    for (int i = 0; i < static_cast<int>(m_icons.size()); ++i)
        m_icons[static_cast<size_t>(i)]->setGeometry(GetIconRect(i));
}

bool CKDOSDWnd::SetIcon(int i, const QPixmap& bitmap)
{
    // Out-of-range indices return false without touching m_icons.
    if (i < 0 || i >= static_cast<int>(m_icons.size()))
        return false;
    m_icons[static_cast<size_t>(i)]->setPixmap(bitmap);
    return true;
}

bool CKDOSDWnd::ShowIcon(int i, bool bShow)
{
    if (i < 0 || i >= static_cast<int>(m_icons.size()))
        return false;
    m_icons[static_cast<size_t>(i)]->setVisible(bShow);
    return true;
}

bool CKDOSDWnd::IsIconVisible(int i) const
{
    if (i < 0 || i >= static_cast<int>(m_icons.size()))
        return false;
    // isVisibleTo(this) asks whether the label itself is set visible, so the answer does not
    // depend on whether the strip is shown.
    return m_icons[static_cast<size_t>(i)]->isVisibleTo(const_cast<CKDOSDWnd*>(this));
}

void CKDOSDWnd::SetText(const char* text)
{
    m_strText = CutText(text);
    // A wrapped state text shares its lines with this text, so the line count may change.
    if (m_bWrap)
        FitHeight();
    if (m_bShown)
        update();
}

void CKDOSDWnd::SetStateText(const char* text, bool bWrap)
{
    // A text read whole keeps its end (the reason after a long file name).
    m_strStateText = CutText(text, bWrap ? 4 * static_cast<size_t>(kMaxText) : static_cast<size_t>(kMaxText));
    // An empty state text never wraps, so clearing it brings the strip back to one line through
    // FitHeight below; wrapping keeps up to 508 bytes.
    m_bWrap = bWrap && !m_strStateText.empty();
    FitHeight();
    if (m_bShown)
        update();
}

QStringList CKDOSDWnd::BreakLines(int w, int nMax) const
{
    // Both texts are laid out as one run, so the state text continues on the text line's first
    // line.
    const QString run = QString::fromUtf8((m_strText + m_strStateText).c_str());
    if (!m_bWrap || w <= 0)
        return {run};
    QTextLayout layout(run, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    int nEnd = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(w);
        if (static_cast<int>(lines.size()) == std::max(nMax, 1) - 1) {
            // The last line there is room for takes the rest, shortened.
            const QString rest = run.mid(line.textStart());
            lines.push_back(QFontMetrics(font()).elidedText(rest, Qt::ElideRight, w));
            nEnd = static_cast<int>(run.size());
            break;
        }
        // Trimmed so the space at a break neither indents nor pads a line.
        lines.push_back(run.mid(line.textStart(), line.textLength()).trimmed());
        nEnd = line.textStart() + line.textLength();
    }
    layout.endLayout();
    // If no line was made or none covered text, the run comes back as one line, so callers always
    // get at least one entry.
    if (lines.isEmpty() || nEnd == 0)
        return {run};
    return lines;
}

QStringList CKDOSDWnd::GetDrawnLines() const
{
    // At most as many lines as whole line heights fit in the current height, at least one: 54
    // pixels at 18 a line allow 3.
    return BreakLines(width(), std::max(1, height() / std::max(m_nLineHeight, 1)));
}

void CKDOSDWnd::FitHeight()
{
    if (!m_bCreated)
        return;
    int nLines = 1;
    if (m_bWrap) {
        // As many lines as the parent has room for below the strip's top.
        const QWidget* parent = parentWidget();
        // Without a parent the room is one line height, so the text stays on one line.
        const int room = parent ? parent->height() - y() : m_nLineHeight;
        nLines = static_cast<int>(BreakLines(width(), std::max(1, room / std::max(m_nLineHeight, 1))).size());
    }
    const int h = nLines * m_nLineHeight;
    // Recorded before the resize, so resizeEvent sees this height as its own and does not take it
    // for a new line height.
    m_nFittedHeight = h;
    if (h != height())
        resize(width(), h);
}

void CKDOSDWnd::SetTextColor(uint32_t color)
{
    m_crText = color;
    if (m_bShown)
        update();
}

void CKDOSDWnd::SetFont(const QFont& f)
{
    m_bHasFont = true;
    setFont(f);
}

void CKDOSDWnd::Show(bool bShow)
{
    if (!m_bCreated)
        return;
    setVisible(bShow);
    m_bShown = bShow;
}

int CKDOSDWnd::GetTextWidth() const
{
    if (!m_bCreated)
        return 0;
    const QString s = QString::fromUtf8((m_strText + m_strStateText).c_str());
    return QFontMetrics(font()).horizontalAdvance(s);
}

void CKDOSDWnd::RequestFitToText()
{
    if (!m_bCreated)
        return;
    // Queued, so the fit runs later from the event loop rather than inside the caller.
    QMetaObject::invokeMethod(this, [this] { FitToText(); }, Qt::QueuedConnection);
}

void CKDOSDWnd::FitToText()
{
    if (!m_bCreated)
        return;
    int w = GetTextWidth();
    // Never wider than the window it floats over: a wrapped text breaks
    // at its edge instead.
    if (const QWidget* parent = parentWidget(); parent && m_bWrap)
        w = std::min(w, parent->width() - x());
    // An empty text measures 0 and leaves the size as it is.
    if (w > 0) {
        resize(w, height());
        // The new width can change how many lines the wrapped text takes.
        FitHeight();
    }
}

void CKDOSDWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setPen(FromColorRef(m_crText));
    // Text line and state text as one run, left-aligned, centred vertically;
    // a wrapped state text one line in each line height of the strip.
    if (!m_bWrap) {
        const QString s = QString::fromUtf8((m_strText + m_strStateText).c_str());
        // TextDontClip lets a text wider than the strip run past the rectangle instead of being
        // clipped.
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, s);
        return;
    }
    const QStringList lines = GetDrawnLines();
    // Each line gets its own band of one line height, top to bottom.
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
        painter.drawText(QRect(0, i * m_nLineHeight, width(), m_nLineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
}

void CKDOSDWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    m_nWidth = e->size().width();
    m_nHeight = e->size().height();
    // A height other than the one FitHeight last set comes from the owner and becomes the line
    // height; the first resize always counts, since the fitted height starts at 0.
    if (e->size().height() != m_nFittedHeight) {
        // The owner sets the strip's one-line height; a wrapped text then
        // takes as many lines as the new width needs.
        m_nLineHeight = std::max(e->size().height(), 1);
        // Queued so the refit does not resize the widget from inside its own resize event.
        if (m_bWrap && m_bCreated)
            QMetaObject::invokeMethod(this, [this] { FitHeight(); }, Qt::QueuedConnection);
    }
    // Icons follow every resize, as they depend on the right edge and the line height.
    PlaceIcons();
}

bool CKDOSDWnd::event(QEvent* e)
{
    // Input over the OSD belongs to the window below it.
    if (IsForwardedInput(e->type()) && m_pParentWnd) {
        // Sent synchronously to the parent, and true marks it handled so the strip does nothing
        // with it; once the parent is deleted the QPointer is null and the event takes the normal
        // path.
        QCoreApplication::sendEvent(m_pParentWnd.data(), e);
        return true;
    }
    return QWidget::event(e);
}
