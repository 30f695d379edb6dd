// The watermark of the JPEG pictures the system writes (snapshots and the
// frames of exported AVI files): 300 block checksums of the decoded picture,
// stored as a 600-byte comment segment just before the end-of-image marker.
//
// Tag layout at the end of the JPEG (a file format: never change it):
//   end-606  FF FE           COM marker
//   end-604  02 5A           segment length 602, big-endian
//   end-602  600 bytes       300 block values, 16-bit little-endian, block 0 first
//   end-2    FF D9           EOI
//
// Block grid: 20 columns x 15 rows, numbered row by row. Column width is
// width / 20, the last column also takes the remainder; rows likewise.
#pragma once

#include "engine/decode/bitmapinfoheader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KDWatermark {

inline constexpr int kColumns = 20;
inline constexpr int kRows = 15;
inline constexpr int kBlocks = kColumns * kRows;
inline constexpr int kTagLength = kBlocks * 2;       // 600
inline constexpr int kSegmentLength = kTagLength + 2; // 602, the COM length field
inline constexpr int kTailLength = kTagLength + 6;    // FF FE, length, tag, FF D9
inline constexpr int kGrowth = kTailLength - 2;       // bytes a JPEG grows by: 604

// Origin and size of one block of the grid in pixels.
struct BlockRect {
    int x, y, width, height;
};
BlockRect BlockGeometry(int block, int width, int height);

// The block of the pixel at (x, y), rows in buffer order.
int BlockOfPixel(int x, int y, int width, int height);

// Where a picture is and how it is laid out. The digest refuses a layout it
// cannot walk safely: 3 or 4 bytes per pixel, width x bpp <= pitch and
// pitch x height within size.
struct PictureView {
    uint8_t* data = nullptr;
    size_t size = 0;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    int pitch = 0;
    bool IsValid() const;
};

} // namespace KDWatermark

// Runs over all 300 blocks. bStore: writes each block value into values and
// returns true. Otherwise compares each with values and returns false when
// one differs; with bMark the first two bytes of every pixel of a differing
// block flip between 0 and 1 (0 becomes 1, anything else 0). pFailed (may be
// null) receives the numbers of the differing blocks. A picture of height 0
// has no blocks and yields true; an unusable layout yields false.
bool WatermarkBlockDigest(int blockWidth, int blockHeight, const KDWatermark::PictureView& picture, uint16_t* values,
                          bool bStore, bool bMark, std::vector<int>* pFailed = nullptr);

namespace KDWatermark {

// Block values of a picture (store mode); false for an unusable layout.
bool ComputeTag(const PictureView& picture, uint8_t tag[kTagLength]);

// Appends the tag of the JPEG's own decoded picture in place of its EOI:
// jpeg holds length bytes ending with FF D9 in a buffer of capacity bytes.
// Returns the new length (length + 604), or 0 when the JPEG does not decode,
// does not end with FF D9 or the tag does not fit.
int Embed(uint8_t* jpeg, int length, int capacity);

// Position just after the last FF D9 at or after offset kTailLength (the
// backward search of the check); 0 when there is none.
size_t FindEnd(const uint8_t* data, size_t size);

} // namespace KDWatermark
