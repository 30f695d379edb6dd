// ITU-T G.726 ADPCM decoder and encoder (16, 24, 32 and 40 kbit/s at 8000
// samples per second, mono). Plain C++ with no Qt: the G726 filter module
// uses this same codec. The state and any code left unfinished at the end of
// one block are carried into the next, so a stream may be cut into blocks
// anywhere. One object either decodes or encodes: both run the same state.
#pragma once

#include <cstddef>
#include <cstdint>

class CG726Codec
{
public:
    CG726Codec();

    // channels must be 1, sampleRate 8000 and bitRate 16000, 24000, 32000 or
    // 40000. bitOrder 1: codes packed least significant bit first (first code
    // in the low bits of the first byte); 0: most significant bit first.
    // Resets the state to the standard's initial values.
    bool Open(int channels, int sampleRate, int bitRate, int bitOrder);
    bool IsOpen() const { return m_nBitsPerCode != 0; }
    int GetBitsPerCode() const { return m_nBitsPerCode; }

    // Decodes every whole code of data[0..length) (together with the bits
    // carried over from the previous block) into 16-bit samples. At most
    // maxSamples are written to out; codes beyond that still advance the
    // state, so the stream stays in step, but their samples are lost.
    // *samplesDecoded (may be null) receives the number of codes decoded,
    // *bytesWritten (may be null) 2 x the samples written.
    void DecodeBlock(int16_t* out, size_t maxSamples, const uint8_t* data, size_t length,
                     size_t* samplesDecoded, size_t* bytesWritten);

    // One code (its low bits) through the decoder step; the sample it makes.
    int16_t DecodeCode(int code);

    // Encodes 16-bit samples (each taken at a quarter of its value, the
    // standard's 14-bit input) into codes packed in the bit order given to
    // Open, exactly as DecodeBlock reads them. Only whole bytes are written:
    // the bits of an unfinished byte wait for the next call or FlushEncoder.
    // Encoding stops at the first sample whose bytes would not fit capacity;
    // *samplesEncoded (may be null) receives how many were taken. Returns the
    // bytes written.
    size_t EncodeBlock(const int16_t* samples, size_t count, uint8_t* out, size_t capacity,
                       size_t* samplesEncoded = nullptr);
    // Writes an unfinished byte, its remaining bits zero: 1 when there was
    // one (and capacity for it), else 0.
    size_t FlushEncoder(uint8_t* out, size_t capacity);
    // The code the encoder gives one 16-bit sample in the present state (the
    // state is not changed).
    int QuantiseSample(int16_t sample) const;

private:
    // A value in the standard's floating-point form: sign, exponent, 6-bit mantissa.
    struct Float11
    {
        uint8_t sign = 0;
        uint8_t exp = 0;
        uint8_t mant = 32;
    };
    static Float11 ToFloat(int value);
    static int Multiply(const Float11& a, const Float11& b);
    int InverseQuantise(int code) const;
    void Reset();

    struct RateTable
    {
        int bits;
        const int16_t* dqln;  // reconstruction log table, per code
        const int16_t* w;     // scale-factor multipliers, per code
        const uint8_t* f;     // transition-function values, per code
        const int16_t* decision;  // quantiser decision levels of the magnitudes
        int levels;               // how many
    };
    const RateTable* m_pTable = nullptr;

    Float11 m_sr[2];  // last two reconstructed signals
    Float11 m_dq[6];  // last six quantised differences
    int m_a[2] = {0, 0};
    int m_b[6] = {0, 0, 0, 0, 0, 0};
    int m_pk[2] = {1, 1};  // signs of the last two partial signal estimates
    int m_yu = 544;
    int m_yl = 34816;
    int m_y = 544;
    int m_dms = 0;
    int m_dml = 0;
    int m_ap = 0;
    int m_td = 0;
    int m_se = 0;   // signal estimate
    int m_sez = 0;  // partial (zero-predictor) signal estimate

    uint32_t m_nCarry = 0;     // bits of an unfinished code
    int m_nCarryBits = 0;      // how many
    uint32_t m_nPending = 0;   // encoder: bits of an unfinished byte
    int m_nPendingBits = 0;    // how many
    int m_nBitsPerCode = 0;
    int m_nBitOrder = 1;
};
