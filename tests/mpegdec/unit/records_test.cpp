// The user-data records after a group header (parameter record 0xF0, text
// record 0xF1) and the intermediate format's records, byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mpegdec/intermediate.h"
#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpeg4writer.h"
#include "mpegdec/mpegstreamreader.h"

namespace {

MpegStreamSettings Unset(int nStreamType)
{
    MpegStreamSettings s;
    // Each byte becomes 0xFE, so a field the parser never writes keeps a non-zero pattern that no
    // test expects to see.
    std::memset(&s, 0xFE, sizeof s);
    s.streamType = static_cast<uint8_t>(nStreamType);
    // Negative sizes and a rate of -2 are values a parser never produces, so the refusal tests can
    // check that widthMb is still -2 and so prove the settings were left alone.
    s.widthMb = s.heightMb = -2;
    s.frameRate = -2.0;
    // Cleared so that the private-syntax bit checked after a group header comes only from the
    // record that was read.
    s.modeFlag = 0;
    return s;
}

// With these values the parameter record takes its shortest form: the kRecordCases table shows
// that the defaults give flag byte 0xC0 and 7 bytes. Changing group mode 3, group parameter 1,
// paramA or paramB each adds an optional byte.
MpegStreamSettings Typical()
{
    MpegStreamSettings s{};
    s.streamType = 4;
    s.groupMode = 3;
    s.groupParam = 1;
    s.widthMb = 22;
    s.heightMb = 18;
    s.frameRate = 25.0;
    s.paramA = 4;
    s.paramB = 4;
    s.hasMatrices = 0;
    return s;
}

// The common writer's record output, reachable for the tests.
class RecordWriter : public CMpegStreamWriter {
public:
    // Only the settings are passed in. The record tests write no pictures or blocks, so no picture
    // state or coefficients are given.
    explicit RecordWriter(MpegStreamSettings* s) : CMpegStreamWriter(s, nullptr, nullptr, 4) {}
    // Stubbed, because these tests only use the writer's user-data record output.
    int WritePictureHeader() override { return 0; }
    // Returns the whole bytes written, starting with the 4-byte user-data start code 00 00 01 B2.
    // BitsWritten()/8 truncates, so the tests rely on the records ending on a byte boundary. The
    // 512-byte buffer is enough for the largest case, which is 4 + 7 + 128 bytes.
    std::vector<uint8_t> Records(const char* pText, uint8_t nDefault, bool bMode)
    {
        std::vector<uint8_t> out(512);
        Begin(out.data(), static_cast<uint32_t>(out.size()));
        WriteUserDataRecords(pText, nDefault, bMode);
        out.resize(static_cast<size_t>(BitsWritten() / 8));
        return out;
    }
};

// A parameterised case: the tweak applied to Typical() and the record size and flag byte the
// writer must produce for it.
struct RecordCase {
    const char* name;
    void (*change)(MpegStreamSettings&);
    size_t bytes; // after the user-data start code
    // The byte after 0xF0. Each non-default optional field adds a bit: 0x20 for group mode or
    // parameter, 0x10 for paramA, 0x0C for paramB with flagC, 0x02 for matrices. For example,
    // group_mode_2 gives 0xC0|0x20 = 0xE0 and one more byte, 8 in all.
    uint8_t flags;
};

// The two rate cases keep 7 bytes: the duration field has a fixed size and only its value changes.
// Matrices add 64 + 64 weight bytes.
const RecordCase kRecordCases[] = {
    {"defaults_leave_the_optional_bytes_out", [](MpegStreamSettings&) {}, 7, 0xC0},
    {"group_mode_2", [](MpegStreamSettings& s) { s.groupMode = 2; }, 8, 0xE0},
    {"group_parameter_5", [](MpegStreamSettings& s) { s.groupParam = 5; }, 8, 0xE0},
    {"parameter_a", [](MpegStreamSettings& s) { s.paramA = 9; }, 8, 0xD0},
    {"parameter_b_and_flag_c", [](MpegStreamSettings& s) { s.paramB = 0; s.flagC = 1; }, 8, 0xCC},
    {"matrices", [](MpegStreamSettings& s) {
         // The weights 8+i and 200-i are all non-zero, since zero is refused, and the two matrices
         // differ, so swapped or shifted matrices fail the memcmp.
         s.hasMatrices = 1;
         for (int i = 0; i < 64; ++i) {
             s.intraMatrix[i] = static_cast<uint8_t>(8 + i);
             s.nonIntraMatrix[i] = static_cast<uint8_t>(200 - i);
         }
     }, 7 + 128, 0xC2},
    {"ntsc_rate", [](MpegStreamSettings& s) { s.frameRate = 30000.0 / 1001.0; }, 7, 0xC0},
    {"film_rate", [](MpegStreamSettings& s) { s.frameRate = 24000.0 / 1001.0; }, 7, 0xC0},
};

class ParameterRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(ParameterRecord, ReadsBackWhatWasWritten)
{
    const RecordCase& c = GetParam();
    MpegStreamSettings s = Typical();
    c.change(s);
    RecordWriter w(&s);
    // Empty text, default 4 (the MPEG-4 reader default), mode bit set; out[4] being 0xF0 shows
    // that an empty text adds no text record ahead of it.
    const std::vector<uint8_t> out = w.Records("", 4, true);
    // The 4 start-code bytes come before the record itself.
    ASSERT_EQ(out.size(), 4 + c.bytes);
    EXPECT_EQ(out[3], 0xB2);
    EXPECT_EQ(out[4], 0xF0);
    EXPECT_EQ(out[5], c.flags);
    EXPECT_EQ(out[7] & 0x80, 0x80); // the mode bit

