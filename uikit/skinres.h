// Skin pictures by resource id. The pictures are built into the program
// (":/skin/<id>.png", drawn by tools/skingen); a folder set with
// SetSkinFolder is looked at first, so a skin can be tried without a rebuild.
// On a screen with a device pixel ratio above 1 the "<id>@2x" picture is
// taken when there is one, with its ratio set, so sizes stay in logical pixels.
#pragma once

#include "platform/ui/uitypes.h"

#include <QPixmap>
#include <string>

// A JPEG picture of that id (the form the skins were first delivered in);
// null when there is none. Width and height (logical pixels) go to the
// non-null pointers.
QPixmap LoadJpegResource(UINT nID, int* pcx = nullptr, int* pcy = nullptr);
// Any other picture of that id (PNG); null when there is none.
QPixmap LoadBitmapResource(UINT nID);
// JPEG first, then the other form.
QPixmap LoadSkinPicture(UINT nID);

void SetSkinFolder(const std::string& folder);
// Device pixel ratio wanted for skin pictures (0: the application's).
void SetSkinPixelRatio(double ratio);
