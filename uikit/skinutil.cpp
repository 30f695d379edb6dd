/*
 * Message boxes built from string-table texts with fallbacks, in-place trimming and tokenising of
 * C strings, and turning pictures into window shapes. ShapeFromColorKey gives the logical-pixel
 * region that the non-key pixels cover. FillColorKey paints key pixels with nearby edge colours so
 * that scaling never shows the key. Small drawing helpers for two-colour frames and a half-height
 * bold font complete the set.
 */
#include "uikit/skinutil.h"

#include "platform/ui/msgbox.h"
#include "platform/ui/stringtable.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {
std::string Cut255(std::string s)
{
    if (s.size() > 255) {
        size_t n = 255;
        // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut never splits a character.
        // If a 3-byte character starts at byte 254, s[255] is a continuation byte, n falls back to
        // 254, and the whole character is dropped.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        s.resize(n);
    }
    return s;
}

std::string TextOf(UINT id, const char* fallback)
{
    // Id 0 skips the table; an empty table text also falls back.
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
    // Without a text or a caption no box is shown and the call counts as cancelled.
    if (text.empty())
        return IDCANCEL;
    std::string caption = TextOf(nCaptionId, pszCaption);
    if (caption.empty())
        return IDCANCEL;
    // The suffix is added after the caption was cut, then the whole caption is cut again, so it
    // stays within 255 bytes.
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
    // Example: "  ab" with set " " gives skip 2 and len 4. The move copies 3 bytes, "ab" plus its
    // terminator, and the function returns 2.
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
    // len comes from strlen, so s[len-1] is never the terminator that strchr would also match.
    while (len > 0 && std::strchr(set, s[len - 1]))
        --len;
    s[len] = '\0';
    return static_cast<int>(len);
}

int TrimChars(char* s, const char* set)
{
    TrimLeftChars(s, set);
    // The returned length is the one left after both ends are trimmed.
    return TrimRightChars(s, set);
}

bool GetToken(const char* text, const char* delimiters, int* pos, char* out, int size)
{
    if (!text || !*text || !delimiters || !*delimiters || !pos)
        return false;
    const int len = static_cast<int>(std::strlen(text));
    // A *pos of -1, set when the text is used up, ends the loop of a caller here.
    if (*pos < 0 || *pos >= len)
        return false;
    int i = *pos, j = 0;
    bool ended = false;
    for (; i < len; ++i) {
        if (std::strchr(delimiters, text[i])) {
            ended = true;
            break;
        }
        // Characters past the buffer are still counted but not stored; the terminator below then
        // truncates the token to size-1 characters.
        if (out && j < size)
            out[j] = text[i];
        ++j;
    }
    if (out && size > 0)
        out[std::min(j, size - 1)] = '\0';
    // Example: "a,b" from pos 0 gives "a" with pos 2, then "b" with pos -1. With "a," the next
    // position 2 reaches the length, so pos becomes -1 and no trailing empty token is reported.
    const int next = ended ? i + 1 : i;
    *pos = next >= len ? -1 : next;
    // Two delimiters in a row give an empty token and false, yet *pos has still moved on.
    return out && size > 0 && out[0] != '\0';
}

bool GetTrimmedToken(const char* text, const char* delimiters, int* pos, char* out, int size, const char* trimSet)
{
    if (!GetToken(text, delimiters, pos, out, size))
        return false;
    TrimChars(out, trimSet);
    // Also false when the token held only characters of trimSet.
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
    // The part is clipped to the picture; a part entirely outside it yields an empty region and
    // false.
    const QRect part = pPart ? pPart->intersected(image.rect()) : image.rect();
    if (part.isEmpty()) {
        *pOut = QRegion();
        return false;
    }
    // The key comes from the top-left pixel of the part, not of the whole picture, compared after
    // conversion to RGB32.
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

namespace {

bool IsKey(QRgb pixel, QRgb key)
{
    // Only red, green and blue are compared; the alpha byte is ignored.
    return (pixel & 0xFFFFFFu) == (key & 0xFFFFFFu);
}

// The logical pixels [first, last] that a picture pixel at index i covers
// at a ratio of r picture pixels to one logical pixel.
std::pair<int, int> CoveredLogical(int i, double r, int count)
{
    // The epsilon keeps exact quotients such as 4/2 from drifting across an integer. Example at
    // r=1.5: pixel 1 gives first floor(0.67)=0 and last ceil(1.33)-1=1, so it covers logical
    // pixels 0 and 1. At r=2, pixel 3 covers only 1.
    const int first = static_cast<int>(std::floor(i / r + 1e-9));
    const int last = static_cast<int>(std::ceil((i + 1) / r - 1e-9)) - 1;
    // max keeps at least one covered pixel, and both ends are clamped into the logical size.
    return {std::min(first, count - 1), std::min(std::max(first, last), count - 1)};
}

} // namespace

QRegion ShapeFromColorKey(const QImage& picture, QRgb key)
{
    if (picture.isNull())
        return {};
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    // A missing or non-positive ratio counts as 1.
    const double r = picture.devicePixelRatio() > 0 ? picture.devicePixelRatio() : 1.0;
    // Rounded up so that a partly covered logical pixel still exists: 5 picture pixels at r=2 give
    // 3 logical pixels.
    const int lw = static_cast<int>(std::ceil(img.width() / r - 1e-9));
    const int lh = static_cast<int>(std::ceil(img.height() / r - 1e-9));
    if (lw <= 0 || lh <= 0)
        return {};
    std::vector<uint8_t> inside(size_t(lw) * size_t(lh), 0);
    std::vector<std::pair<int, int>> cols(size_t(img.width()));
    for (int x = 0; x < img.width(); ++x)
        cols[size_t(x)] = CoveredLogical(x, r, lw);
    for (int y = 0; y < img.height(); ++y) {
        const auto rows = CoveredLogical(y, r, lh);
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // A logical pixel is inside as soon as any one picture pixel over it is not the key,
            // so the shape never loses an edge pixel of the window.
            if (IsKey(line[x], key))
                continue;
            for (int ly = rows.first; ly <= rows.second; ++ly)
                for (int lx = cols[size_t(x)].first; lx <= cols[size_t(x)].second; ++lx)
                    inside[size_t(ly) * size_t(lw) + size_t(lx)] = 1;
        }
    }
    // Bands top to bottom, runs left to right, rows with the same runs one
    // band: the form QRegion keeps.
    std::vector<QRect> rects;
    size_t band = 0;  // first rectangle of the last band
    std::vector<std::pair<int, int>> runs, last;
    for (int y = 0; y < lh; ++y) {
        const uint8_t* row = &inside[size_t(y) * size_t(lw)];
        runs.clear();
        for (int x = 0; x < lw;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < lw && row[x])
                ++x;
            runs.emplace_back(start, x - start);
        }
        // A row joins the last band only when its runs are equal and that band ends on the row
        // above. Example: rows 0 to 2 with the single run (2, 3) become one rectangle at x 2, y 0,
        // 3 wide and 3 high. An empty row starts a new band with no rectangles, so the next row
        // cannot join it.
        if (!runs.empty() && runs == last && rects.size() > band && rects.back().bottom() == y - 1) {
            for (size_t i = band; i < rects.size(); ++i)
                rects[i].setBottom(y);
            continue;
        }
        band = rects.size();
        for (const auto& run : runs)
            rects.emplace_back(run.first, y, run.second, 1);
        last = runs;
    }
    QRegion region;
    if (!rects.empty())
        region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

