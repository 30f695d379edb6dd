// The .ikd and AVI readers, and the JPEG header reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recording/jpegheader.h"
#include "recording/kdfile.h"
#include "recording/kdtime.h"
#include "tests/recording/readers/readers_util.h"

using namespace readers_test;

namespace {

void ExpectMatches(const std::vector<Got>& got, const testrec::Recording& rec, const char* what)
{
    // Count and size are ASSERTs so that a mismatch stops before the payload comparison indexes or
    // memcmps past the read data. An ASSERT here returns only from this helper, and the calling
    // test then goes on.
    ASSERT_EQ(got.size(), rec.frames.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        const testrec::ExpectedFrame& e = rec.frames[i];
        EXPECT_EQ(got[i].time, e.time) << what << " frame " << i;
        EXPECT_EQ(got[i].key, e.key) << what << " frame " << i;
        EXPECT_EQ(got[i].streamType, static_cast<uint32_t>(e.streamType)) << what << " frame " << i;
        EXPECT_EQ(got[i].subType, static_cast<uint32_t>(e.subType)) << what << " frame " << i;
        EXPECT_EQ(got[i].offset, e.offset) << what << " frame " << i;
        ASSERT_EQ(got[i].size, e.size) << what << " frame " << i;
        // The payload must equal the recording's own bytes at the expected offset. So the reader
        // must hand back exactly the stored chunk, not a copy with framing stripped or added.
        EXPECT_EQ(0, std::memcmp(got[i].data.data(), rec.bytes.data() + e.offset, e.size)) << what << " frame " << i;
    }
}

}  // namespace

// ---------------------------------------------------------------- .ikd

TEST(IkdReader, FramesAreTheJpegsIndexedAndScanned)
{
    testrec::RecordingSpec spec;
    spec.frames = 3;
    spec.width = 96;
    spec.height = 64;
    spec.title = "Gate 2";
    // The same three-frame recording is built once with an index and once without. Frames must
    // come back identical either way, but only the indexed file knows its frame count before
    // reading; the scanned one reports 0.
    for (bool index : {true, false}) {
        spec.withIndex = index;
        testrec::Recording rec = testrec::MakeIkd(spec);
        int r = -1;
        auto reader = OpenBytes(Kind::Ikd, rec.bytes, &r);
        ASSERT_EQ(r, KD_OK);
        EXPECT_EQ(reader->GetFrameCount(), index ? 3 : 0);
        MediaInfo mi{};
        ASSERT_TRUE(reader->GetMediaInfo(&mi));
        // The .ikd reader reports video format 8 and the width and height given to the builder.
        EXPECT_EQ(mi.nVideoFormat, 8u);
        EXPECT_EQ(mi.nWidth, 96);
        EXPECT_EQ(mi.nHeight, 64);
        std::vector<Got> got = ReadAll(*reader);
        ExpectMatches(got, rec, index ? "indexed" : "scanned");
        // Every frame must begin with the JPEG start-of-image marker FF D8 and end with the
        // end-of-image marker FF D9. The size check keeps the four indexings inside the buffer.
        for (const Got& g : got) {
            ASSERT_GE(g.data.size(), 4u);
            EXPECT_EQ(g.data[0], 0xFF);
            EXPECT_EQ(g.data[1], 0xD8);
            EXPECT_EQ(g.data[g.size - 2], 0xFF);
            EXPECT_EQ(g.data[g.size - 1], 0xD9);
        }
        // The title set in the spec comes back through GetTitle for both the indexed and the
        // scanned file.
        EXPECT_EQ(reader->GetTitle(), "Gate 2");
    }
}

