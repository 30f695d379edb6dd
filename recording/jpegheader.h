// JPEG header reading for the .ikd reader (libjpeg-turbo). A damaged picture
// never ends the process: the library's errors come back as false.
//
// CKDJpgUtil is a namespace so that the playback engine's JPEG utilities can
// add their functions to it in a header of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace CKDJpgUtil {

// Reads the JPEG header from memory and reports the picture size. False (the
// outputs untouched) when the data is null, empty or not a readable JPEG.
bool ReadJPEGHeader(const uint8_t* pData, size_t nLength, int* pnWidth, int* pnHeight);

}  // namespace CKDJpgUtil
