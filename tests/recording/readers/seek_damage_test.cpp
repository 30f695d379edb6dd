// Seeking by time (indexed and scanning), time bounds, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/recording/readers/readers_util.h"

using namespace readers_test;

namespace {

const int64_t T = 1236236889000;

// Key frames at T, T + 2 s and T + 4 s, pictures every 500 ms up to T + 5.5 s.
testrec::Recording SeekFile(Kind kind, bool index)
{
    testrec::RecordingSpec spec;
    spec.startTime = T;
    spec.frames = 12;
    spec.gop = 4;
    spec.withIndex = index;
    spec.codec = testrec::Codec::Mpeg4;
    spec.kd3Rate = 2000;  // 2 pictures a second
    spec.fourcc = "ZKD3";
    spec.frameIntervalUs = 500000;
    spec.aviIndex = index ? testrec::AviIndex::Relative : testrec::AviIndex::None;
    return Build(kind, spec);
}

struct SeekCase {
    int64_t t;
    bool after;
    int64_t expect;  // time of the key frame the reader stands on
};

const SeekCase kSeekTable[] = {
    {T - 1000, false, T},             // before the first key frame
    {T, false, T},                    // on the first
    {T + 2000, false, T + 2000},      // exactly on one
    {T + 3000, false, T + 2000},      // between two
    {T + 3000, true, T + 4000},       // between two, the one after
    {T + 2000, true, T + 4000},       // on one, the one after
    {T + 4500, false, T + 4000},      // after the last key frame
    {T + 9000, false, T + 4000},      // after the end
    {T + 9000, true, T + 4000},
};

}  // namespace

TEST(ReaderSeek, TableIndexedAndScanning)
{
    for (Kind kind : {Kind::Kd3, Kind::Avi}) {
        for (bool index : {true, false}) {
            testrec::Recording rec = SeekFile(kind, index);
            auto reader = OpenBytes(kind, rec.bytes);
            ASSERT_EQ(reader->GetFrameCount() > 0, index);
            KDTime s = 0, e = 0;
            EXPECT_EQ(reader->GetDuration(&s, &e), 4000);
            EXPECT_EQ(s, T);
            if (kind == Kind::Kd3) {
                EXPECT_EQ(e, T + 4000);
            }
            for (const SeekCase& c : kSeekTable) {
                reader->SetDirection(true);
                reader->SeekTime(c.t, true, c.after);
                std::unique_ptr<CKDFrame> f(reader->ReadNextFrame(0, false));
                ASSERT_TRUE(f) << Extension(kind) << " index " << index << " t " << c.t - T;
                EXPECT_EQ(f->GetInfo()->llTime, c.expect)
                    << Extension(kind) << " index " << index << " t " << c.t - T << " after " << c.after;
                EXPECT_TRUE(f->GetInfo()->dwFlags & FRAME_FLAG_KEY) << Extension(kind) << " t " << c.t - T;
                // reading goes on in order from there
                std::unique_ptr<CKDFrame> g(reader->ReadNextFrame(0, false));
                if (g) {
                    EXPECT_GE(g->GetInfo()->llTime, f->GetInfo()->llTime);
                }
            }
        }
    }
}

TEST(ReaderSeek, BackwardSeekThenReadPrevious)
{
    for (Kind kind : {Kind::Kd3, Kind::Avi}) {
        auto reader = OpenBytes(kind, SeekFile(kind, true).bytes);
        ASSERT_EQ(reader->SetDirection(false), KD_OK);
        reader->SeekTime(T + 3000, false, false);
        // the first video frame at or after 3 s is the picture at 3 s; the read before it gives 2.5 s
        std::unique_ptr<CKDFrame> f(reader->ReadPrevFrame(0, false));
        ASSERT_TRUE(f) << Extension(kind);
        EXPECT_EQ(f->GetInfo()->llTime, T + 2500) << Extension(kind);
    }
}