    // Starts from values that no case writes (groupMode 0, paramA and paramB 77, rate 1), so a
    // match after parsing proves the parser stored them rather than leaving old values.
    MpegStreamSettings back = Typical();
    back.groupMode = 0;
    back.paramA = back.paramB = 77;
    back.frameRate = 1;
    MpegBitReader b;
    // The reader starts just after the start code, so BitPos counts bits of the record alone.
    b.Begin(out.data() + 4, static_cast<uint32_t>(out.size() - 4));
    int mode = 0;
    ASSERT_EQ(ParseParameterRecord(b, &back, 4, &mode), 0);
    // The parser must consume exactly the record and nothing of what follows.
    EXPECT_EQ(b.BitPos(), c.bytes * 8);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(back.groupMode, s.groupMode);
    EXPECT_EQ(back.groupParam, s.groupParam);
    EXPECT_EQ(back.paramA, s.paramA);
    EXPECT_EQ(back.paramB, s.paramB);
    EXPECT_EQ(back.flagC, s.flagC);
    // back already held 22 and 18 from Typical(); this checks that parsing the record leaves them
    // at those values.
    EXPECT_EQ(back.widthMb, 22);
    EXPECT_EQ(back.heightMb, 18);
    // The duration is whole 1/30000 s: 30000/1001 and 25 come back exactly.
    EXPECT_EQ(ParameterRecordDuration(back.frameRate), ParameterRecordDuration(s.frameRate));
    // Durations are whole units of 1/30000 s, so 24000/1001 (23.976) comes back as 30000/1251 ≈
    // 23.981. That is within 0.02 but not exact, which is why the durations are compared exactly
    // above.
    EXPECT_NEAR(back.frameRate, s.frameRate, 0.02);
    if (s.hasMatrices) {
        EXPECT_EQ(back.hasMatrices, 1);
        EXPECT_EQ(0, std::memcmp(back.intraMatrix, s.intraMatrix, 64));
        EXPECT_EQ(0, std::memcmp(back.nonIntraMatrix, s.nonIntraMatrix, 64));
    }

    // A record cut anywhere: 2, nothing consumed, the settings unchanged.
    for (size_t n = 0; n < c.bytes; ++n) {
        MpegStreamSettings cut = Typical();
        cut.paramA = 99;
        MpegBitReader r;
        r.Begin(out.data() + 4, static_cast<uint32_t>(n));
        // A null mode pointer must be accepted.
        EXPECT_EQ(ParseParameterRecord(r, &cut, 4, nullptr), 2) << n << " bytes";
        EXPECT_EQ(r.BitPos(), 0u) << n << " bytes";
        EXPECT_EQ(cut.paramA, 99) << n << " bytes";
    }
}

// The case names become test names, so they contain only letters, digits and underscores, as gtest
// requires.
INSTANTIATE_TEST_SUITE_P(Cases, ParameterRecord, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& i) { return std::string(i.param.name); });

TEST(ParameterRecordEdges, DurationsAndDefaults)
{
    // Duration = 30000 / rate rounded: 30000/(30000/1001) = 1001, 30000/25 = 1200,
    // 30000/(24000/1001) = 1251.25, which becomes 1251.
    EXPECT_EQ(ParameterRecordDuration(30000.0 / 1001.0), 1001);
    EXPECT_EQ(ParameterRecordDuration(25.0), 1200);
    EXPECT_EQ(ParameterRecordDuration(24000.0 / 1001.0), 1251);
    EXPECT_EQ(ParameterRecordDuration(0.0), 1001); // no rate: the NTSC default
    // Absent parameter bytes take the reader's default: 4 for MPEG-4, 0 for MPEG-1/2.
    const uint8_t rec[] = {0xF0, 0xC0, 0x80, 0x04, 0xB0, 22, 18};
    // The same bytes are read with the MPEG-4 default and with the MPEG-1/2 default; the absent
    // paramA and paramB must take whichever default is passed.
    for (uint8_t def : {uint8_t{4}, uint8_t{0}}) {
        MpegStreamSettings s = Typical();
        MpegBitReader b;
        b.Begin(rec, sizeof rec);
        ASSERT_EQ(ParseParameterRecord(b, &s, def, nullptr), 0);
        EXPECT_EQ(s.paramA, def);
        EXPECT_EQ(s.paramB, def);
        // With the group byte absent, group mode and parameter still read as Typical's 3 and 1.
        EXPECT_EQ(s.groupMode, 3);
        EXPECT_EQ(s.groupParam, 1);
    }
    // A matrix weight of 0 is refused.
    std::vector<uint8_t> m = {0xF0, 0xC2, 0x80, 0x04, 0xB0, 22, 18};
    m.resize(m.size() + 128, 16);
    // Offset 7 + 70 is weight 70, the seventh weight of the second matrix, so the check is not
    // limited to the first matrix.
    m[7 + 70] = 0;
    MpegStreamSettings s = Typical();
    MpegBitReader b;
    b.Begin(m.data(), static_cast<uint32_t>(m.size()));
    // Status 5 marks a refused record. hasMatrices stays 0, so a rejected matrix is not
    // half-loaded into the settings.
    EXPECT_EQ(ParseParameterRecord(b, &s, 4, nullptr), 5);
    EXPECT_EQ(s.hasMatrices, 0);
}

