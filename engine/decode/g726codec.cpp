#include "engine/decode/g726codec.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>

namespace {

constexpr int16_t kMinusInf = -32768;  // a log value that reconstructs to 0

// Per-rate tables of ITU-T G.726, indexed by the whole code (sign included).
constexpr int16_t kDqln16[] = {116, 365, 365, 116};
constexpr int16_t kW16[] = {-22, 439, 439, -22};
constexpr uint8_t kF16[] = {0, 7, 7, 0};

constexpr int16_t kDqln24[] = {kMinusInf, 135, 273, 373, 373, 273, 135, kMinusInf};
constexpr int16_t kW24[] = {-4, 30, 137, 582, 582, 137, 30, -4};
constexpr uint8_t kF24[] = {0, 1, 2, 7, 7, 2, 1, 0};

constexpr int16_t kDqln32[] = {kMinusInf, 4, 135, 213, 273, 323, 373, 425,
                               425, 373, 323, 273, 213, 135, 4, kMinusInf};
constexpr int16_t kW32[] = {-12, 18, 41, 64, 112, 198, 355, 1122,
                            1122, 355, 198, 112, 64, 41, 18, -12};
constexpr uint8_t kF32[] = {0, 0, 0, 1, 1, 1, 3, 7, 7, 3, 1, 1, 1, 0, 0, 0};

constexpr int16_t kDqln40[] = {kMinusInf, -66, 28, 104, 169, 224, 274, 318,
                               358, 395, 429, 459, 488, 514, 539, 566,
                               566, 539, 514, 488, 459, 429, 395, 358,
                               318, 274, 224, 169, 104, 28, -66, kMinusInf};
constexpr int16_t kW40[] = {14, 14, 24, 39, 40, 41, 58, 100,
                            141, 179, 219, 280, 358, 440, 529, 696,
                            696, 529, 440, 358, 280, 219, 179, 141,
                            100, 58, 41, 40, 39, 24, 14, 14};
constexpr uint8_t kF40[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6,
                            6, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};

// Decision levels of the adaptive quantiser, per rate: the magnitude index
// of a difference is the number of levels its normalised log magnitude
// reaches.
constexpr int16_t kDecision16[] = {261};
constexpr int16_t kDecision24[] = {8, 218, 331};
constexpr int16_t kDecision32[] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int16_t kDecision40[] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};

int Sign(int v) { return v < 0 ? -1 : 1; }

}  // namespace

CG726Codec::CG726Codec() = default;

bool CG726Codec::Open(int channels, int sampleRate, int bitRate, int bitOrder)
{
    static const RateTable kTables[] = {
        {2, kDqln16, kW16, kF16, kDecision16, static_cast<int>(std::size(kDecision16))},
        {3, kDqln24, kW24, kF24, kDecision24, static_cast<int>(std::size(kDecision24))},
        {4, kDqln32, kW32, kF32, kDecision32, static_cast<int>(std::size(kDecision32))},
        {5, kDqln40, kW40, kF40, kDecision40, static_cast<int>(std::size(kDecision40))},
    };
    if (channels != 1 || sampleRate != 8000)
        return false;
    if (bitRate != 16000 && bitRate != 24000 && bitRate != 32000 && bitRate != 40000)
        return false;
    m_pTable = &kTables[bitRate / 8000 - 2];
    m_nBitsPerCode = m_pTable->bits;
    m_nBitOrder = bitOrder ? 1 : 0;
    Reset();
    return true;
}

void CG726Codec::Reset()
{
    for (auto& v : m_sr)
        v = Float11{};
    for (auto& v : m_dq)
        v = Float11{};
    std::fill(std::begin(m_a), std::end(m_a), 0);
    std::fill(std::begin(m_b), std::end(m_b), 0);
    m_pk[0] = m_pk[1] = 1;
    m_yu = 544;
    m_yl = 34816;
    m_y = 544;
    m_dms = m_dml = m_ap = m_td = 0;
    m_se = m_sez = 0;
    m_nCarry = 0;
    m_nCarryBits = 0;
    m_nPending = 0;
    m_nPendingBits = 0;
}

// Both run eight times per code: kept inline.
[[gnu::always_inline]] inline CG726Codec::Float11 CG726Codec::ToFloat(int value)
{
    Float11 f;
    f.sign = value < 0;
    unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
    f.exp = static_cast<uint8_t>(std::bit_width(magnitude));
    f.mant = magnitude ? static_cast<uint8_t>((magnitude << 6) >> f.exp) : 32;
    return f;
}

