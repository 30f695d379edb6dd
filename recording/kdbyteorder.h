// Little-endian fields of the recording formats, read byte by byte.
#pragma once

#include <cstdint>

inline uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int64_t Le64(const uint8_t* p) { return static_cast<int64_t>(Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32)); }
