// Variable-length code lookup built from a table of codes written as bit
// strings (the MPEG-1/2 tables, which H.261 shares in part).
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "mpegdec/mpeg12reader.h"

// A variable-length code table looked up by the next `bits` bits.
struct MpegVlc {
    struct Entry {
        uint8_t len = 0; // 0: no such code
        int16_t value = 0;
    };
    int bits = 0;
    std::vector<Entry> table;
    MpegVlc(int nBits, std::span<const Mpeg12Code> codes) : bits(nBits), table(size_t(1) << nBits)
    {
        for (const auto& [code, value] : codes) {
            const int len = static_cast<int>(std::strlen(code));
            uint32_t v = 0;
            for (int i = 0; i < len; ++i)
                v = (v << 1) | (code[i] == '1');
            const uint32_t first = v << (nBits - len), count = 1u << (nBits - len);
            for (uint32_t k = 0; k < count; ++k)
                table[first + k] = Entry{static_cast<uint8_t>(len), static_cast<int16_t>(value)};
        }
    }
    // Value of the next code (consumed), or INT_MIN.
    int Read(MpegBitReader& b) const
    {
        const Entry& e = table[b.Peek(bits)];
        if (!e.len)
            return INT_MIN;
        b.Skip(e.len);
        return e.value;
    }
};

