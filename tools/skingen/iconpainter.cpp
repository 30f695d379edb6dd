/*
 * Keeps one set of shapes on a 256 x 256 grid and renders it two ways. PaintIcon scales a QPainter
 * so the same coordinates fill a square raster of any size. IconSvg writes the same numbers as SVG
 * elements inside a matching view box. Both draw the tile, then the four views, the bar and the
 * play triangle in that order, so later shapes overlap earlier ones the same way in both outputs.
 */
#include "iconpainter.h"

#include <QPainter>
#include <QPainterPath>

namespace skingen {

namespace {

// The icon's shapes on a 256 x 256 grid.
struct Rect {
    // Position and size in grid units; r is the corner radius, used for both axes.
    double x, y, w, h, r;
    const char* fill;
};
const Rect kTile{8, 8, 240, 240, 44, "#1d2340"};
const Rect kViews[4] = {
    {40, 44, 80, 60, 8, "#3b6ea8"},
    {136, 44, 80, 60, 8, "#4f86c6"},
    {40, 120, 80, 60, 8, "#4f86c6"},
    {136, 120, 80, 60, 8, "#3b6ea8"},
};
const Rect kBar{40, 196, 176, 12, 6, "#c18a49"};
// The play mark: a triangle over the views' centre.
const double kPlay[6] = {108, 80, 108, 148, 164, 114};
const char* kPlayFill = "#9fef42";

QColor Color(const char* hex)
{
    return QColor(QString::fromLatin1(hex));
}

} // namespace

std::vector<int> IconSizes()
{
    return {16, 24, 32, 48, 64, 128, 256};
}

QImage PaintIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // Starts transparent so the corners outside the rounded tile stay see-through in the PNG.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps grid units to pixels: at size 32 the factor is 0.125, so the 240-wide tile becomes 30
    // pixels wide.
    p.scale(size / 256.0, size / 256.0);
    p.setPen(Qt::NoPen);
    // Each shape is filled only, with no outline, because the pen was cleared above.
    auto draw = [&](const Rect& r) {
        p.setBrush(Color(r.fill));
        p.drawRoundedRect(QRectF(r.x, r.y, r.w, r.h), r.r, r.r);
    };
    draw(kTile);
    for (const Rect& v : kViews)
        draw(v);
    draw(kBar);
    QPainterPath play;
    play.moveTo(kPlay[0], kPlay[1]);
    play.lineTo(kPlay[2], kPlay[3]);
    play.lineTo(kPlay[4], kPlay[5]);
    play.closeSubpath();
    p.setBrush(Color(kPlayFill));
    p.drawPath(play);
    return img;
}

QString IconSvg()
{
    auto rect = [](const Rect& r) {
        return QString("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"%6\"/>\n")
            .arg(r.x)
            .arg(r.y)
            .arg(r.w)
            .arg(r.h)
            .arg(r.r)
            .arg(QString::fromLatin1(r.fill));
    };
    QString s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
    // Written in the same order as PaintIcon draws, so later elements cover earlier ones
    // identically.
    s += rect(kTile);
    for (const Rect& v : kViews)
        s += rect(v);
    s += rect(kBar);
    s += QString("  <polygon points=\"%1,%2 %3,%4 %5,%6\" fill=\"%7\"/>\n")
             .arg(kPlay[0])
             .arg(kPlay[1])
             .arg(kPlay[2])
             .arg(kPlay[3])
             .arg(kPlay[4])
             .arg(kPlay[5])
             .arg(QString::fromLatin1(kPlayFill));
    s += "</svg>\n";
    return s;
}

} // namespace skingen
