// Draws the program's skin pictures: the main window in each button state
// (ids 311 to 318) and its shape picture (470: the window's background, with
// the key colour outside the window's outline). Everything is vector drawing
// (no text, no fonts), so a run gives the same pixels on every machine with
// the same Qt.
//
// The background shows through wherever a control is hidden, so it carries
// the faces of the controls that always show (Close, Minimize, Help, About,
// Settings) and nothing of the others: a hidden button, the hidden seek
// slider and a dark IVS indicator leave the bare panel. The state pictures
// carry every face; the IVS indicators (always disabled) are lit in them, and
// the disabled pictures show the bare rate panel (194) where the rate
// buttons lie, since the rates are never disabled but are hidden over that
// panel while an export runs.
#pragma once

#include <QImage>
#include <QRect>
#include <vector>

namespace skingen {

struct SkinButton {
    unsigned id;
    QRect rect;
    bool toggle;
    bool hideable; // the window hides it at times: no face on the background
};

constexpr int kSkinWidth = 923;
constexpr int kSkinHeight = 579;
// The shape picture's key colour (pixel (0, 0)).
constexpr QRgb kKeyColour = 0xFFFF00FF;

// The main window's 42 skinned buttons (id, rectangle, toggle, hideable).
const std::vector<SkinButton>& MainWindowButtons();
// Where the seek slider lies; it is hidden while every play list is empty.
QRect SeekSliderRect();
// The ids the generator writes.
std::vector<unsigned> SkinPictureIds();
// One picture at a scale (1 or 2); null for an unknown id.
QImage PaintSkinPicture(unsigned id, int scale);

// The local file tree's pictures: 466, the strip of its five check-state
// pictures (16 x 16 each: none, unchecked, checked, partly checked, no check
// box), on a transparent ground.
std::vector<unsigned> FileTreePictureIds();
QImage PaintFileTreePicture(unsigned id, int scale);

} // namespace skingen