// A backward seek stands the reader so that the first backward read gives
// the newest video frame before t; to a time after the last frame, that
// frame itself (backward play after a seek past the end starts with the last
// picture). The same for every reader, with audio packets between pictures.
// Without an index a file is not read backward at all.
TEST(ReaderSeek, BackwardSeekTableOverTheReaders)
{
    struct BackCase {
        int64_t t;
        int64_t expect;  // time of the first frame read backward (-1: none)
    };
    // Pictures every 500 ms from T to T + 5.5 s.
    const BackCase cases[] = {
        {T + 9000, T + 5500},  // after the end
        {T + 5501, T + 5500},  // just after the last picture
        {T + 5500, T + 5000},  // on the last picture: the one before it
        {T + 3000, T + 2500},  // on a picture inside the file
        {T + 3200, T + 3000},  // between two pictures
        {T + 1, T},            // just after the first picture
        {T, -1},               // on the first picture: nothing before it
        {T - 1000, -1},        // before the start
    };
    for (Kind kind : {Kind::Kd3, Kind::Ikd, Kind::Avi})
    for (bool index : {true, false}) {
        testrec::RecordingSpec spec;
        spec.withIndex = index;
        spec.aviIndex = index ? testrec::AviIndex::Relative : testrec::AviIndex::None;
        spec.startTime = T;
        spec.frames = 12;
        spec.gop = 4;
        spec.codec = kind == Kind::Ikd ? testrec::Codec::Mjpeg : testrec::Codec::Mpeg4;
        spec.kd3Rate = 2000;
        spec.fourcc = "ZKD3";
        spec.frameIntervalUs = 500000;
        spec.audioEvery = kind == Kind::Ikd ? 0 : 1;
        auto reader = OpenBytes(kind, Build(kind, spec).bytes);
        ASSERT_EQ(reader->GetFrameCount() > 0, index) << Extension(kind);
        for (const BackCase& c : cases) {
            SCOPED_TRACE(std::string(Extension(kind)) + (index ? "" : " without index") + " t " +
                         std::to_string(c.t - T));
            ASSERT_EQ(reader->SetDirection(false), KD_OK);
            reader->SeekTime(c.t, false, false);
            std::unique_ptr<CKDFrame> f;
            for (;;) {  // the first video frame read backward
                f.reset(reader->ReadPrevFrame(0, false));
                if (!f || !IsAudioStreamType(static_cast<uint32_t>(f->GetInfo()->nStreamType)))
                    break;
            }
            if (c.expect < 0 || !index) {
                EXPECT_FALSE(f);
                continue;
            }
            ASSERT_TRUE(f);
            EXPECT_EQ(f->GetInfo()->llTime, c.expect);
            // and backward reading goes on from there, down to the first picture
            // (a .kd3 key picture follows a frame of stream headers of its time)
            int64_t last = f->GetInfo()->llTime;
            size_t pictures = 1;
            while (std::unique_ptr<CKDFrame> g{reader->ReadPrevFrame(0, false)}) {
                if (IsAudioStreamType(static_cast<uint32_t>(g->GetInfo()->nStreamType)))
                    continue;
                EXPECT_LE(g->GetInfo()->llTime, last);
                if (g->GetInfo()->llTime < last)
                    ++pictures;
                last = g->GetInfo()->llTime;
            }
            EXPECT_EQ(last, T);
            EXPECT_EQ(static_cast<int64_t>(pictures), (c.expect - T) / 500 + 1);
        }
    }
}

TEST(ReaderSeek, SingleKeyFrameAndZeroIndexEntries)
{
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mpeg4;
    spec.frames = 3;
    spec.gop = 10;
    spec.startTime = T;
    auto one = OpenBytes(Kind::Kd3, testrec::MakeKd3(spec).bytes);
    EXPECT_EQ(one->GetDuration(nullptr, nullptr), 0);
    one->SeekTime(T, true, false);
    std::unique_ptr<CKDFrame> f(one->ReadNextFrame(0, false));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetInfo()->llTime, T);

    // an index whose entries for pictures read 0 is passed over by the seek
    testrec::Recording rec = SeekFile(Kind::Kd3, true);
    const size_t indexAt = static_cast<size_t>(rec.dataEnd) + 8;
    const size_t entries = (rec.bytes.size() - indexAt) / 4;
    for (size_t i = 0; i < entries; ++i) {
        uint32_t pos = 0;
        std::memcpy(&pos, rec.bytes.data() + indexAt + 4 * i, 4);
        if (rec.bytes[pos + 3] == 0xB6 && i % 2)
            std::memset(rec.bytes.data() + indexAt + 4 * i, 0, 4);
    }
    auto reader = OpenBytes(Kind::Kd3, rec.bytes);
    for (const SeekCase& c : kSeekTable) {
        reader->SeekTime(c.t, true, c.after);
        std::unique_ptr<CKDFrame> g(reader->ReadNextFrame(0, false));
        ASSERT_TRUE(g);
        EXPECT_EQ(g->GetInfo()->llTime, c.expect) << c.t - T;
    }
}

