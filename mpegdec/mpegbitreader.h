// Bounded bit reader of the stream readers.
//
// The reader never touches a byte outside the data it was given: past the end
// it supplies zero bits, and the position keeps counting so that the callers
// can tell that they ran past the end (BitPos() > EndBits()).
#pragma once

#include <cstdint>
#include <cstring>

class MpegBitReader {
public:
    void Begin(const uint8_t* pData, uint32_t nBytes)
    {
        m_pStart = pData;
        m_nBytes = nBytes;
        m_nEndBits = static_cast<uint64_t>(nBytes) * 8;
        m_nPos = 0;
        Refill();
    }

    // Peeks 0..32 bits.
    uint32_t Peek(int n) const { return n > 0 ? static_cast<uint32_t>(m_nCache >> (64 - n)) : 0u; }
    void Skip(int n)
    {
        if (n <= 0)
            return;
        if (n > 32) { // the cache always holds at least 32 bits
            SkipLong(static_cast<uint64_t>(n));
            return;
        }
        SkipShort(n);
    }
    // Skips 1..32 bits. Without Skip's long path nothing takes the reader's
    // address, so a reader copied into a local stays in registers.
    void SkipShort(int n)
    {
        m_nCache <<= n;
        m_nAvail -= n;
        m_nPos += static_cast<uint64_t>(n);
        if (m_nAvail < 32)
            Refill();
    }
    uint32_t Read(int n)
    {
        uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    uint32_t Read1()
    {
        const uint32_t v = Peek(1);
        SkipShort(1);
        return v;
    }
    // Skips any number of bits.
    void SkipLong(uint64_t n)
    {
        while (n > 32) {
            Skip(32);
            n -= 32;
        }
        if (n)
            Skip(static_cast<int>(n));
    }

    uint64_t BitPos() const { return m_nPos; }
    uint64_t EndBits() const { return m_nEndBits; }
    bool Overrun() const { return m_nPos > m_nEndBits; }
    uint64_t BitsLeft() const { return m_nPos >= m_nEndBits ? 0 : m_nEndBits - m_nPos; }
    const uint8_t* Data() const { return m_pStart; }

    void AlignToByte()
    {
        int r = static_cast<int>(m_nPos & 7);
        if (r)
            Skip(8 - r);
    }

    // Moves to a bit position (at most the end of the data).
    void Seek(uint64_t nPos)
    {
        if (nPos > m_nEndBits)
            nPos = m_nEndBits;
        m_nPos = nPos;
        Refill();
    }

    // True when the next 24 bits at a byte boundary are 00 00 01.
    bool AtStartCode() const { return (m_nPos & 7) == 0 && BitsLeft() >= 32 && Peek(24) == 1; }

    // Byte-aligns and moves forward to the next 00 00 01 prefix, or to the end
    // of the data. Returns true when a prefix was found.
    bool NextStartCode()
    {
        AlignToByte();
        uint64_t byte = m_nPos >> 3;
        const uint64_t nBytes = m_nEndBits >> 3;
        while (byte + 3 <= nBytes) {
            const uint8_t* p = m_pStart + byte;
            if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
                Seek(byte * 8);
                return true;
            }
            ++byte;
        }
        Seek(m_nEndBits);
        return false;
    }

    // The standard's next_start_code(): a zero bit and one bits up to the byte
    // boundary (a whole 0x7F byte when already aligned). Consumes the stuffing
    // when it is there.
    void SkipStuffing()
    {
        int r = static_cast<int>(m_nPos & 7);
        int n = 8 - r;
        uint32_t want = (1u << (n - 1)) - 1; // 0 followed by n-1 ones
        if (BitsLeft() >= static_cast<uint64_t>(n) && Peek(n) == want)
            Skip(n);
        else
            AlignToByte();
    }

private:
    // Loads the cache from the current position: 57 to 64 valid bits.
    void Refill()
    {
        const uint64_t byte = m_nPos >> 3;
        const int bit = static_cast<int>(m_nPos & 7);
        uint64_t v = 0;
        if (byte + 8 <= m_nBytes) {
            std::memcpy(&v, m_pStart + byte, 8);
            v = __builtin_bswap64(v);
        } else {
            for (uint64_t i = 0; i < 8; ++i)
                v = (v << 8) | (byte + i < m_nBytes ? m_pStart[byte + i] : 0u);
        }
        m_nCache = v << bit;
        m_nAvail = 64 - bit;
    }

    const uint8_t* m_pStart = nullptr;
    uint64_t m_nBytes = 0;
    uint64_t m_nEndBits = 0;
    uint64_t m_nPos = 0;
    uint64_t m_nCache = 0;
    int m_nAvail = 0;
};
