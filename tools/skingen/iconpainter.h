// Draws the program's icon (the desktop's launcher icon and the About box's
// picture): a dark rounded tile with four small views and a play mark. One
// description of shapes gives both the SVG text and the PNG pictures, so the
// two look alike at every size.
#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace skingen {

// The PNG sizes written for the icon theme.
std::vector<int> IconSizes();
// The icon at size x size pixels.
QImage PaintIcon(int size);
// The icon as SVG text (a 256 x 256 view box).
QString IconSvg();

} // namespace skingen
