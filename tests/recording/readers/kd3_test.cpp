// The .kd3 reader: layout, timing, index against scanning, header checks.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/recording/readers/readers_util.h"

using namespace readers_test;

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    // Appends v in little-endian order, low byte first.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ExpectMatches(const std::vector<Got>& got, const testrec::Recording& rec, int64_t offsetShift = 0)
{
    ASSERT_EQ(got.size(), rec.frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const testrec::ExpectedFrame& e = rec.frames[i];
        EXPECT_EQ(got[i].time, e.time) << i;
        EXPECT_EQ(got[i].key, e.key) << i;
        EXPECT_EQ(got[i].streamType, static_cast<uint32_t>(e.streamType)) << i;
        EXPECT_EQ(got[i].subType, static_cast<uint32_t>(e.subType)) << i;
        // offsetShift is added to each expected offset before comparing with the offset the reader
        // reports.
        EXPECT_EQ(got[i].offset, e.offset + offsetShift) << i;
        ASSERT_EQ(got[i].size, e.size) << i;
        EXPECT_EQ(0, std::memcmp(got[i].data.data(), rec.bytes.data() + e.offset, e.size)) << i;
    }
}

// 24 frames in groups of 8 give three key frames, which the key-only test relies on, with an audio
// packet every fifth frame.
testrec::RecordingSpec Mpeg4Spec()
{
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mpeg4;
    spec.frames = 24;
    spec.gop = 8;
    spec.audioEvery = 5;
    spec.title = "Lobby";
    return spec;
}

}  // namespace

TEST(Kd3Reader, IndexedReadGivesEveryPacketAsBuilt)
{
    testrec::Recording rec = testrec::MakeKd3(Mpeg4Spec());
    int r = -1;
    auto reader = OpenBytes(Kind::Kd3, rec.bytes, &r);
    ASSERT_EQ(r, KD_OK);
    EXPECT_GT(reader->GetFrameCount(), 0);
    EXPECT_EQ(reader->GetTitle(), "Lobby");
    MediaInfo mi{};
    ASSERT_TRUE(reader->GetMediaInfo(&mi));
    // MPEG-4 .kd3 reports video format 4. The 64 by 48 size is the builder's default, since this
    // spec sets none. The start time is the first frame's time.
    EXPECT_EQ(mi.nVideoFormat, 4u);
    EXPECT_EQ(mi.nWidth, 64);
    EXPECT_EQ(mi.nHeight, 48);
    EXPECT_EQ(mi.llStartTime, rec.frames.front().time);
    ExpectMatches(ReadAll(*reader), rec);
}

TEST(Kd3Reader, IndexStrippedGivesTheIdenticalFrameList)
{
    testrec::RecordingSpec spec = Mpeg4Spec();
    testrec::Recording indexed = testrec::MakeKd3(spec);
    spec.withIndex = false;
    testrec::Recording plain = testrec::MakeKd3(spec);
    auto a = OpenBytes(Kind::Kd3, indexed.bytes);
    auto b = OpenBytes(Kind::Kd3, plain.bytes);
    ASSERT_GT(a->GetFrameCount(), 0);
    // Without an index the count is 0 before reading, yet the same frames must be found.
    ASSERT_EQ(b->GetFrameCount(), 0);
    std::vector<Got> fa = ReadAll(*a), fb = ReadAll(*b);
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t i = 0; i < fa.size(); ++i) {
        EXPECT_EQ(fa[i].time, fb[i].time) << i;
        EXPECT_EQ(fa[i].key, fb[i].key) << i;
        EXPECT_EQ(fa[i].streamType, fb[i].streamType) << i;
        EXPECT_EQ(fa[i].subType, fb[i].subType) << i;
        // The index changes where the data begins, so offsets are compared relative to each file's
        // dataStart, not as absolute positions.
        EXPECT_EQ(fa[i].offset - indexed.dataStart, fb[i].offset - plain.dataStart) << i;
        EXPECT_EQ(fa[i].data, fb[i].data) << i;
    }
    ExpectMatches(fb, plain);
}

TEST(Kd3Reader, PictureTimingTable)
{
    const int64_t T = 1236236889000;
    struct Case { int rate; std::vector<int64_t> pictures; };
    const Case cases[] = {
        {30000, {0, 33, 66, 100 /* next group */}},
        {29970, {0, 33, 66, 100}},
        {25000, {0, 40, 80, 120}},
    };
    for (const Case& c : cases) {
        testrec::RecordingSpec spec;
        spec.codec = testrec::Codec::Mpeg4;
        spec.frames = 4;
        // With 4 frames, gop 3 puts the fourth picture in a second group, while gop 8 keeps all
        // four in one group.
        spec.gop = c.rate == 29970 ? 8 : 3;  // 29970: four pictures in one group
        spec.kd3Rate = c.rate;
        spec.startTime = T;
        for (bool index : {true, false}) {
            spec.withIndex = index;
            auto reader = OpenBytes(Kind::Kd3, testrec::MakeKd3(spec).bytes);
            std::vector<int64_t> times;
            for (const Got& g : ReadAll(*reader))
                if (g.subType == 6)
                    times.push_back(g.time - T);
            // The values match i * 1000000 / rate truncated. At 29970, 2 gives 66.7 → 66 and 3
            // gives 100.1 → 100. At 30000, 3 gives exactly 100. At 25000 the steps are 40. Indexed
            // and scanned reads must agree.
            EXPECT_EQ(times, c.pictures) << "R=" << c.rate << " index=" << index;
        }
    }
}