// The MPEG-4 reader takes the records after a group of VOPs: the text, the
// parameters and the syntax bit.
std::vector<uint8_t> GroupWithRecords(const char* pText, bool bPrivate)
{
    // paramA 6 differs from default 4, so the paramA byte is present; paramB stays 4 and is left
    // out, which tests the reader's default.
    MpegStreamSettings s = Typical();
    s.paramA = 6;
    RecordWriter w(&s);
    // A group_of_vop start code (0xB3) and its fields. The 0x7F is byte-aligned next_start_code
    // stuffing: a 0 bit followed by seven 1s.
    std::vector<uint8_t> g = {0, 0, 1, 0xB3, 0x00, 0x10, 0x00, 0x7F}; // time code, closed, stuffing
    const std::vector<uint8_t> rec = w.Records(pText, 4, bPrivate);
    g.insert(g.end(), rec.begin(), rec.end());
    // A VOP start code ends the records. The parser must stop in front of it, hence the expected
    // position of g.size() - 4 bytes.
    const uint8_t vop[] = {0, 0, 1, 0xB6};
    g.insert(g.end(), vop, vop + 4);
    return g;
}

TEST(Mpeg4GroupRecords, TextParametersAndSyntax)
{
    char text[128];
    std::memset(text, 0, sizeof text);
    // The head holds a zero at index 1, so the text record cannot end at the first NUL; it is
    // carried for 10 bytes before the string.
    text[0] = static_cast<char>(0xFF); // a 10-byte head carried as it is, zeros included
    text[1] = 0;
    text[2] = 'x';
    std::strcpy(text + 10, "camera 7");
    // priv is passed as the record's mode bit and must come back as MPEG4_MODE_READ_PRIVATE in
    // modeFlag.
    for (bool priv : {false, true}) {
        const std::vector<uint8_t> g = GroupWithRecords(text, priv);
        MpegStreamSettings s = Unset(4);
        MpegPictureState st{};
        MpegBlockCoefficients c{};
        CMpeg4StreamReader r(&s, &st, &c);
        EXPECT_EQ(s.modeFlag, 0); // the standard syntax unless a record says otherwise
        r.Begin(g.data(), static_cast<uint32_t>(g.size()));
        int64_t pos = 0;
        char got[128];
        // Filled with 0x55, so any byte the reader fails to copy shows in the memcmp.
        std::memset(got, 0x55, sizeof got);
        ASSERT_EQ(r.ParseGroupHeader(&pos, got), 0);
        EXPECT_EQ(pos, static_cast<int64_t>(g.size() - 4) * 8);
        // Compares the 10-byte head, the 8 characters of "camera 7" and its NUL: 19 bytes.
        EXPECT_EQ(0, std::memcmp(got, text, 10 + std::strlen(text + 10) + 1));
        EXPECT_EQ(s.paramA, 6);
        EXPECT_EQ(s.paramB, 4);
        EXPECT_EQ(s.modeFlag & MPEG4_MODE_READ_PRIVATE, priv ? 1 : 0);
        // Unset() left the rate at -2, so 25.0 can only come from the record's duration of 1200.
        EXPECT_DOUBLE_EQ(s.frameRate, 25.0);
    }
    // Cut inside the records: 2, the reader where it was.
    const std::vector<uint8_t> g = GroupWithRecords("hello", false);
    // 8 group bytes + 4 start-code bytes = 12, then 0xF1 at byte 12 and "hello" with its NUL, 6
    // bytes, ending at 19. Cut there, the buffer holds a complete group with only its text, which
    // parses, so that length is skipped.
    const size_t textEnd = 12 + 1 + 6; // a group whose user data ends after the text is whole
    // From 13 the record-type byte is present; the loop stops before the full records, which
    // parse.
    for (size_t n = 13; n < g.size() - 4; ++n) {
        if (n == textEnd)
            continue;
        MpegStreamSettings s = Unset(4);
        MpegPictureState st{};
        MpegBlockCoefficients c{};
        CMpeg4StreamReader r(&s, &st, &c);
        r.Begin(g.data(), static_cast<uint32_t>(n));
        int64_t pos = -1;
        EXPECT_EQ(r.ParseGroupHeader(&pos, nullptr), 2) << n;
        // The reader sets pos to 0 on a cut, overwriting the -1 it was given.
        EXPECT_EQ(pos, 0) << n;
        EXPECT_EQ(r.Bits().BitPos(), 0u) << n;
    }
}

// ---------------------------------------------------------------------------
// Intermediate format

struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint32_t x)
    {
        // Only the low 8 bits are kept.
        v.push_back(static_cast<uint8_t>(x));
        return *this;
    }
    Bytes& u32(uint32_t x)
    {
        // Big-endian: the most significant byte comes first.
        for (int s = 24; s >= 0; s -= 8)
            u8(x >> s);
        return *this;
    }
    // A start code: 00 00 01 followed by the code byte.
    Bytes& code(uint8_t c) { return u8(0).u8(0).u8(1).u8(c); }
};