TEST(ReaderSeek, TimeBoundsAskedWhilePlayingDoNotMoveTheReader)
{
    // a scanned file whose first frame is at time 0: the bounds are looked for once
    testrec::RecordingSpec spec;
    spec.fourcc = "mjpg";
    spec.kdt0 = false;
    spec.aviIndex = testrec::AviIndex::None;
    spec.frames = 8;
    auto reader = OpenBytes(Kind::Avi, testrec::MakeAvi(spec).bytes);
    KDTime s = -1, e = -1;
    reader->GetDuration(&s, &e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 7 * 40);
    reader->SetDirection(true);
    std::vector<Got> first = ReadAll(*reader, false, false, 3);
    reader->GetDuration(nullptr, nullptr);
    reader->GetStartTime();
    std::vector<Got> rest = ReadAll(*reader);
    ASSERT_EQ(first.size() + rest.size(), 8u);
    EXPECT_EQ(rest.front().time, 3 * 40);
}

TEST(ReaderSeek, ClosedReaderDoesNothing)
{
    CKDKd3FileReader reader("/nonexistent/clip.kd3");
    EXPECT_EQ(reader.Open(), KDERR_CANNOT_OPEN);
    EXPECT_EQ(reader.SeekTime(T, true, false), 0);
    EXPECT_EQ(reader.ReadNextFrame(0, false), nullptr);
    EXPECT_EQ(reader.SetDirection(true), KDERR_NOT_OPEN);
    EXPECT_EQ(reader.GetDuration(nullptr, nullptr), 0);
}

TEST(ReaderSeek, FileWithoutKeyFrames)
{
    // only pictures: no group packet
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mpeg4;
    spec.frames = 6;
    spec.gop = 6;
    spec.withIndex = false;
    testrec::Recording rec = testrec::MakeKd3(spec);
    rec.bytes[static_cast<size_t>(rec.dataStart) + 3] = 0xB5;  // spoil the group packet's start code
    auto reader = OpenBytes(Kind::Kd3, rec.bytes);
    EXPECT_EQ(reader->GetStartTime(), 0);
    EXPECT_EQ(reader->GetDuration(nullptr, nullptr), 0);
    reader->SeekTime(T, true, false);
    EXPECT_EQ(reader->ReadNextFrame(0, true), nullptr);
}

// ---------------------------------------------------------------- damaged files

