// MxPEG frame decoding behind the small interface the engine has always
// called (init with buffer sizes, decode one frame into a 24-bit picture,
// free), here on libavcodec's MxPEG decoder. A handle keeps the reference
// picture between frames, so frames go through one handle in stream order.
#pragma once

#include <cstdint>

using ZXPGHandle = void*;

// nullptr on failure.
ZXPGHandle CZXPGInit(int inputBufferSize, int outputSize);
// Non-zero: output holds a picture of outputSize bytes, B, G, R per pixel,
// rows of width x 3 bytes, top row first. A frame whose picture is not
// outputSize bytes is refused.
uint8_t CZXPGDecodeFrame(ZXPGHandle handle, const uint8_t* input, int inputLength, uint8_t* output, int outputSize);
void CZXPGFree(ZXPGHandle handle);