// Sequence fields: structure, type, group mode, sizes, rate, parameters.
Bytes& Fields(Bytes& b, int inner, uint32_t wMb = 11, uint32_t hMb = 9, uint32_t rate = 25 * 1001, int structure = 0)
{
    // 19 bytes: structure, 0x40|inner, group mode 2, three 32-bit words (width, height, rate) and
    // four single bytes. The rate counts in 1/1001 units: 25*1001 reads back as 25.0 frames per
    // second.
    return b.u8(static_cast<uint32_t>(structure)).u8(static_cast<uint32_t>(0x40 | inner)).u8(2).u32(wMb).u32(hMb).u32(rate).u8(inner).u8(64).u8(1).u8(0);
}

struct Intermediate {
    // Type 9 is the intermediate stream type, the same input type the texture-copy test gives the
    // decoder.
    MpegStreamSettings settings = Unset(9);
    MpegPictureState state{};
    MpegBlockCoefficients coefs{};
    // Declared after settings, state and coefs because members are built in declaration order and
    // the reader takes their addresses.
    CIntermediateStreamReader reader{&settings, &state, &coefs};
    std::vector<uint8_t> data;
    // Copies the data and then truncates it to n bytes, so a cut buffer ends where a real stream
    // would. The copy lives as long as the reader does. SIZE_MAX keeps the whole data.
    void Begin(const std::vector<uint8_t>& d, size_t n = SIZE_MAX)
    {
        data = d;
        data.resize(std::min(n, d.size()));
        reader.Begin(data.data(), static_cast<uint32_t>(data.size()));
    }
};

TEST(IntermediateReader, GroupRecordLengths)
{
    struct {
        const char* name;
        bool matrices;
        const char* text;
        // 4-byte start code + 19 field bytes + 1 flag byte = 24 bytes = 192 bits. Matrices add 128
        // bytes (1216). "abcde" with its NUL is 6 bytes, padded to 8 (+64); "abc" with its NUL is
        // 4 (+32).
        int64_t bits;
    } const cases[] = {
        {"plain", false, nullptr, 192},
        {"matrices", true, nullptr, 1216},
        {"text_of_5", false, "abcde", 192 + 64},
        {"text_of_3", false, "abc", 192 + 32},
    };
    for (const auto& c : cases) {
        Bytes b;
        b.code(0xF1);
        Fields(b, 4);
        // Bit 0 announces matrices, bit 1 a text.
        b.u8((c.matrices ? 1 : 0) | (c.text ? 2 : 0));
        if (c.matrices)
            for (int i = 0; i < 128; ++i)
                b.u8(16);
        if (c.text) {
            const size_t n = std::strlen(c.text) + 1;
            for (size_t i = 0; i < n; ++i)
                b.u8(static_cast<uint8_t>(c.text[i]));
            // Zero bytes pad the text to a multiple of 4: "abcde" needs 2, "abc" none.
            for (size_t i = n; i % 4; ++i)
                b.u8(0);
        }
        // A complete record in a short buffer is read: the lengths are
        // checked from the reader's position, field by field.
        Intermediate in;
        in.Begin(b.v);
        int64_t pos = 0;
        // Zeroed, so a record without text must still leave an empty string.
        char text[128] = {};
        ASSERT_EQ(in.reader.ParseGroupHeader(&pos, text), 0) << c.name;
        EXPECT_EQ(pos, c.bits) << c.name;
        EXPECT_STREQ(text, c.text ? c.text : "") << c.name;
        EXPECT_EQ(in.settings.widthMb, 11);
        EXPECT_DOUBLE_EQ(in.settings.frameRate, 25.0);
        // The inner type comes from the inner byte that Fields writes.
        EXPECT_EQ(in.reader.InnerType(), 4);
        // Cut anywhere: 2, the reader where it was.
        for (size_t n = 0; n < b.v.size(); ++n) {
            Intermediate cut;
            cut.Begin(b.v, n);
            int64_t p = -1;
            EXPECT_EQ(cut.reader.ParseGroupHeader(&p, nullptr), 2) << c.name << " cut at " << n;
            EXPECT_EQ(p, 0);
        }
    }
}

// Each bad record is tried both as a sequence record (0xF2) and as a group record (0xF1). Both
// must refuse it with 5, leave pos at 0 and leave widthMb at the -2 from Unset().
TEST(IntermediateReader, RefusesWhatCannotBeRight)
{
    struct {
        const char* name;
        void (*build)(Bytes&);
    } const cases[] = {
        {"zero_width", [](Bytes& b) { Fields(b, 4, 0).u8(0); }},
        {"too_wide", [](Bytes& b) { Fields(b, 4, 257).u8(0); }},
        {"too_many_macroblocks", [](Bytes& b) { Fields(b, 4, 256, 256).u8(0); }},
        {"zero_rate", [](Bytes& b) { Fields(b, 4, 11, 9, 0).u8(0); }},
        {"matrix_weight_0", [](Bytes& b) {
             Fields(b, 4).u8(1);
             for (int i = 0; i < 128; ++i)
                 b.u8(i == 100 ? 0 : 16);
         }},
    };
    for (const auto& c : cases) {
        for (uint8_t code : {uint8_t{0xF2}, uint8_t{0xF1}}) {
            Bytes b;
            b.code(code);
            c.build(b);
            Intermediate in;
            in.Begin(b.v);
            int64_t pos = -1;
            const int r = code == 0xF2 ? in.reader.ParseSequenceHeader(&pos) : in.reader.ParseGroupHeader(&pos, nullptr);
            EXPECT_EQ(r, 5) << c.name;
            EXPECT_EQ(pos, 0) << c.name;
            EXPECT_EQ(in.settings.widthMb, -2) << c.name;
        }
    }
    // A text longer than the 128-byte buffer.
    Bytes b;
    b.code(0xF1);
    Fields(b, 4).u8(2);
    // 200 characters, a NUL and 3 padding bytes reach a multiple of 4 (204), so the record is
    // well-formed except for its length. pos may be null.
    for (int i = 0; i < 200; ++i)
        b.u8('a');
    b.u8(0).u8(0).u8(0).u8(0);
    Intermediate in;
    in.Begin(b.v);
    char text[128];
    EXPECT_EQ(in.reader.ParseGroupHeader(nullptr, text), 5);
}

