/*
 * Draws the main window's skin pictures and the file tree's check-state strip. PaintState is the
 * single path for the window pictures: it fills with black, paints the background and panels, then
 * paints each button from the table that MakeButtons builds once. Each button's face colours come
 * from the checked flag and one of the five states. PaintSkinPicture maps each picture id to a
 * combination of checked, state and shape flag. The shape picture leaves out hideable controls and
 * the seek well, then turns every pixel outside the unantialiased outline into kKeyColour.
 */
#include "skinpainter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace skingen {
namespace {

// Colours of the skin
const QColor kBgTop(30, 33, 40);
const QColor kBgBottom(18, 20, 25);
// One-unit stroke around the whole window outline.
const QColor kEdge(52, 58, 68);
const QColor kPanel(24, 27, 33);
const QColor kPanelEdge(44, 49, 58);
const QColor kAccent(64, 156, 255);
// Default glyph colour; PaintButton replaces it for hover, pressed, disabled, checked and
// indicator faces.
const QColor kGlyph(200, 206, 216);
const QColor kGlyphHot(245, 248, 252);
// Glyph colour of an unchecked disabled button.
const QColor kGlyphOff(78, 84, 94);

// Focused has no case in PaintButton's switches, so it would paint like Normal.
enum State { Normal = 0, Focused = 1, Hover = 2, Pressed = 3, Disabled = 4 };

// Window-coordinate rectangles of the video area, the play list well and the seek slider;
// SeekSliderRect returns kSeek.
const QRect kVideo(60, 6, 640, 480);
const QRect kPlaylist(704, 14, 139, 472);
const QRect kSeek(69, 490, 631, 20);

std::vector<SkinButton> MakeButtons()
{
    // t marks a toggle button; only toggles show a checked face in the checked pictures.
    struct R { unsigned id; int x, y, w, h; bool t; };
    // Each row is id, x, y, width, height and toggle, in unscaled window coordinates. The table
    // order is the painting order, so a later button would paint over an earlier one where they
    // overlap.
    static const R rows[] = {
        {144, 887, 12, 20, 18, false}, {143, 862, 12, 20, 18, false}, {105, 886, 60, 23, 21, false},
        {106, 861, 60, 23, 21, false}, {107, 861, 89, 48, 27, false}, {109, 861, 145, 48, 32, true},
        {110, 861, 184, 48, 32, true}, {112, 862, 243, 34, 27, false}, {113, 862, 296, 26, 26, false},
        {114, 862, 326, 26, 26, true}, {140, 862, 356, 26, 26, true}, {139, 859, 413, 51, 25, true},
        {142, 859, 444, 19, 17, false}, {141, 891, 444, 19, 17, false}, {145, 851, 474, 69, 50, false},
        {197, 11, 139, 34, 34, false}, {198, 11, 179, 34, 34, false}, {194, 15, 238, 25, 255, true},
        {115, 15, 260, 25, 24, true}, {116, 15, 284, 25, 24, true}, {117, 15, 308, 25, 24, true},
        {118, 15, 332, 25, 24, true}, {119, 15, 356, 25, 24, true}, {120, 15, 380, 25, 24, true},
        {121, 15, 404, 25, 24, true}, {122, 15, 428, 25, 24, true}, {123, 15, 452, 25, 24, true},
        {124, 704, 485, 44, 35, false}, {126, 748, 485, 52, 35, false}, {125, 800, 485, 44, 35, false},
        {127, 546, 541, 26, 22, true}, {128, 576, 541, 26, 22, true}, {129, 606, 541, 26, 22, true},
        {130, 636, 541, 26, 22, true}, {131, 666, 541, 26, 22, true}, {132, 67, 538, 51, 33, true},
        {133, 118, 538, 39, 33, false}, {134, 165, 538, 52, 33, false}, {135, 217, 538, 42, 33, false},
        {136, 259, 538, 38, 33, true}, {137, 297, 538, 38, 33, false}, {138, 335, 538, 59, 33, false},
    };
    // Close, Minimize, Help, About and Settings always show; the window
    // hides every other control at times (empty play lists, an export, an
    // IVS run, digital zoom off, an indicator between blinks).
    auto hideable = [](unsigned id) { return id != 144 && id != 143 && id != 105 && id != 106 && id != 107; };
    // The hideable flag ends up in SkinButton's last field, which PaintState reads to keep those
    // controls off the shape picture.
    std::vector<SkinButton> v;
    for (const R& r : rows)
        v.push_back({r.id, QRect(r.x, r.y, r.w, r.h), r.t, hideable(r.id)});
    return v;
}

QPainterPath WindowOutline()
{
    QPainterPath p;
    // The half-unit inset puts the 1-unit edge stroke on whole pixels at scale 1. The same path
    // also cuts the window shape in PaintState's mask.
    p.addRoundedRect(QRectF(0.5, 0.5, kSkinWidth - 1, kSkinHeight - 1), 14, 14);
    return p;
}

void PaintBackground(QPainter& p)
{
    const QPainterPath outline = WindowOutline();
    // Vertical gradient running from the top to the bottom edge of the window.
    QLinearGradient g(0, 0, 0, kSkinHeight);
    g.setColorAt(0, kBgTop);
    g.setColorAt(1, kBgBottom);
    // fillPath draws no outline; the edge is stroked next with its own pen.
    p.fillPath(outline, g);
    p.setPen(QPen(kEdge, 1));
    p.drawPath(outline);
    // Side and bottom panels
    auto panel = [&](const QRectF& r, qreal radius) {
        // Half-unit origins in the calls below keep each 1-unit panel edge on whole pixels.
        QPainterPath pp;
        pp.addRoundedRect(r, radius, radius);
        p.fillPath(pp, kPanel);
        p.setPen(QPen(kPanelEdge, 1));
        p.drawPath(pp);
    };
    panel(QRectF(6.5, 130.5, 42, 398), 8);                 // indicators and rates
    panel(QRectF(849.5, 48.5, 69, 482), 8);                // tools
    panel(QRectF(60.5, 530.5, 640, 42), 8);                // transport
    panel(QRectF(702.5, 12.5, 143, 516), 6);               // play list and list buttons
    // Accent line under the title buttons
    QLinearGradient a(760, 0, 918, 0);
    // The accent fades from fully transparent at x 760 to a 160-alpha blue at x 918, the right end
    // of the line.
    a.setColorAt(0, QColor(64, 156, 255, 0));
    a.setColorAt(1, QColor(64, 156, 255, 160));
    p.fillRect(QRectF(760, 38, 158, 1.5), a);
    // Video area, play list and seek bar wells
    p.fillRect(kVideo, QColor(0, 0, 0));
    p.setPen(QPen(QColor(40, 44, 52), 1));
    // Growing the rectangle by half a unit puts the 1-unit frame just outside the black video area
    // instead of over its edge pixels.
    p.drawRect(QRectF(kVideo).adjusted(-0.5, -0.5, 0.5, 0.5));
    // The play list well is filled without an edge.
    p.fillRect(kPlaylist, QColor(10, 11, 14));
}

// The seek slider's well: part of the slider's face, not of the background.
void PaintSeekWell(QPainter& p)
{
    QPainterPath seek;
    // Trimmed by 2 units at the top and bottom, so the 20-high seek rectangle gives a 16-high
    // well. Its radius of 8 is half that height, which rounds both ends fully.
    seek.addRoundedRect(QRectF(kSeek).adjusted(0, 2, 0, -2), 8, 8);
    p.fillPath(seek, QColor(14, 16, 20));
}

bool IsRate(unsigned id)
{
    // Ids 115 to 123 are the nine rate buttons; PaintGlyph draws them as chevrons, a ring with a
    // play mark, or dots.
    return id >= 115 && id <= 123;
}

bool IsIndicator(unsigned id)
{
    return id == 197 || id == 198;
}

// --- glyphs, drawn in a 24 x 24 box centred on the button

void Triangle(QPainterPath& path, qreal x, qreal y, qreal w, qreal h, bool right)
{
    // With right set, the apex is at x + w at mid height, so the triangle points right; otherwise
    // the apex is at x. Each call closes its own subpath, so several triangles can share one fill
    // path.
    if (right) {
        path.moveTo(x, y);
        path.lineTo(x + w, y + h / 2);
        path.lineTo(x, y + h);
    } else {
        path.moveTo(x + w, y);
        path.lineTo(x, y + h / 2);
        path.lineTo(x + w, y + h);
    }
    path.closeSubpath();
}

void PaintGlyph(QPainter& p, unsigned id, const QRectF& r, const QColor& c)
{
    // s is the side of the glyph box: 62% of the shorter side of r. For example, a 26 x 26 button
    // shrunk to 24 x 24 by PaintButton gives s = 14.88.
    const qreal s = std::min(r.width(), r.height()) * 0.62;
    const QPointF m = r.center();
    const qreal x0 = m.x() - s / 2, y0 = m.y() - s / 2;
    // The stroke width follows s but never drops below 1.4 units: s = 14.88 gives 1.35, so 1.4 is
    // used.
    QPen pen(c, std::max<qreal>(1.4, s / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Solid parts collect in fill and are painted once at the end, so each glyph's strokes and
    // fills share colour c.
    QPainterPath fill;
    // Places n dots of the given diameter on the centre line, 1.8 diameters apart and centred as a
    // group. For example, n = 3 puts them at m.x - gap, m.x and m.x + gap.
    auto dots = [&](int n, qreal size) {
        const qreal gap = size * 1.8;
        const qreal start = m.x() - gap * (n - 1) / 2;
        for (int i = 0; i < n; ++i)
            fill.addEllipse(QPointF(start + i * gap, m.y()), size / 2, size / 2);
    };
    auto chevrons = [&](int n) {
        // Each chevron is a right-pointing triangle, and consecutive ones overlap by a quarter of
        // their width. start centres a row whose total width is w + gap * (n - 1).
        const qreal w = s / 3.2, gap = w * 0.75;
        const qreal start = m.x() - (gap * (n - 1) + w) / 2;
        for (int i = 0; i < n; ++i)
            Triangle(fill, start + i * gap, m.y() - s / 4, w, s / 2, true);
    };
    switch (id) {
    case 144: // close
        p.drawLine(QPointF(x0 + s * 0.2, y0 + s * 0.2), QPointF(x0 + s * 0.8, y0 + s * 0.8));
        p.drawLine(QPointF(x0 + s * 0.8, y0 + s * 0.2), QPointF(x0 + s * 0.2, y0 + s * 0.8));
        break;
    case 143: // minimize
        p.drawLine(QPointF(x0 + s * 0.2, y0 + s * 0.75), QPointF(x0 + s * 0.8, y0 + s * 0.75));
        break;
    case 105: { // help: a question mark
        QPainterPath q;
        q.moveTo(x0 + s * 0.3, y0 + s * 0.32);
        q.cubicTo(x0 + s * 0.3, y0 + s * 0.02, x0 + s * 0.78, y0 + s * 0.05, x0 + s * 0.7, y0 + s * 0.35);
        q.cubicTo(x0 + s * 0.65, y0 + s * 0.5, x0 + s * 0.5, y0 + s * 0.5, x0 + s * 0.5, y0 + s * 0.66);
        p.drawPath(q);
        fill.addEllipse(QPointF(x0 + s * 0.5, y0 + s * 0.88), s * 0.07, s * 0.07);
        break;
    }
    case 106: // about: an i in a ring
        p.drawEllipse(QPointF(m), s * 0.46, s * 0.46);
        p.drawLine(QPointF(m.x(), m.y() - s * 0.02), QPointF(m.x(), m.y() + s * 0.24));
        fill.addEllipse(QPointF(m.x(), m.y() - s * 0.2), s * 0.06, s * 0.06);
        break;
    case 107: { // settings: a gear
        // Sixteen points alternating between the outer and inner radius, pi / 8 apart, trace the
        // eight teeth.
        const int teeth = 8;
        QPainterPath g;
        for (int i = 0; i < teeth * 2; ++i) {
            const qreal a = M_PI * i / teeth;
            const qreal rr = (i % 2 == 0) ? s * 0.48 : s * 0.36;
            const QPointF q(m.x() + rr * std::cos(a), m.y() + rr * std::sin(a));
            if (i == 0)
                g.moveTo(q);
            else
                g.lineTo(q);
        }
        g.closeSubpath();
        g.addEllipse(m, s * 0.15, s * 0.15);
        g.setFillRule(Qt::OddEvenFill);
        fill.addPath(g);
        break;
    }
    case 109: // single view
        p.drawRoundedRect(QRectF(x0 + s * 0.1, y0 + s * 0.2, s * 0.8, s * 0.6), 2, 2);
        break;
    case 110: // quad views
        for (int i = 0; i < 4; ++i)
            p.drawRoundedRect(QRectF(x0 + s * (0.1 + 0.42 * (i % 2)), y0 + s * (0.18 + 0.34 * (i / 2)), s * 0.36, s * 0.28), 1.5, 1.5);
        break;
    case 112: { // full screen: four corners
        const qreal a = s * 0.3;
        const QRectF b(x0 + s * 0.08, y0 + s * 0.15, s * 0.84, s * 0.7);
        p.drawPolyline(QPolygonF({b.topLeft() + QPointF(0, a), b.topLeft(), b.topLeft() + QPointF(a, 0)}));
        p.drawPolyline(QPolygonF({b.topRight() - QPointF(a, 0), b.topRight(), b.topRight() + QPointF(0, a)}));
        p.drawPolyline(QPolygonF({b.bottomLeft() - QPointF(0, a), b.bottomLeft(), b.bottomLeft() + QPointF(a, 0)}));
        p.drawPolyline(QPolygonF({b.bottomRight() - QPointF(a, 0), b.bottomRight(), b.bottomRight() - QPointF(0, a)}));
        break;
    }
    case 113: // snapshot: a camera
        p.drawRoundedRect(QRectF(x0 + s * 0.05, y0 + s * 0.28, s * 0.9, s * 0.6), 2.5, 2.5);
        p.drawEllipse(QPointF(m.x(), m.y() + s * 0.08), s * 0.17, s * 0.17);
        fill.addRect(QRectF(x0 + s * 0.32, y0 + s * 0.14, s * 0.36, s * 0.14));
        break;
    case 114: // convert to file: a record dot in a ring
        p.drawEllipse(m, s * 0.44, s * 0.44);
        // The record dot takes its alpha from c and has no outline. Pen and brush are then
        // restored for the fill step at the end.
        p.setBrush(QColor(232, 72, 72, c.alpha()));
        p.setPen(Qt::NoPen);
        p.drawEllipse(m, s * 0.22, s * 0.22);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        break;
    case 140: { // audio: speaker and waves
        QPainterPath sp;
        sp.moveTo(x0 + s * 0.05, y0 + s * 0.36);
        sp.lineTo(x0 + s * 0.25, y0 + s * 0.36);
        sp.lineTo(x0 + s * 0.5, y0 + s * 0.12);
        sp.lineTo(x0 + s * 0.5, y0 + s * 0.88);
        sp.lineTo(x0 + s * 0.25, y0 + s * 0.64);
        sp.lineTo(x0 + s * 0.05, y0 + s * 0.64);
        sp.closeSubpath();
        fill.addPath(sp);
        // Angles are in sixteenths of a degree: a start of -50 and a span of 100 degrees give an
        // arc facing right, away from the speaker.
        p.drawArc(QRectF(x0 + s * 0.42, y0 + s * 0.3, s * 0.3, s * 0.4), -50 * 16, 100 * 16);
        p.drawArc(QRectF(x0 + s * 0.38, y0 + s * 0.12, s * 0.56, s * 0.76), -50 * 16, 100 * 16);
        break;
    }
    case 139: // digital zoom: a magnifier
        p.drawEllipse(QPointF(m.x() - s * 0.1, m.y() - s * 0.1), s * 0.3, s * 0.3);
        p.drawLine(QPointF(m.x() + s * 0.12, m.y() + s * 0.12), QPointF(m.x() + s * 0.4, m.y() + s * 0.4));
        break;
    case 141: // zoom in
        p.drawLine(QPointF(m.x() - s * 0.3, m.y()), QPointF(m.x() + s * 0.3, m.y()));
        p.drawLine(QPointF(m.x(), m.y() - s * 0.3), QPointF(m.x(), m.y() + s * 0.3));
        break;
    case 142: // zoom out
        p.drawLine(QPointF(m.x() - s * 0.3, m.y()), QPointF(m.x() + s * 0.3, m.y()));
        break;
    case 145: { // intelligent search: an eye with a scan line
        QPainterPath eye;
        eye.moveTo(m.x() - s * 0.5, m.y());
        eye.quadTo(m.x(), m.y() - s * 0.45, m.x() + s * 0.5, m.y());
        eye.quadTo(m.x(), m.y() + s * 0.45, m.x() - s * 0.5, m.y());
        p.drawPath(eye);
        fill.addEllipse(m, s * 0.13, s * 0.13);
        p.drawEllipse(m, s * 0.22, s * 0.22);
        break;
    }
    case 197: // loss of focus: a blurred ring around a dot
        p.drawEllipse(m, s * 0.4, s * 0.4);
        // Dotted inner ring at the same width; the solid pen is restored after it for anything
        // drawn later.
        p.setPen(QPen(c, pen.widthF(), Qt::DotLine, Qt::RoundCap));
        p.drawEllipse(m, s * 0.24, s * 0.24);
        p.setPen(pen);
        fill.addEllipse(m, s * 0.09, s * 0.09);
        break;
    case 198: // occlusion: a lens with a bar across
        p.drawEllipse(m, s * 0.4, s * 0.4);
        // The bar is 1.6 times thicker than the ring so it reads as crossing the lens.
        p.setPen(QPen(c, pen.widthF() * 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(m.x() - s * 0.3, m.y() + s * 0.3), QPointF(m.x() + s * 0.3, m.y() - s * 0.3));
        p.setPen(pen);
        break;
    case 194: // the panel behind the rate buttons: nothing over it
        break;
    // Lower ids get more chevrons: 115 draws four and 118 draws one.
    case 115: chevrons(4); break;
    case 116: chevrons(3); break;
    case 117: chevrons(2); break;
    case 118: chevrons(1); break;
    case 119: // normal speed: play inside a ring
        p.drawEllipse(m, s * 0.42, s * 0.42);
        Triangle(fill, m.x() - s * 0.12, m.y() - s * 0.18, s * 0.3, s * 0.36, true);
        break;
    // Dots shrink as their count grows so that four still fit: 120 uses a diameter of 0.18 s and
    // 123 uses 0.12 s.
    case 120: dots(1, s * 0.18); break;
    case 121: dots(2, s * 0.16); break;
    case 122: dots(3, s * 0.14); break;
    case 123: dots(4, s * 0.12); break;
    case 124: case 125: { // add / remove files: a sheet with + or -
        p.drawRoundedRect(QRectF(x0 + s * 0.12, y0 + s * 0.02, s * 0.56, s * 0.76), 2, 2);
        const QPointF b(x0 + s * 0.74, y0 + s * 0.76);
        p.drawLine(b - QPointF(s * 0.2, 0), b + QPointF(s * 0.2, 0));
        if (id == 124)
            p.drawLine(b - QPointF(0, s * 0.2), b + QPointF(0, s * 0.2));
        break;
    }
    case 126: // play by time: a clock
        p.drawEllipse(m, s * 0.44, s * 0.44);
        p.drawPolyline(QPolygonF({QPointF(m.x(), m.y() - s * 0.26), m, QPointF(m.x() + s * 0.2, m.y() + s * 0.1)}));
        break;
    case 127: case 128: case 129: case 130: { // control view n
        // Ids 127 to 130 give n = 1 to 4. Cells run left to right, then top to bottom; cell n - 1
        // is filled and the others are outlined.
        const int n = static_cast<int>(id - 126);
        for (int i = 0; i < 4; ++i) {
            const QRectF q(x0 + s * (0.08 + 0.44 * (i % 2)), y0 + s * (0.1 + 0.44 * (i / 2)), s * 0.4, s * 0.36);
            if (i == n - 1)
                fill.addRoundedRect(q, 1.5, 1.5);
            else
                p.drawRoundedRect(q.adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
        }
        break;
    }
    case 131: // all views
        for (int i = 0; i < 4; ++i)
            fill.addRoundedRect(QRectF(x0 + s * (0.08 + 0.44 * (i % 2)), y0 + s * (0.1 + 0.44 * (i / 2)), s * 0.4, s * 0.36), 1.5, 1.5);
        break;
    case 132: // play / pause
        Triangle(fill, x0 + s * 0.02, y0 + s * 0.15, s * 0.42, s * 0.7, true);
        fill.addRect(QRectF(x0 + s * 0.58, y0 + s * 0.15, s * 0.13, s * 0.7));
        fill.addRect(QRectF(x0 + s * 0.82, y0 + s * 0.15, s * 0.13, s * 0.7));
        break;
    case 133: // stop
        fill.addRoundedRect(QRectF(x0 + s * 0.2, y0 + s * 0.2, s * 0.6, s * 0.6), 2, 2);
        break;
    case 134: // previous file
        fill.addRect(QRectF(x0 + s * 0.1, y0 + s * 0.18, s * 0.12, s * 0.64));
        Triangle(fill, x0 + s * 0.24, y0 + s * 0.18, s * 0.32, s * 0.64, false);
        Triangle(fill, x0 + s * 0.56, y0 + s * 0.18, s * 0.32, s * 0.64, false);
        break;
    case 135: // previous frame
        Triangle(fill, x0 + s * 0.12, y0 + s * 0.2, s * 0.44, s * 0.6, false);
        fill.addRect(QRectF(x0 + s * 0.66, y0 + s * 0.2, s * 0.12, s * 0.6));
        break;
    case 136: // reverse play
        Triangle(fill, x0 + s * 0.18, y0 + s * 0.15, s * 0.6, s * 0.7, false);
        break;
    case 137: // next frame
        fill.addRect(QRectF(x0 + s * 0.22, y0 + s * 0.2, s * 0.12, s * 0.6));
        Triangle(fill, x0 + s * 0.44, y0 + s * 0.2, s * 0.44, s * 0.6, true);
        break;
    case 138: // next file
        Triangle(fill, x0 + s * 0.12, y0 + s * 0.18, s * 0.32, s * 0.64, true);
        Triangle(fill, x0 + s * 0.44, y0 + s * 0.18, s * 0.32, s * 0.64, true);
        fill.addRect(QRectF(x0 + s * 0.78, y0 + s * 0.18, s * 0.12, s * 0.64));
        break;
    default:
        break;
    }
    // The fill path is painted last, over any strokes, with no pen so its edges follow the path
    // exactly.
    if (!fill.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(fill);
    }
}

void PaintButton(QPainter& p, const SkinButton& b, int checked, State st)
{
    // One unit of margin inside the button rect. The corner radius is capped at 6 and at a third
    // of the shorter side, so the 19 x 17 zoom buttons get 15 / 3 = 5.
    const QRectF r = QRectF(b.rect).adjusted(1, 1, -1, -1);
    const qreal radius = std::min<qreal>(6, std::min(r.width(), r.height()) / 3);
    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    // Fill and edge start fully transparent, so a branch that sets neither paints no face and no
    // edge.
    QColor fill(255, 255, 255, 0), edge(255, 255, 255, 0), glyph = kGlyph;
    if (b.id == 194) { // a plain panel
        fill = QColor(255, 255, 255, 8);
        edge = QColor(255, 255, 255, 14);
    } else if (IsIndicator(b.id)) {
        // An indicator shows only while it blinks, always disabled: lit in
        // every state, amber for loss of focus, red for occlusion.
        const QColor lit = b.id == 197 ? QColor(255, 178, 36) : QColor(255, 72, 64);
        // The same hue is used at alpha 70 for the fill and 230 for the edge. Indicators ignore
        // checked and state, so every window picture that draws them shows them alike.
        fill = QColor(lit.red(), lit.green(), lit.blue(), 70);
        edge = QColor(lit.red(), lit.green(), lit.blue(), 230);
        glyph = lit.lighter(115);
    } else if (checked) {
        switch (st) {
        // Checked faces are tinted with the accent blue, and their alpha grows from disabled
        // through normal and hover to pressed.
        case Hover: fill = QColor(64, 156, 255, 110); edge = QColor(120, 186, 255, 220); glyph = kGlyphHot; break;
        case Pressed: fill = QColor(40, 110, 200, 170); edge = QColor(64, 156, 255, 220); glyph = kGlyphHot; break;
        case Disabled: fill = QColor(64, 156, 255, 34); edge = QColor(64, 156, 255, 60); glyph = QColor(100, 128, 160); break;
        default: fill = QColor(64, 156, 255, 72); edge = QColor(64, 156, 255, 180); glyph = QColor(170, 210, 255); break;
        }
    } else {
        switch (st) {
        case Hover: fill = QColor(255, 255, 255, 30); edge = QColor(255, 255, 255, 40); glyph = kGlyphHot; break;
        case Pressed: fill = QColor(0, 0, 0, 90); edge = QColor(64, 156, 255, 150); glyph = kAccent; break;
        // A disabled unchecked button keeps the transparent fill and edge and only dims its glyph.
        case Disabled: glyph = kGlyphOff; break;
        default: fill = QColor(255, 255, 255, 10); break;
        }
    }
    // Close turns red on hover; as a push button it always reaches here with checked 0.
    if (b.id == 144 && st == Hover)
        fill = QColor(224, 64, 64, 200);
    p.fillPath(shape, fill);
    // Skips the stroke when the edge is transparent, for example on normal unchecked buttons.
    if (edge.alpha() > 0) {
        p.setPen(QPen(edge, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
    QRectF gr = r;
    // Pressed glyphs shift down one unit so the button looks pushed in.
    if (st == Pressed)
        gr.translate(0, 1);
    PaintGlyph(p, b.id, gr, glyph);
}

QImage PaintState(int checked, State st, int scale, bool shape)
{
    // RGB32 has no alpha, so the shape picture marks the outside of the window only with
    // kKeyColour.
    QImage img(kSkinWidth * scale, kSkinHeight * scale, QImage::Format_RGB32);
    // Outside the rounded outline the skin is black like the desktop behind
    // a dark window; the shape picture cuts it away. The shape picture too
    // is drawn over black, so that the outline's antialiased pixels inside
    // the window are never tinted by the key colour put around it below.
    img.fill(QColor(0, 0, 0));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    PaintBackground(p);
    // The seek well belongs to the slider's face, so the shape picture leaves it out.
    if (!shape)
        PaintSeekWell(p);
    for (const SkinButton& b : MainWindowButtons()) {
        // The background (the shape picture) shows where a control is
        // hidden: it carries only the faces of the controls that always show.
        if (shape && b.hideable)
            continue;
        // The rates are never disabled; the rate panel (194) is, and shows
        // its disabled face bare while an export hides the rates over it.
        if (st == Disabled && IsRate(b.id))
            continue;
        // The checked pictures only differ for toggles; push buttons show
        // their unchecked face there too, so a fallback never looks broken.
        const int c = b.toggle ? checked : 0;
        // c is 0 for push buttons, so their faces are the same in the unchecked and checked
        // pictures.
        PaintButton(p, b, c, st);
    }
    p.end();
    if (shape) {
        // The antialiased outline must not leave half-key pixels: anything
        // not fully inside the window becomes the key colour.
        QImage mask(img.size(), QImage::Format_Grayscale8);
        mask.fill(0);
        QPainter mp(&mask);
        mp.setRenderHint(QPainter::Antialiasing, false);
        mp.scale(scale, scale);
        mp.fillPath(WindowOutline(), Qt::white);
        mp.end();
        for (int y = 0; y < img.height(); ++y) {
            // RGB32 rows hold one QRgb per pixel, so key pixels can be written straight into the
            // scan line.
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            const uchar* m = mask.constScanLine(y);
            for (int x = 0; x < img.width(); ++x)
                if (m[x] == 0)
                    line[x] = kKeyColour;
        }
    }
    return img;
}

} // namespace

const std::vector<SkinButton>& MainWindowButtons()
{
    // Built on the first call and then reused by every picture.
    static const std::vector<SkinButton> buttons = MakeButtons();
    return buttons;
}

QRect SeekSliderRect()
{
    return kSeek;
}

std::vector<unsigned> SkinPictureIds()
{
    return {311, 312, 313, 314, 315, 316, 317, 318, 470};
}

// 311 to 314 are unchecked Normal, Pressed, Hover and Disabled, and 315 to 318 are the same four
// checked. 470 is unchecked Normal with the shape flag set. Any other id returns a null image.
QImage PaintSkinPicture(unsigned id, int scale)
{
    switch (id) {
    case 311: return PaintState(0, Normal, scale, false);
    case 313: return PaintState(0, Hover, scale, false);
    case 312: return PaintState(0, Pressed, scale, false);
    case 314: return PaintState(0, Disabled, scale, false);
    case 315: return PaintState(1, Normal, scale, false);
    case 317: return PaintState(1, Hover, scale, false);
    case 316: return PaintState(1, Pressed, scale, false);
    case 318: return PaintState(1, Disabled, scale, false);
    case 470: return PaintState(0, Normal, scale, true);
    default: return {};
    }
}

// The local file tree's check-state strip.

namespace {

// Each index gets a 16-unit cell: 0 and 1 are plain white boxes, 2 is a tick on white, 3 a tick on
// grey and 4 a grey box.
void PaintCheckBox(QPainter& p, int index)
{
    const QColor frame(128, 128, 128), white(255, 255, 255), grey(192, 192, 192), tick(128, 0, 0);
    // The .5 offsets put the 1-unit frame on pixel centres at scale 1.
    const QRectF box(index * 16 + 2.5, 2.5, 11, 11);
    const bool greyFill = index == 3 || index == 4;
    p.setPen(QPen(frame, 1));
    p.setBrush(greyFill ? grey : white);
    p.drawRect(box);
    if (index == 2 || index == 3) {
        QPainterPath t;
        t.moveTo(box.left() + 2.5, box.top() + 5.5);
        t.lineTo(box.left() + 4.5, box.top() + 8);
        t.lineTo(box.left() + 8.5, box.top() + 3);
        p.setPen(QPen(tick, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(t);
    }
}

} // namespace

std::vector<unsigned> FileTreePictureIds()
{
    return {466};
}

QImage PaintFileTreePicture(unsigned id, int scale)
{
    // Only id 466 at a scale of 1 or more is painted; anything else yields a null image.
    if (id != 466 || scale < 1)
        return {};
    // ARGB32 keeps real transparency here, unlike the key-coloured window pictures. At scale 2 the
    // strip is 160 x 32.
    QImage img(80 * scale, 16 * scale, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    for (int i = 0; i < 5; ++i)
        PaintCheckBox(p, i);
    return img;
}

} // namespace skingen
