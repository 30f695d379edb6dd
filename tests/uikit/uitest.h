// One QApplication for the whole test program, and small helpers.
#pragma once

#include "tests/platform/ui/uitestapp.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

// A picture of one colour, the size of a skin.
inline QPixmap Solid(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return QPixmap::fromImage(img);
}

inline QRgb PixelOf(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixel(x, y);
}
