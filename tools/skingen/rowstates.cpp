/*
 * Paints the four server-row state glyphs into one strip on the key colour. Each glyph is drawn
 * antialiased into its own transparent cell, using 16-unit coordinates scaled by the requested
 * factor. It is then copied into the strip: pixels with little coverage are dropped so the key
 * shows through, and the rest are flattened onto light grey. The order of the painters array fixes
 * each glyph's place in the strip.
 */
#include "rowstates.h"

#include <QPainter>
#include <QPainterPath>

namespace skingen {

namespace {

// Coordinates are in the 16 x 16 cell; the caller's painter scale maps them to pixels.
void NotReached(QPainter& p)
{
    p.setPen(QPen(QColor(120, 126, 136), 1.6));
    p.setBrush(QColor(170, 176, 186));
    p.drawRoundedRect(QRectF(3, 5, 7, 6), 1.5, 1.5);
    p.drawLine(QPointF(10, 8), QPointF(13, 8));
    p.drawLine(QPointF(5, 3.5), QPointF(5, 5));
    p.drawLine(QPointF(8, 3.5), QPointF(8, 5));
    p.setPen(QPen(QColor(214, 40, 40), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 10), QPointF(14, 15));
    p.drawLine(QPointF(14, 10), QPointF(9, 15));
}

void Accepted(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 160, 72));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(4.5, 8.2);
    tick.lineTo(7.0, 10.8);
    tick.lineTo(11.6, 5.4);
    p.drawPath(tick);
}

void Refused(QPainter& p)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(150, 100, 20), 1.8));
    p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
    p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
    p.setPen(QPen(QColor(150, 100, 20), 1.0));
    p.setBrush(QColor(236, 168, 40));
    p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 70, 10));
    p.drawEllipse(QRectF(7, 9.5, 2, 2));
    p.drawRect(QRectF(7.5, 11, 1, 2.5));
}

void Unknown(QPainter& p)
{
    p.setPen(QPen(QColor(130, 136, 146), 1.8));
    p.setBrush(QColor(226, 229, 234));
    p.drawEllipse(QRectF(2, 2, 12, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(130, 136, 146));
    p.drawEllipse(QRectF(6.5, 6.5, 3, 3));
}

} // namespace

QImage PaintServerRowStates(int scale)
{
    // Format_RGB32 has no alpha, so the key colour is the only way to mark see-through pixels. At
    // scale 2 the strip is 128 x 32.
    QImage img(4 * kRowStateSize * scale, kRowStateSize * scale, QImage::Format_RGB32);
    img.fill(kRowStateKey);
    // Index i here is the glyph's cell index in the strip, from left to right.
    void (*const painters[])(QPainter&) = {NotReached, Accepted, Refused, Unknown};
    for (int i = 0; i < 4; ++i) {
        QImage cell(kRowStateSize * scale, kRowStateSize * scale, QImage::Format_ARGB32_Premultiplied);
        cell.fill(Qt::transparent);
        QPainter p(&cell);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        painters[i](p);
        p.end();
        // Pixels the drawing covered are laid opaque over a light grey, so
        // that no edge pixel mixes with the key colour.
        const QImage plain = cell.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x) {
                const QRgb c = plain.pixel(x, y);
                const int a = qAlpha(c);
                // Alpha below 40 out of 255 keeps the key colour, which trims the faintest
                // antialiased fringe.
                if (a < 40)
                    continue;
                // Blends a channel onto grey 240 by coverage. For example, a = 128 and v = 40 give
                // (5120 + 30480) / 255 = 139 after integer division.
                const auto over = [a](int v) { return (v * a + 240 * (255 - a)) / 255; };
                // Cell i starts at x = i * 16 * scale in the strip; y needs no offset because the
                // strip is one cell high.
                img.setPixel(i * kRowStateSize * scale + x, y, qRgb(over(qRed(c)), over(qGreen(c)), over(qBlue(c))));
            }
    }
    return img;
}

} // namespace skingen