TEST(IkdReader, HeaderRecordChecks)
{
    // header "OBKKDT", L, N, then records of a 16-bit length
    struct Case { uint32_t type; uint32_t value; int result; };
    // A type-1 record accepts 9 but refuses both 10 and 0. A type-0 record accepts only 0. A type
    // the reader does not name (7) passes with any value.
    const Case cases[] = {
        {1, 10, KDERR_BAD_FORMAT}, {1, 0, KDERR_BAD_FORMAT}, {1, 9, KD_OK},
        {0, 1, KDERR_BAD_FORMAT},  {0, 0, KD_OK},           {7, 12345, KD_OK},
    };
    for (const Case& c : cases) {
        // L = 12 covers N's 2 bytes, the record's 2-byte length and its 8 bytes of type and value.
        // N = 1 announces one record, and its length field is 8. Type and value follow as
        // little-endian 32-bit words.
        std::vector<uint8_t> b = {'O', 'B', 'K', 'K', 'D', 'T', 12, 0, 0, 0, 1, 0, 8, 0};
        for (uint32_t v : {c.type, c.value})
            for (int i = 0; i < 4; ++i)
                b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        int r = -1;
        OpenBytes(Kind::Ikd, b, &r);
        EXPECT_EQ(r, c.result) << c.type << "/" << c.value;
    }
    testrec::RecordingSpec spec;
    // The builder's own damage cases (bad magic, a header length that does not fit, a record
    // length too large) must each be refused as a bad format.
    for (testrec::Damage d : {testrec::Damage::BadMagic, testrec::Damage::BadHeaderLength, testrec::Damage::HugeRecordLength}) {
        spec.damage = d;
        int r = -1;
        OpenBytes(Kind::Ikd, testrec::MakeIkd(spec).bytes, &r);
        EXPECT_EQ(r, KDERR_BAD_FORMAT);
    }
}

TEST(IkdReader, IndexOfNoEntriesIsScanned)
{
    testrec::RecordingSpec spec;
    spec.frames = 4;
    testrec::Recording rec = testrec::MakeIkd(spec);
    // W = 3 in the index record: no entries
    const size_t recordW = 12 + 2 + 8 + 2 + 8 + 2 + 4;
    ASSERT_EQ(rec.bytes[recordW], 4 + 3);
    rec.bytes[recordW] = 3;
    auto reader = OpenBytes(Kind::Ikd, rec.bytes);
    // An index of zero entries is treated as absent: the count is 0 and the frames are found by
    // scanning, still matching the built list exactly.
    EXPECT_EQ(reader->GetFrameCount(), 0);
    ExpectMatches(ReadAll(*reader), rec, "W=3");
}

TEST(IkdReader, UnconfirmedLengthEndsAtTheNextPacket)
{
    testrec::RecordingSpec spec;
    spec.frames = 3;
    spec.withIndex = false;
    testrec::Recording rec = testrec::MakeIkd(spec);
    // the second packet claims a length that runs past the third packet
    const size_t lenAt = static_cast<size_t>(rec.frames[1].offset - 4);
    // XOR-ing 0x10 into the second byte of the length changes it by 4096. The reader must not
    // trust that length and must end the frame where the next packet starts, so every frame still
    // matches.
    rec.bytes[lenAt + 1] ^= 0x10;
    auto reader = OpenBytes(Kind::Ikd, rec.bytes);
    ExpectMatches(ReadAll(*reader), rec, "unconfirmed");
}

// ---------------------------------------------------------------- AVI