// The product of two values in floating-point form, as a 16-bit integer.
[[gnu::always_inline]] inline int CG726Codec::Multiply(const Float11& a, const Float11& b)
{
    int exp = a.exp + b.exp;
    int mant = (a.mant * b.mant + 0x30) >> 4;
    int res = exp > 19 ? mant << (exp - 19) : mant >> (19 - exp);
    return static_cast<int16_t>((a.sign ^ b.sign) ? -res : res);
}

// Magnitude of the quantised difference for a code, from the log table and
// the scale factor.
[[gnu::always_inline]] inline int CG726Codec::InverseQuantise(int code) const
{
    int dql = m_pTable->dqln[code] + (m_y >> 2);
    if (dql < 0)
        return 0;
    int dex = (dql >> 7) & 0xF;
    int dqt = 128 + (dql & 0x7F);
    return (dqt << dex) >> 7;
}

int16_t CG726Codec::DecodeCode(int code)
{
    const RateTable& t = *m_pTable;
    code &= (1 << t.bits) - 1;
    const int negative = code >> (t.bits - 1);

    int dq = InverseQuantise(code);

    // Transition: a tone ends when the difference jumps well above the
    // threshold taken from the slow scale factor.
    const int ylInt = m_yl >> 15;
    const int ylFrac = (m_yl >> 10) & 0x1F;
    const int dqthr = ylInt > 9 ? 0x7C00 : (32 + ylFrac) << ylInt;
    const bool transition = m_td == 1 && dq > ((3 * dqthr) >> 2);

    if (negative)
        dq = -dq;
    const int sr = static_cast<int16_t>(m_se + dq);

    const int pk0 = (m_sez + dq) ? Sign(m_sez + dq) : 0;
    const int dqSign = dq ? Sign(dq) : 0;
    if (transition) {
        std::fill(std::begin(m_a), std::end(m_a), 0);
        std::fill(std::begin(m_b), std::end(m_b), 0);
    } else {
        // Pole coefficients: a2 first (it bounds a1), then a1.
        const int fa1 = std::clamp((-m_a[0] * m_pk[0] * pk0) >> 5, -256, 255);
        m_a[1] += 128 * pk0 * m_pk[1] + fa1 - (m_a[1] >> 7);
        m_a[1] = std::clamp(m_a[1], -12288, 12288);
        m_a[0] += 192 * pk0 * m_pk[0] - (m_a[0] >> 8);
        m_a[0] = std::clamp(m_a[0], -(15360 - m_a[1]), 15360 - m_a[1]);
        // Zero coefficients.
        for (int i = 0; i < 6; ++i)
            m_b[i] += 128 * dqSign * (m_dq[i].sign ? -1 : 1) - (m_b[i] >> 8);
    }

    m_pk[1] = m_pk[0];
    m_pk[0] = pk0 ? pk0 : 1;
    m_sr[1] = m_sr[0];
    m_sr[0] = ToFloat(sr);
    for (int i = 5; i > 0; --i)
        m_dq[i] = m_dq[i - 1];
    m_dq[0] = ToFloat(dq);
    m_dq[0].sign = static_cast<uint8_t>(negative);  // the code's sign, also for a zero difference

    m_td = m_a[1] < -11776;

    // Speed control.
    m_dms += (t.f[code] << 4) + ((-m_dms) >> 5);
    m_dml += (t.f[code] << 4) + ((-m_dml) >> 7);
    if (transition) {
        m_ap = 256;
    } else {
        m_ap += (-m_ap) >> 4;
        if (m_y <= 1535 || m_td || std::abs((m_dms << 2) - m_dml) >= (m_dml >> 3))
            m_ap += 0x20;
    }

    // Scale factors, then the one the next code uses.
    m_yu = std::clamp(m_y + t.w[code] + ((-m_y) >> 5), 544, 5120);
    m_yl += m_yu + ((-m_yl) >> 6);
    const int al = m_ap >= 256 ? 64 : m_ap >> 2;
    m_y = (m_yl + (m_yu - (m_yl >> 6)) * al) >> 6;

    // Signal estimate for the next code: six zeros, then two poles.
    int se = 0;
    for (int i = 0; i < 6; ++i)
        se += Multiply(ToFloat(m_b[i] >> 2), m_dq[i]);
    m_sez = se >> 1;
    for (int i = 0; i < 2; ++i)
        se += Multiply(ToFloat(m_a[i] >> 2), m_sr[i]);
    m_se = se >> 1;

    return static_cast<int16_t>(std::clamp(sr * 4, -0xFFFF, 0xFFFF));
}

