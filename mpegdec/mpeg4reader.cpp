// MPEG-4 Part 2 reader: sequence, layer, group and VOP headers, and the
// macroblock layer of I- and P-VOPs with DC/AC prediction and dequantisation.
#include "mpegdec/mpeg4reader.h"

#include "mpegdec/mpegdsp.h"
#include "mpegdec/mpeg4writer.h"
#include "mpegdec/mpegutil.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// ParseSequenceHeader, ParseGroupHeader and ParsePictureHeader compare these with the low nine
// bits of a peeked 32-bit word (Peek(32) & 0x1FF), once AtStartCode has confirmed the prefix.
constexpr uint32_t kVosStart = 0x1B0;
constexpr uint32_t kUserData = 0x1B2;
constexpr uint32_t kGovStart = 0x1B3;
constexpr uint32_t kVoStart = 0x1B5;
constexpr uint32_t kVopStart = 0x1B6;

// Indexed by the 3-bit intra_dc_vlc_thr field of a VOP header, so every index is in range.
// DecodeMacroblock codes intra DC with its own VLC only while the current quantiser is below the
// chosen entry.
const int kIntraDcThreshold[8] = {32, 13, 15, 17, 19, 21, 23, 0};
// Rounding addend for a chroma vector made from four luma vectors. It is indexed by the low four
// bits of the magnitude of their sum (see ChromaFromFour and the four-vector branch of
// DecodeMacroblock).
const int kChromaRound4[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};

} // namespace

CMpeg4StreamReader::CMpeg4StreamReader(MpegStreamSettings* pSettings, MpegPictureState* pState,
                                       MpegBlockCoefficients* pCoefs)
    : CMpegStreamReader(pSettings, pState, pCoefs), m_pTables(&GetMpeg4Tables())
{
    // Both matrices start as the defaults. ParseVideoObjectLayer overwrites them only for a layer
    // it accepts, with the loaded or default values.
    std::memcpy(m_intraMatrix, g_mpeg4DefaultIntraMatrix, 64);
    std::memcpy(m_interMatrix, g_mpeg4DefaultInterMatrix, 64);
    // The standard syntax unless a parameter record says otherwise.
    MpegFillReaderDefaults(m_pSettings, m_pState, {3, 1, 4, 4, 0, 0});
}

// ---------------------------------------------------------------------------
// Headers

void CMpeg4StreamReader::ParseVisualObject()
{
    // visual_object_start_code already consumed.
    if (m_bits.Read1()) { // is_visual_object_identifier
        // The identifier fields are skipped: the same syntax is read whatever verid the visual
        // object declares.
        m_bits.Skip(4);   // visual_object_verid
        m_bits.Skip(3);   // visual_object_priority
    }
    // visual_object_type. Only types 1 and 2 carry video_signal_type. For any other type nothing
    // more is read, and the caller moves on with NextStartCode.
    const uint32_t type = m_bits.Read(4);
    if (type == 1 || type == 2) {
        if (m_bits.Read1()) { // video_signal_type
            m_bits.Skip(3);   // video_format
            m_bits.Skip(1);   // video_range
            // colour_description: the three 8-bit fields are skipped as one 24-bit run.
            if (m_bits.Read1())
                m_bits.Skip(24); // colour primaries, transfer, matrix
        }
    }
}

// Example: values 20, 30, 0 put 20 and 30 at zigzag positions 0 and 1, and 30 at positions 2..63.
// A list of 64 non-zero values has no terminating 0, and nothing after it is read.
bool CMpeg4StreamReader::ReadMatrix(uint8_t* pMatrix)
{
    // Up to 64 values in zigzag order; a 0 ends the list and the last value
    // fills the rest.
    int last = 0;
    int i = 0;
    for (; i < 64; ++i) {
        const int v = static_cast<int>(m_bits.Read(8));
        if (v == 0)
            break;
        last = v;
        pMatrix[g_mpegZigzag[i]] = static_cast<uint8_t>(v);
    }
    // Returning here leaves pMatrix untouched, so the caller's default copy survives the refusal.
    if (i == 0)
        return false; // the first value may not be 0
    // This fill runs only after an early 0: after 64 values i is already 64.
    for (; i < 64; ++i)
        pMatrix[g_mpegZigzag[i]] = static_cast<uint8_t>(last);
    return true;
}

