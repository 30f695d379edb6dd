// The text-skin kit: one control per line ("text", name, class, style, four
// values, then class-specific fields), named rectangles, rectangles, style
// expressions resolved through an INI file's "Windows Style" section, and
// drawing a picture with a transparent colour. Texts are cut to 255 bytes,
// the face name to 31.
#pragma once

#include "uikit/uikittypes.h"

#include <array>
#include <cstdint>
#include <string>

class QPainter;
class QImage;
class QRect;

struct SKINFONTDEF {
    int32_t height = 0, width = 0;
    uint32_t escapement = 0, orientation = 0, weight = 0;
    uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 0, outPrecision = 0, clipPrecision = 0, quality = 0,
            pitchAndFamily = 0;
    std::string faceName;
};

struct SKINCTRLDEF {
    std::string text;
    std::string name;
    std::string className;
    std::string styleText;
    std::array<uint32_t, 4> values{};
    std::string extraText;
    uint32_t number = 0;
    std::array<uint32_t, 5> stateColors{};
    std::array<uint32_t, 5> colorFlags{};
    SKINFONTDEF font;
    uint32_t fontFlag = 0;
    uint32_t classExtras = 0;
    uint32_t buttonKind = 0;
    std::array<int32_t, 3> extraValues{};
    std::string trackbarText1, trackbarText2;
    std::string listText;
    std::array<uint32_t, 3> listValues{};
};

struct SKINNAMEDRECT {
    std::string name;
    std::array<uint32_t, 4> values{};
};

// False when a required field is missing or a button kind word is unknown;
// the record is reset first in every case.
bool ParseControlLine(const char* line, SKINCTRLDEF* def);
bool ParseControlLine2(const char* line, SKINNAMEDRECT* def);
// Four decimals separated by ",", separators in a row counting as one.
bool ParseRect(const char* text, QRect* rect);
// Adds the style expression ("WS_CHILD | NOT WS_VISIBLE | ...") to *style,
// each term's value from the INI file's section "Windows Style". True when
// the text held at least one term.
bool ReadWindowStyleFlag(const char* iniPath, const char* styleText, DWORD* style);
// Draws the picture at (x, y), leaving the destination where the picture
// has the transparent colour.
bool TransparentBlt(QPainter* dest, const QImage& picture, int x, int y, COLORREF transparent);