// A sequence record, a picture header and one macroblock record.
std::vector<uint8_t> OnePicture(int inner, int codingType, uint32_t count, int structure,
                                const std::vector<uint8_t>& macroblock)
{
    Bytes b;
    b.code(0xF2);
    // 24 bytes: start code, 19 field bytes and a flag byte of 0 (no matrices, no text).
    Fields(b, inner, 1, 1, 25 * 1001, structure).u8(0);
    b.code(0xF0);
    // The picture header is 4 bytes holding the coding type and the count, then 4 more bytes, 12
    // with its start code. So the macroblock record begins at byte 24 + 12.
    b.u8(0x80 | (static_cast<uint32_t>(codingType) << 5) | (count >> 24)).u8(count >> 16).u8(count >> 8).u8(count);
    b.u8(0x80).u8(0).u8(0).u8(0);
    b.v.insert(b.v.end(), macroblock.begin(), macroblock.end());
    return b.v;
}

TEST(IntermediateReader, PictureTimeAndChromaVectors)
{
    {
        Intermediate in;
        in.Begin(OnePicture(4, 1, 601, 2, {}));
        ASSERT_EQ(in.reader.ParseSequenceHeader(nullptr), 0);
        int64_t pos = 0;
        ASSERT_EQ(in.reader.ParsePictureHeader(&pos), 0);
        EXPECT_EQ(pos, (24 + 12) * 8);
        // With structure 2, 601 gives 300.0: the half is rounded down.
        EXPECT_EQ(in.state.time, 300.0); // structure not 0: half the count
        EXPECT_EQ(in.state.codingType, 1);
    }
    struct {
        int inner;
        int8_t vector;
        int chroma;
    } const cases[] = {{2, -6, -2}, {3, 5, 3}, {0, -5, -2}, {4, -3, -1}, {4, 4, 2}};
    for (const auto& c : cases) {
        const uint8_t v = static_cast<uint8_t>(c.vector);
        Intermediate in;
        // A 4-byte inter macroblock record: quantiser 5 in the low bits of the first byte, the
        // same vector for x and y, and a block-pattern byte of 64 with no coded blocks.
        in.Begin(OnePicture(c.inner, 1, 0, 0, {0xC0 | 5, v, v, 64}));
        in.reader.ParseSequenceHeader(nullptr);
        in.reader.ParsePictureHeader(nullptr);
        MpegMacroblock mb{}, none{};
        // Returns the bit position after the record, here 4 bytes after the picture header.
        const int64_t end = in.reader.DecodeMacroblock(&none, &none, &none, &none, &mb);
        EXPECT_EQ(end, (24 + 12 + 4) * 8);
        EXPECT_EQ(mb.flags & MB_FORWARD, MB_FORWARD);
        EXPECT_EQ(mb.mvX[0], c.vector);
        // mvX[4] holds the chroma vector derived from the luma one.
        EXPECT_EQ(mb.mvX[4], c.chroma) << "inner type " << c.inner << " vector " << int(c.vector);
        EXPECT_EQ(mb.quant, 5);
    }
}