// Every field goes into locals, and members and settings are written only after the last refusal
// check. A refused or truncated layer therefore leaves the previously accepted layer in force.
// Returns MPEG_READ_OK, MPEG_READ_NEED_DATA or MPEG_READ_SYNTAX.
int CMpeg4StreamReader::ParseVideoObjectLayer()
{
    // video_object_layer_start_code already consumed.
    MpegBitReader& b = m_bits;
    // A field that makes no sense past the end of the data means the data ended.
    auto refuse = [&b]() { return b.Overrun() ? MPEG_READ_NEED_DATA : MPEG_READ_SYNTAX; };
    b.Skip(1); // random_accessible_vol
    b.Skip(8); // video_object_type_indication
    int verid = 1;
    // is_object_layer_identifier. verid decides below whether sprite_enable takes 1 or 2 bits, and
    // whether the quarter_sample, newpred and reduced-resolution flags are present. The 3 skipped
    // bits follow the verid.
    if (b.Read1()) {
        verid = static_cast<int>(b.Read(4));
        b.Skip(3);
    }
    int parW = 1, parH = 1;
    // aspect_ratio_info. Only the extended value 15 carries an explicit width and height; every
    // other value leaves 1:1 here.
    const uint32_t aspect = b.Read(4);
    if (aspect == 15) { // extended PAR
        parW = static_cast<int>(b.Read(8));
        parH = static_cast<int>(b.Read(8));
    }
    if (b.Read1()) {       // vol_control_parameters
        b.Skip(2);         // chroma_format
        b.Skip(1);         // low_delay
        if (b.Read1()) {   // vbv_parameters
            // The vbv parameters are skipped in two runs, 48 bits and then 31 bits, markers
            // included.
            b.SkipLong(15 + 1 + 15 + 1 + 15 + 1);
            b.Skip(3 + 11 + 1 + 15 + 1);
        }
    }
    const uint32_t shape = b.Read(2);
    if (shape != 0)
        return refuse(); // only rectangular layers are decoded
    b.Skip(1); // marker
    // vop_time_increment_resolution, the ticks per second used for VOP times. 0 is refused before
    // it is used.
    const int32_t resolution = static_cast<int32_t>(b.Read(16));
    if (resolution == 0)
        return refuse();
    // incBits is the smallest count, at least 1, with 2^incBits >= resolution. Example: resolution
    // 30000 gives 15 (32768 >= 30000), while resolution 1 or 2 gives 1.
    int incBits = 1;
    while ((1 << incBits) < resolution)
        ++incBits;
    b.Skip(1); // marker
    // The rate stays 29.97 unless fixed_vop_rate is set with a non-zero increment. Example:
    // resolution 30000 with increment 1001 gives about 29.97.
    double frameRate = 29.97;
    if (b.Read1()) {
        const uint32_t inc = b.Read(incBits);
        if (inc != 0)
            frameRate = static_cast<double>(resolution) / static_cast<double>(inc);
    }
    b.Skip(1); // marker
    const int32_t width = static_cast<int32_t>(b.Read(13));
    b.Skip(1);
    const int32_t height = static_cast<int32_t>(b.Read(13));
    b.Skip(1);
    // Interlaced and sprite layers are both refused below.
    const uint32_t interlaced = b.Read1();
    b.Skip(1); // obmc_disable
    // sprite_enable is 1 bit with verid 1 and 2 bits otherwise; any non-zero value is refused.
    const uint32_t sprite = b.Read(verid == 1 ? 1 : 2);
    if (interlaced || sprite)
        return refuse();
    // not_8_bit is accepted only when it restates quantiser precision 5 and 8 bits per sample.
    if (b.Read1()) { // not_8_bit
        const uint32_t quantPrecision = b.Read(4);
        const uint32_t bitsPerPixel = b.Read(4);
        if (quantPrecision != 5 || bitsPerPixel != 8)
            return refuse();
    }
    // quant_type. 0 selects the multiply-and-add inverse quantisation; 1 selects the matrix one.
    // Each matrix starts from its default, so a layer that loads only one keeps the other default.
    const int quantType = static_cast<int>(b.Read1());
    uint8_t intra[64], inter[64];
    std::memcpy(intra, g_mpeg4DefaultIntraMatrix, 64);
    std::memcpy(inter, g_mpeg4DefaultInterMatrix, 64);
    if (quantType) {
        if (b.Read1()) {
            if (!ReadMatrix(intra))
                return refuse();
        }
        if (b.Read1()) {
            if (!ReadMatrix(inter))
                return refuse();
        }
    }
    // quarter_sample exists only when verid is not 1.
    if (verid != 1 && b.Read1()) // quarter_sample
        return refuse();
    // The complexity estimation header is not parsed, so a layer that enables it is refused.
    if (!b.Read1()) // complexity_estimation_disable
        return refuse();
    // resync_marker_disable: a 0 here lets video packet headers appear. DecodeMacroblock and
    // DecodeBMacroblock look for them only then.
    const bool resyncMarkers = b.Read1() == 0; // resync_marker_disable
    if (b.Read1()) // data_partitioned
        return refuse();
    if (verid != 1) {
        if (b.Read1()) // newpred_enable
            return refuse();
        if (b.Read1()) // reduced_resolution_vop_enable
            return refuse();
    }
    if (b.Read1()) // scalability
        return refuse();
    // This catches reads that ran past the end of the data without hitting a refuse() check.
    if (b.Overrun())
        return MPEG_READ_NEED_DATA;

    // The size is checked only after every field has been read.
    if (width < 1 || height < 1 || width > MPEG_MAX_PICTURE_SIDE || height > MPEG_MAX_PICTURE_SIDE)
        return refuse();
    // Example: 720 x 576 gives 45 x 36 macroblocks; a width of 721 rounds up to 46.
    const int32_t wMb = (width + 15) >> 4;
    const int32_t hMb = (height + 15) >> 4;
    if (wMb * hMb > MPEG_MAX_MACROBLOCKS)
        return refuse();
    // With a locked size (m_nLockedWidth non-zero), a layer of any other size is refused.
    if (m_nLockedWidth && (width != m_nLockedWidth || height != m_nLockedHeight))
        return refuse();

    // Accept the layer.
    m_nTimeResolution = resolution;
    m_nTimeIncrementBits = incBits;
    m_bResyncMarkers = resyncMarkers;
    m_nParWidth = parW;
    m_nParHeight = parH;
    m_nQuantType = quantType;
    std::memcpy(m_intraMatrix, intra, 64);
    std::memcpy(m_interMatrix, inter, 64);
    m_nWidth = width;
    m_nHeight = height;
    m_nWidthMb = wMb;
    m_nHeightMb = hMb;
    // There is one coded flag per macroblock, and eight int16 values per macroblock (four luma x,
    // then four luma y). P-VOPs fill them; B-VOPs read them for co-located skipping and direct
    // mode. Every accepted layer resets them.
    m_codedMap.assign(static_cast<size_t>(wMb) * static_cast<size_t>(hMb), 1);
    m_refMv.assign(static_cast<size_t>(wMb) * static_cast<size_t>(hMb) * 8, 0);
    m_dFrameRate = frameRate;
    m_bHaveLayer = true;
    // structure 0 is written for every layer, since interlaced layers were refused above.
    if (m_pSettings) {
        MpegStreamSettings& s = *m_pSettings;
        s.widthMb = wMb;
        s.heightMb = hMb;
        s.frameRate = frameRate;
        s.structure = 0;
        // With quant_type 1 the settings carry both matrices in use (loaded or
        // the defaults), so that a back end re-codes with the same inverse
        // quantisation.
        s.hasMatrices = quantType ? 1 : 0;
        if (quantType) {
            std::memcpy(s.intraMatrix, intra, 64);
            std::memcpy(s.nonIntraMatrix, inter, 64);
        }
    }
    return MPEG_READ_OK;
}

// Walks start codes until a video object layer appears. Visual object sequence, visual object and
// user data headers are skipped, and a video object start code is only consumed. Returns OK after
// the layer and any user data that directly follows it. Any other start code, or data not at a
// start code, is a syntax error.
int CMpeg4StreamReader::ParseSequenceHeader(int64_t* pPos)
{
    auto fail = RestoreOnReturn(pPos);
    if (m_bits.BitsLeft() < 32)
        return fail(MPEG_READ_NEED_DATA);
    bool bSawObject = false;
    // Cleared on each call: only a syntax refusal of a layer in this call sets it.
    m_bLayerRefused = false;
    for (;;) {
        if (m_bits.BitsLeft() < 32)
            return fail(MPEG_READ_NEED_DATA);
        if (!m_bits.AtStartCode())
            return fail(MPEG_READ_SYNTAX);
        // Low nine bits of the start code, as the constants above are written.
        const uint32_t code = m_bits.Peek(32) & 0x1FF;
        if (code == kVosStart) {
            m_bits.Skip(32);
            m_bits.Skip(8); // profile_and_level_indication
            m_bits.NextStartCode();
        } else if (code == kVoStart) {
            m_bits.Skip(32);
            ParseVisualObject();
            m_bits.NextStartCode();
        } else if (code == kUserData) {
            m_bits.Skip(32);
            m_bits.NextStartCode();
        } else if (code <= 0x11F) {
            m_bits.Skip(32); // video_object_start_code
            bSawObject = true;
        } else if (code >= 0x120 && code <= 0x12F) {
            m_bits.Skip(32);
            const int r = ParseVideoObjectLayer();
            if (r != MPEG_READ_OK) {
                // Only a syntax refusal sets the flag. NEED_DATA leaves it false, so the same data
                // can be tried again with more bytes.
                m_bLayerRefused = r == MPEG_READ_SYNTAX;
                return fail(r);
            }
            m_bits.NextStartCode();
            // Skip user data that directly follows the layer.
            while (m_bits.AtStartCode() && (m_bits.Peek(32) & 0x1FF) == kUserData) {
                m_bits.Skip(32);
                m_bits.NextStartCode();
            }
            Report(pPos);
            return MPEG_READ_OK;
        } else {
            return fail(MPEG_READ_SYNTAX);
        }
        (void)bSawObject;
    }
}

