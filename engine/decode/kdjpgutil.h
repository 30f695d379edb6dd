// JPEG utilities of the engine on libjpeg-turbo: decoding a JPEG held in
// memory into a DIB layout, encoding a DIB picture into memory or a file,
// optionally with the watermark, and DIB headers and BMP files.
//
// Fixed codec settings so that every encoder and checker of the system
// agrees bit for bit: accurate integer DCT (ISLOW) both ways, fancy
// upsampling when decoding, 2x2 chroma subsampling when encoding.
//
// Picture layout: rows padded to a multiple of 4 bytes. Decoded pictures are
// top row first (the header's height is positive all the same); pictures to
// encode are bottom-up when the header height is positive, top-down when it is
// negative.
//
// The header reader used by the .ikd reader (ReadJPEGHeader) lives beside the
// readers in recording/jpegheader.h, in the same namespace.
#pragma once

#include "engine/decode/bitmapinfoheader.h"
#include "recording/jpegheader.h"

#include <cstdint>
#include <functional>
#include <string>

namespace CKDJpgUtil {

// A new picture (free it with delete[]), or nullptr; *pHeader and *pSize
// (each may be null) describe it. 1 and 3 channels give BGR (3 bytes per
// pixel), 4 channels BGRA with the colour scaled by alpha.
uint8_t* DecodeJPEG(const uint8_t* data, int length, BITMAPINFOHEADER* pHeader, int* pSize);
// Decodes a 1- or 3-channel JPEG straight into the caller's BGR rows, dstPitch
// bytes apart, top row first (the bytes DecodeJPEG gives, without a copy);
// with bBgrx into B, G, R, 0xFF rows (the same colours, 4 bytes a pixel).
// 1 when decoded (*pWidth, *pHeight: its size), 0 when the JPEG is damaged,
// -1 when it does not fit (4 channels, rows wider than the pitch, more rows
// than dstSize holds): nothing is written then.
int DecodeJPEGInto(const uint8_t* data, int length, uint8_t* dst, int dstPitch, int dstSize, int* pWidth,
                   int* pHeight, bool bBgrx = false);

// JPEG length written into jpeg (capacity bytes), 0 on failure. 24-bit (BGR)
// or 32-bit (BGRX, the fourth byte ignored) pictures, both encoded as YCbCr
// 4:2:0; the caller's picture is never changed. With bWatermark the watermark
// is embedded and the result is the new length (0 when that fails).
int EncodeJPEG(uint8_t* jpeg, int capacity, const BITMAPINFOHEADER* pHeader, uint8_t* picture, int pictureLength,
               int quality, bool bWatermark);
// EncodeJPEG for a 24-bit bottom-up picture of width x height.
int EncodeJPEGFrame(uint8_t* picture, int pictureLength, int width, int height, uint8_t* jpeg, int capacity,
                    int quality, bool bWatermark);
// Encodes into a new file (no watermark). Files are created exclusively: an
// existing file is never overwritten and the call fails.
bool WriteJPEGFile(const std::string& fileName, const BITMAPINFOHEADER* pHeader, uint8_t* picture, int pictureLength,
                   int quality);
// true when a file was written (created exclusively, as WriteJPEGFile).
bool SaveJPG(const std::string& fileName, const BITMAPINFOHEADER* pHeader, uint8_t* picture, int pictureLength,
             int quality, bool bWatermark);
bool MakeBitmapInfoHeader(BITMAPINFOHEADER* pHeader, int width, int height, int bitCount, int compression);
// A BMP file of the picture (at most its stride x height bytes) with a header
// made for it (24 or 32 bits, no compression); created exclusively.
bool SaveBMP(const std::string& fileName, const BITMAPINFOHEADER* pHeader, const uint8_t* picture, int pictureLength);
// A new BMP file (created exclusively, never overwriting): the 14-byte file
// header (file size length + 54, pixels at 54), the 40-byte header as given,
// field by field, and the length bytes of the picture. false when the file
// exists or cannot be written (a part written is removed).
bool WriteBMPFile(const std::string& fileName, const BITMAPINFOHEADER& header, const uint8_t* picture,
                  uint32_t length);

// In every 4-byte pixel: bytes 0 and 2 exchanged, the colour scaled by alpha
// as (value x alpha + 1) >> 8.
void ConvertRGBAToBGRA(uint8_t* picture, int pixelCount);
// In every 4-byte pixel: bytes 0 and 2 exchanged.
void SwapRedBlue(uint8_t* picture, int pixelCount);

// The watermark step of EncodeJPEG: given the JPEG (length bytes in a buffer of
// capacity bytes) and the picture header, returns the new JPEG length, or 0 on
// failure. The engine's own watermark (KDWatermark::Embed) unless a test
// installs another; nullptr restores it.
using WatermarkEmbedder = std::function<int(uint8_t* jpeg, int length, int capacity, const BITMAPINFOHEADER* pHeader)>;
void SetWatermarkEmbedder(WatermarkEmbedder embedder);
int EmbedWatermark(uint8_t* jpeg, int length, int capacity, const BITMAPINFOHEADER* pHeader);

// Bytes enough for any baseline JPEG the encoder makes of a picture of this
// size (without the watermark tag); 0 for an empty size.
long long JpegBound(int width, int height);

// Largest picture side and pixel count DecodeJPEG accepts; a header claiming
// more is refused before anything is allocated.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr long long kMaxPicturePixels = 64LL * 1024 * 1024;

} // namespace CKDJpgUtil
