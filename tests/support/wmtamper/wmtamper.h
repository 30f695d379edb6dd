// Tampering with exported AVI files and JPEG snapshots, the way accidents and
// ordinary edits change them: one DCT coefficient, one scan byte, a stripped
// or swapped watermark tag, a cut file, chunks taken out.
//
// Frames are counted from 0 over the video chunks that hold data. Every
// function works on the file's bytes and returns false (with a reason) when
// the edit cannot be made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wmtamper {

using Bytes = std::vector<uint8_t>;

// JPEG pictures (a snapshot, or one frame's data).
// Adds delta to DC coefficient of the first 8x8 luma block through
// libjpeg-turbo's coefficient API; the watermark tail is put back as it was.
bool JpegChangeCoefficient(Bytes& jpeg, int delta, std::string* error);
// Flips the low bit of one byte in the middle of the entropy-coded scan.
bool JpegChangeScanByte(Bytes& jpeg, std::string* error);
// Removes the watermark comment segment before the end of image.
bool JpegStripTag(Bytes& jpeg, std::string* error);
// Copies the 606-byte tail (tag + EOI) of from onto the end of to.
bool JpegPutTail(Bytes& to, const Bytes& from, std::string* error);
// Inserts an APP1 "Exif" segment with a small thumbnail after SOI.
bool JpegInsertExif(Bytes& jpeg, std::string* error);

// AVI files.
struct AviChunk {
    uint32_t id;
    size_t dataAt; // offset of the chunk's data in the file
    uint32_t size;
};
// The chunks of the movi list; false when the file has none.
bool AviChunks(const Bytes& avi, std::vector<AviChunk>* chunks, size_t* moviAt, std::string* error);
// The data of the frame-th video chunk with data.
bool AviFrame(const Bytes& avi, int frame, Bytes* jpeg, std::string* error);
// Replaces the frame's data; sizes, the movi list and idx1 are rewritten.
bool AviReplaceFrame(Bytes& avi, int frame, const Bytes& jpeg, std::string* error);
bool AviChangeCoefficient(Bytes& avi, int frame, std::string* error);
bool AviChangeScanByte(Bytes& avi, int frame, std::string* error);
bool AviStripTag(Bytes& avi, int frame, std::string* error);
bool AviSwapTags(Bytes& avi, int a, int b, std::string* error);
// Removes frames a..b (video chunks with data), patching the RIFF and movi
// sizes but leaving idx1 as it was: what a careless editor leaves.
bool AviCutFrames(Bytes& avi, int a, int b, std::string* error);
bool Truncate(Bytes& data, size_t size, std::string* error);

// The AVI edits above on files: IN is read only as far as the edit needs
// (its header, the chunk headers of its movi list, the frames it changes);
// everything else is copied to OUT piece by piece. OUT is created
// exclusively and removed again when the edit fails. a is the frame (the
// first of two for SwapTags and Cut), b the second.
enum class AviEdit { Coefficient, ScanByte, StripTag, SwapTags, Cut };
bool AviEditFile(const std::string& in, const std::string& out, AviEdit edit, int a, int b, std::string* error);

bool ReadFile(const std::string& path, Bytes* data);
// Creates path exclusively; false when it exists or cannot be written.
bool WriteNewFile(const std::string& path, const Bytes& data);

} // namespace wmtamper