// Reads a group_of_vop header and an optional user data record that follows it: a text record
// (0xF1), a parameter record (0xF0), or a text record and then a parameter record. saved holds the
// bit reader as it was on entry, so that a record cut by the end of the data can put it back.
int CMpeg4StreamReader::ParseGroupHeader(int64_t* pPos, char* pText128)
{
    const MpegBitReader saved = m_bits;
    // Unlike the other header parsers, the early returns here report pPos directly; nothing has
    // been consumed yet.
    if (m_bits.BitsLeft() < 32) {
        Report(pPos);
        return MPEG_READ_NEED_DATA;
    }
    if (!m_bits.AtStartCode() || (m_bits.Peek(32) & 0x1FF) != kGovStart) {
        Report(pPos);
        return MPEG_READ_SYNTAX;
    }
    // 32 bits of start code plus the 20 bits skipped below.
    if (m_bits.BitsLeft() < 32 + 20) {
        Report(pPos);
        return MPEG_READ_NEED_DATA;
    }
    m_bits.Skip(32);
    m_bits.Skip(20); // time_code, closed_gov, broken_link
    m_bits.NextStartCode();
    if (m_bits.AtStartCode() && (m_bits.Peek(32) & 0x1FF) == kUserData) {
        m_bits.Skip(32);
        // A record cut by the end of the data leaves everything as it was.
        auto cut = [&]() {
            m_bits = saved;
            Report(pPos);
            return MPEG_READ_NEED_DATA;
        };
        // Zero-filled, so pText128 receives 128 zero bytes when there is no text record.
        char text[128] = {};
        if (m_bits.BitsLeft() >= 8 && m_bits.Peek(8) == 0xF1) {
            // Text record: optional 10-byte head (after 0xFF), then text up to a 0.
            m_bits.Skip(8);
            int i = 0;
            if (m_bits.BitsLeft() >= 8 && m_bits.Peek(8) == 0xFF) {
                // The head is ten bytes, the 0xFF itself first, stored as text[0..9]. With fewer
                // than 80 bits left the record counts as cut.
                if (m_bits.BitsLeft() < 80)
                    return cut();
                for (int k = 0; k < 10; ++k)
                    text[k] = static_cast<char>(m_bits.Read(8));
                i = 10;
            }
            bool ended = false;
            while (m_bits.BitsLeft() >= 8) {
                const uint32_t c = m_bits.Read(8);
                if (c == 0) {
                    ended = true;
                    break;
                }
                // Bytes past the 127th are read and dropped, so text[i] = 0 below always lands
                // inside the array.
                if (i < 127)
                    text[i++] = static_cast<char>(c);
            }
            // Without a terminating 0 before the data ends, the reader goes back to saved and
            // NEED_DATA is returned.
            if (!ended)
                return cut();
            text[i] = 0;
        }
        if (m_bits.BitsLeft() >= 8 && m_bits.Peek(8) == 0xF0) {
            // The record is parsed into a copy, so a cut or invalid record leaves *m_pSettings as
            // it was. The copy replaces the settings only on MPEG_READ_OK.
            MpegStreamSettings s{};
            if (m_pSettings)
                s = *m_pSettings;
            int mode = 0;
            const int r = ParseParameterRecord(m_bits, &s, 4, &mode);
            if (r == MPEG_READ_NEED_DATA)
                return cut();
            if (r == MPEG_READ_OK) {
                // The record's picture size never replaces the layer's.
                if (m_bHaveLayer) {
                    s.widthMb = m_nWidthMb;
                    s.heightMb = m_nHeightMb;
                }
                // A non-zero mode sets MPEG4_MODE_READ_PRIVATE, which sends later B-VOP
                // macroblocks to DecodePrivateBMacroblock; a zero mode clears it.
                s.modeFlag = static_cast<uint8_t>((s.modeFlag & ~MPEG4_MODE_READ_PRIVATE) |
                                                  (mode ? MPEG4_MODE_READ_PRIVATE : 0));
                // The record's frame rate replaces the layer's for the picture times computed in
                // ParsePictureHeader.
                if (s.frameRate > 0)
                    m_dFrameRate = s.frameRate;
                if (m_pSettings)
                    *m_pSettings = s;
            }
        }
        // pText128, when given, must hold 128 bytes.
        if (pText128)
            std::memcpy(pText128, text, sizeof text);
        m_bits.NextStartCode();
    }
    (void)saved;
    Report(pPos);
    return MPEG_READ_OK;
}

// Reads a VOP header. It needs an accepted layer and sets the picture time, coding type, quantiser
// and f_codes. A VOP that is not coded, or a sprite VOP, leaves coding type 3, which
// DecodeMacroblock turns into failed macroblocks.
int CMpeg4StreamReader::ParsePictureHeader(int64_t* pPos)
{
    auto fail = RestoreOnReturn(pPos);
    if (m_bits.BitsLeft() < 32 + 8)
        return fail(MPEG_READ_NEED_DATA);
    if (!m_bits.AtStartCode() || (m_bits.Peek(32) & 0x1FF) != kVopStart)
        return fail(MPEG_READ_SYNTAX);
    if (!m_bHaveLayer)
        return fail(MPEG_READ_SYNTAX);
    m_bits.Skip(32);
    // vop_coding_type: 0 I, 1 P, 2 B, 3 sprite, as the branches below use it.
    const int type = static_cast<int>(m_bits.Read(2));
    // modulo_time_base
    int seconds = 0;
    // modulo_time_base is one 1 bit per whole second elapsed. More than 3600, or running out of
    // data, is reported as NEED_DATA.
    while (m_bits.Read1()) {
        if (m_bits.Overrun() || ++seconds > 3600)
            return fail(MPEG_READ_NEED_DATA);
    }
    m_bits.Skip(1); // marker
    // m_nTimeIncrementBits comes from the layer.
    const int64_t increment = m_bits.Read(m_nTimeIncrementBits);
    m_bits.Skip(1); // marker
    if (m_bits.Overrun())
        return fail(MPEG_READ_NEED_DATA);
    // Picture time in ticks of the layer's time resolution. A B-VOP counts its
    // seconds from the reference before the last one (the earlier of the two
    // it lies between); I/P/S-VOPs advance the time base.
    int64_t ticks;
    // Example at resolution 30, with the last reference at ticks 0: a P-VOP with 1 second and
    // increment 15 sets the time base to 1, ticks to 45 and the reference distance to 45. A
    // following B-VOP with 1 second and increment 0 counts from time base 0, giving ticks 30 and a
    // B distance of 45 - (45 - 30) = 30.
    if (type != 2) {
        m_llLastTimeBase = m_llTimeBase;
        m_llTimeBase += seconds;
        ticks = m_llTimeBase * m_nTimeResolution + increment;
        m_llRefDistance = ticks - m_llLastRefTicks;
        m_llLastRefTicks = ticks;
    } else {
        ticks = (m_llLastTimeBase + seconds) * m_nTimeResolution + increment;
        m_llBDistance = m_llRefDistance - (m_llLastRefTicks - ticks);
    }
    if (m_pState) {
        // The time is in frame units: ticks x frame rate / resolution. Example: 45 ticks at
        // resolution 30 and 30 frames per second gives 45.0.
        m_pState->time = m_nTimeResolution > 0
                             ? static_cast<double>(ticks) * m_dFrameRate / m_nTimeResolution
                             : 0.0;
        m_pState->codingType = static_cast<uint8_t>(type);
    }
    m_nCodingType = type;
    // Written before vop_coded is read, so a VOP that is not coded still shows its type here while
    // codingType becomes 3.
    if (m_pState)
        m_pState->readerValues[1] = type; // vop_coding_type, also of a VOP not coded
    // Video packet state restarts at macroblock 0 for every VOP.
    m_nPacketStart = 0;
    m_nResumeMb = 0;
    // A P-VOP that is not coded marks every macroblock as skipped with zero vectors, so a later
    // B-VOP copies every macroblock. An I- or B-VOP that is not coded leaves both maps as they
    // are.
    if (!m_bits.Read1()) { // vop_coded
        if (type == 1) {
            std::fill(m_codedMap.begin(), m_codedMap.end(), 0);
            std::fill(m_refMv.begin(), m_refMv.end(), 0);
        }
        if (m_pState)
            m_pState->codingType = 3;
        m_nCodingType = 3;
        m_bits.SkipStuffing();
        Report(pPos);
        return MPEG_READ_OK;
    }
    // The layer check refuses sprite layers, but a VOP still coded as type 3 is returned as OK
    // with coding type 3.
    if (type == 3) {
        // Sprite VOPs cannot occur in the layers accepted; treat as not decodable.
        if (m_pState)
            m_pState->codingType = 3;
        m_nCodingType = 3;
        Report(pPos);
        return MPEG_READ_OK;
    }
    m_nRoundingType = 0;
    // vop_rounding_type is present only in P-VOPs; I- and B-VOPs keep 0.
    if (type == 1)
        m_nRoundingType = static_cast<int>(m_bits.Read1());
    if (m_pState)
        m_pState->readerValues[0] = m_nRoundingType; // kept by the MPEG-4 back end
    m_nIntraDcThreshold = kIntraDcThreshold[m_bits.Read(3)];
    const int quant = static_cast<int>(m_bits.Read(5));
    // Quantiser 0 is invalid; the 5-bit field otherwise gives 1..31.
    if (quant == 0)
        return fail(MPEG_READ_SYNTAX);
    m_nCurQuant = quant;
    if (m_pState)
        m_pState->quantiser = quant;
    // f_code 0 is invalid. Only B-VOPs carry a backward f_code.
    if (type != 0) {
        m_nFcodeForward = static_cast<int>(m_bits.Read(3));
        if (m_nFcodeForward == 0)
            return fail(MPEG_READ_SYNTAX);
        if (type == 2) {
            m_nFcodeBackward = static_cast<int>(m_bits.Read(3));
            if (m_nFcodeBackward == 0)
                return fail(MPEG_READ_SYNTAX);
        }
    } else {
        // After an I-VOP every macroblock counts as coded with zero vectors, so direct mode in the
        // B-VOPs that follow derives zero vectors.
        std::fill(m_codedMap.begin(), m_codedMap.end(), 1);
        std::fill(m_refMv.begin(), m_refMv.end(), 0);
    }
    // B-VOP vector predictors: [0], [1] forward x, y and [2], [3] backward x, y.
    m_pmv[0] = m_pmv[1] = m_pmv[2] = m_pmv[3] = 0;
    if (m_bits.Overrun())
        return fail(MPEG_READ_NEED_DATA);
    Report(pPos);
    return MPEG_READ_OK;
}

