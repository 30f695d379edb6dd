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
// The same frame, its width x height picture written straight in one of the
// engine's output formats (OUTPUT_FORMAT_RGB24, or _RGB32: B, G, R, 0xFF), top
// row first, rows pitch bytes apart in output (outputSize bytes): the pixels
// CZXPGDecodeFrame gives, without a 24-bit picture in between. Bytes between
// rows are left alone. Zero when the frame gives no picture of that size or
// output cannot hold it; output is then untouched.
uint8_t CZXPGDecodeFrameInto(ZXPGHandle handle, const uint8_t* input, int inputLength, int outputFormat, int width,
                             int height, uint8_t* output, int pitch, int outputSize);
void CZXPGFree(ZXPGHandle handle);