TEST(IntermediateReader, MacroblockRecordsEndOn32Bits)
{
    // Intra, one coded block with the pair (0, 1): 8 + 56 bits of header, 3
    // bits of code, 2 of end of block: 69 bits, then 1s to bit 96.
    const std::vector<uint8_t> mb = {0x80 | 4, 10, 10, 10, 10, 64 | 0x20, 10, 10, 0b11010'111, 0xFF, 0xFF, 0xFF};
    Intermediate in;
    in.Begin(OnePicture(4, 0, 0, 0, mb));
    in.reader.ParseSequenceHeader(nullptr);
    in.reader.ParsePictureHeader(nullptr);
    MpegMacroblock out{}, none{};
    // The record is padded to 96 bits, 12 bytes, and the returned end includes that padding.
    EXPECT_EQ(in.reader.DecodeMacroblock(&none, &none, &none, &none, &out), (24 + 12 + 12) * 8);
    EXPECT_EQ(out.flags, MB_INTRA);
    EXPECT_EQ(out.cbp, 0x20);
    EXPECT_EQ(in.coefs.count[0], 2);
    // MPEG-4 inverse quantisation for an even quantiser: q·(2|level|+1) − 1 = 4·3 − 1 = 11.
    EXPECT_EQ(in.coefs.block[0][1], 4 * 3 - 1); // level 1 at quantiser 4
    // The DC value 10 from the record, scaled by the MPEG-4 luminance DC scaler for quantiser 4.
    EXPECT_EQ(out.dc[0], 10 * Mpeg4DcScaler(4, true));
    // The same record cut before its end: the macroblock fails, nothing is
    // read past the data.
    Intermediate cut;
    // 10 of the 12 record bytes: the 69 coded bits are all present but the padding to 96 is not,
    // and the macroblock still fails. The whole padded record must be in the data.
    cut.Begin(OnePicture(4, 0, 0, 0, mb), 24 + 12 + 10);
    cut.reader.ParseSequenceHeader(nullptr);
    cut.reader.ParsePictureHeader(nullptr);
    EXPECT_EQ(cut.reader.DecodeMacroblock(&none, &none, &none, &none, &out), -1);
    // 65 pairs in one block: refused, not written past the block.
    std::vector<uint8_t> many = {0xC0 | 4, 0, 0, 64 | 0x20};
    for (int i = 0; i < 25; ++i)
        many.push_back(0xFF); // "11" + sign 1, repeated: (0, -1) pairs
    Intermediate lots;
    lots.Begin(OnePicture(4, 1, 0, 0, many));
    lots.reader.ParseSequenceHeader(nullptr);
    lots.reader.ParsePictureHeader(nullptr);
    // Failure is -1 here, unlike the 2 and 5 status codes of the header parsers.
    EXPECT_EQ(lots.reader.DecodeMacroblock(&none, &none, &none, &none, &out), -1);
}

// The writer's DC bytes for MPEG-1 and MPEG-2 sources: around 128, signed.
TEST(IntermediateWriter, DcBytesOfMpeg1Sources)
{
    MpegStreamSettings s = Typical();
    // Stream type 0 makes the writer treat the source as MPEG-1, whose intra DC values are 8 times
    // the DC byte.
    s.streamType = 0;
    s.widthMb = s.heightMb = 1;
    MpegPictureState st{};
    MpegBlockCoefficients c{};
    CIntermediateStreamWriter w(&s, &st, &c, 9);
    std::vector<uint8_t> out(256);
    w.Begin(out.data(), static_cast<uint32_t>(out.size()));
    st.codingType = 0;
    // No sequence header is written, so the picture header takes the first 12 bytes and the
    // macroblock record starts at byte 12.
    w.WritePictureHeader();
    MpegMacroblock mb{};
    mb.flags = MB_INTRA;
    mb.quant = 3;
    // DC values at 128, just below it, at both ends (255 and 1) and at 0, to check the signed
    // mapping around 128.
    const int dc[6] = {128, 127, 255, 1, 0, 128};
    for (int i = 0; i < 6; ++i) {
        mb.dc[i] = dc[i] * 8;
        c.count[i] = 1;
        c.block[i][0] = static_cast<int16_t>(mb.dc[i]);
    }
    // The result is the writer's bit position after the macroblock: 12 header bytes and a 64-bit
    // record.
    ASSERT_EQ(w.WriteMacroblock(nullptr, nullptr, nullptr, nullptr, &mb, nullptr), 12 * 8 + 32 * 2);
    const uint8_t expect[] = {0x80 | 3, 0x00, 0x81, 0x7F, 0xFF, 64, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(out.data() + 12, expect, sizeof expect));
}

} // namespace