int CMpeg4StreamReader::AlignToByte(int64_t* pPos)
{
    // Skips the stuffing after a VOP's last macroblock so that the next read starts at the byte
    // boundary.
    m_bits.SkipStuffing();
    Report(pPos);
    return MPEG_READ_OK;
}

// ---------------------------------------------------------------------------
// Macroblocks

void CMpeg4StreamReader::SetNotCoded(MpegMacroblock* pMb)
{
    // Zero vectors and no coded blocks. MB_FORWARD | MB_NOT_CODED describes a forward copy with
    // zero motion.
    for (int i = 0; i < 6; ++i) {
        pMb->mvX[i] = 0;
        pMb->mvY[i] = 0;
        m_pCoefs->count[i] = 0;
    }
    pMb->cbp = 0;
    pMb->flags = MB_FORWARD | MB_NOT_CODED;
    pMb->quant = static_cast<int8_t>(m_nCurQuant);
    pMb->acPred = 0;
    // Only P-VOPs record the skip, and only for a position inside the picture, so that a B-VOP
    // skips the co-located macroblock too.
    if (m_nCodingType == 1 && pMb->mbX >= 0 && pMb->mbY >= 0 && pMb->mbX < m_nWidthMb &&
        pMb->mbY < m_nHeightMb) {
        const size_t at = static_cast<size_t>(pMb->mbY) * m_nWidthMb + pMb->mbX;
        m_codedMap[at] = 0;
        std::fill_n(m_refMv.begin() + static_cast<std::ptrdiff_t>(at * 8), 8, 0);
    }
}

// Reads run-level-last events until one has last set, and returns true only then. An invalid code,
// a run past index 63, a zero escape level or an overrun returns false, with count covering the
// coefficients stored so far. With kDequantise, each level becomes level x nMul +- nAdd, clipped
// to [-2048, 2047]. Without it, raw levels are stored and their positions listed in pPositions.
template <bool kDequantise>
bool CMpeg4StreamReader::ReadCoefficients(int16_t* pLevels, int nStart, const uint8_t* pScan,
                                          bool bIntra, uint8_t* pPositions, int* pCount, int nMul, int nAdd)
{
    const Mpeg4Tables& t = *m_pTables;
    // Index 1 selects the intra tables, 0 the inter ones, for tcoef, maxLevel and maxRun alike.
    const int k = bIntra ? 1 : 0;
    const Mpeg4VlcEntry* tab = t.tcoef[k];
    // The bit reader and the count work on local copies (written back at the
    // end), so that they stay in registers: the byte stores into pPositions
    // could alias any member.
    MpegBitReader b = m_bits;
    int count = *pCount;
    int idx = nStart;
    bool ok = false;
    for (;;) {
        if (b.Overrun())
            break;
        // Thirteen bits: the top twelve index the table, and for a code of length len the sign bit
        // is the next bit, found at shift 12 - len.
        const uint32_t bits = b.Peek(13);
        const Mpeg4VlcEntry* e = &tab[bits >> 1];
        if (!e->len)
            break;
        int last, run, level;
        // run 64 marks the escape entry.
        if (e->run != 64) {
            // The sign bit follows the code: one skip for both.
            last = e->last;
            run = e->run;
            level = e->value;
            if ((bits >> (12 - e->len)) & 1)
                level = -level;
            b.SkipShort(e->len + 1);
        } else if (b.SkipShort(e->len), b.Read1() == 0) { // escape type 1: level offset
            e = &tab[b.Peek(12)];
            // A second escape inside an escape is invalid.
            if (!e->len || e->run == 64)
                break;
            b.SkipShort(e->len);
            last = e->last;
            run = e->run;
            level = e->value + t.maxLevel[k][last][run];
            if (b.Read1())
                level = -level;
        } else if (b.Read1() == 0) { // escape type 2: run offset
            e = &tab[b.Peek(12)];
            if (!e->len || e->run == 64)
                break;
            b.SkipShort(e->len);
            last = e->last;
            level = e->value;
            run = e->run + t.maxRun[k][last][level] + 1;
            if (b.Read1())
                level = -level;
        } else { // escape type 3: fixed length
            last = static_cast<int>(b.Read1());
            run = static_cast<int>(b.Read(6));
            b.SkipShort(1);
            level = static_cast<int>(b.Read(12));
            // Example: a 12-bit value of 0xFFE becomes 4094 - 4096 = -2.
            if (level & 0x800)
                level -= 0x1000;
            b.SkipShort(1);
            if (level == 0)
                break;
        }
        idx += run;
        // idx only grows, so each position is written at most once and pPositions gets at most 64
        // entries.
        if (idx > 63)
            break;
        // pScan maps the scan index to the raster position inside the 8x8 block.
        const int pos = pScan[idx++];
        if constexpr (kDequantise) {
            // Example: q = 5 gives nMul 10 and nAdd 5, so a level of -3 becomes -35.
            const int f = level > 0 ? level * nMul + nAdd : level * nMul - nAdd;
            pLevels[pos] = static_cast<int16_t>(MpegClip(f, -2048, 2047));
            ++count;
        } else {
            pLevels[pos] = static_cast<int16_t>(level);
            pPositions[count++] = static_cast<uint8_t>(pos);
        }
        if (last) {
            ok = true;
            break;
        }
    }
    // The local copies are written back on every exit, failures included.
    m_bits = b;
    *pCount = count;
    return ok;
}

namespace {

// Dequantises the listed coefficients of one block into pOut (zeroed by the
// caller). Returns true when a coefficient other than index 0 is non-zero.
bool Dequantise(const int16_t* pLevels, const uint8_t* pPositions, int nCount, int16_t* pOut,
                int nQuant, int nQuantType, const uint8_t* pMatrix, bool bIntra, int nDc, bool bHasDc)
{
    // Quant type 0: |f| = 2q|l| + add, where add is q for odd q and q - 1 for even q. Example: q =
    // 4 and l = 3 give 27. The intra DC, when given, replaces position 0 at the end.
    bool bAc = false;
    if (nQuantType == 0) {
        const int add = (nQuant & 1) ? nQuant : nQuant - 1;
        const int mul = 2 * nQuant;
        for (int i = 0; i < nCount; ++i) {
            const int pos = pPositions[i];
            const int l = pLevels[pos];
            if (l == 0)
                continue;
            int f = l > 0 ? l * mul + add : l * mul - add;
            f = MpegClip(f, -2048, 2047);
            pOut[pos] = static_cast<int16_t>(f);
            // In this branch a non-zero level always gives a non-zero value, so any position other
            // than 0 means AC is present.
            if (pos)
                bAc = true;
        }
        if (bHasDc)
            pOut[0] = static_cast<int16_t>(nDc);
        return bAc;
    }
    // Matrix branch: the sum of all values, DC included, decides the parity step below.
    int sum = bHasDc ? nDc : 0;
    for (int i = 0; i < nCount; ++i) {
        const int pos = pPositions[i];
        const int l = pLevels[pos];
        if (l == 0)
            continue;
        int f;
        // Division truncates toward zero. Example: intra l = 2, weight 16, q = 3 gives 2*2*16*3/16
        // = 12.
        if (bIntra)
            f = (2 * l * pMatrix[pos] * nQuant) / 16;
        else
            f = ((2 * l + (l > 0 ? 1 : -1)) * pMatrix[pos] * nQuant) / 16;
        f = MpegClip(f, -2048, 2047);
        pOut[pos] = static_cast<int16_t>(f);
        sum += f;
        if (f && pos)
            bAc = true;
    }
    if (bHasDc)
        pOut[0] = static_cast<int16_t>(nDc);
    // An even sum flips the lowest bit of position 63. Example: a sum of 12 turns a 0 there into
    // 1. AC is reported whenever this happens.
    if ((sum & 1) == 0) {
        pOut[63] = static_cast<int16_t>(pOut[63] ^ 1);
        bAc = true;
    }
    return bAc;
}

} // namespace

