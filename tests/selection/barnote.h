// What a time bar shows of its note (a recorder that did not answer, or was
// not asked), read from its grabbed pixels.
#pragma once

#include "selection/timebar.h"
#include "uikit/uikittypes.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// The note's background pixels and its dark ones (its text: the bar draws
// nothing else that dark) in the part area of a grab (of a bar, or of the
// list's viewport where a bar lies).
inline std::pair<int, int> NotePixels(const QImage& img, const QRect& area)
{
    int back = 0, dark = 0;
    const QRect r = area.intersected(img.rect());
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    const QRgb noteBack = ToQColor(CSelTimeBar::kNoteBack).rgb();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = line[x] | 0xFF000000u;
            back += c == noteBack;
            dark += qRed(c) < 96 && qGreen(c) < 96 && qBlue(c) < 96;
        }
    }
    return {back, dark};
}

// The first and last column of the note's background in a grab; -1, -1
// without a note.
inline std::pair<int, int> NoteColumns(const QImage& img)
{
    std::pair<int, int> cols{-1, -1};
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    const QRgb noteBack = ToQColor(CSelTimeBar::kNoteBack).rgb();
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if ((line[x] | 0xFF000000u) == noteBack) {
                cols.first = cols.first < 0 ? x : std::min(cols.first, x);
                cols.second = std::max(cols.second, x);
            }
    }
    return cols;
}

// The notes (or pieces of notes) in the part area of a grab, as the runs of
// columns that show the note's background, each first .. last column; a
// single column without it (a stroke of the text) does not split a note.
inline std::vector<std::pair<int, int>> NoteBoxes(const QImage& img, const QRect& area)
{
    std::vector<std::pair<int, int>> boxes;
    const QRect r = area.intersected(img.rect());
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    const QRgb noteBack = ToQColor(CSelTimeBar::kNoteBack).rgb();
    for (int x = r.left(); x <= r.right(); ++x) {
        bool back = false;
        for (int y = r.top(); y <= r.bottom() && !back; ++y)
            back = (reinterpret_cast<const QRgb*>(rgb.constScanLine(y))[x] | 0xFF000000u) == noteBack;
        if (!back)
            continue;
        if (!boxes.empty() && boxes.back().second >= x - 2)
            boxes.back().second = x;
        else
            boxes.emplace_back(x, x);
    }
    return boxes;
}

// Where the note's background lies in the part area of a grab: one bit a
// pixel, row by row.
inline std::vector<bool> NoteMask(const QImage& img, const QRect& area)
{
    std::vector<bool> mask;
    const QRect r = area.intersected(img.rect());
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    const QRgb noteBack = ToQColor(CSelTimeBar::kNoteBack).rgb();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            mask.push_back((line[x] | 0xFF000000u) == noteBack);
    }
    return mask;
}

inline std::pair<int, int> NotePixels(CSelTimeBar* bar)
{
    const QImage img = bar->grab().toImage();
    return NotePixels(img, img.rect());
}

// A lane's interval from .. to (seconds) as a bar w pixels wide draws it
// (minWidth 1 for the alarm lane), read at row y of the bar: the columns in
// the grab that show it, and those that show something else. The bar's
// column x lies at origin.x() + x of the grab, its row y at origin.y() + y;
// columns outside the grab are not counted, nor the grid's lines, which are
// drawn over the lanes.
struct LaneSight {
    int shown = 0;
    int hidden = 0;
};
inline LaneSight LaneInSight(const QImage& img, const QPoint& origin, int w, unsigned from, unsigned to, int y,
                             COLORREF colour, int minWidth)
{
    LaneSight s;
    const int x0 = SelTimeToX(from, w);
    const int x1 = std::max(SelTimeToX(to, w), x0 + minWidth);
    for (int x = x0; x < x1; ++x) {
        const QPoint at = origin + QPoint(x, y);
        if (!img.rect().contains(at))
            continue;
        bool grid = false;
        for (int j = 0; j <= 97 && !grid; ++j)
            grid = x == int(int64_t(w) * j * 900 / CSelTimeBar::kSpan);
        if (grid)
            continue;
        (img.pixelColor(at) == ToQColor(colour) ? s.shown : s.hidden)++;
    }
    return s;
}
