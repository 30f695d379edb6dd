// Rows of pixels between the two RGB layouts of the engine: 24-bit rows
// (B, G, R per pixel: what filters, recording and snapshots read) and
// 32-bit rows (B, G, R, x: what the picture window paints).
#pragma once

#include <cstdint>

// width pixels of B, G, R into B, G, R, 0xFF. Reads no byte past the row's
// last pixel.
void RowBgr24ToRgb32(const uint8_t* src, uint8_t* dst, int width);
// width pixels of B, G, R, x into B, G, R. Writes no byte past the row's
// last pixel.
void RowRgb32ToBgr24(const uint8_t* src, uint8_t* dst, int width);