// Reconstructs one intra block. The DC is predicted from the neighbouring blocks A (left), B
// (above-left) and C (above); only intra macroblocks inside the picture count, and a missing one
// gives 1024. The quantised DC becomes (prediction / scaler, rounded, + coded difference) x
// scaler, clipped. With acPred the first row or column is predicted as well, and the quantised row
// and column are stored for later neighbours.
bool CMpeg4StreamReader::DecodeIntraBlock(int nBlock, const MpegMacroblock* pAboveLeft,
                                          const MpegMacroblock* pAbove, const MpegMacroblock* pLeft,
                                          MpegMacroblock* pMb, bool bDcVlc)
{
    const Mpeg4Tables& t = *m_pTables;
    const int quant = pMb->quant;
    const bool bLuma = nBlock < 4;
    const int scaler = Mpeg4DcScaler(quant, bLuma);
    const int mx = pMb->mbX, my = pMb->mbY;
    const bool hasLeft = Available(mx - 1, my) && (pLeft->flags & MB_INTRA);
    const bool hasAbove = Available(mx, my - 1) && (pAbove->flags & MB_INTRA);
    const bool hasAboveLeft = Available(mx - 1, my - 1) && (pAboveLeft->flags & MB_INTRA);

    // Neighbour blocks: A left, B above-left, C above (record and block number).
    const MpegMacroblock *ra = nullptr, *rb = nullptr, *rc = nullptr;
    int ba = 0, bb = 0, bc = 0;
    // Luma blocks are laid out 0 1 / 2 3. Chroma blocks 4 and 5 use the same block number in the
    // neighbouring macroblocks.
    switch (nBlock) {
    case 0:
        ra = hasLeft ? pLeft : nullptr; ba = 1;
        rb = hasAboveLeft ? pAboveLeft : nullptr; bb = 3;
        rc = hasAbove ? pAbove : nullptr; bc = 2;
        break;
    case 1:
        // Block 1's left neighbour is block 0 of this macroblock, decoded just before it.
        ra = pMb; ba = 0;
        rb = hasAbove ? pAbove : nullptr; bb = 2;
        rc = hasAbove ? pAbove : nullptr; bc = 3;
        break;
    case 2:
        ra = hasLeft ? pLeft : nullptr; ba = 3;
        rb = hasLeft ? pLeft : nullptr; bb = 1;
        rc = pMb; bc = 0;
        break;
    case 3:
        ra = pMb; ba = 2;
        rb = pMb; bb = 0;
        rc = pMb; bc = 1;
        break;
    default:
        ra = hasLeft ? pLeft : nullptr; ba = nBlock;
        rb = hasAboveLeft ? pAboveLeft : nullptr; bb = nBlock;
        rc = hasAbove ? pAbove : nullptr; bc = nBlock;
        break;
    }
    const int fa = ra ? ra->dc[ba] : 1024;
    const int fb = rb ? rb->dc[bb] : 1024;
    const int fc = rc ? rc->dc[bc] : 1024;
    // Gradient choice. Example: fa 1024, fb 1024, fc 800 gives 0 < 224, so the prediction comes
    // from above (800).
    const bool bTop = std::abs(fa - fb) < std::abs(fb - fc); // predict from above
    const int predF = bTop ? fc : fa;
    const int predQ = MpegRoundedDiv(predF, scaler);

    alignas(16) int16_t levels[64];
    MpegClearBlock(levels);
    // There is room for every coefficient read plus the up-to-seven positions AC prediction can
    // append.
    uint8_t positions[64 + 16];
    int count = 0;

    int dcDiff = 0;
    // A DC size VLC, then size bits. A leading 0 bit means a negative value: v - (2^size - 1).
    // Example: size 3 with bits 010 gives 2 - 7 = -5, and 110 gives 6. Sizes above 8 are followed
    // by a marker bit.
    if (bDcVlc) {
        const Mpeg4VlcEntry& e = (bLuma ? t.dcLum : t.dcChrom)[m_bits.Peek(12)];
        if (!e.len)
            return false;
        m_bits.Skip(e.len);
        const int size = e.value;
        if (size) {
            int v = static_cast<int>(m_bits.Read(size));
            if ((v >> (size - 1)) == 0)
                v -= (1 << size) - 1;
            dcDiff = v;
            if (size > 8)
                m_bits.Skip(1); // marker
        }
    }
    const uint8_t* scan = g_mpegZigzag;
    // With AC prediction, prediction from above selects the alternate horizontal scan, and from
    // the left the alternate vertical scan.
    if (pMb->acPred)
        scan = bTop ? g_mpegAltHorizontal : g_mpegAltVertical;
    const bool bCoded = (pMb->cbp >> (5 - nBlock)) & 1;
    if (bCoded) {
        // Start index 1 when the DC was coded separately. Otherwise the DC is the first
        // coefficient of the run-level data and is moved into dcDiff below.
        if (!ReadCoefficients<false>(levels, bDcVlc ? 1 : 0, scan, true, positions, &count))
            return false;
    }
    if (!bDcVlc) {
        dcDiff = levels[0];
        levels[0] = 0;
    }
    // Even an uncoded block (cbp bit 0) gets its DC from the prediction.
    int dcF = (predQ + dcDiff) * scaler;
    dcF = MpegClip(dcF, -2048, 2047);
    pMb->dc[nBlock] = dcF;

    // AC prediction from the first row (above) or column (left) of the neighbour.
    if (pMb->acPred) {
        const MpegMacroblock* rn = bTop ? rc : ra;
        const int bn = bTop ? bc : ba;
        if (rn) {
            const int qn = rn->quant;
            for (int i = 1; i < 8; ++i) {
                int p = bTop ? rn->acRow[bn][i] : rn->acCol[bn][i];
                if (p == 0)
                    continue;
                if (qn != quant) p = MpegRoundedDiv(p * qn, quant);
                const int pos = bTop ? i : i * 8;
                const int before = levels[pos];
                const int after = MpegClip(before + p, -2048, 2047);
                levels[pos] = static_cast<int16_t>(after);
                if (before == 0 && after != 0)
                    positions[count++] = static_cast<uint8_t>(pos);
            }
        }
    }
    // Stored after prediction and as quantised levels, for the blocks that predict from this one.
    for (int i = 1; i < 8; ++i) {
        pMb->acRow[nBlock][i] = levels[i];
        pMb->acCol[nBlock][i] = levels[i * 8];
    }

    int16_t* out = m_pCoefs->block[nBlock];
    MpegClearBlock(out);
    const bool bAc = Dequantise(levels, positions, count, out, quant, m_nQuantType, m_intraMatrix,
                                true, dcF, true);
    // 2 means AC is present and 1 means DC only; an intra block is never reported as 0.
    m_pCoefs->count[nBlock] = bAc ? 2 : 1;
    return true;
}

