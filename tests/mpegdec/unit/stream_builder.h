// Writes MPEG-4 Part 2 syntax bit by bit, for the crafted streams of the tests.
#pragma once

#include <cstdint>
#include <vector>

// Packs bits most significant first. m_acc holds the m_n bits not yet forming a byte, and m_bytes
// holds the completed bytes.
class BitWriter {
public:
    // Writes the low `bits` bits of value, highest first; a count of 0 writes nothing.
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_acc = static_cast<uint8_t>((m_acc << 1) | ((value >> i) & 1));
            if (++m_n == 8) {
                m_bytes.push_back(m_acc);
                m_acc = 0;
                m_n = 0;
            }
        }
    }
    void StartCode(uint32_t code) { Put(0x000001, 24), Put(code, 8); }
    // next_start_code(): a 0 bit and 1 bits up to the byte boundary.
    void Stuffing()
    {
        Put(0, 1);
        while (m_n)
            Put(1, 1);
    }
    size_t BitCount() const { return m_bytes.size() * 8 + m_n; }
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> b = m_bytes;
        // A partial byte is shifted to the top with zero bits below it; m_acc and m_n are not
        // changed, so writing can continue.
        if (m_n)
            b.push_back(static_cast<uint8_t>(m_acc << (8 - m_n)));
        return b;
    }

private:
    std::vector<uint8_t> m_bytes;
    uint8_t m_acc = 0;
    int m_n = 0;
};

struct VolParams {
    int width = 176;
    int height = 144;
    int timeResolution = 25;
    int fixedIncrement = 1; // 0: fixed_vop_rate 0
    int verid = 0;          // 0: no object layer identifier
    int aspect = 1;         // 15: extended PAR
    int parW = 0, parH = 0;
    bool vbv = false;
    bool interlaced = false;
    int shape = 0;
    int quantType = 0;
    bool resyncMarkers = false;
    std::vector<int> intraMatrix; // zigzag values to load (a 0 may end it)
    std::vector<int> interMatrix;
};

// The smallest b ≥ 1 with 2^b ≥ resolution, which is the width of vop_time_increment. For 25 that
// is 5 (32 ≥ 25); for 1 it is 1.
inline int IncrementBits(int resolution)
{
    int b = 1;
    while ((1 << b) < resolution)
        ++b;
    return b;
}

