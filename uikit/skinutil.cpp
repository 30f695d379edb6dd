#include "uikit/skinutil.h"

#include "platform/ui/msgbox.h"
#include "platform/ui/stringtable.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <cstring>

namespace {
std::string Cut255(std::string s)
{
    if (s.size() > 255) {
        size_t n = 255;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        s.resize(n);
    }
    return s;
}

std::string TextOf(UINT id, const char* fallback)
{
    std::string s = id ? LoadString(id) : std::string();
    if (s.empty() && fallback)
        s = fallback;
    return Cut255(s);
}
} // namespace

int MessageBoxFromIdsEx(HWND hOwner, UINT nTextId, const char* pszText, UINT nCaptionId, const char* pszCaption,
                        const char* pszSuffix, UINT nType)
{
    const std::string text = TextOf(nTextId, pszText);
    if (text.empty())
        return IDCANCEL;
    std::string caption = TextOf(nCaptionId, pszCaption);
    if (caption.empty())
        return IDCANCEL;
    if (pszSuffix)
        caption = Cut255(caption + pszSuffix);
    return MessageBox(hOwner, text, caption, nType);
}

int MessageBoxFromIds(HWND hOwner, UINT nTextId, const char* pszText, UINT nCaptionId, const char* pszCaption, UINT nType)
{
    return MessageBoxFromIdsEx(hOwner, nTextId, pszText, nCaptionId, pszCaption, nullptr, nType);
}

bool HasDBCSChar(const char* s)
{
    if (!s)
        return false;
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80)
            return true;
    return false;
}

int TrimLeftChars(char* s, const char* set)
{
    if (!s || !*s || !set || !*set)
        return 0;
    size_t skip = std::strspn(s, set);
    const size_t len = std::strlen(s);
    std::memmove(s, s + skip, len - skip + 1);
    return static_cast<int>(len - skip);
}

int TrimRightChars(char* s, const char* set)
{
    if (!s || !*s || !set || !*set)
        return 0;
    size_t len = std::strlen(s);
    while (len > 0 && std::strchr(set, s[len - 1]))
        --len;
    s[len] = '\0';
    return static_cast<int>(len);
}

int TrimChars(char* s, const char* set)
{
    TrimLeftChars(s, set);
    return TrimRightChars(s, set);
}

bool GetToken(const char* text, const char* delimiters, int* pos, char* out, int size)
{
    if (!text || !*text || !delimiters || !*delimiters || !pos)
        return false;
    const int len = static_cast<int>(std::strlen(text));
    if (*pos < 0 || *pos >= len)
        return false;
    int i = *pos, j = 0;
    bool ended = false;
    for (; i < len; ++i) {
        if (std::strchr(delimiters, text[i])) {
            ended = true;
            break;
        }
        if (out && j < size)
            out[j] = text[i];
        ++j;
    }
    if (out && size > 0)
        out[std::min(j, size - 1)] = '\0';
    const int next = ended ? i + 1 : i;
    *pos = next >= len ? -1 : next;
    return out && size > 0 && out[0] != '\0';
}

bool GetTrimmedToken(const char* text, const char* delimiters, int* pos, char* out, int size, const char* trimSet)
{
    if (!GetToken(text, delimiters, pos, out, size))
        return false;
    TrimChars(out, trimSet);
    return out[0] != '\0';
}

QPixmap LoadBitmapFile(const std::string& path, int* pcx, int* pcy)
{
    if (path.empty())
        return {};
    QPixmap p(QString::fromStdString(path));
    if (!p.isNull()) {
        if (pcx)
            *pcx = p.width();
        if (pcy)
            *pcy = p.height();
    }
    return p;
}

bool CreateRegionFromBitmap(QRegion* pOut, const QImage& image, const QRect* pPart)
{
    if (!pOut || image.isNull())
        return false;
    const QRect part = pPart ? pPart->intersected(image.rect()) : image.rect();
    if (part.isEmpty()) {
        *pOut = QRegion();
        return false;
    }
    const QImage sub = image.copy(part).convertToFormat(QImage::Format_RGB32);
    const QRgb key = sub.pixel(0, 0);
    const QBitmap mask = QBitmap::fromImage(sub.createMaskFromColor(key, Qt::MaskInColor));
    *pOut = QRegion(mask);
    bool removed = false;
    for (int y = 0; y < sub.height() && !removed; ++y)
        for (int x = 0; x < sub.width(); ++x)
            if (sub.pixel(x, y) == key) {
                removed = true;
                break;
            }
    if (!removed) {
        *pOut = QRegion();
        return false;
    }
    return true;
}

bool DrawFrameLines(QPainter* p, int left, int top, int right, int bottom, COLORREF light, COLORREF dark, bool bFocus)
{
    if (!p)
        return false;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    // Lines leave out their end point, as the old drawing did.
    p->setPen(ToQColor(light));
    p->drawLine(left, top, left, bottom - 1);
    p->drawLine(left, top, right - 1, top);
    p->setPen(ToQColor(dark));
    p->drawLine(left, bottom, right, bottom);
    p->drawLine(right, top, right, bottom);
    if (bFocus) {
        QPen pen(Qt::DotLine);
        p->setPen(pen);
        p->drawRect(QRect(QPoint(left + 2, top + 2), QPoint(right - 2, bottom - 2)));
    }
    p->restore();
    return true;
}

QFont SetBoldFontHalfHeight(QWidget* pWnd)
{
    if (!pWnd)
        return {};
    QFont f = pWnd->font();
    f.setBold(true);
    f.setPointSize(std::max(pWnd->height() / 2, 1));
    pWnd->setFont(f);
    return f;
}