bool CMpeg4StreamReader::DecodeInterBlock(int nBlock, int nQuant)
{
    // The levels are read straight into the output block and dequantised in place.
    int16_t* out = m_pCoefs->block[nBlock];
    MpegClearBlock(out);
    uint8_t positions[64];
    int count = 0;
    bool bAc = false;
    if (m_nQuantType == 0) {
        const int add = (nQuant & 1) ? nQuant : nQuant - 1;
        if (!ReadCoefficients<true>(out, 0, g_mpegZigzag, false, nullptr, &count, 2 * nQuant, add))
            return false;
        // Every level is non-zero, and so is its value: a single coefficient
        // at position 0 leaves out[0] non-zero, anywhere else out[0] zero.
        bAc = count > 1 || (count == 1 && out[0] == 0);
    } else {
        if (!ReadCoefficients<false>(out, 0, g_mpegZigzag, false, positions, &count))
            return false;
        int sum = 0;
        for (int i = 0; i < count; ++i) {
            const int pos = positions[i];
            const int l = out[pos];
            // The same formula as the inter case of Dequantise, done in place on the listed
            // positions.
            const int f = MpegClip(((2 * l + (l > 0 ? 1 : -1)) * m_interMatrix[pos] * nQuant) / 16, -2048, 2047);
            out[pos] = static_cast<int16_t>(f);
            sum += f;
            bAc |= f != 0 && pos != 0;
        }
        if ((sum & 1) == 0) {
            out[63] = static_cast<int16_t>(out[63] ^ 1);
            bAc = true;
        }
    }
    // 0 when the block reconstructs to nothing at all.
    m_pCoefs->count[nBlock] = bAc ? 2 : (out[0] ? 1 : 0);
    return true;
}

// A table code of 0 keeps the prediction. Otherwise the magnitude is ((code - 1) << (f_code - 1))
// + 1 plus the residual bits. The result wraps into [-32f, 32f - 1]. Example: f_code 2, code 3 and
// residual 1 give 6; with a prediction of 60, 66 wraps to 66 - 128 = -62.
int CMpeg4StreamReader::ReadMvComponent(int nFcode, int nPred)
{
    // Returns the vector, or INT32_MIN for an invalid code.
    const Mpeg4Tables& t = *m_pTables;
    const Mpeg4VlcEntry& e = t.mvd[m_bits.Peek(12)];
    if (!e.len)
        return INT32_MIN;
    m_bits.Skip(e.len);
    int code = e.value;
    if (code == 0)
        return nPred;
    const bool neg = m_bits.Read1();
    const int rSize = nFcode - 1;
    int diff = ((code - 1) << rSize) + 1;
    if (rSize)
        diff += static_cast<int>(m_bits.Read(rSize));
    if (neg)
        diff = -diff;
    const int f = 1 << rSize;
    int v = nPred + diff;
    if (v < -32 * f)
        v += 64 * f;
    else if (v > 32 * f - 1)
        v -= 64 * f;
    return v;
}

// Three candidates per block go to Mpeg4MedianVector. A neighbour outside the picture is marked
// invalid. The flag passed is true for blocks 0 and 1 when there is no macroblock row above.
void CMpeg4StreamReader::PredictMv(const MpegMacroblock* pAbove, const MpegMacroblock* pAboveRight,
                                   const MpegMacroblock* pLeft, const MpegMacroblock* pMb,
                                   int nBlock, int* pX, int* pY) const
{
    const int mx = pMb->mbX, my = pMb->mbY;
    const bool left = Available(mx - 1, my);
    const bool top = Available(mx, my - 1);
    const bool right = Available(mx + 1, my - 1);
    const MpegMacroblock* r[3] = {nullptr, nullptr, nullptr};
    int bl[3] = {0, 0, 0};
    switch (nBlock) {
    case 0:
        r[0] = left ? pLeft : nullptr; bl[0] = 1;
        r[1] = top ? pAbove : nullptr; bl[1] = 2;
        r[2] = right ? pAboveRight : nullptr; bl[2] = 2;
        break;
    case 1:
        r[0] = pMb; bl[0] = 0;
        r[1] = top ? pAbove : nullptr; bl[1] = 3;
        r[2] = right ? pAboveRight : nullptr; bl[2] = 2;
        break;
    case 2:
        r[0] = left ? pLeft : nullptr; bl[0] = 3;
        r[1] = pMb; bl[1] = 0;
        r[2] = pMb; bl[2] = 1;
        break;
    // Block 3 takes its left (2), above (0) and above-right (1) from this macroblock.
    default:
        r[0] = pMb; bl[0] = 2;
        r[1] = pMb; bl[1] = 0;
        r[2] = pMb; bl[2] = 1;
        break;
    }
    Mpeg4VectorCandidate c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = r[i] ? Mpeg4VectorCandidate { true, r[i]->mvX[bl[i]], r[i]->mvY[bl[i]] }
                    : Mpeg4VectorCandidate { false, 0, 0 };
    Mpeg4MedianVector(c, !top && nBlock < 2, pX, pY);
}

bool CMpeg4StreamReader::AtResyncMarker() const
{
    // Stuffing (a 0 and 1s up to the byte boundary), then the marker: 16 zeros
    // (I-VOP) or 15 + f_code zeros (P-VOP) and a 1.
    const int n = 8 - static_cast<int>(m_bits.BitPos() & 7);
    const int zeros = ResyncZeros();
    const int total = n + zeros + 1;
    if (total > 32 || m_bits.BitsLeft() < static_cast<uint64_t>(total))
        return false;
    // Expected pattern: a 0, n - 1 ones, the zeros, then a 1. Example: n 3 with 16 zeros gives
    // 011, sixteen 0s and a 1, 20 bits peeked.
    const uint32_t want = (((1u << (n - 1)) - 1) << (zeros + 1)) | 1u;
    return m_bits.Peek(total) == want;
}

bool CMpeg4StreamReader::ReadVideoPacketHeader(int nMbIndex)
{
    MpegBitReader& b = m_bits;
    // Skips the stuffing and the marker that AtResyncMarker matched.
    const int n = 8 - static_cast<int>(b.BitPos() & 7);
    const int zeros = ResyncZeros();
    b.Skip(n + zeros + 1);
    const int count = m_nWidthMb * m_nHeightMb;
    // The smallest width with 2^bits >= macroblock count. Example: 45 x 36 = 1620 macroblocks
    // gives 11 bits.
    int bits = 1;
    while ((1 << bits) < count)
        ++bits;
    const int mbNum = static_cast<int>(b.Read(bits));
    const int quant = static_cast<int>(b.Read(5));
    // Quantiser 0 keeps the current one.
    if (quant)
        m_nCurQuant = quant;
    if (b.Read1()) { // header_extension_code
        // The header extension repeats the VOP time and type fields, which are skipped. The guard
        // caps the seconds loop.
        for (int guard = 0; b.Read1(); ++guard)
            if (guard > 3600 || b.Overrun())
                return false;
        b.Skip(1);
        b.Skip(m_nTimeIncrementBits);
        b.Skip(1);
        b.Skip(2); // vop_coding_type
        b.Skip(3); // intra_dc_vlc_thr
        if (m_nCodingType != 0)
            b.Skip(3); // vop_fcode_forward
        if (m_nCodingType == 2)
            b.Skip(3); // vop_fcode_backward
    }
    // The packet may not start before the current macroblock or past the picture. Macroblocks
    // between the current one and mbNum then become skipped copies.
    if (b.Overrun() || mbNum < nMbIndex || mbNum >= count)
        return false;
    m_nPacketStart = mbNum;
    m_nResumeMb = mbNum;
    // Vector predictors restart with each packet.
    m_pmv[0] = m_pmv[1] = m_pmv[2] = m_pmv[3] = 0;
    return true;
}