TEST(AviReader, VariantTable)
{
    // audioTag 0 means no audio. Any other value is the audio format tag, and an audio chunk is
    // then written every third frame. odd makes the builder write chunks of odd length, with their
    // pad bytes.
    struct Case {
        const char* fourcc;
        testrec::AviIndex index;
        bool kdt0;
        int audioTag;
        bool odd;
        testrec::Damage damage;
    };
    const Case cases[] = {
        {"ZIKD", testrec::AviIndex::Relative, true, 1, false, testrec::Damage::None},
        {"ZIKD", testrec::AviIndex::Absolute, true, 0x45, false, testrec::Damage::None},
        {"ZIKD", testrec::AviIndex::None, true, 1, false, testrec::Damage::None},
        {"ZIKD", testrec::AviIndex::None, false, 0, true, testrec::Damage::None},
        {"zikd", testrec::AviIndex::Relative, false, 0, false, testrec::Damage::None},
        {"MJPG", testrec::AviIndex::Relative, false, 1, false, testrec::Damage::None},
        {"mjpg", testrec::AviIndex::None, false, 1, false, testrec::Damage::None},
        {"mjpg", testrec::AviIndex::Relative, true, 0xF726, true, testrec::Damage::UnsortedIdx1},
        {"DX50", testrec::AviIndex::Absolute, true, 0, false, testrec::Damage::None},
        {"ZKD3", testrec::AviIndex::Relative, true, 0x0007, false, testrec::Damage::None},
        {"ZKD3", testrec::AviIndex::None, true, 0, false, testrec::Damage::None},
        {"Z264", testrec::AviIndex::Relative, true, 0xFAAC, false, testrec::Damage::None},
        {"ZV3K", testrec::AviIndex::None, false, 0, true, testrec::Damage::None},
        {"ZXPG", testrec::AviIndex::Absolute, true, 0x1234, false, testrec::Damage::UnsortedIdx1},
        {"Mjpg", testrec::AviIndex::Relative, true, 0, false, testrec::Damage::None},
    };
    for (const Case& c : cases) {
        testrec::RecordingSpec spec;
        spec.fourcc = c.fourcc;
        spec.frames = 10;
        spec.gop = 4;
        spec.aviIndex = c.index;
        spec.kdt0 = c.kdt0;
        spec.audioEvery = c.audioTag ? 3 : 0;
        spec.audioFormatTag = c.audioTag;
        spec.oddChunks = c.odd;
        spec.damage = c.damage;
        // The odd cases use a title of a different length from the others.
        spec.title = c.odd ? "Yard" : "Yard 1";
        testrec::Recording rec = testrec::MakeAvi(spec);
        std::string what = std::string(c.fourcc) + " index " + std::to_string(static_cast<int>(c.index)) +
                           (c.kdt0 ? " kdt0" : "") + " audio " + std::to_string(c.audioTag) + (c.odd ? " odd" : "");
        int r = -1;
        auto reader = OpenBytes(Kind::Avi, rec.bytes, &r);
        ASSERT_EQ(r, KD_OK) << what;
        EXPECT_EQ(reader->GetTitle(), spec.title) << what;
        // Only files carrying an idx1, whether relative or absolute, report a frame count before
        // reading; scanned files report 0.
        EXPECT_EQ(reader->GetFrameCount() > 0, c.index != testrec::AviIndex::None) << what;
        std::vector<Got> got = ReadAll(*reader);
        // When scanning, the reader has no index flags. For every handler other than ZIKD, ZKD3
        // and ZV3K, each video chunk (stream 0) is therefore expected as key. For those three the
        // builder's key flags stand, so the scanner must find keys from the data itself.
        if (c.index == testrec::AviIndex::None) {
            // scanning: the plain types mark every video chunk key, audio never
            for (testrec::ExpectedFrame& e : rec.frames)
                if (e.stream == 0 && rec.frames.size() && std::string(c.fourcc) != "ZIKD" && std::string(c.fourcc) != "ZKD3" &&
                    std::string(c.fourcc) != "ZV3K")
                    e.key = true;
        }
        ExpectMatches(got, rec, what.c_str());
    }
}

