// Sequence, object layer, group and VOP headers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpegvideodecoder.h"
#include "tests/mpegdec/unit/stream_builder.h"

namespace {

// Owns everything one CMpeg4StreamReader works on: the settings, picture state and coefficients it
// is given pointers to, and the byte buffer it reads. Because reader is declared after those
// members, it is destroyed before them, so its pointers never outlive their targets.
struct Reader {
    MpegStreamSettings settings;
    MpegPictureState state{};
    MpegBlockCoefficients coefs{};
    std::unique_ptr<CMpeg4StreamReader> reader;
    std::vector<uint8_t> data;
    Reader()
    {
        // Filling the settings with 0xFE bytes and setting sizes and rate to -2 means a check on
        // widthMb, heightMb or frameRate passes only if the parser wrote that field; a zeroed
        // struct could match by chance.
        std::memset(&settings, 0xFE, sizeof(settings));
        settings.streamType = 4;
        settings.widthMb = settings.heightMb = -2;
        settings.frameRate = -2.0;
        reader = std::make_unique<CMpeg4StreamReader>(&settings, &state, &coefs);
    }
    // Parses one sequence header from the start of bytes and returns the reader's result code. pos
    // counts bits, since the tests compare it with bytes.size() * 8, and it is handed back only
    // when pPos is given.
    int Parse(const std::vector<uint8_t>& bytes, int64_t* pPos = nullptr)
    {
        data = bytes; // the reader reads exactly these bytes
        // Begin gets the member copy, so a call such as Parse(MakeHeaders(p)) stays valid after
        // its temporary argument is destroyed.
        reader->Begin(data.data(), static_cast<uint32_t>(data.size()));
        int64_t pos = 0;
        const int r = reader->ParseSequenceHeader(&pos);
        if (pPos)
            *pPos = pos;
        return r;
    }
};

// One table row holds the header fields to encode, the expected result code, and the macroblock
// counts and frame rate expected on success; those last three are not checked when result is
// non-zero.
struct LayerCase {
    const char* name;
    VolParams p;
    int result;
    int widthMb, heightMb;
    double frameRate;
};

// Starts from default VolParams and applies one edit, so each row names only what differs; a
// capture-free lambda converts to this function pointer.
VolParams With(void (*f)(VolParams&))
{
    VolParams p;
    f(p);
    return p;
}

class LayerHeaders : public ::testing::TestWithParam<LayerCase> {};

TEST_P(LayerHeaders, ParsesAsTheStandardSays)
{
    const LayerCase& c = GetParam();
    Reader r;
    int64_t pos = 0;
    const std::vector<uint8_t> bytes = MakeHeaders(c.p);
    ASSERT_EQ(r.Parse(bytes, &pos), c.result);
    // A refused or incomplete header must leave the position at 0, so the caller can retry from
    // the same start.
    if (c.result != 0) {
        EXPECT_EQ(pos, 0);
        return;
    }
    // On success the whole built stream is consumed, down to its last bit.
    EXPECT_EQ(pos, static_cast<int64_t>(bytes.size()) * 8);
    EXPECT_EQ(r.settings.widthMb, c.widthMb);
    EXPECT_EQ(r.settings.heightMb, c.heightMb);
    EXPECT_NEAR(r.settings.frameRate, c.frameRate, 1e-9);
    int32_t w, h;
    r.reader->GetPictureSize(&w, &h);
    EXPECT_EQ(w, c.p.width);
    EXPECT_EQ(h, c.p.height);
    EXPECT_EQ(r.reader->TimeIncrementBits(), IncrementBits(c.p.timeResolution));
    // Only rows with aspect 15 encode an explicit pixel aspect ratio, so only they check ParWidth
    // and ParHeight.
    if (c.p.aspect == 15) {
        EXPECT_EQ(r.reader->ParWidth(), c.p.parW);
        EXPECT_EQ(r.reader->ParHeight(), c.p.parH);
    }
}

// Macroblock counts round up to 16 samples: 176x144 gives 11x9, 360x240 gives 22.5 rounded to 23
// by 15, 201x97 gives 13x7 and 3840x2160 gives 240x135. The rate is timeResolution over
// fixedIncrement, such as 30000/1001; with fixedIncrement 0 the parser reports 29.97. Width 4112
// (257 macroblocks) and 4096x4096 (65536 macroblocks) are refused with 5, as are zero width, zero
// resolution, interlacing and shape 1.
INSTANTIATE_TEST_SUITE_P(
    Table, LayerHeaders,
    ::testing::Values(
        LayerCase{"qcif", VolParams{}, 0, 11, 9, 25.0},
        LayerCase{"width360_rounds_up", With([](VolParams& p) { p.width = 360; p.height = 240; }), 0, 23, 15, 25.0},
        LayerCase{"odd_size", With([](VolParams& p) { p.width = 201; p.height = 97; }), 0, 13, 7, 25.0},
        LayerCase{"ntsc_rate", With([](VolParams& p) { p.timeResolution = 30000; p.fixedIncrement = 1001; }), 0, 11, 9, 30000.0 / 1001.0},
        LayerCase{"no_fixed_rate", With([](VolParams& p) { p.fixedIncrement = 0; }), 0, 11, 9, 29.97},
        LayerCase{"resolution_1", With([](VolParams& p) { p.timeResolution = 1; p.fixedIncrement = 1; }), 0, 11, 9, 1.0},
        LayerCase{"resolution_1024", With([](VolParams& p) { p.timeResolution = 1024; p.fixedIncrement = 41; }), 0, 11, 9, 1024.0 / 41.0},
        LayerCase{"extended_par", With([](VolParams& p) { p.aspect = 15; p.parW = 12; p.parH = 11; }), 0, 11, 9, 25.0},
        LayerCase{"vbv_parameters", With([](VolParams& p) { p.vbv = true; }), 0, 11, 9, 25.0},
        LayerCase{"verid2", With([](VolParams& p) { p.verid = 2; }), 0, 11, 9, 25.0},
        LayerCase{"largest", With([](VolParams& p) { p.width = 3840; p.height = 2160; }), 0, 240, 135, 25.0},
        LayerCase{"too_wide", With([](VolParams& p) { p.width = 4112; }), 5, 0, 0, 0},
        LayerCase{"too_many_macroblocks", With([](VolParams& p) { p.width = 4096; p.height = 4096; }), 5, 0, 0, 0},
        LayerCase{"zero_width", With([](VolParams& p) { p.width = 0; }), 5, 0, 0, 0},
        LayerCase{"zero_resolution", With([](VolParams& p) { p.timeResolution = 0; p.fixedIncrement = 0; }), 5, 0, 0, 0},
        LayerCase{"interlaced", With([](VolParams& p) { p.interlaced = true; }), 5, 0, 0, 0},
        LayerCase{"binary_shape", With([](VolParams& p) { p.shape = 1; }), 5, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The loaded list 8, 20, 30 ends at its 0 terminator. The three values take zigzag positions 0 to
// 2 (raster 0, 1 and 8), and every later position, from zigzag position 3 through raster 63,
// repeats 30.
TEST(LayerHeaders, LoadedMatrixEndsAtZeroAndRepeatsTheLastValue)
{
    VolParams p;
    p.quantType = 1;
    p.intraMatrix = {8, 20, 30, 0};
    Reader r;
    ASSERT_EQ(r.Parse(MakeHeaders(p)), 0);
    EXPECT_EQ(r.reader->QuantType(), 1);
    const uint8_t* m = r.reader->IntraMatrix();
    EXPECT_EQ(m[0], 8);
    EXPECT_EQ(m[1], 20);
    EXPECT_EQ(m[8], 30);
    EXPECT_EQ(m[63], 30);
    EXPECT_EQ(m[g_mpegZigzag[3]], 30);
    // hasMatrices reports a loaded matrix even though only the intra one was sent.
    EXPECT_EQ(r.settings.hasMatrices, 1);
    // The non-intra matrix was not loaded: the default one applies.
    EXPECT_EQ(0, std::memcmp(r.reader->InterMatrix(), g_mpeg4DefaultInterMatrix, 64));
}

// Writes 64 distinct values per matrix in zigzag order. The reader stores them in raster order, so
// entry i must appear at g_mpegZigzag[i], and any misplaced index shows as a wrong value.
TEST(LayerHeaders, FullMatricesInZigzagOrder)
{
    VolParams p;
    p.quantType = 1;
    for (int i = 0; i < 64; ++i) {
        p.intraMatrix.push_back(i + 1);
        p.interMatrix.push_back(100 + i);
    }
    Reader r;
    ASSERT_EQ(r.Parse(MakeHeaders(p)), 0);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(r.reader->IntraMatrix()[g_mpegZigzag[i]], i + 1);
        EXPECT_EQ(r.reader->InterMatrix()[g_mpegZigzag[i]], 100 + i);
    }
}

// A sequence header may begin with a full visual object sequence or with the layer start alone; a
// picture start is refused.
TEST(LayerHeaders, StartsAndOneByteVisualObjectForms)
{
    VolParams p;
    {
        Reader r; // VOS with a one-byte visual object header
        ASSERT_EQ(r.Parse(MakeHeaders(p, false)), 0);
    }
    {
        BitWriter w; // layer alone: 00 00 01 00 00 00 01 20
        w.StartCode(0x00);
        WriteVol(w, p);
        Reader r;
        EXPECT_EQ(r.Parse(w.Bytes()), 0);
    }
    {
        BitWriter w; // a VOP start is not a sequence header
        WriteVopHeader(w, 0, 4, 5);
        Reader r;
        int64_t pos = -1;
        // A picture start returns 5 and leaves the position at 0.
        EXPECT_EQ(r.Parse(w.Bytes(), &pos), 5);
        EXPECT_EQ(pos, 0);
    }
}

// Each prefix from 4 bytes up in steps of 3 is at least two bytes short of the full stream. Each
// must report 2 without moving the position, never a parse error or a partial advance.
TEST(LayerHeaders, TruncatedLayerNeedsMoreData)
{
    const std::vector<uint8_t> full = MakeHeaders(VolParams{});
    for (size_t n = 4; n + 1 < full.size(); n += 3) {
        Reader r;
        int64_t pos = -1;
        const int res = r.Parse(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(n)), &pos);
        EXPECT_EQ(res, 2) << n;
        EXPECT_EQ(pos, 0);
    }
}

// Types 0, 1 and 2 map to coding types 0, 1 and 2, and a type 1 picture marked not coded maps to
// 3. The reader is reused after one sequence header, so ParsePictureHeader relies on the layer
// fields kept across Begin calls.
TEST(PictureHeaders, CodingTypesAndNotCodedVops)
{
    Reader r;
    ASSERT_EQ(r.Parse(MakeHeaders(VolParams{})), 0);
    struct Case {
        int type, quant;
        bool coded;
        int codingType;
    };
    for (const Case c : {Case{0, 4, true, 0}, Case{1, 31, true, 1}, Case{2, 7, true, 2},
                         Case{1, 5, false, 3}}) {
        BitWriter w;
        WriteVopHeader(w, c.type, c.quant, 5, 0, 2, c.coded);
        if (c.type == 2)
            w.Put(1, 3); // fcode_backward
        if (!c.coded)
            w.Stuffing();
        // Counted after every field is written, so the parser must stop exactly at the end of the
        // picture header, stuffing included for a not-coded picture.
        const size_t headerBits = w.BitCount();
        const std::vector<uint8_t> bytes = w.Bytes();
        r.reader->Begin(bytes.data(), static_cast<uint32_t>(bytes.size()));
        int64_t pos = 0;
        ASSERT_EQ(r.reader->ParsePictureHeader(&pos), 0);
        EXPECT_EQ(r.state.codingType, c.codingType);
        EXPECT_EQ(pos, static_cast<int64_t>(headerBits));
        // The quantiser is compared only for coded pictures.
        if (c.coded) {
            EXPECT_EQ(r.reader->CurQuant(), c.quant);
        }
    }
    // vop_quant 0 is not a quantiser.
    BitWriter w;
    WriteVopHeader(w, 0, 0, 5);
    const std::vector<uint8_t> bytes = w.Bytes();
    r.reader->Begin(bytes.data(), static_cast<uint32_t>(bytes.size()));
    int64_t pos = 0;
    // Refused with 5, with the position left at 0.
    EXPECT_EQ(r.reader->ParsePictureHeader(&pos), 5);
    EXPECT_EQ(pos, 0);
}

// Builds a group header (an 18-bit time code and two flag bits), then a user data start with a
// 0xF1 byte, 200 letters and a zero byte, and finally a picture start code.
TEST(GroupHeaders, TextRecordIsKeptAndBounded)
{
    BitWriter w;
    w.StartCode(0xB3);
    w.Put(0x12345, 18);
    w.Put(1, 1);
    w.Put(0, 1);
    w.Stuffing();
    w.StartCode(0xB2);
    w.Put(0xF1, 8);
    for (int i = 0; i < 200; ++i)
        w.Put('a' + i % 26, 8);
    w.Put(0, 8);
    w.StartCode(0xB6);
    const std::vector<uint8_t> bytes = w.Bytes();
    Reader r;
    r.reader->Begin(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // ParseGroupHeader takes no length; the 'x' fill shows whether the kept text stops with a
    // terminator.
    char text[128];
    std::memset(text, 'x', sizeof(text));
    int64_t pos = 0;
    ASSERT_EQ(r.reader->ParseGroupHeader(&pos, text), 0);
    // The 200 letters are cut to 127 plus the terminator, filling the 128-byte buffer exactly, and
    // the leading 0xF1 is not part of the kept text.
    EXPECT_EQ(std::strlen(text), 127u);
    EXPECT_EQ(text[0], 'a');
    EXPECT_EQ(pos, static_cast<int64_t>(bytes.size() - 4) * 8); // at the VOP start code
}

// The decoder object's header search.
TEST(DecodeHeaders, FindsHeadersOnlyInsideTheGivenLength)
{
    // 40 bytes of 0xFF ahead of the headers make DecodeHeaders search past data that holds no
    // start code.
    std::vector<uint8_t> buf(40, 0xFF);
    const std::vector<uint8_t> hdr = MakeHeaders(VolParams{});
    buf.insert(buf.end(), hdr.begin(), hdr.end());
    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, 4, 4, 0, nullptr);
    ASSERT_NE(dec, nullptr);
    MpegStreamSettings s;
    int32_t consumed = -1;
    // A length 6 bytes short cuts into the headers, so finding them would mean reading past the
    // given length; the call must fail instead.
    EXPECT_EQ(dec->DecodeHeaders(&s, nullptr, nullptr, &consumed, buf.data(),
                                 static_cast<uint32_t>(buf.size() - 6)),
              MPEG_RESULT_HEADER_ERROR);
    EXPECT_EQ(dec->DecodeHeaders(&s, nullptr, nullptr, &consumed, buf.data(),
                                 static_cast<uint32_t>(buf.size())),
              MPEG_RESULT_OK);
    // consumed equals the header length and does not include the 40 leading bytes.
    EXPECT_EQ(consumed, static_cast<int32_t>(hdr.size()));
    EXPECT_EQ(s.widthMb, 11);
    EXPECT_EQ(s.groupMode, 3);
    int32_t w = 0, h = 0;
    dec->GetPictureSize(&w, &h);
    EXPECT_EQ(w, 176);
    EXPECT_EQ(h, 144);
    DestroyMpegVideoDecoder(dec);
}

// After SetOutputFormat, the same headers are accepted again, but a 352x288 layer is refused.
TEST(DecodeHeaders, PictureSizeIsLockedAfterSetUp)
{
    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, 4, 4, 0, nullptr);
    const std::vector<uint8_t> small = MakeHeaders(VolParams{});
    VolParams big;
    big.width = 352;
    big.height = 288;
    const std::vector<uint8_t> large = MakeHeaders(big);
    // Null pointers for the settings and for consumed are accepted.
    ASSERT_EQ(dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, small.data(),
                                 static_cast<uint32_t>(small.size())), 0);
    const MpegOutputArea area{0, 0, 0, 0, 0};
    ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_RGB32, 2, 0, &area, nullptr, 0, nullptr, -1), 0);
    // The same headers again are fine; other sizes are refused.
    EXPECT_EQ(dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, small.data(),
                                 static_cast<uint32_t>(small.size())), 0);
    EXPECT_EQ(dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, large.data(),
                                 static_cast<uint32_t>(large.size())),
              MPEG_RESULT_HEADER_ERROR);
    DestroyMpegVideoDecoder(dec);
}

// Before any headers, setting the output, decoding a picture and copying the last picture all
// report MPEG_RESULT_NOT_CONFIGURED.
TEST(DecodeHeaders, NothingWorksBeforeHeaders)
{
    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, 4, 4, 0, nullptr);
    const MpegOutputArea area{0, 0, 0, 0, 0};
    EXPECT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_RGB32, 2, 0, &area, nullptr, 0, nullptr, -1),
              MPEG_RESULT_NOT_CONFIGURED);
    // The data begins with a picture start code, so the refusal comes from the absent headers and
    // not from a missing start.
    uint8_t vop[8] = {0, 0, 1, 0xB6, 0x10, 0, 0, 0};
    uint8_t dst[16];
    EXPECT_EQ(dec->DecodeFrame(nullptr, dst, 4, sizeof(dst), nullptr, sizeof(vop), nullptr, nullptr,
                               nullptr, vop),
              MPEG_RESULT_NOT_CONFIGURED);
    EXPECT_EQ(dec->CopyLastPicture(dst, 4, sizeof(dst)), MPEG_RESULT_NOT_CONFIGURED);
    DestroyMpegVideoDecoder(dec);
}

} // namespace