// Returns the bit position after the macroblock, or -1 after marking it as not coded. The
// neighbour pointers come from the caller.
int64_t CMpeg4StreamReader::DecodeMacroblock(const MpegMacroblock* pAboveLeft,
                                             const MpegMacroblock* pAbove,
                                             const MpegMacroblock* pAboveRight,
                                             const MpegMacroblock* pLeft, MpegMacroblock* pMb)
{
    const Mpeg4Tables& t = *m_pTables;
    MpegBitReader& b = m_bits;
    const bool bP = m_nCodingType == 1;
    auto fail = [&]() -> int64_t {
        SetNotCoded(pMb);
        return -1;
    };
    if (m_nCodingType == 2)
        return DecodeBMacroblock(pMb);
    if (m_nCodingType != 0 && m_nCodingType != 1)
        return fail();
    if (b.Overrun())
        return fail();
    pMb->acPred = 0;
    const int mbIndex = pMb->mbY * m_nWidthMb + pMb->mbX;
    // A resync marker is looked for only past the first macroblock, and only at or after the
    // current packet's start.
    if (m_bResyncMarkers && mbIndex > 0 && mbIndex >= m_nResumeMb && AtResyncMarker()) {
        if (!ReadVideoPacketHeader(mbIndex))
            return fail();
    }
    if (mbIndex < m_nResumeMb) {
        // Macroblocks a video packet header skipped: kept from the reference.
        SetNotCoded(pMb);
        return static_cast<int64_t>(b.BitPos());
    }
    // The not_coded bit exists only in P-VOPs.
    if (bP && b.Read1()) { // not_coded
        SetNotCoded(pMb);
        return static_cast<int64_t>(b.BitPos());
    }
    // mcbpc; a stuffing code is followed by a new not_coded bit
    const int value = ReadMcbpc(b, bP ? t.mcbpcP : t.mcbpcI, bP);
    if (value == kMcbpcNotCoded) {
        SetNotCoded(pMb);
        return static_cast<int64_t>(b.BitPos());
    }
    if (value < 0) return fail();
    // The type is value >> 2 and cbpc is the low two bits. Types 3 and 4 are intra, 1 and 4 carry
    // dquant, and 2 has four vectors.
    const int type = value >> 2;
    const bool bIntra = type >= 3;
    if (bIntra)
        pMb->acPred = static_cast<uint8_t>(b.Read1());
    const int cbp = ReadCbp(b, t, bIntra, value & 3);
    if (cbp < 0) return fail();
    pMb->cbp = static_cast<uint8_t>(cbp);
    if (type == 1 || type == 4) m_nCurQuant = ReadDquant(b, m_nCurQuant);
    pMb->quant = static_cast<int8_t>(m_nCurQuant);
    m_nAcPredFlag = pMb->acPred;

    if (bIntra) {
        pMb->flags = MB_INTRA | (type == 4 ? MB_QUANT : 0);
        for (int i = 0; i < 6; ++i) {
            pMb->mvX[i] = 0;
            pMb->mvY[i] = 0;
        }
        // An intra macroblock in a P-VOP counts as coded with zero vectors for later B-VOPs.
        if (bP) {
            const size_t at = static_cast<size_t>(pMb->mbY) * m_nWidthMb + pMb->mbX;
            m_codedMap[at] = 1;
            std::fill_n(m_refMv.begin() + static_cast<std::ptrdiff_t>(at * 8), 8, 0);
        }
        // Compared once per macroblock, after dquant has updated the quantiser.
        const bool bDcVlc = m_nCurQuant < m_nIntraDcThreshold;
        for (int blk = 0; blk < 6; ++blk) {
            if (!DecodeIntraBlock(blk, pAboveLeft, pAbove, pLeft, pMb, bDcVlc))
                return fail();
        }
        if (b.Overrun())
            return fail();
        return static_cast<int64_t>(b.BitPos());
    }

    pMb->flags = MB_FORWARD | (type == 1 ? MB_QUANT : 0) | (type == 2 ? MB_FOUR_MV : 0);
    m_codedMap[static_cast<size_t>(pMb->mbY) * m_nWidthMb + pMb->mbX] = 1;
    const int fcode = m_nFcodeForward;
    // Each luma vector is predicted separately. The chroma vector comes from their sum with the
    // ChromaFromFour formula.
    if (type == 2) {
        int sx = 0, sy = 0;
        for (int blk = 0; blk < 4; ++blk) {
            int px, py;
            PredictMv(pAbove, pAboveRight, pLeft, pMb, blk, &px, &py);
            const int x = ReadMvComponent(fcode, px);
            if (x == INT32_MIN)
                return fail();
            const int y = ReadMvComponent(fcode, py);
            if (y == INT32_MIN)
                return fail();
            pMb->mvX[blk] = x;
            pMb->mvY[blk] = y;
            sx += x;
            sy += y;
        }
        const int cx = (std::abs(sx) >> 4) * 2 + kChromaRound4[std::abs(sx) & 15];
        const int cy = (std::abs(sy) >> 4) * 2 + kChromaRound4[std::abs(sy) & 15];
        pMb->mvX[4] = pMb->mvX[5] = sx < 0 ? -cx : cx;
        pMb->mvY[4] = pMb->mvY[5] = sy < 0 ? -cy : cy;
    } else {
        int px, py;
        PredictMv(pAbove, pAboveRight, pLeft, pMb, 0, &px, &py);
        const int x = ReadMvComponent(fcode, px);
        if (x == INT32_MIN)
            return fail();
        const int y = ReadMvComponent(fcode, py);
        if (y == INT32_MIN)
            return fail();
        SetOneVector(x, y, pMb->mvX, pMb->mvY);
    }
    {
        // The luma vectors mvX[0..3] and mvY[0..3] are kept for direct mode and co-located
        // skipping in later B-VOPs.
        const size_t at = (static_cast<size_t>(pMb->mbY) * m_nWidthMb + pMb->mbX) * 8;
        for (int blk = 0; blk < 4; ++blk) {
            m_refMv[at + blk] = static_cast<int16_t>(pMb->mvX[blk]);
            m_refMv[at + 4 + blk] = static_cast<int16_t>(pMb->mvY[blk]);
        }
    }
    if (!DecodeInterBlocks(pMb))
        return fail();
    return static_cast<int64_t>(b.BitPos());
}

bool CMpeg4StreamReader::DecodeInterBlocks(MpegMacroblock* pMb)
{
    // Every coded block uses the macroblock's current quantiser; uncoded blocks report count 0.
    for (int blk = 0; blk < 6; ++blk) {
        if ((pMb->cbp >> (5 - blk)) & 1) {
            if (!DecodeInterBlock(blk, m_nCurQuant))
                return false;
        } else {
            m_pCoefs->count[blk] = 0;
        }
    }
    return !m_bits.Overrun();
}

namespace {

// Chroma vector of a macroblock whose four luma blocks have the given vectors.
// A macroblock predicted only backward: the one-vector view of the record
// carries the vector used.
inline void CarryBackwardVectors(MpegMacroblock* pMb)
{
    // After this copy, mvX and mvY of a backward-only macroblock hold its backward vectors.
    for (int i = 0; i < 6; ++i) {
        pMb->mvX[i] = pMb->mvBX[i];
        pMb->mvY[i] = pMb->mvBY[i];
    }
}

inline int ChromaFromFour(int sum)
{
    // Magnitude: (|sum| >> 4) x 2 plus the table entry for |sum| & 15. The sign is put back
    // afterwards, so opposite sums give opposite vectors.
    const int c = (std::abs(sum) >> 4) * 2 + kChromaRound4[std::abs(sum) & 15];
    return sum < 0 ? -c : c;
}

} // namespace

