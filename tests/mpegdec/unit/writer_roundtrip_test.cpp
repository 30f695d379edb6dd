// The re-encoding back ends against the library's own readers, without the
// decoder in between: macroblock records and coefficients made up here are
// written, read back, written again from what was read, and read again. The
// two writes must be the same bytes and the two reads the same records; what
// the format can carry (vectors, intra flags, H.261/H.263 coefficients) must
// come back as it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mpegdec/h261reader.h"
#include "mpegdec/h263reader.h"
#include "mpegdec/h26xwriter.h"
#include "mpegdec/mpeg12reader.h"
#include "mpegdec/mpeg12writer.h"
#include "mpegdec/mpeg4reader.h"
#include "mpegdec/mpegstreamreader.h"
#include "mpegdec/mpegwritercommon.h"

namespace {

struct Lcg {
    uint32_t s;
    int Next(int n) // 0..n-1
    {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
    }
};

// One macroblock as a reader leaves it: the record and its coefficients.
struct Mb {
    MpegMacroblock rec{};
    MpegBlockCoefficients coefs{};
};
using Picture = std::vector<Mb>;

struct Format {
    const char* name;
    int outputType;
    int streamType;
    bool exactCoefficients; // H.261/H.263: the writer's levels reconstruct exactly
    bool evenVectors;       // H.261: full-sample vectors
    int vectorLimit;        // largest |vector| in half samples the format carries
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

const Format kFormats[] = {
    {"mpeg1", 0, MPEG_STREAM_MPEG1, false, false, 1000},
    {"mpeg2", 1, MPEG_STREAM_MPEG2, false, false, 1000},
    {"h261", 2, MPEG_STREAM_H261, true, true, 30},
    {"h263", 3, MPEG_STREAM_H263, true, false, 31},
};

// A value beyond what any level reconstructs to at quantisers 1 to 7 and
// about the limit for larger ones.
constexpr int16_t kTooLarge = 2047;

// The largest level H.261/H.263 carry (+-127) that reconstructs inside the
// range readers clip to.
int H26xLargestLevel(int q)
{
    const int add = (q & 1) ? q : q - 1;
    return std::min(127, (2047 - add) / (2 * q));
}

int H26xRec(int level, int q)
{
    if (!level)
        return 0;
    const int add = (q & 1) ? q : q - 1;
    const int a = 2 * q * std::abs(level) + add;
    return level < 0 ? -a : a;
}

MpegStreamSettings UnsetSettings(int streamType)
{
    MpegStreamSettings s{};
    s.structure = kMpegNotSet;
    s.streamType = static_cast<uint8_t>(streamType);
    s.groupMode = s.paramA = s.paramB = s.groupParam = s.flagC = kMpegNotSet;
    s.modeFlag = 0;
    s.hasMatrices = 0;
    s.widthMb = s.heightMb = kMpegSizeNotSet;
    s.frameRate = kMpegFrameRateNotSet;
    return s;
}

// Made-up pictures: an intra picture, then predicted ones with intra, moving,
// still and empty macroblocks. Quantisers change per group of blocks (H.263
// codes a group at one quantiser) and, elsewhere, per macroblock. Coefficients are exact
// reconstructions of H.261/H.263 levels, with long runs, large levels (escapes)
// and one level beyond what the escapes carry.
std::vector<Picture> MakePictures(const Format& f, int wMb, int hMb, int count, uint32_t seed)
{
    Lcg rnd{seed};
    std::vector<Picture> pictures;
    for (int p = 0; p < count; ++p) {
        Picture pic(static_cast<size_t>(wMb) * hMb);
        int groupQuant = 1;
        for (int y = 0; y < hMb; ++y) {
            if (y % CH263StreamWriter::RowsPerGroup(wMb) == 0)
                groupQuant = 1 + rnd.Next(31);
            for (int x = 0; x < wMb; ++x) {
                Mb& m = pic[static_cast<size_t>(y) * wMb + x];
                MpegMacroblock& r = m.rec;
                r.mbX = x;
                r.mbY = y;
                const int q = f.outputType == 3 ? groupQuant : 1 + rnd.Next(31);
                r.quant = static_cast<int8_t>(q);
                const int kind = p == 0 ? 0 : rnd.Next(10); // 0 intra, 1-2 still and empty, else moving
                const bool intra = kind == 0;
                r.flags = intra ? MB_INTRA : MB_FORWARD;
                if (!intra && kind > 2) {
                    int vx = rnd.Next(2 * f.vectorLimit + 1) - f.vectorLimit;
                    int vy = rnd.Next(2 * f.vectorLimit + 1) - f.vectorLimit;
                    if (f.evenVectors) {
                        vx &= ~1;
                        vy &= ~1;
                    }
                    MpegClampVectorToPicture(x, y, wMb, hMb, -f.vectorLimit, f.vectorLimit, &vx, &vy);
                    for (int i = 0; i < 6; ++i) {
                        r.mvX[i] = vx;
                        r.mvY[i] = vy;
                    }
                }
                for (int b = 0; b < 6; ++b) {
                    int16_t* blk = m.coefs.block[b];
                    bool any = false;
                    if (intra) {
                        blk[0] = static_cast<int16_t>(8 * (1 + rnd.Next(254)));
                        any = true;
                    }
                    if (kind == 1 || kind == 2 || rnd.Next(3) == 0) {
                        m.coefs.count[b] = intra ? 1 : 0;
                        continue;
                    }
                    const int n = 1 + rnd.Next(6);
                    for (int i = 0; i < n; ++i) {
                        const int k = intra ? 1 + rnd.Next(63) : rnd.Next(64);
                        // Escapes, and levels up to what reconstructs inside [-2048, 2047].
                        int level = rnd.Next(8) == 0 ? 16 + rnd.Next(112) : 1 + rnd.Next(3);
                        level = std::min(level, H26xLargestLevel(q));
                        if (rnd.Next(2))
                            level = -level;
                        blk[g_mpegZigzag[k]] = static_cast<int16_t>(H26xRec(level, q));
                        any = true;
                    }
                    if (rnd.Next(40) == 0)
                        blk[g_mpegZigzag[63]] = kTooLarge; // more than the largest level gives
                    m.coefs.count[b] = any ? 2 : 0;
                }
            }
        }
        pictures.push_back(std::move(pic));
    }
    return pictures;
}

std::unique_ptr<CMpegStreamWriter, void (*)(CMpegStreamWriter*)> MakeWriter(int outputType, MpegStreamSettings* s,
                                                                          MpegPictureState* st,
                                                                          MpegBlockCoefficients* c)
{
    CMpegStreamWriter* w = nullptr;
    CreateMpegStreamWriter(&w, s, st, c, outputType);
    return {w, [](CMpegStreamWriter* p) { p->Destroy(); }};
}

// Writes every picture; one byte string per picture.
std::vector<std::vector<uint8_t>> Write(const Format& f, int wMb, int hMb, const std::vector<Picture>& pictures)
{
    MpegStreamSettings settings = UnsetSettings(f.streamType);
    settings.widthMb = wMb;
    settings.heightMb = hMb;
    settings.frameRate = 25;
    settings.structure = 0;
    MpegPictureState state{};
    MpegBlockCoefficients coefs{};
    auto w = MakeWriter(f.outputType, &settings, &state, &coefs);
    std::vector<std::vector<uint8_t>> out;
    for (size_t p = 0; p < pictures.size(); ++p) {
        std::vector<uint8_t> buf(1 << 20);
        w->Begin(buf.data(), static_cast<uint32_t>(buf.size()));
        const bool intraPicture = p == 0 || std::all_of(pictures[p].begin(), pictures[p].end(), [](const Mb& m) {
                                      return (m.rec.flags & MB_INTRA) != 0;
                                  });
        state.time = static_cast<double>(p);
        state.codingType = intraPicture ? 0 : 1;
        state.quantiser = pictures[p][0].rec.quant;
        if (intraPicture)
            w->WriteGroupHeader(nullptr);
        w->WritePictureHeader();
        for (const Mb& m : pictures[p]) {
            coefs = m.coefs;
            w->WriteMacroblock(nullptr, nullptr, nullptr, nullptr, &m.rec, nullptr);
        }
        const int bits = w->Flush();
        EXPECT_GT(bits, 0) << f.name << " picture " << p;
        buf.resize(bits > 0 ? static_cast<size_t>(bits) / 8 : 0);
        out.push_back(std::move(buf));
    }
    return out;
}

// Reads every picture back as the frame store would: each macroblock position
// in raster order with its neighbours.
std::vector<Picture> Read(const Format& f, int wMb, int hMb, const std::vector<std::vector<uint8_t>>& data)
{
    MpegStreamSettings settings = UnsetSettings(f.streamType);
    MpegPictureState state{};
    MpegBlockCoefficients coefs{};
    CMpegStreamReader* raw = nullptr;
    CreateMpegStreamReader(&raw, &settings, &state, &coefs);
    std::unique_ptr<CMpegStreamReader, void (*)(CMpegStreamReader*)> r(raw, [](CMpegStreamReader* p) { p->Destroy(); });
    std::vector<Picture> out;
    const MpegMacroblock none{};
    for (size_t p = 0; p < data.size(); ++p) {
        r->Begin(data[p].data(), static_cast<uint32_t>(data[p].size()));
        int64_t pos = 0;
        if (p == 0) {
            EXPECT_EQ(r->ParseSequenceHeader(&pos), MPEG_READ_OK) << f.name;
            char text[128];
            EXPECT_EQ(r->ParseGroupHeader(&pos, text), MPEG_READ_OK) << f.name;
        }
        const int hr = r->ParsePictureHeader(&pos);
        EXPECT_EQ(hr, MPEG_READ_OK) << f.name << " picture " << p;
        if (hr != MPEG_READ_OK)
            break;
        Picture pic(static_cast<size_t>(wMb) * hMb);
        for (int y = 0; y < hMb; ++y)
            for (int x = 0; x < wMb; ++x) {
                const size_t i = static_cast<size_t>(y) * wMb + x;
                Mb& m = pic[i];
                m.rec.mbX = x;
                m.rec.mbY = y;
                auto at = [&](int dx, int dy) -> const MpegMacroblock* {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= wMb)
                        return &none;
                    return &pic[static_cast<size_t>(ny) * wMb + nx].rec;
                };
                const int64_t end = r->DecodeMacroblock(at(-1, -1), at(0, -1), at(1, -1), at(-1, 0), &m.rec);
                EXPECT_GE(end, 0) << f.name << " picture " << p << " macroblock " << x << "," << y;
                if (end < 0)
                    return out;
                m.coefs = coefs;
                for (int b = 0; b < 6; ++b)
                    if (!coefs.count[b])
                        std::memset(m.coefs.block[b], 0, sizeof m.coefs.block[b]);
            }
        out.push_back(std::move(pic));
    }
    return out;
}

void ExpectSameRecords(const Format& f, const std::vector<Picture>& a, const std::vector<Picture>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t p = 0; p < a.size(); ++p)
        for (size_t i = 0; i < a[p].size(); ++i) {
            const Mb& x = a[p][i];
            const Mb& y = b[p][i];
            SCOPED_TRACE(std::string(f.name) + " picture " + std::to_string(p) + " macroblock " + std::to_string(i));
            EXPECT_EQ(x.rec.flags, y.rec.flags);
            EXPECT_EQ(x.rec.quant, y.rec.quant);
            EXPECT_EQ(x.rec.cbp, y.rec.cbp);
            for (int k = 0; k < 6; ++k) {
                EXPECT_EQ(x.rec.mvX[k], y.rec.mvX[k]);
                EXPECT_EQ(x.rec.mvY[k], y.rec.mvY[k]);
                EXPECT_EQ(x.rec.dc[k], y.rec.dc[k]);
                EXPECT_EQ(x.coefs.count[k], y.coefs.count[k]);
                EXPECT_EQ(0, std::memcmp(x.coefs.block[k], y.coefs.block[k], sizeof x.coefs.block[k]));
            }
        }
}

