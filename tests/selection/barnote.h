// What a time bar shows of its note (a recorder that did not answer, or was
// not asked), read from its grabbed pixels.
#pragma once

#include "selection/timebar.h"
#include "uikit/uikittypes.h"

#include <QColor>
#include <QImage>

#include <utility>

// The note's background pixels and its dark ones (its text: the bar draws
// nothing else that dark).
inline std::pair<int, int> NotePixels(CSelTimeBar* bar)
{
    const QImage img = bar->grab().toImage();
    int back = 0, dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            back += c == ToQColor(CSelTimeBar::kNoteBack);
            dark += c.red() < 96 && c.green() < 96 && c.blue() < 96;
        }
    return {back, dark};
}