int64_t CMpeg4StreamReader::DecodeBMacroblock(MpegMacroblock* pMb)
{
    MpegBitReader& b = m_bits;
    auto fail = [&]() -> int64_t {
        SetNotCoded(pMb);
        return -1;
    };
    if (b.Overrun())
        return fail();
    pMb->acPred = 0;
    for (int i = 0; i < 6; ++i)
        pMb->mvBX[i] = pMb->mvBY[i] = 0;
    const int mbIndex = pMb->mbY * m_nWidthMb + pMb->mbX;
    // Vector predictors restart at each macroblock row.
    if (pMb->mbX == 0)
        m_pmv[0] = m_pmv[1] = m_pmv[2] = m_pmv[3] = 0;
    if (m_pSettings && (m_pSettings->modeFlag & MPEG4_MODE_READ_PRIVATE))
        return DecodePrivateBMacroblock(pMb);
    if (m_bResyncMarkers && mbIndex > 0 && mbIndex >= m_nResumeMb && AtResyncMarker()) {
        if (!ReadVideoPacketHeader(mbIndex))
            return fail();
    }
    // A macroblock skipped in the later reference is skipped here too: a copy
    // of the earlier reference, with nothing in the stream.
    if (mbIndex < m_nResumeMb || !m_codedMap[static_cast<size_t>(mbIndex)]) {
        SetNotCoded(pMb);
        return static_cast<int64_t>(b.BitPos());
    }
    enum { kDirect, kInterpolated, kBackward, kForward };
    int mode = kDirect;
    int cbp = 0;
    bool bDelta = false; // direct mode with a coded vector correction
    // modb 1 means direct mode with no vector correction and no blocks. Otherwise the next bit 1
    // means no cbpb follows. mb_type counts 0 bits before a 1: 0 direct, 1 interpolated, 2
    // backward, 3 forward; four zeros are invalid.
    if (!b.Read1()) {    // modb 0x: mb_type follows (01: without cbpb)
        const bool bNoCbp = b.Read1();
        int zeros = 0;
        while (zeros < 4 && !b.Read1())
            ++zeros;
        if (zeros == 4)
            return fail();
        mode = zeros;
        bDelta = mode == kDirect;
        if (!bNoCbp)
            cbp = static_cast<int>(b.Read(6));
        // dbquant exists only outside direct mode and with coded blocks: 0 keeps the quantiser,
        // while 10 and 11 step it by -2 and +2, clipped to 1..31.
        if (mode != kDirect && cbp && b.Read1()) m_nCurQuant = MpegClip(m_nCurQuant + (b.Read1() ? 2 : -2), 1, 31);
    }
    pMb->cbp = static_cast<uint8_t>(cbp);
    pMb->quant = static_cast<int8_t>(m_nCurQuant);

    if (mode == kDirect) {
        // The co-located vectors of the later reference scaled by the temporal
        // distances, plus one correction coded with f_code 1.
        int dx = 0, dy = 0;
        if (bDelta) {
            dx = ReadMvComponent(1, 0);
            if (dx == INT32_MIN)
                return fail();
            dy = ReadMvComponent(1, 0);
            if (dy == INT32_MIN)
                return fail();
        }
        // trd is the distance between the two references, and trb the distance from the earlier
        // reference to this B-VOP, both in ticks from ParsePictureHeader.
        int64_t trd = m_llRefDistance, trb = m_llBDistance;
        if (trd <= 0 || trb <= 0 || trb >= trd) {
            // Times out of order (a cut stream): take the middle.
            trd = 2;
            trb = 1;
        }
        const size_t at = static_cast<size_t>(mbIndex) * 8;
        int sfx = 0, sfy = 0, sbx = 0, sby = 0;
        for (int blk = 0; blk < 4; ++blk) {
            const int64_t cx = m_refMv[at + blk], cy = m_refMv[at + 4 + blk];
            // Example: trb 30, trd 45, co-located x 9. With dx 0, fx = 270 / 45 = 6 and bx = (30 -
            // 45) x 9 / 45 = -3. With dx 1, fx = 7 and bx = 7 - 9 = -2.
            const int fx = static_cast<int>(trb * cx / trd) + dx;
            const int fy = static_cast<int>(trb * cy / trd) + dy;
            const int bx = dx ? fx - static_cast<int>(cx) : static_cast<int>((trb - trd) * cx / trd);
            const int by = dy ? fy - static_cast<int>(cy) : static_cast<int>((trb - trd) * cy / trd);
            pMb->mvX[blk] = fx;
            pMb->mvY[blk] = fy;
            pMb->mvBX[blk] = bx;
            pMb->mvBY[blk] = by;
            sfx += fx;
            sfy += fy;
            sbx += bx;
            sby += by;
        }
        pMb->mvX[4] = pMb->mvX[5] = ChromaFromFour(sfx);
        pMb->mvY[4] = pMb->mvY[5] = ChromaFromFour(sfy);
        pMb->mvBX[4] = pMb->mvBX[5] = ChromaFromFour(sbx);
        pMb->mvBY[4] = pMb->mvBY[5] = ChromaFromFour(sby);
        pMb->flags = MB_DIRECT | MB_FORWARD | MB_BACKWARD | MB_FOUR_MV;
    } else {
        pMb->flags = 0;
        for (int i = 0; i < 6; ++i)
            pMb->mvX[i] = pMb->mvY[i] = 0;
        // Forward and backward vectors use separate predictor pairs, each updated only by their
        // own direction.
        if (mode == kForward || mode == kInterpolated) {
            if (!ReadBVector(m_nFcodeForward, &m_pmv[0], pMb->mvX, pMb->mvY)) return fail();
            pMb->flags |= MB_FORWARD;
        }
        if (mode == kBackward || mode == kInterpolated) {
            if (!ReadBVector(m_nFcodeBackward, &m_pmv[2], pMb->mvBX, pMb->mvBY)) return fail();
            pMb->flags |= MB_BACKWARD;
            if (mode == kBackward) CarryBackwardVectors(pMb);
        }
    }
    if (!DecodeInterBlocks(pMb))
        return fail();
    return static_cast<int64_t>(b.BitPos());
}

// The predictors change only when both components decode.
bool CMpeg4StreamReader::ReadBVector(int nFcode, int* pPred, int32_t* pX, int32_t* pY)
{
    const int x = ReadMvComponent(nFcode, pPred[0]);
    if (x == INT32_MIN) return false;
    const int y = ReadMvComponent(nFcode, pPred[1]);
    if (y == INT32_MIN) return false;
    pPred[0] = x;
    pPred[1] = y;
    SetOneVector(x, y, pX, pY);
    return true;
}

int64_t CMpeg4StreamReader::DecodePrivateBMacroblock(MpegMacroblock* pMb)
{
    // The library's private B-VOP syntax: no co-located skipping; a 1 and a
    // direction bit (0 forward, 1 backward) for a zero-vector macroblock with
    // nothing coded, else a direction code (1 forward, 01 backward, 00 both)
    // and the P-VOP macroblock header without its four-vector and intra types.
    const Mpeg4Tables& t = *m_pTables;
    MpegBitReader& b = m_bits;
    auto fail = [&]() -> int64_t {
        SetNotCoded(pMb);
        return -1;
    };
    pMb->cbp = 0;
    pMb->quant = static_cast<int8_t>(m_nCurQuant);
    // A 1 then a direction bit: a skipped macroblock, with every predictor reset.
    if (b.Read1()) {
        const bool backward = b.Read1();
        SetNotCoded(pMb);
        pMb->flags = backward ? MB_BACKWARD : MB_FORWARD; // zero vector, nothing coded
        m_pmv[0] = m_pmv[1] = m_pmv[2] = m_pmv[3] = 0;
        return b.Overrun() ? fail() : static_cast<int64_t>(b.BitPos());
    }
    bool fwd = true, bwd = false;
    // 1 means forward, 01 backward, 00 both.
    if (!b.Read1()) {
        fwd = false;
        bwd = true;
        if (!b.Read1())
            fwd = true;
    }
    const int value = ReadMcbpc(b, t.mcbpcP, false);
    if (value < 0) return fail();
    const int type = value >> 2;
    // Types above 1 (four-vector or intra) are rejected.
    if (type > 1)
        return fail(); // no intra or four-vector macroblocks in B-VOPs
    const int cbp = ReadCbp(b, t, false, value & 3);
    if (cbp < 0) return fail();
    pMb->cbp = static_cast<uint8_t>(cbp);
    if (type == 1) m_nCurQuant = ReadDquant(b, m_nCurQuant);
    pMb->quant = static_cast<int8_t>(m_nCurQuant);
    pMb->flags = static_cast<uint8_t>((fwd ? MB_FORWARD : 0) | (bwd ? MB_BACKWARD : 0) |
                                      (type == 1 ? MB_QUANT : 0));
    if (fwd && !ReadBVector(m_nFcodeForward, &m_pmv[0], pMb->mvX, pMb->mvY)) return fail();
    if (bwd && !ReadBVector(m_nFcodeBackward, &m_pmv[2], pMb->mvBX, pMb->mvBY)) return fail();
    // A backward-only macroblock carries its backward vectors in mvX and mvY as well.
    if (bwd && !fwd) CarryBackwardVectors(pMb);
    if (!DecodeInterBlocks(pMb))
        return fail();
    return static_cast<int64_t>(b.BitPos());
}