TEST(Kd3Reader, JumpingByIndexToAPictureGivesItsSequentialTime)
{
    testrec::RecordingSpec spec = Mpeg4Spec();
    spec.kd3Rate = 29970;
    testrec::Recording rec = testrec::MakeKd3(spec);
    auto reader = OpenBytes(Kind::Kd3, rec.bytes);
    std::vector<FrameInfo> seq;
    // The reference times are taken by visiting each entry in order.
    for (int64_t i = 0; i < reader->GetFrameCount(); ++i) {
        FrameInfo fi{};
        ASSERT_TRUE(reader->GetIndexedFrameInfo(i, &fi));
        seq.push_back(fi);
    }
    // backwards, and scattered: each entry reached by a jump
    for (int64_t i = reader->GetFrameCount() - 1; i >= 0; i -= 3) {
        FrameInfo fi{};
        ASSERT_TRUE(reader->GetIndexedFrameInfo(i, &fi));
        EXPECT_EQ(fi.llTime, seq[static_cast<size_t>(i)].llTime) << i;
        EXPECT_EQ(fi.nSize, seq[static_cast<size_t>(i)].nSize) << i;
    }
}

TEST(Kd3Reader, KeyOnlyAndSkipReading)
{
    testrec::Recording rec = testrec::MakeKd3(Mpeg4Spec());
    auto reader = OpenBytes(Kind::Kd3, rec.bytes);
    std::vector<Got> keys = ReadAll(*reader, true);
    // Reading key frames only gives the three group starts of the 24-frame, gop-8 recording, each
    // of sub type 5.
    ASSERT_EQ(keys.size(), 3u);
    for (const Got& g : keys) {
        EXPECT_TRUE(g.key);
        EXPECT_EQ(g.subType, 5u);
    }
    // with nSkip 2 from cursor 10 the entries from 12 on are considered
    reader->SetDirection(true);
    for (int i = 0; i < 10; ++i)
        delete reader->ReadNextFrame(0, false);
    std::unique_ptr<CKDFrame> f(reader->ReadNextFrame(2, false));
    ASSERT_TRUE(f);
    // With nSkip 2 the next frame returned is entry 12, two past the cursor.
    EXPECT_EQ(f->GetInfo()->nIndex, 12);
}

TEST(Kd3Reader, HeaderChecks)
{
    struct Case { uint32_t L; uint32_t N; std::vector<uint32_t> record; int result; };
    const Case cases[] = {
        {3, 0, {}, KDERR_BAD_FORMAT},
        {4097, 0, {}, KDERR_BAD_FORMAT},
        {4, 0, {}, KD_OK},
        {16, 1, {8, 1, 0x00FFFFFF}, KDERR_BAD_FORMAT},   // version too low
        {16, 1, {8, 1, 0x02000002}, KDERR_BAD_FORMAT},   // version too high
        {16, 1, {8, 0, 3}, KDERR_BAD_FORMAT},            // codec selector 3
        {16, 1, {8, 1, 0x02000001}, KD_OK},
        {16, 1, {40, 1, 0x02000001}, KDERR_BAD_FORMAT},  // record overruns the block
        {16, 1, {8, 3, 0}, KDERR_BAD_FORMAT},            // index record of the wrong length
    };
    for (const Case& c : cases) {
        // The block starts with "IKDT" and four zero bytes, then L and N as 32-bit words, then the
        // record words. A record is its length, a kind and a value.
        std::vector<uint8_t> b = {'I', 'K', 'D', 'T', 0, 0, 0, 0};
        Put32(b, c.L);
        Put32(b, c.N);
        for (uint32_t v : c.record)
            Put32(b, v);
        // The buffer is padded out to the block that L describes, capped at 200 bytes so the 4097
        // case stays small and fails on L alone.
        while (b.size() < 16 + (c.L > 4 ? c.L - 4 : 0) && b.size() < 200)
            b.push_back(0);
        int r = -1;
        auto reader = OpenBytes(Kind::Kd3, b, &r);
        EXPECT_EQ(r, c.result) << "L=" << c.L;
        if (r == KD_OK) {
            // Data starts right after the block, at L + 12, when there are records, and at 16 when
            // N is 0.
            EXPECT_EQ(reader->GetDataStart(), c.N ? c.L + 12 : 16);
            EXPECT_EQ(ReadAll(*reader).size(), 0u);
        }
    }
}