void CG726Codec::DecodeBlock(int16_t* out, size_t maxSamples, const uint8_t* data, size_t length,
                             size_t* samplesDecoded, size_t* bytesWritten)
{
    size_t decoded = 0;
    size_t written = 0;
    if (IsOpen() && data) {
        const int n = m_nBitsPerCode;
        const uint32_t mask = (1u << n) - 1;
        // The carried bits stay in the accumulator: for a least-significant-
        // bit-first stream they are the low bits of the next code, for a
        // most-significant-bit-first stream its high bits.
        uint32_t acc = m_nCarry;
        int bits = m_nCarryBits;
        for (size_t i = 0; i < length; ++i) {
            if (m_nBitOrder)
                acc |= static_cast<uint32_t>(data[i]) << bits;
            else
                acc = (acc << 8) | data[i];
            bits += 8;
            while (bits >= n) {
                int code;
                if (m_nBitOrder) {
                    code = static_cast<int>(acc & mask);
                    acc >>= n;
                } else {
                    code = static_cast<int>((acc >> (bits - n)) & mask);
                }
                bits -= n;
                if (!m_nBitOrder)
                    acc &= (1u << bits) - 1;
                const int16_t sample = DecodeCode(code);
                if (out && written < maxSamples)
                    out[written++] = sample;
                ++decoded;
            }
        }
        m_nCarry = acc & ((1u << bits) - 1);
        m_nCarryBits = bits;
    }
    if (samplesDecoded)
        *samplesDecoded = decoded;
    if (bytesWritten)
        *bytesWritten = written * 2;
}

int CG726Codec::QuantiseSample(int16_t sample) const
{
    const RateTable& t = *m_pTable;
    const int d = (sample >> 2) - m_se;  // the 14-bit input against the signal estimate
    const int magnitude = d < 0 ? -d : d;
    // Log magnitude: integer part and 7 bits of fraction, less the scale factor.
    const int exp = std::bit_width(static_cast<unsigned>(magnitude >> 1));
    const int mant = ((magnitude << 7) >> exp) & 0x7F;
    const int dln = (exp << 7) + mant - (m_y >> 2);
    int i = 0;
    while (i < t.levels && dln >= t.decision[i])
        ++i;
    const int allOnes = (1 << t.bits) - 1;
    if (d < 0)
        return allOnes - i;
    // The zero interval of a positive difference is coded with all bits set
    // (at 16 kbit/s, whose four codes have no zero, as 0).
    if (i == 0)
        return t.bits == 2 ? 0 : allOnes;
    return i;
}

size_t CG726Codec::EncodeBlock(const int16_t* samples, size_t count, uint8_t* out, size_t capacity,
                               size_t* samplesEncoded)
{
    size_t taken = 0;
    size_t written = 0;
    if (IsOpen() && samples && out) {
        const int n = m_nBitsPerCode;
        for (; taken < count; ++taken) {
            if (written + static_cast<size_t>((m_nPendingBits + n) / 8) > capacity)
                break;
            const int code = QuantiseSample(samples[taken]);
            DecodeCode(code);
            // The first code of a byte goes into its low bits (least
            // significant bit first) or its high bits (most significant first).
            if (m_nBitOrder)
                m_nPending |= static_cast<uint32_t>(code) << m_nPendingBits;
            else
                m_nPending = (m_nPending << n) | static_cast<uint32_t>(code);
            m_nPendingBits += n;
            while (m_nPendingBits >= 8) {
                m_nPendingBits -= 8;
                if (m_nBitOrder) {
                    out[written++] = static_cast<uint8_t>(m_nPending);
                    m_nPending >>= 8;
                } else {
                    out[written++] = static_cast<uint8_t>(m_nPending >> m_nPendingBits);
                    m_nPending &= (1u << m_nPendingBits) - 1;
                }
            }
        }
    }
    if (samplesEncoded)
        *samplesEncoded = taken;
    return written;
}

size_t CG726Codec::FlushEncoder(uint8_t* out, size_t capacity)
{
    if (m_nPendingBits == 0 || !out || capacity == 0)
        return 0;
    out[0] = static_cast<uint8_t>(m_nBitOrder ? m_nPending : m_nPending << (8 - m_nPendingBits));
    m_nPending = 0;
    m_nPendingBits = 0;
    return 1;
}
