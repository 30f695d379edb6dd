// The 40-byte picture header of device-independent bitmaps, as the engine's
// pictures describe themselves (snapshots, output adapters, JPEG utilities).
// In-memory form only: files are written field by field, never by casting.
#pragma once

#include <cstdint>

#ifndef NORVALE_HAVE_BITMAPINFOHEADER
#define NORVALE_HAVE_BITMAPINFOHEADER 1

inline constexpr uint32_t BI_RGB = 0;

struct BITMAPINFOHEADER {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;   // positive: bottom-up rows
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = BI_RGB;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

#endif