QImage FillColorKey(const QImage& picture, QRgb key)
{
    if (picture.isNull())
        return picture;
    QImage img = picture.convertToFormat(QImage::Format_RGB32);
    img.setDevicePixelRatio(picture.devicePixelRatio());
    const int w = img.width(), h = img.height();
    // 0: a key pixel not reached yet, 1: a colour of the picture's own or
    // given, 2: reached, given its colour in the next step.
    std::vector<uint8_t> state(size_t(w) * size_t(h), 0);
    bool any = false;
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (!IsKey(line[x], key)) {
                state[size_t(y) * size_t(w) + size_t(x)] = 1;
                any = true;
            }
    }
    // With no pixel of a colour there is nothing to spread from, so the original picture is
    // returned.
    if (!any)
        return picture;
    auto* bits = reinterpret_cast<QRgb*>(img.bits());
    // The row stride is measured in pixels, because bytesPerLine can include padding.
    const qsizetype stride = img.bytesPerLine() / qsizetype(sizeof(QRgb));
    auto at = [&](int x, int y) -> QRgb& { return bits[qsizetype(y) * stride + x]; };
    const int dx[4] = {-1, 1, 0, 0};
    const int dy[4] = {0, 0, -1, 1};
    // Rings outwards from the edge: each key pixel takes the colour of a
    // neighbour given one in an earlier ring.
    std::vector<int> ring;
    // The first ring holds every key pixel with a left, right, upper or lower neighbour of the
    // picture's own colour.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (state[size_t(y) * size_t(w) + size_t(x)] != 0)
                continue;
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k], ny = y + dy[k];
                if (nx >= 0 && ny >= 0 && nx < w && ny < h && state[size_t(ny) * size_t(w) + size_t(nx)] == 1) {
                    state[size_t(y) * size_t(w) + size_t(x)] = 2;
                    ring.push_back(y * w + x);
                    break;
                }
            }
        }
    std::vector<int> next;
    while (!ring.empty()) {
        // Each pixel copies the first coloured neighbour in the order left, right, up, down.
        for (int i : ring) {
            const int x = i % w, y = i / w;
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k], ny = y + dy[k];
                if (nx >= 0 && ny >= 0 && nx < w && ny < h && state[size_t(ny) * size_t(w) + size_t(nx)] == 1) {
                    at(x, y) = at(nx, ny);
                    break;
                }
            }
        }
        next.clear();
        // Marked only after the whole ring is coloured, so that pixels of one ring never copy from
        // each other; each colour comes from an earlier ring.
        for (int i : ring)
            state[size_t(i)] = 1;
        for (int i : ring) {
            const int x = i % w, y = i / w;
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k], ny = y + dy[k];
                // Only unreached pixels are queued, and they are marked 2 at once so none is
                // queued twice. The rings grow one 4-neighbour step at a time until every key
                // pixel is coloured.
                if (nx >= 0 && ny >= 0 && nx < w && ny < h && state[size_t(ny) * size_t(w) + size_t(nx)] == 0) {
                    state[size_t(ny) * size_t(w) + size_t(nx)] = 2;
                    next.push_back(ny * w + nx);
                }
            }
        }
        ring.swap(next);
    }
    return img;
}

bool DrawFrameLines(QPainter* p, int left, int top, int right, int bottom, COLORREF light, COLORREF dark, bool bFocus)
{
    if (!p)
        return false;
    // Pen and render hints go back to the caller's settings on restore.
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
        // The focus rectangle sits 2 pixels inside the frame on every side.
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
    // The height in pixels is used as a point size: a widget 30 pixels high gets 15 pt. The size
    // is kept at least 1 because a point size must be positive.
    f.setPointSize(std::max(pWnd->height() / 2, 1));
    pWnd->setFont(f);
    return f;
}