TEST(DamagedRecordings, ErrorOrTheFramesThatExist)
{
    const testrec::Damage damages[] = {
        testrec::Damage::BadMagic,       testrec::Damage::WrongIndexPosition, testrec::Damage::IndexSelfPosition,
        testrec::Damage::HugeSizes,      testrec::Damage::HugeRecordLength,   testrec::Damage::BadHeaderLength,
        testrec::Damage::Truncated,      testrec::Damage::UnsortedIdx1,
    };
    for (Kind kind : {Kind::Kd3, Kind::Ikd, Kind::Avi}) {
        for (testrec::Damage d : damages) {
            for (bool index : {true, false}) {
                testrec::RecordingSpec spec;
                spec.codec = kind == Kind::Kd3 ? testrec::Codec::Mpeg4 : testrec::Codec::Mjpeg;
                spec.frames = 9;
                spec.gop = 3;
                spec.audioEvery = kind == Kind::Ikd ? 0 : 2;
                spec.withIndex = index;
                spec.aviIndex = index ? testrec::AviIndex::Relative : testrec::AviIndex::None;
                spec.damage = d;
                testrec::Recording rec = Build(kind, spec);
                const std::string what = std::string(Extension(kind)) + " damage " +
                                         std::to_string(static_cast<int>(d)) + " index " + std::to_string(index);
                int r = -1;
                auto reader = OpenBytes(kind, rec.bytes, &r);
                if (r != KD_OK) {
                    EXPECT_EQ(r, KDERR_BAD_FORMAT) << what;
                    continue;
                }
                const int64_t size = static_cast<int64_t>(rec.bytes.size());
                std::vector<Got> got = ReadAll(*reader, false, false, 1000);
                EXPECT_LE(got.size(), rec.frames.size() + 2) << what;
                for (const Got& g : got) {
                    EXPECT_GE(g.offset, 0) << what;
                    EXPECT_LE(g.offset + g.size, size) << what;
                    ASSERT_EQ(g.data.size(), g.size) << what;
                    if (g.size) {
                        EXPECT_EQ(0, std::memcmp(g.data.data(), rec.bytes.data() + g.offset, g.size)) << what;
                    }
                }
                // The frames that exist: each frame read is one the file holds
                // (its place and size as written; the cut frame of a truncated
                // file with the bytes that are there), in order, and none that
                // lies whole inside the file is lost.
                size_t next = 0;
                for (const Got& g : got) {
                    while (next < rec.frames.size() && rec.frames[next].offset != g.offset)
                        ++next;
                    ASSERT_LT(next, rec.frames.size()) << what << ": a frame at " << g.offset << " that was never written";
                    const testrec::ExpectedFrame& e = rec.frames[next];
                    const bool cut = e.offset + static_cast<int64_t>(e.size) > size;
                    EXPECT_EQ(g.size, cut ? static_cast<uint32_t>(size - e.offset) : e.size) << what;
                    EXPECT_EQ(g.time, e.time) << what;
                    ++next;
                }
                size_t whole = 0;
                for (const testrec::ExpectedFrame& e : rec.frames)
                    whole += e.offset + static_cast<int64_t>(e.size) <= size ? 1 : 0;
                // An AVI chunk whose own size field runs past the data cannot be
                // told from stray bytes: that one chunk (the last picture's) is
                // left out; none other is lost.
                if (kind == Kind::Avi && d == testrec::Damage::HugeSizes && whole > 0)
                    --whole;
                EXPECT_GE(got.size(), whole) << what << ": frames lost";
                if (d == testrec::Damage::Truncated) {
                    // every frame before the cut, and the cut one with the bytes that exist
                    ASSERT_FALSE(got.empty()) << what;
                    EXPECT_EQ(got.back().offset + got.back().size, size) << what;
                    EXPECT_EQ(got.back().offset, rec.frames.back().offset) << what;
                }
                reader->SetDirection(false);
                ReadAll(*reader, false, true, 1000);
                reader->SeekTime(spec.startTime + 200, true, false);
                ReadAll(*reader, true, false, 1000);
                reader->GetDuration(nullptr, nullptr);
            }
        }
    }
}

TEST(DamagedRecordings, RandomByteFlipsNeverCrash)
{
    std::mt19937 rng(12345);
    for (Kind kind : {Kind::Kd3, Kind::Ikd, Kind::Avi}) {
        testrec::RecordingSpec spec;
        spec.codec = kind == Kind::Kd3 ? testrec::Codec::Mpeg4 : testrec::Codec::Mjpeg;
        spec.frames = 6;
        spec.gop = 3;
        spec.width = 32;
        spec.height = 16;
        spec.audioEvery = kind == Kind::Ikd ? 0 : 2;
        const std::vector<uint8_t> good = Build(kind, spec).bytes;
        // headers and indexes are where the sizes live: flip there most
        for (int round = 0; round < 120; ++round) {
            std::vector<uint8_t> b = good;
            int flips = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < flips; ++k) {
                size_t at = (round % 2) ? rng() % std::min<size_t>(b.size(), 400) : rng() % b.size();
                b[at] = static_cast<uint8_t>(rng());
            }
            if (round % 7 == 0)
                b.resize(rng() % b.size());
            int r = -1;
            auto reader = OpenBytes(kind, b, &r);
            if (r != KD_OK)
                continue;
            std::vector<Got> got = ReadAll(*reader, false, false, 500);
            for (const Got& g : got)
                EXPECT_LE(g.offset + g.size, static_cast<int64_t>(b.size()));
            reader->SeekTime(spec.startTime + 100, true, (round & 1) != 0);
            ReadAll(*reader, true, false, 50);
            reader->SetDirection(false);
            ReadAll(*reader, false, true, 50);
        }
    }
}