namespace {

// MPEG-1 and MPEG-2: the same record after the group of pictures, with 0 for
// absent parameter bytes.
TEST(Mpeg12GroupRecords, ParametersFromTheUserData)
{
    struct {
        const char* name;
        void (*change)(MpegStreamSettings&);
    } const cases[] = {
        {"defaults", [](MpegStreamSettings& s) { s.paramA = s.paramB = 0; }},
        {"group_mode_and_parameters", [](MpegStreamSettings& s) { s.groupMode = 1; s.groupParam = 2; s.paramA = 3; s.paramB = 9; }},
        {"ntsc_and_flag_c", [](MpegStreamSettings& s) { s.frameRate = 30000.0 / 1001.0; s.paramA = s.paramB = 0; s.flagC = 1; }},
        {"matrices", [](MpegStreamSettings& s) {
             s.paramA = s.paramB = 0;
             s.hasMatrices = 1;
             for (int i = 0; i < 64; ++i) {
                 s.intraMatrix[i] = static_cast<uint8_t>(8 + i);
                 s.nonIntraMatrix[i] = static_cast<uint8_t>(16 + i);
             }
         }},
    };
    for (const auto& c : cases) {
        MpegStreamSettings w = Typical();
        c.change(w);
        RecordWriter rw(&w);
        // group_start_code, time code 0 with its marker, closed_gop, broken_link, 5 bits.
        std::vector<uint8_t> g = {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x40};
        // No text and default 0, the MPEG-1/2 reader default; each case that does not set paramA
        // and paramB sets them to 0, so their bytes are left out.
        const std::vector<uint8_t> rec = rw.Records(nullptr, 0, true);
        g.insert(g.end(), rec.begin(), rec.end());
        const uint8_t pic[] = {0, 0, 1, 0x00};
        g.insert(g.end(), pic, pic + 4);
        // The same bytes must parse the same way for MPEG-1 and MPEG-2 readers.
        for (int type : {MPEG_STREAM_MPEG1, MPEG_STREAM_MPEG2}) {
            MpegStreamSettings s = Unset(type);
            MpegPictureState st{};
            MpegBlockCoefficients co{};
            CMpegStreamReader* r = nullptr;
            // The reader is made from the settings, whose streamType Unset() has set to the case's
            // type.
            ASSERT_EQ(CreateMpegStreamReader(&r, &s, &st, &co), 0);
            r->Begin(g.data(), static_cast<uint32_t>(g.size()));
            int64_t pos = 0;
            EXPECT_EQ(r->ParseGroupHeader(&pos, nullptr), 0) << c.name;
            EXPECT_EQ(pos, static_cast<int64_t>(g.size() - 4) * 8) << c.name;
            EXPECT_EQ(s.groupMode, w.groupMode) << c.name;
            EXPECT_EQ(s.groupParam, w.groupParam) << c.name;
            EXPECT_EQ(s.paramA, w.paramA) << c.name;
            EXPECT_EQ(s.paramB, w.paramB) << c.name;
            EXPECT_EQ(s.flagC, w.flagC) << c.name;
            EXPECT_EQ(ParameterRecordDuration(s.frameRate), ParameterRecordDuration(w.frameRate)) << c.name;
            EXPECT_EQ(s.hasMatrices, w.hasMatrices) << c.name;
            if (w.hasMatrices) {
                EXPECT_EQ(0, std::memcmp(s.nonIntraMatrix, w.nonIntraMatrix, 64)) << c.name;
            }
            // Every cut inside the record: 2, the reader where it was.
            for (size_t n = 13; n < g.size() - 4; ++n) {
                MpegStreamSettings cs = Unset(type);
                CMpegStreamReader* cr = nullptr;
                ASSERT_EQ(CreateMpegStreamReader(&cr, &cs, &st, &co), 0);
                cr->Begin(g.data(), static_cast<uint32_t>(n));
                int64_t p = -1;
                EXPECT_EQ(cr->ParseGroupHeader(&p, nullptr), 2) << c.name << " cut at " << n;
                EXPECT_EQ(p, 0) << c.name << " cut at " << n;
                cr->Destroy();
            }
            r->Destroy();
        }
    }
}

// The MPEG-1 and MPEG-2 back ends write the record after their group header;
// the reader of the same format takes the settings back from their output.
TEST(Mpeg12GroupRecords, WritersRoundTripTheParameters)
{
    struct {
        const char* name;
        int outputType;
        int streamType;
    } const cases[] = {{"mpeg1", 0, MPEG_STREAM_MPEG1}, {"mpeg2", 1, MPEG_STREAM_MPEG2}};
    for (const auto& c : cases) {
        MpegStreamSettings w = Typical();
        w.groupMode = 1;
        w.groupParam = 2;
        w.paramA = 3;
        w.paramB = 9;
        w.flagC = 1;
        w.frameRate = 30000.0 / 1001.0;
        MpegPictureState wst{};
        MpegBlockCoefficients wco{};
        CMpegStreamWriter* pw = nullptr;
        // Output types 0 and 1 select the MPEG-1 and MPEG-2 back ends.
        ASSERT_EQ(CreateMpegStreamWriter(&pw, &w, &wst, &wco, c.outputType), 0);
        std::vector<uint8_t> out(4096);
        pw->Begin(out.data(), static_cast<uint32_t>(out.size()));
        // Returns bits written; the writer is destroyed before the buffer is read, and the last
        // byte is rounded up.
        const int bits = pw->WriteGroupHeader(nullptr);
        pw->Destroy();
        ASSERT_GT(bits, 0) << c.name;
        out.resize(static_cast<size_t>(bits + 7) / 8);
        const uint8_t pic[] = {0, 0, 1, 0x00};
        // A picture start code marks where the group's records end.
        out.insert(out.end(), pic, pic + 4);

        MpegStreamSettings s = Unset(c.streamType);
        MpegPictureState st{};
        MpegBlockCoefficients co{};
        CMpegStreamReader* r = nullptr;
        ASSERT_EQ(CreateMpegStreamReader(&r, &s, &st, &co), 0);
        r->Begin(out.data(), static_cast<uint32_t>(out.size()));
        int64_t pos = 0;
        // The writer's output holds a sequence header ahead of the group, and both parses advance
        // the same pos.
        EXPECT_EQ(r->ParseSequenceHeader(&pos), 0) << c.name;
        EXPECT_EQ(r->ParseGroupHeader(&pos, nullptr), 0) << c.name;
        EXPECT_EQ(pos, static_cast<int64_t>(out.size() - 4) * 8) << c.name;
        r->Destroy();
        EXPECT_EQ(s.widthMb, w.widthMb) << c.name;
        EXPECT_EQ(s.heightMb, w.heightMb) << c.name;
        EXPECT_EQ(s.groupMode, w.groupMode) << c.name;
        EXPECT_EQ(s.groupParam, w.groupParam) << c.name;
        EXPECT_EQ(s.paramA, w.paramA) << c.name;
        EXPECT_EQ(s.paramB, w.paramB) << c.name;
        EXPECT_EQ(s.flagC, w.flagC) << c.name;
        EXPECT_EQ(ParameterRecordDuration(s.frameRate), ParameterRecordDuration(w.frameRate)) << c.name;
    }
}

} // namespace