TEST(AviReader, TimingAndStartTime)
{
    // T is in milliseconds, and frame times are whole milliseconds. With KDT0 and 25000 us the
    // frames step 25 ms from T. ZIKD without KDT0 still starts at T, taken from the first frame
    // header. mjpg has neither, so it counts from 0. 33333 us steps give 0, 33, 66, 99, since 3 *
    // 33.333 truncates to 99.
    const int64_t T = 1236236889000;
    struct Case { const char* fourcc; bool kdt0; uint32_t us; std::vector<int64_t> times; };
    const Case cases[] = {
        {"ZIKD", true, 25000, {T, T + 25, T + 50, T + 75}},
        {"ZIKD", false, 40000, {T, T + 40, T + 80, T + 120}},  // start from the first frame header
        {"mjpg", false, 33333, {0, 33, 66, 99}},
        {"mjpg", false, 0, {0, 33, 66, 99}},                     // 0 in the main header: 33333
    };
    for (const Case& c : cases) {
        for (testrec::AviIndex index : {testrec::AviIndex::Relative, testrec::AviIndex::None}) {
            testrec::RecordingSpec spec;
            spec.fourcc = c.fourcc;
            spec.frames = 4;
            spec.kdt0 = c.kdt0;
            spec.startTime = T;
            // A main header value of 0 is read as 33333 us. The builder spaces the frames with
            // that same fallback, and the reported nFrameInterval below is 33333 as well.
            spec.frameIntervalUs = c.us ? static_cast<int>(c.us) : 33333;
            spec.aviUsPerFrame = c.us;
            spec.aviIndex = index;
            auto reader = OpenBytes(Kind::Avi, testrec::MakeAvi(spec).bytes);
            std::vector<int64_t> times;
            for (const Got& g : ReadAll(*reader))
                times.push_back(g.time);
            EXPECT_EQ(times, c.times) << c.fourcc << " us " << c.us << " index " << static_cast<int>(index);
            MediaInfo mi{};
            ASSERT_TRUE(reader->GetMediaInfo(&mi));
            // The reported interval must be the header's value, or 33333 when the header holds 0,
            // whether the file is indexed or scanned.
            EXPECT_EQ(mi.nFrameInterval, c.us ? c.us : 33333u);
            EXPECT_EQ(mi.nVideoFormat, 8u);
        }
    }
}

// The stream types and audio codes by handler and format tag; a handler of
// no stream type the player knows is told (GetUnknownVideo), whatever the
// sound beside it.
TEST(AviReader, StreamCodes)
{
    // video is the stream type expected for video frames, where 0 means a handler the player does
    // not know. audioType and audioCode are the expected stream type and sub type of the audio
    // frame. format is the expected nVideoFormat.
    struct Case { const char* fourcc; int tag; uint32_t video; uint32_t audioType; uint32_t audioCode; uint32_t format; };
    const Case cases[] = {
        {"ZIKD", 0x45, 10, 0x80000000u, 0x80000001u, 8},
        {"DX50", 1, 8, 0x80000001u, 0x80000000u, 4},
        {"i263", 7, 9, 0x80000000u, 0x80000002u, 16},
        {"Z264", 0xF729, 17, 0x80000000u, 0x80000005u, 128},
        {"zv6k", 0x99, 15, 0x80000000u, 0u, 33},
        {"Mjpg", 1, 0, 0x80000001u, 0x80000000u, 0},
        {"H264", 0x45, 0, 0x80000000u, 0x80000001u, 0},
    };
    for (const Case& c : cases) {
        testrec::RecordingSpec spec;
        spec.fourcc = c.fourcc;
        spec.frames = 2;
        // Two frames with audio after each give four frames in the order video, audio, video,
        // audio, so got[1] is the first audio frame.
        spec.audioEvery = 1;
        spec.audioFormatTag = c.tag;
        auto reader = OpenBytes(Kind::Avi, testrec::MakeAvi(spec).bytes);
        std::vector<Got> got = ReadAll(*reader);
        ASSERT_EQ(got.size(), 4u) << c.fourcc;
        EXPECT_EQ(got[0].streamType, c.video) << c.fourcc;
        EXPECT_EQ(got[1].streamType, c.audioType) << c.fourcc;
        EXPECT_EQ(got[1].subType, c.audioCode) << c.fourcc;
        MediaInfo mi{};
        ASSERT_TRUE(reader->GetMediaInfo(&mi));
        EXPECT_EQ(mi.nVideoFormat, c.format) << c.fourcc;
        // The audio format tag is reported as given, even for a tag such as 0x99 whose audio code
        // is 0.
        EXPECT_EQ(mi.nAudioFormatTag, static_cast<uint32_t>(c.tag)) << c.fourcc;
        uint32_t fcc = 0;
        // GetUnknownVideo is true exactly when the video stream type is 0, and it then gives the
        // handler's four bytes.
        EXPECT_EQ(reader->GetUnknownVideo(&fcc), c.video == 0) << c.fourcc;
        if (c.video == 0) {
            EXPECT_EQ(fcc, MakeFourCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3])) << c.fourcc;
        }
    }
}

