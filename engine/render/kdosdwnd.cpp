#include "engine/render/kdosdwnd.h"

#include "engine/render/kdinputforward.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

namespace {

// At most kMaxText bytes of text, never ending inside a UTF-8 sequence.
std::string CutText(const char* text)
{
    if (!text)
        return std::string();
    std::string s(text);
    if (s.size() <= static_cast<size_t>(CKDOSDWnd::kMaxText))
        return s;
    size_t n = CKDOSDWnd::kMaxText;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
    return s;
}

QColor FromColorRef(uint32_t c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

}  // namespace

CKDOSDWnd::CKDOSDWnd() : QWidget(nullptr)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
}

CKDOSDWnd::~CKDOSDWnd() = default;

bool CKDOSDWnd::Create(QWidget* pParent, const char* name, unsigned nID, const QRect& rect, int nIcons)
{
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
    CreateIcons(nIcons);
    return true;
}

bool CKDOSDWnd::DestroyWindow()
{
    const bool was = m_bCreated;
    m_bCreated = false;
    m_bShown = false;
    DestroyIcons();
    hide();
    m_bHasFont = false;
    setFont(QFont());
    return was;
}

void CKDOSDWnd::CreateIcons(int nIcons)
{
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
    const int left = w - 17 * i - 18;
    const int right = w - 17 * i - 2;
    const int top = (h - 16) / 2;
    return QRect(left, top, right - left, 16);
}

void CKDOSDWnd::PlaceIcons()
{
    for (int i = 0; i < static_cast<int>(m_icons.size()); ++i)
        m_icons[static_cast<size_t>(i)]->setGeometry(GetIconRect(i));
}

bool CKDOSDWnd::SetIcon(int i, const QPixmap& bitmap)
{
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
    return m_icons[static_cast<size_t>(i)]->isVisibleTo(const_cast<CKDOSDWnd*>(this));
}

void CKDOSDWnd::SetText(const char* text)
{
    m_strText = CutText(text);
    if (m_bShown)
        update();
}

void CKDOSDWnd::SetStateText(const char* text)
{
    m_strStateText = CutText(text);
    if (m_bShown)
        update();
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
    QMetaObject::invokeMethod(this, [this] { FitToText(); }, Qt::QueuedConnection);
}

void CKDOSDWnd::FitToText()
{
    if (!m_bCreated)
        return;
    const int w = GetTextWidth();
    if (w > 0)
        resize(w, m_nHeight > 0 ? m_nHeight : height());
}

void CKDOSDWnd::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setPen(FromColorRef(m_crText));
    // Text line and state text as one run, left-aligned, centred vertically.
    const QString s = QString::fromUtf8((m_strText + m_strStateText).c_str());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, s);
}

void CKDOSDWnd::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    m_nWidth = e->size().width();
    m_nHeight = e->size().height();
    PlaceIcons();
}

bool CKDOSDWnd::event(QEvent* e)
{
    // Input over the OSD belongs to the window below it.
    if (IsForwardedInput(e->type()) && m_pParentWnd) {
        QCoreApplication::sendEvent(m_pParentWnd.data(), e);
        return true;
    }
    return QWidget::event(e);
}
