// Helpers beside the skinned dialog: message boxes from string ids with
// English fallbacks, token and trim functions for skin texts, loading a
// picture file, a window shape from a picture, two-colour frame lines and a
// half-height bold font.
#pragma once

#include "platform/ui/uitypes.h"
#include "uikit/uikittypes.h"

#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <string>

class QPainter;

// Text and caption from the string table (ids), else the fallbacks; IDCANCEL
// without a box when either is missing. Texts are cut to 255 bytes.
int MessageBoxFromIds(HWND hOwner, UINT nTextId, const char* pszText, UINT nCaptionId, const char* pszCaption, UINT nType);
int MessageBoxFromIdsEx(HWND hOwner, UINT nTextId, const char* pszText, UINT nCaptionId, const char* pszCaption,
                        const char* pszSuffix, UINT nType);

// True when the text holds a character of more than one byte.
bool HasDBCSChar(const char* s);
// In place; return the new length, 0 (and nothing changed) for an empty
// text or set.
int TrimLeftChars(char* s, const char* set);
int TrimRightChars(char* s, const char* set);
int TrimChars(char* s, const char* set);
// The next token from *pos into out; *pos moves past the delimiter, -1 at
// the end. True when the token is not empty.
bool GetToken(const char* text, const char* delimiters, int* pos, char* out, int size);
bool GetTrimmedToken(const char* text, const char* delimiters, int* pos, char* out, int size, const char* trimSet);

QPixmap LoadBitmapFile(const std::string& path, int* pcx = nullptr, int* pcy = nullptr);
// The pixels of (a part of) the picture that differ from its top-left
// pixel; false and an empty region when every pixel has that colour.
bool CreateRegionFromBitmap(QRegion* pOut, const QImage& image, const QRect* pPart = nullptr);
// The window a shape picture gives, in logical pixels: every logical pixel
// that holds at least one pixel of the picture (at its device pixel ratio)
// not of the key colour. Nothing of the window's own is cut away, at any
// ratio. Empty when every pixel is of the key colour.
QRegion ShapeFromColorKey(const QImage& picture, QRgb key);
// The picture with every pixel of the key colour painted in the colour of
// the nearest pixel that is not (the shape's own edge continued outwards),
// ratio kept. Scaled or blended, it never shows the key; where the shape,
// rounded to a screen's pixels, takes in a sliver beyond the edge, that
// sliver is of the edge's colour. Unchanged when every pixel is the key.
QImage FillColorKey(const QImage& picture, QRgb key);
// Light left and top edges, dark bottom and right edges (the bottom-right
// corner dark), a focus rectangle inside when asked.
bool DrawFrameLines(QPainter* p, int left, int top, int right, int bottom, COLORREF light, COLORREF dark, bool bFocus);
// A bold font whose point size is half the widget's height, set on it.
QFont SetBoldFontHalfHeight(QWidget* pWnd);
