// A caption set up as the decoder filters draw it: yellow text on a darkened
// box, for the caption tests, the GStreamer tests and the benchmark.
#pragma once

#include <cstdint>

#include "filters/common/caption.h"

// Pictures of width x |height| in `subtype` (bitCount bits a pixel), rows
// `stride` bytes apart; a negative height is a top-down picture.
inline void SetUpYellowCaption(CFrameCaption& cap, int width, int height, int bitCount, const GUID& subtype,
                               int stride)
{
    VideoInfo vi;
    vi.bmiHeader.biWidth = width;
    vi.bmiHeader.biHeight = height;
    vi.bmiHeader.biBitCount = static_cast<uint16_t>(bitCount);
    cap.SetPixelMode(CaptionModeFromSubtype(subtype));
    cap.SetVideoInfo(vi);
    cap.SetStride(stride);
    cap.SetColor(255, 255, 0);
    cap.SetBackgroundBox(true);
}