TEST(AviReader, FrameHeaderSizeRuleWhileScanning)
{
    // a chunk of type 10 may be 56 + payload + 1 bytes long, not + 2
    testrec::RecordingSpec spec;
    spec.fourcc = "ZIKD";
    spec.frames = 3;
    spec.aviIndex = testrec::AviIndex::None;
    testrec::Recording rec = testrec::MakeAvi(spec);
    // The 32-bit field at chunk offset 52 is rewritten as size - 56 - extra. With extra 1 the
    // scanner accepts the chunk and all 3 frames are read. With extra 2 it refuses it, so one
    // frame is lost and 2 remain.
    for (int extra : {1, 2}) {
        std::vector<uint8_t> b = rec.bytes;
        const testrec::ExpectedFrame& f = rec.frames[1];
        uint32_t payload = f.size - 56 - static_cast<uint32_t>(extra);
        std::memcpy(b.data() + f.offset + 52, &payload, 4);
        auto reader = OpenBytes(Kind::Avi, b);
        EXPECT_EQ(ReadAll(*reader).size(), extra == 1 ? 3u : 2u) << extra;
    }
}

TEST(AviReader, OddInfoChunkDoesNotHideStartTime)
{
    testrec::RecordingSpec spec;
    spec.fourcc = "mjpg";
    spec.title = "Odd";  // "Odd\0" padded to 5 bytes: an odd KDN0 and its pad byte
    spec.oddChunks = true;
    spec.frames = 2;
    const testrec::Recording rec = testrec::MakeAvi(spec);
    const std::string bytes(rec.bytes.begin(), rec.bytes.end());
    // The title chunk is found by its tag in the raw bytes, so the test does not depend on where
    // the builder placed it.
    const size_t kdn0 = bytes.find("KDN0");
    ASSERT_NE(kdn0, std::string::npos);
    // The size byte after the tag must be 5, an odd length, so one pad byte follows the data.
    ASSERT_EQ(rec.bytes[kdn0 + 4], 5u);
    // RIFF skips the pad byte whatever it holds; writers leave garbage there.
    for (uint8_t pad : {uint8_t{0}, uint8_t{0xFF}, uint8_t{'K'}}) {
        std::vector<uint8_t> b = rec.bytes;
        // The pad byte sits after the 8-byte chunk header and 5 data bytes. Each value written
        // there must leave both the start time and the title intact.
        b[kdn0 + 8 + 5] = pad;
        auto reader = OpenBytes(Kind::Avi, b);
        ASSERT_NE(reader, nullptr) << int(pad);
        std::vector<Got> got = ReadAll(*reader);
        ASSERT_EQ(got.size(), 2u) << int(pad);
        EXPECT_EQ(got[0].time, spec.startTime) << int(pad);
        EXPECT_EQ(reader->GetTitle(), "Odd") << int(pad);
    }
}

