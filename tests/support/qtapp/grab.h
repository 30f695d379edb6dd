// What a test sees of a widget on screen.
#pragma once

#include <QImage>
#include <QWidget>

// How many pixels of a picture are not black.
inline int LitPixels(const QImage& picture)
{
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    int lit = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            lit += (img.pixel(x, y) & 0xFFFFFF) != 0;
    return lit;
}

// How many pixels of the widget's grab are not black.
inline int LitPixels(QWidget& w)
{
    return LitPixels(w.grab().toImage());
}