class WriterRoundTrip : public ::testing::TestWithParam<Format> {};

TEST_P(WriterRoundTrip, RewritingWhatWasReadGivesTheSameBytesAndRecords)
{
    const Format& f = GetParam();
    // QCIF and CIF; 4CIF where the format has it (H.263's groups there span
    // two rows, so vectors are predicted from the row above too).
    const int sizes[][2] = {{11, 9}, {22, 18}, {44, 36}};
    for (const auto& size : sizes) {
        const int wMb = size[0], hMb = size[1];
        if (!MpegWriterSupportsSize(f.outputType, wMb, hMb))
            continue;
        const std::vector<Picture> source = MakePictures(f, wMb, hMb, 4, 7u + static_cast<uint32_t>(wMb));
        const auto first = Write(f, wMb, hMb, source);
        const std::vector<Picture> read = Read(f, wMb, hMb, first);
        ASSERT_EQ(read.size(), source.size()) << f.name;
        const auto second = Write(f, wMb, hMb, read);
        ASSERT_EQ(second.size(), first.size());
        for (size_t p = 0; p < first.size(); ++p)
            EXPECT_EQ(first[p], second[p]) << f.name << " " << wMb << "x" << hMb << " picture " << p;
        ExpectSameRecords(f, read, Read(f, wMb, hMb, second));

        // What the format carries comes back as it was given.
        for (size_t p = 0; p < source.size(); ++p)
            for (size_t i = 0; i < source[p].size(); ++i) {
                const Mb& s = source[p][i];
                const Mb& r = read[p][i];
                SCOPED_TRACE(std::string(f.name) + " picture " + std::to_string(p) + " macroblock " +
                             std::to_string(i));
                EXPECT_EQ(s.rec.flags & MB_INTRA, r.rec.flags & MB_INTRA);
                EXPECT_EQ(s.rec.mvX[0], r.rec.mvX[0]);
                EXPECT_EQ(s.rec.mvY[0], r.rec.mvY[0]);
                if (f.streamType == MPEG_STREAM_H261) {
                    // Chroma: half the luma vector in full samples, toward zero.
                    const int full = r.rec.mvX[0] / 2;
                    EXPECT_EQ(r.rec.mvX[4], full / 2 * 2);
                }
                if (s.rec.flags & MB_INTRA) {
                    for (int b = 0; b < 6; ++b)
                        EXPECT_EQ(r.coefs.block[b][0], s.coefs.count[b] ? s.coefs.block[b][0] : 1024)
                            << "intra DC of block " << b;
                }
                if (!f.exactCoefficients)
                    continue;
                for (int b = 0; b < 6; ++b)
                    for (int k = 0; k < 64; ++k) {
                        int want = s.coefs.count[b] ? s.coefs.block[b][k] : 0;
                        if (want == kTooLarge)
                            want = H26xRec(H26xLargestLevel(r.rec.quant), r.rec.quant);
                        if ((s.rec.flags & MB_INTRA) && k == 0 && !s.coefs.count[b])
                            want = 1024;
                        ASSERT_EQ(r.coefs.block[b][k], want) << "block " << b << " coefficient " << k;
                    }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterRoundTrip, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

// The sizes each format carries; the writer stores nothing for others and
// reports -1, so that no invalid stream comes out.
TEST(WriterSizes, OnlySizesTheFormatCarriesAreWritten)
{
    struct Case {
        int outputType, wMb, hMb;
        bool ok;
    };
    const Case cases[] = {
        {0, 22, 18, true},   {0, 255, 175, true}, {0, 256, 18, false}, {0, 22, 176, false}, // 2816 lines
        {1, 120, 68, true},  {1, 22, 176, false}, {2, 11, 9, true},    {2, 22, 18, true},
        {2, 44, 36, false},  {2, 20, 15, false},  {3, 8, 6, true},     {3, 88, 72, true},
        {3, 44, 36, true},   {3, 20, 15, false},  {3, 11, 18, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.outputType) + " " + std::to_string(c.wMb) + "x" +
                     std::to_string(c.hMb));
        EXPECT_EQ(MpegWriterSupportsSize(c.outputType, c.wMb, c.hMb), c.ok);
        MpegStreamSettings s = UnsetSettings(0);
        s.widthMb = c.wMb;
        s.heightMb = c.hMb;
        s.frameRate = 25;
        MpegPictureState st{};
        MpegBlockCoefficients coefs{};
        auto w = MakeWriter(c.outputType, &s, &st, &coefs);
        std::vector<uint8_t> buf(4096, 0xAA);
        w->Begin(buf.data(), static_cast<uint32_t>(buf.size()));
        w->WriteGroupHeader(nullptr);
        const int r = w->WritePictureHeader();
        if (c.ok) {
            EXPECT_GT(r, 0);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(w->Flush(), -1);
            EXPECT_EQ(buf[0], 0xAA) << "nothing is stored";
        }
    }
}

// Neither H.261 nor H.263 has B pictures: such a picture is refused, not
// written as something else.
TEST(WriterSizes, H26xRefusesBPictures)
{
    for (int type : {2, 3}) {
        MpegStreamSettings s = UnsetSettings(0);
        s.widthMb = 11;
        s.heightMb = 9;
        MpegPictureState st{};
        st.codingType = 2;
        MpegBlockCoefficients coefs{};
        auto w = MakeWriter(type, &s, &st, &coefs);
        std::vector<uint8_t> buf(4096);
        w->Begin(buf.data(), static_cast<uint32_t>(buf.size()));
        EXPECT_EQ(w->WritePictureHeader(), -1) << type;
    }
}

// The H.261 picture header as ITU-T H.261 writes it: PSC, TR, PTYPE with the
// source format in its fourth bit and the still-image bit set (off).
TEST(H261Writer, PictureHeaderFields)
{
    for (int wMb : {11, 22}) {
        MpegStreamSettings s = UnsetSettings(0);
        s.widthMb = wMb;
        s.heightMb = wMb == 11 ? 9 : 18;
        MpegPictureState st{};
        st.time = 37; // TR 5
        st.codingType = 1;
        MpegBlockCoefficients coefs{};
        auto w = MakeWriter(2, &s, &st, &coefs);
        std::vector<uint8_t> buf(64);
        w->Begin(buf.data(), static_cast<uint32_t>(buf.size()));
        w->WritePictureHeader();
        w->Flush();
        // 0000 0000 0000 0001 0000 | 00101 | 0 0 0 F 1 1 | PEI 0
        const uint32_t bits = (static_cast<uint32_t>(buf[0]) << 24) | (buf[1] << 16) | (buf[2] << 8) | buf[3];
        EXPECT_EQ(bits >> 12, 0x10u);
        EXPECT_EQ((bits >> 7) & 31, 5u);
        EXPECT_EQ((bits >> 1) & 63, wMb == 22 ? 7u : 3u);
        EXPECT_EQ(bits & 1, 0u);
    }
}

} // namespace