TEST(AviReader, NotAnAvi)
{
    testrec::RecordingSpec spec;
    spec.damage = testrec::Damage::BadMagic;
    int r = -1;
    OpenBytes(Kind::Avi, testrec::MakeAvi(spec).bytes, &r);
    // A file refused by its magic reports KDERR_BAD_FORMAT through the result argument.
    EXPECT_EQ(r, KDERR_BAD_FORMAT);
    std::vector<uint8_t> b(64, 0);
    // 64 bytes holding only "RIFF", a size of 4, "AVI " and "LIST", followed by zeros, must be
    // refused rather than read as an empty AVI.
    std::memcpy(b.data(), "RIFF\x04\0\0\0AVI LIST", 16);
    OpenBytes(Kind::Avi, b, &r);
    EXPECT_EQ(r, KDERR_BAD_FORMAT);
    // hdrl longer than the first 16384 bytes allow
    spec.damage = testrec::Damage::None;
    testrec::Recording rec = testrec::MakeAvi(spec);
    // Byte 17 is the second byte of the little-endian LIST size at offset 16. Setting it to 0x40
    // adds 0x4000 = 16384, so the header list cannot fit in the first 16384 bytes and the file is
    // refused.
    rec.bytes[17] = 0x40;
    OpenBytes(Kind::Avi, rec.bytes, &r);
    EXPECT_EQ(r, KDERR_BAD_FORMAT);
}

// AVI files written by FFmpeg: our reader finds as many frames as ffprobe finds packets.
TEST(AviReader, FfmpegFilesAgreeWithFfprobe)
{
    // A machine without the tools fails the test instead of skipping it, so the comparison is
    // never silently left out.
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0 || std::system("ffprobe -version > /dev/null 2>&1") != 0)
        FAIL() << "ffmpeg and ffprobe are needed (scripts/install-deps installs them)";
    struct Case {
        const char* name;
        const char* args;
        uint32_t videoType;  // of the frames of the video stream
        const char* unknown;  // the handler of video the player does not know, or none
    };
    // videoType is the stream type expected of the first frame read. For the audio-only file that
    // frame is audio, so the expected value is the PCM audio type.
    const Case cases[] = {
        {"mjpeg_pcm.avi", "-c:v mjpeg -c:a pcm_s16le", 6, nullptr},
        {"dx50.avi", "-c:v mpeg4 -vtag DX50 -bf 0 -g 12 -c:a pcm_s16le", 8, nullptr},
        {"mjpeg_only.avi", "-c:v mjpeg -an", 6, nullptr},
        {"h264_pcm.avi", "-c:v libx264 -c:a pcm_s16le", 0, "H264"},
        {"xvid_pcm.avi", "-c:v mpeg4 -vtag XVID -c:a pcm_s16le", 0, "XVID"},
        {"pcm_only.avi", "-vn -c:a pcm_s16le", 0x80000001u, nullptr},
    };
    for (const Case& c : cases) {
        // The process id in the name keeps parallel runs from writing the same temporary file.
        std::string path = testrec::TempDir() + "/ff_" + std::to_string(getpid()) + "_" + c.name;
        // Each file holds two seconds of a 96x64 test pattern at 25 frames per second and a 440 Hz
        // mono sine at 8000 Hz, with the case's codec arguments applied.
        std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i "
                          "sine=frequency=440:sample_rate=8000 -t 2 -ac 1 " +
                          std::string(c.args) + " \"" + path + "\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // Each packet ffprobe lists opens with a "[PACKET]" line, so counting those lines gives
        // the number of packets.
        std::string probe = "ffprobe -v error -show_packets \"" + path + "\" | grep -c '^\\[PACKET\\]'";
        FILE* p = popen(probe.c_str(), "r");
        ASSERT_TRUE(p);
        long packets = 0;
        ASSERT_EQ(std::fscanf(p, "%ld", &packets), 1);
        pclose(p);
        CKDAviFileReader reader(path.c_str());
        ASSERT_EQ(reader.Open(), KD_OK) << c.name;
        EXPECT_GT(reader.GetFrameCount(), 0) << c.name;
        std::vector<Got> got = ReadAll(reader);
        // Audio and video packets both count, so the reader must give one frame per packet of
        // either stream.
        EXPECT_EQ(static_cast<long>(got.size()), packets) << c.name;
        EXPECT_EQ(got.front().streamType, c.videoType) << c.name;
        uint32_t fcc = 0;
        EXPECT_EQ(reader.GetUnknownVideo(&fcc), c.unknown != nullptr) << c.name;
        if (c.unknown) {
            EXPECT_EQ(fcc, MakeFourCC(c.unknown[0], c.unknown[1], c.unknown[2], c.unknown[3])) << c.name;
        }
        // Such a file names no start time (no KDT0, no frame headers): its
        // frames count from 0, times without a date ...
        MediaInfo info{};
        ASSERT_TRUE(reader.GetMediaInfo(&info));
        EXPECT_EQ(info.llStartTime, 0) << c.name;
        EXPECT_EQ(got.front().time, 0) << c.name;
        for (const Got& g : got)
            EXPECT_FALSE(KDTimeHasDate(g.time)) << c.name << " " << g.time;
        // ... unless its name gives one, which the player hands to the reader
        const int64_t named = ParseFileNameTime("cam_2009_03_05_07_08_09.avi", nullptr);
        ASSERT_TRUE(KDTimeHasDate(named));
        CKDAviFileReader dated(path.c_str());
        dated.SetFileStartTime(named);
        ASSERT_EQ(dated.Open(), KD_OK) << c.name;
        ASSERT_TRUE(dated.GetMediaInfo(&info));
        EXPECT_EQ(info.llStartTime, named) << c.name;
        EXPECT_EQ(dated.GetStartTime(), named) << c.name;
        std::vector<Got> datedFrames = ReadAll(dated);
        ASSERT_EQ(datedFrames.size(), got.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(datedFrames[i].time, named + got[i].time) << c.name << " frame " << i;
        // The temporary file is removed only when the case's ASSERTs all passed; a failed case
        // leaves its file behind.
        std::remove(path.c_str());
    }
}