namespace {

// Intermediate data made from copied texture (inner type 5): the reader tells
// where each macroblock's coefficient codes lie, and the texture-copy back end
// (output type 5) puts those bytes, byte-aligned, after headers it codes anew.
TEST(TextureCopy, CopiesTheCoefficientCodesAfterNewHeaders)
{
    MpegStreamSettings s = Typical();
    s.streamType = 5;
    s.groupMode = 2;
    s.widthMb = 2;
    s.heightMb = 1;
    MpegPictureState st{};
    MpegBlockCoefficients c{};
    CIntermediateStreamWriter w(&s, &st, &c, 9);
    std::vector<uint8_t> imf(1024);
    w.Begin(imf.data(), static_cast<uint32_t>(imf.size()));
    st.codingType = 0;
    st.quantiser = 4;
    // The group output also carries the sequence record, which the reader parses first below.
    w.WriteGroupHeader(nullptr);
    w.WritePictureHeader();
    for (int x = 0; x < 2; ++x) {
        MpegMacroblock mb{};
        mb.mbX = x;
        mb.flags = MB_INTRA;
        mb.quant = 4;
        for (int b = 0; b < 6; ++b) {
            std::memset(c.block[b], 0, sizeof c.block[b]);
            // DC values differ per block and per macroblock, while the AC coefficients are the
            // same in both macroblocks. The two code runs are therefore identical bytes, and the
            // search at the end finds one copy for each macroblock.
            mb.dc[b] = 8 * (60 + b + x);
            c.block[b][0] = static_cast<int16_t>(mb.dc[b]);
            c.count[b] = 1;
        }
        c.block[0][1] = 11;                 // level 1 at quantiser 4
        // |−163| = 4·(2·20+1) − 1, which is level −20 at quantiser 4; a level that large needs an
        // escape code.
        c.block[3][8] = static_cast<int16_t>(-(4 * 41 - 1)); // level -20: an escape
        c.count[0] = c.count[3] = 2;
        w.WriteMacroblock(nullptr, nullptr, nullptr, nullptr, &mb, nullptr);
    }
    // Flush returns the bits written; the buffer is trimmed to whole bytes.
    imf.resize(static_cast<size_t>(w.Flush() / 8));

    // The reader: no coefficients, but where their codes are.
    MpegStreamSettings rs = Unset(9);
    MpegPictureState rst{};
    MpegBlockCoefficients rc{};
    CIntermediateStreamReader r(&rs, &rst, &rc);
    r.Begin(imf.data(), static_cast<uint32_t>(imf.size()));
    ASSERT_EQ(r.ParseSequenceHeader(nullptr), 0);
    ASSERT_EQ(r.ParseGroupHeader(nullptr, nullptr), 0);
    ASSERT_EQ(r.ParsePictureHeader(nullptr), 0);
    EXPECT_EQ(r.InnerType(), 5);
    MpegMacroblock mb{}, none{};
    // Only the first macroblock is decoded; its texture bytes are the ones searched for later.
    ASSERT_GT(r.DecodeMacroblock(&none, &none, &none, &none, &mb), 0);
    // Bit 5−b marks block b, so 0x24 means blocks 0 and 3.
    EXPECT_EQ(mb.cbp, 0x24);
    ASSERT_NE(rc.texture, nullptr);
    // The texture pointer points into the input buffer rather than into a copy.
    EXPECT_GE(rc.texture, imf.data());
    // "110" + "10" (block 0), escape 6 + 6 + 1 + 8 bits + "10" (block 3): 28 bits.
    EXPECT_EQ(rc.textureBytes, 4);
    EXPECT_EQ(rc.count[0], 1); // the DC only: nothing decoded
    const std::vector<uint8_t> texture(rc.texture, rc.texture + rc.textureBytes);

    // Through the decoder with output type 5.
    CMpegVideoDecoder* dec = nullptr;
    // Input type 9 (intermediate), output type 5 (texture copy).
    CreateMpegVideoDecoder(&dec, 9, 5, 0, nullptr);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, imf.data(), static_cast<uint32_t>(imf.size())), 0);
    MpegOutputArea area{0, 0, 0, 0, 0};
    ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 0, 3, &area, nullptr, 0, nullptr, -1), 0);
    std::vector<uint8_t> out(4096);
    dec->SetWriteBufferSize(static_cast<uint32_t>(out.size()));
    int32_t counts[8] = {}, used = 0;
    double t = 0;
    dec->DecodeFrame(&t, nullptr, 0, 0, nullptr, static_cast<uint32_t>(imf.size()), counts, out.data(), &used,
                     imf.data());
    DestroyMpegVideoDecoder(dec);
    // The decoder must consume the whole input.
    EXPECT_EQ(used, static_cast<int32_t>(imf.size()));
    ASSERT_EQ(counts[0], 1);
    ASSERT_GT(counts[1], 0);
    // counts[1] gives the output length used to trim the buffer.
    out.resize(static_cast<size_t>(counts[1]));
    // The reduced layer header: 8 bytes after the two start codes, then the group.
    const uint8_t head[] = {0, 0, 1, 0x00, 0, 0, 1, 0x20};
    ASSERT_GE(out.size(), 20u);
    EXPECT_EQ(0, std::memcmp(out.data(), head, 8));
    EXPECT_EQ(0, std::memcmp(out.data() + 16, "\0\0\1\xB3", 4));
    // Both macroblocks' codes, copied as they are.
    size_t found = 0;
    // The iterator moves one byte past each match, so overlapping matches would also be counted;
    // exactly 2 means one copy per macroblock.
    for (auto it = out.begin(); (it = std::search(it, out.end(), texture.begin(), texture.end())) != out.end(); ++it)
        ++found;
    EXPECT_EQ(found, 2u);
}

} // namespace