inline void WriteVol(BitWriter& w, const VolParams& p)
{
    w.StartCode(0x20);
    w.Put(0, 1);  // random_accessible_vol
    w.Put(1, 8);  // simple object type
    // is_object_layer_identifier, the 4-bit verid and a 3-bit priority of 1.
    if (p.verid) {
        w.Put(1, 1);
        w.Put(static_cast<uint32_t>(p.verid), 4);
        w.Put(1, 3);
    } else {
        w.Put(0, 1);
    }
    w.Put(static_cast<uint32_t>(p.aspect), 4);
    if (p.aspect == 15) {
        w.Put(static_cast<uint32_t>(p.parW), 8);
        w.Put(static_cast<uint32_t>(p.parH), 8);
    }
    if (p.vbv) {
        // vol_control_parameters: chroma_format 1, low_delay, vbv_parameters 1, then the VBV
        // fields with a marker bit after each 15-bit part and after the 11-bit part.
        w.Put(1, 1);
        w.Put(1, 2);
        w.Put(1, 1);
        w.Put(1, 1);
        w.Put(0x1234, 15), w.Put(1, 1), w.Put(0x22, 15), w.Put(1, 1), w.Put(0x55, 15), w.Put(1, 1);
        w.Put(3, 3), w.Put(0x12, 11), w.Put(1, 1), w.Put(0x77, 15), w.Put(1, 1);
    } else {
        w.Put(0, 1);
    }
    w.Put(static_cast<uint32_t>(p.shape), 2);
    w.Put(1, 1);
    w.Put(static_cast<uint32_t>(p.timeResolution), 16);
    w.Put(1, 1);
    const int bits = IncrementBits(p.timeResolution);
    if (p.fixedIncrement) {
        w.Put(1, 1);
        w.Put(static_cast<uint32_t>(p.fixedIncrement), bits);
    } else {
        w.Put(0, 1);
    }
    w.Put(1, 1);
    w.Put(static_cast<uint32_t>(p.width), 13);
    w.Put(1, 1);
    w.Put(static_cast<uint32_t>(p.height), 13);
    w.Put(1, 1);
    w.Put(p.interlaced ? 1 : 0, 1);
    w.Put(1, 1); // obmc_disable
    // With no identifier (verid 0) the layer counts as version 1, so sprite_enable is 1 bit; later
    // versions get 2.
    w.Put(0, p.verid > 1 ? 2 : 1); // sprite_enable
    w.Put(0, 1);                  // not_8_bit
    w.Put(static_cast<uint32_t>(p.quantType), 1);
    if (p.quantType) {
        // For each matrix, a load flag and then the listed values as they are, so a 0 in the list
        // ends that matrix early.
        for (const auto* m : {&p.intraMatrix, &p.interMatrix}) {
            w.Put(m->empty() ? 0 : 1, 1);
            for (int v : *m)
                w.Put(static_cast<uint32_t>(v), 8);
        }
    }
    if (p.verid > 1)
        w.Put(0, 1); // quarter_sample
    w.Put(1, 1);     // complexity_estimation_disable
    w.Put(p.resyncMarkers ? 0 : 1, 1); // resync_marker_disable
    w.Put(0, 1);     // data_partitioned
    if (p.verid > 1) {
        w.Put(0, 1); // newpred
        w.Put(0, 1); // reduced resolution
    }
    w.Put(0, 1); // scalability
    w.Stuffing();
}

// VOS, a visual object header of more than one byte, VO and the layer.
inline std::vector<uint8_t> MakeHeaders(const VolParams& p, bool bSignalType = true)
{
    BitWriter w;
    w.StartCode(0xB0);
    // profile_and_level_indication.
    w.Put(0x03, 8);
    w.StartCode(0xB5);
    w.Put(1, 1); // is_visual_object_identifier
    // visual_object_verid 1, priority 1.
    w.Put(1, 4);
    w.Put(1, 3);
    w.Put(1, 4); // video
    if (bSignalType) {
        w.Put(1, 1); // video_signal_type
        // video_format 5, video_range 0, colour_description 1, then colour_primaries,
        // transfer_characteristics and matrix_coefficients of 1 each.
        w.Put(5, 3);
        w.Put(0, 1);
        w.Put(1, 1);
        w.Put(0x010101, 24);
    } else {
        w.Put(0, 1);
    }
    w.Stuffing();
    // A video object start code; the layer follows with no VO fields of its own.
    w.StartCode(0x00);
    WriteVol(w, p);
    return w.Bytes();
}

// VOP header up to the first macroblock.
inline void WriteVopHeader(BitWriter& w, int type, int quant, int timeBits, int rounding = 0,
                           int fcode = 1, bool coded = true)
{
    w.StartCode(0xB6);
    w.Put(static_cast<uint32_t>(type), 2);
    w.Put(0, 1); // modulo_time_base
    w.Put(1, 1);
    w.Put(0, timeBits);
    w.Put(1, 1);
    w.Put(coded ? 1 : 0, 1);
    // A VOP that is not coded ends after vop_coded. The caller adds the stuffing.
    if (!coded)
        return;
    // vop_rounding_type only for P-VOPs (type 1).
    if (type == 1)
        w.Put(static_cast<uint32_t>(rounding), 1);
    w.Put(0, 3); // intra_dc_vlc_thr
    w.Put(static_cast<uint32_t>(quant), 5);
    if (type != 0)
        w.Put(static_cast<uint32_t>(fcode), 3);
}
