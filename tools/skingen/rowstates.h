// The server list's row states (picture 467): four 16 x 16 images side by
// side on the key colour blue, in the order of the authorization states:
// 0 not reached (a grey plug with a red cross), 1 login accepted (a green
// tick), 2 login refused (an amber padlock), 3 not yet known (a grey ring
// with a dot).
#pragma once

#include <QImage>

namespace skingen {

constexpr unsigned kServerRowStatesId = 467;
constexpr int kRowStateSize = 16;
constexpr QRgb kRowStateKey = 0xFF0000FF;  // RGB(0, 0, 255)

QImage PaintServerRowStates(int scale);

} // namespace skingen