TEST(Kd3Reader, DamagedIndexIsScanned)
{
    for (testrec::Damage d : {testrec::Damage::IndexSelfPosition, testrec::Damage::WrongIndexPosition}) {
        testrec::RecordingSpec spec = Mpeg4Spec();
        testrec::Recording good = testrec::MakeKd3(spec);
        spec.damage = d;
        testrec::Recording bad = testrec::MakeKd3(spec);
        auto reader = OpenBytes(Kind::Kd3, bad.bytes);
        // a header pointing a word past the block still finds it (the block
        // names its own position); a block naming another position is not used
        if (d == testrec::Damage::WrongIndexPosition) {
            // A header that misses the block by a word still finds the full index, because the
            // block names its own position. A block naming a different position is not used, so
            // the count is 0. In both cases scanning gives the good recording's frames.
            EXPECT_EQ(reader->GetFrameCount(), static_cast<int64_t>(good.frames.size()));
        } else {
            EXPECT_EQ(reader->GetFrameCount(), 0);
        }
        ExpectMatches(ReadAll(*reader), good);
    }
}

TEST(Kd3Reader, AudioPacketLimits)
{
    // ParsePacket works on the bytes it is given, so a reader whose file does not exist can still
    // test it without Open.
    CKDKd3FileReader reader("/nonexistent.kd3");
    struct Case { uint32_t rate; uint16_t bits; uint16_t channels; bool ok; };
    const Case cases[] = {
        {8000, 16, 1, true}, {48000, 8, 2, true}, {44100, 16, 3, false},
        {44100, 12, 1, false}, {7999, 16, 1, false}, {48001, 16, 1, false},
    };
    for (const Case& c : cases) {
        // The packet starts 00 00 01 F3. The little-endian word at 8 is 0x80000000, through p[11].
        // Byte 20 holds 40, the rate is at 24, the bits at 28 and the channels at 32.
        uint8_t p[64] = {0, 0, 1, 0xF3};
        p[11] = 0x80;
        p[20] = 40;
        std::memcpy(p + 24, &c.rate, 4);
        std::memcpy(p + 28, &c.bits, 2);
        std::memcpy(p + 32, &c.channels, 2);
        FrameInfo fi{};
        // The cases accept rates from 8000 to 48000, 8 or 16 bits, and 1 or 2 channels, and refuse
        // anything outside those.
        EXPECT_EQ(reader.ParsePacket(p, sizeof p, &fi), c.ok) << c.rate << " " << c.bits << " " << c.channels;
        if (c.ok) {
            EXPECT_EQ(fi.nStreamType, STREAM_TYPE_PCM);
            EXPECT_EQ(fi.nSize, 64u);
            // An accepted packet is PCM, takes the whole 64-byte buffer, and has its samples
            // starting at 36.
            EXPECT_EQ(fi.nMediaOffset, 36u);
        }
    }
    // a value at 8 with bit 31 set is audio only when it is exactly 0x80000000
    uint8_t p[64] = {0, 0, 1, 0xF3};
    // p[8] = 1 makes the word 0x80000001, which must be refused; fi may be null when only the
    // result is wanted.
    p[8] = 1;
    p[11] = 0x80;
    EXPECT_FALSE(reader.ParsePacket(p, sizeof p, nullptr));
}

TEST(Kd3Reader, ReadingBackwardGivesTheFramesInReverse)
{
    testrec::Recording rec = testrec::MakeKd3(Mpeg4Spec());
    auto reader = OpenBytes(Kind::Kd3, rec.bytes);
    std::vector<Got> fwd = ReadAll(*reader);
    // After SetDirection(false), reading gives the same frames, times and bytes in reverse order.
    ASSERT_EQ(reader->SetDirection(false), KD_OK);
    std::vector<Got> back = ReadAll(*reader, false, true);
    ASSERT_EQ(back.size(), fwd.size());
    for (size_t i = 0; i < fwd.size(); ++i) {
        EXPECT_EQ(back[back.size() - 1 - i].time, fwd[i].time) << i;
        EXPECT_EQ(back[back.size() - 1 - i].data, fwd[i].data) << i;
    }
    // without an index there is no backward reading
    testrec::RecordingSpec spec = Mpeg4Spec();
    spec.withIndex = false;
    auto plain = OpenBytes(Kind::Kd3, testrec::MakeKd3(spec).bytes);
    plain->SetDirection(false);
    // A file without an index cannot be read backward: ReadPrevFrame returns null rather than
    // scanning.
    EXPECT_EQ(plain->ReadPrevFrame(0, false), nullptr);
}

TEST(RecordingBuilders, FileNameCarriesTheTimes)
{
    // 2009-03-05 23:50:00 to 2009-03-06 00:10:00
    const int64_t start = 1236297000000, end = start + 20 * 60 * 1000;
    const std::string name = testrec::RecordingFileName(start, end, "kd3");
    // The name holds the start's date and time but only the end's time of day.
    EXPECT_EQ(name, "2009-03-05 23-50-00 00-10-00.kd3");
    KDTime parsedEnd = 0;
    // The directory part is ignored. The end's time of day is earlier than the start's, so parsing
    // must roll it into the next day to get start + 20 minutes.
    EXPECT_EQ(ParseFileNameTime(("/rec/ch1/" + name).c_str(), &parsedEnd), start);
    EXPECT_EQ(parsedEnd, end);
}
