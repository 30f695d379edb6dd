// Whether an exported AVI file is complete: its RIFF size matches the file,
// every chunk of the movi list lies inside it, and the idx1 index lists
// exactly the chunks that are there (same id, offset and size, in order).
// The watermark tags only cover single pictures, so this check is what tells
// a truncated file or one with chunks cut out from an untouched one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct AviStructure {
    bool bComplete = false;
    std::string strReason;         // why it is not complete ("" when it is)
    uint32_t nVideoChunks = 0;     // "00dc"/"00db" chunks with data
    uint32_t nEmptyVideoChunks = 0;
    uint32_t nAudioChunks = 0;
};

// Reads n bytes at offset into buf; false when they are not all there.
using AviByteSource = std::function<bool(uint64_t offset, uint8_t* buf, size_t n)>;

// Checks the structure of an AVI file of fileSize bytes read through source.
AviStructure CheckAviStructure(const AviByteSource& source, uint64_t fileSize);
// The same over bytes in memory.
AviStructure CheckAviStructure(const uint8_t* data, size_t size);
// The same over a file, opened read-only; "cannot open" when it cannot be.
AviStructure CheckAviStructureFile(const std::string& path);

// True when the file starts like an AVI file (RIFF ... "AVI ").
bool LooksLikeAvi(const std::string& path);