// ---------------------------------------------------------------- JPEG header

TEST(JpegHeader, SizeOrFalseNeverAnExit)
{
    int w = -1, h = -1;
    // An odd width and height (101 by 37) check that the sizes are read from the header rather
    // than rounded to blocks.
    std::vector<uint8_t> jpeg = testrec::MakeJpeg(101, 37, 1);
    ASSERT_TRUE(CKDJpgUtil::ReadJPEGHeader(jpeg.data(), jpeg.size(), &w, &h));
    EXPECT_EQ(w, 101);
    EXPECT_EQ(h, 37);
    // The extra arguments give a greyscale image, which must be read as well.
    std::vector<uint8_t> grey = testrec::MakeJpeg(16, 8, 1, 75, true);
    ASSERT_TRUE(CKDJpgUtil::ReadJPEGHeader(grey.data(), grey.size(), &w, &h));
    EXPECT_EQ(w, 16);
    // Width and height are reset to -1 so the end of the test can check that no failed call writes
    // them.
    w = h = -1;
    // The inputs are empty, one byte, only the start marker, the first 20 bytes of a real JPEG,
    // and 300 bytes of 0x41. Each must return false without aborting.
    const std::vector<uint8_t> bad[] = {
        {}, {0xFF}, {0xFF, 0xD8}, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20),
        std::vector<uint8_t>(300, 0x41),
    };
    for (const auto& b : bad)
        EXPECT_FALSE(CKDJpgUtil::ReadJPEGHeader(b.data(), b.size(), &w, &h)) << b.size();
    // A null buffer with a nonzero size must also return false and leave both outputs untouched.
    EXPECT_FALSE(CKDJpgUtil::ReadJPEGHeader(nullptr, 10, &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
}
