/*
 * Writes AVI files with CAviFile into a temporary directory and parses the bytes back to check
 * them. MoviChunks walks the movi list that starts at byte 2048, Index reads the idx1 list right
 * after it, and Pattern turns the chunk sequence into letters to compare pacing. The tests cover
 * the header layout, even chunk padding, empty and darkened repeat frames, the size limit and
 * format changes, stamps and watermarks, long exports read by ffprobe, ffmpeg, GStreamer and
 * CKDAviFileReader, and write errors under a file size limit. main creates an offscreen
 * QGuiApplication first because stamping draws text.
 */
#include "media_test_support.h"

#include "engine/decode/kdjpgutil.h"
#include "engine/render/kdavifile.h"
#include "engine/render/watermarkfilter.h"
#include "recording/avireader.h"
#include "recording/kdframe.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace mediatest;

namespace {

// Base time in milliseconds: a clock time with a date, unlike the small times used in
// StampOnlyWhatIsKnown.
constexpr KDTime kT0 = 1700000000000LL;

// A top-down 24-bit picture (rows of width x 3 bytes), as the render hands
// it to the writer.
std::vector<uint8_t> Frame(int width, int height, int seed)
{
    // MakeDib rows are padded to 4 bytes, and the padding is dropped here. Example: width 50 has
    // 150 pixel bytes in a 152-byte row, while width 64 has no padding.
    std::vector<uint8_t> dib = MakeDib(width, height, seed);
    const int stride = (width * 3 + 3) & ~3;
    std::vector<uint8_t> out(static_cast<size_t>(width) * 3 * height);
    for (int r = 0; r < height; ++r)
        std::copy_n(dib.begin() + r * stride, width * 3, out.begin() + r * width * 3);
    return out;
}

// A chunk's id and size come from its 8-byte header; size excludes that header.
struct Chunk {
    std::string id;
    uint32_t size;
    size_t offset; // of the chunk header in the file
};

// Walks the movi list of a closed file.
std::vector<Chunk> MoviChunks(const std::vector<uint8_t>& f)
{
    std::vector<Chunk> out;
    // Returns nothing unless the movi list sits at its fixed place: LIST at 2048, its size at 2052
    // and movi at 2056.
    if (f.size() < 2060 || Tag(f, 2048) != "LIST" || Tag(f, 2056) != "movi")
        return out;
    // The list size counts from the movi tag, so the list ends at 2056 plus that size.
    const size_t end = 2056 + Le32(f, 2052);
    for (size_t at = 2060; at + 8 <= end && at + 8 <= f.size();) {
        const uint32_t size = Le32(f, at + 4);
        out.push_back({Tag(f, at), size, at});
        // No pad byte is skipped between chunks; the writer keeps sizes even, which the tests
        // check.
        at += 8 + size;
    }
    return out;
}

struct IdxEntry {
    std::string id;
    uint32_t flags, offset, size;
};

// Reads the idx1 list that follows the movi list. Each entry is 16 bytes: id, flags, offset and
// size. It returns no entries when the list is missing and stops at the end of the file.
std::vector<IdxEntry> Index(const std::vector<uint8_t>& f)
{
    std::vector<IdxEntry> out;
    const size_t at = 2056 + Le32(f, 2052);
    if (at + 8 > f.size() || Tag(f, at) != "idx1")
        return out;
    const uint32_t n = Le32(f, at + 4) / 16;
    for (uint32_t i = 0; i < n && at + 8 + i * 16 + 16 <= f.size(); ++i) {
        const size_t e = at + 8 + i * 16;
        out.push_back({Tag(f, e), Le32(f, e + 4), Le32(f, e + 8), Le32(f, e + 12)});
    }
    return out;
}

// The sequence of chunks as letters: V picture, E empty video, A audio.
std::string Pattern(const std::vector<Chunk>& chunks)
{
    std::string s;
    for (const Chunk& c : chunks)
        s += c.id == "01wb" ? 'A' : c.size == 0 ? 'E' : 'V';
    return s;
}

// Writes three pictures 34 ms apart, plus one 40 ms audio frame in the second pass, then checks
// each header field at its byte offset.
TEST(AviFile, HeaderLayoutTable)
{
    TempDir dir;
    for (bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "with audio" : "video only");
        const std::string path = dir.File(audio ? "a.avi" : "v.avi");
        {
            CAviFile avi(path, audio, 64, 48, 30, 0, false);
            ASSERT_TRUE(avi.IsOpen());
            const auto pic = Frame(64, 48, 1);
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ(avi.AddVideoFrame(pic.data(), static_cast<int>(pic.size()), kT0 + i * 34, "", 64, 48), S_OK);
            if (audio) {
                std::vector<uint8_t> pcm(640, 1);
                ASSERT_EQ(avi.AddAudioFrame(pcm.data(), 640, kT0, 1, 8000, 16), S_OK);
            }
            ASSERT_EQ(avi.Close(), S_OK);
        }
        const auto f = ReadAll(path);
        const auto chunks = MoviChunks(f);
        const auto idx = Index(f);
        // The largest chunk feeds the suggested buffer size and the maximum bytes per second.
        uint32_t largest = 0;
        for (const Chunk& c : chunks)
            largest = std::max(largest, c.size);
        // The audio stream list adds 102 bytes to the header list (294 instead of 192), which
        // moves the INFO list from 212 to 314.
        const size_t info = audio ? 314 : 212;
        // A field holds an offset and either a four-letter tag or, when tag is null, a 32-bit
        // little-endian value. Worked values: bytes per second at 36 are (1000000 / 33333 + 1) =
        // 31 times the largest chunk. The JUNK size makes the padding end at 2048; for video only,
        // JUNK at 260 with 1780 bytes ends at 260 + 8 + 1780. The 0x10 part of the flags at 44 is
        // the index, since the unindexed file of the disk-full test has 0x10000.
        struct Field {
            size_t at;
            const char* tag;
            uint32_t value;
        } fields[] = {
            {0, "RIFF", 0},          {4, nullptr, static_cast<uint32_t>(f.size() - 8)},
            {8, "AVI ", 0},          {12, "LIST", 0},
            {16, nullptr, audio ? 294u : 192u},
            {20, "hdrl", 0},         {24, "avih", 0},       {28, nullptr, 56},
            {32, nullptr, 33333},    {36, nullptr, (1000000 / 33333 + 1) * largest},
            {44, nullptr, 0x10010},  {48, nullptr, audio ? 4u : 3u},
            {56, nullptr, audio ? 2u : 1u},                 {60, nullptr, largest},
            {64, nullptr, 64},       {68, nullptr, 48},
            {88, "LIST", 0},         {92, nullptr, 116},    {96, "strl", 0},
            {100, "strh", 0},        {108, "vids", 0},      {112, "mjpg", 0},
            {128, nullptr, 33333},   {132, nullptr, 1000000},
            {140, nullptr, 3},       {144, nullptr, largest}, {148, nullptr, 10000},
            {164, "strf", 0},        {172, nullptr, 40},    {176, nullptr, 64},
            {180, nullptr, 48},      {188, "MJPG", 0},      {192, nullptr, 64 * 48 * 3},
            {info, "LIST", 0},       {info + 4, nullptr, 40}, {info + 8, "INFO", 0},
            {info + 12, "ISFT", 0},  {info + 16, nullptr, 28},
            {info + 48, "JUNK", 0},  {info + 52, nullptr, static_cast<uint32_t>(2040 - (info + 48))},
            {2048, "LIST", 0},       {2056, "movi", 0},
        };
        for (const Field& fld : fields) {
            SCOPED_TRACE(fld.at);
            if (fld.tag)
                EXPECT_EQ(Tag(f, fld.at), fld.tag);
            else
                EXPECT_EQ(Le32(f, fld.at), fld.value);
        }
        // The frame rectangle's width and height as 16-bit values, and 24 bits per pixel in the
        // format.
        EXPECT_EQ(Le16(f, 160), 64);
        EXPECT_EQ(Le16(f, 162), 48);
        EXPECT_EQ(Le16(f, 186), 24);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + info + 20)), "Norvale CORVANE VIDEO MJPEG");
        // The audio is one channel of 16-bit samples at 8000 Hz, so 16000 bytes per second and 2
        // bytes per sample; the 640-byte frame holds 320 samples.
        if (audio) {
            EXPECT_EQ(Tag(f, 232), "auds");
            EXPECT_EQ(Le32(f, 252), 2u);
            EXPECT_EQ(Le32(f, 256), 16000u);
            EXPECT_EQ(Le32(f, 264), 320u) << "samples";
            EXPECT_EQ(Tag(f, 288), "strf");
            EXPECT_EQ(Le16(f, 296), 1);
            EXPECT_EQ(Le16(f, 298), 1);
            EXPECT_EQ(Le32(f, 300), 8000u);
            EXPECT_EQ(Le16(f, 310), 16);
        }
        // The index lists every chunk in writing order, offsets from "movi".
        ASSERT_EQ(idx.size(), chunks.size());
        // Offsets count from the movi tag at 2056, so the first chunk at 2060 is 4. Only non-empty
        // 00dc chunks carry flag 0x10.
        for (size_t i = 0; i < idx.size(); ++i) {
            EXPECT_EQ(idx[i].id, chunks[i].id);
            EXPECT_EQ(idx[i].offset, chunks[i].offset - 2056);
            EXPECT_EQ(idx[i].size, chunks[i].size);
            EXPECT_EQ(idx[i].flags, chunks[i].id == "00dc" && chunks[i].size ? 0x10u : 0u);
            EXPECT_EQ(idx[i].size % 2, 0u);
        }
        EXPECT_EQ(idx.front().offset, 4u);
    }
}

// Twelve different pictures give JPEGs of both lengths, odd and even. An odd one is followed by a
// pad byte inside an even chunk size.
TEST(AviFile, OddJpegLengthsArePaddedAndIndexedEven)
{
    TempDir dir;
    const std::string path = dir.File("odd.avi");
    {
        // There is no Close: the destructor at the end of the scope closes the file.
        CAviFile avi(path, false, 48, 32, 30, 0, false);
        for (int i = 0; i < 12; ++i) {
            const auto pic = Frame(48, 32, i);
            ASSERT_EQ(avi.AddVideoFrame(pic.data(), static_cast<int>(pic.size()), kT0 + i * 34, "", 48, 32), S_OK);
        }
    }
    const auto f = ReadAll(path);
    int padded = 0;
    for (const Chunk& c : MoviChunks(f)) {
        ASSERT_EQ(c.size % 2, 0u);
        const uint8_t* end = f.data() + c.offset + 8 + c.size;
        // A JPEG ends with FF D9, so a chunk that does not end in D9 has a pad byte after it.
        if (end[-1] != 0xD9) { // the JPEG is one byte shorter: one pad byte
            EXPECT_EQ(end[-2], 0xD9);
            EXPECT_EQ(end[-3], 0xFF);
            ++padded;
        }
    }
    EXPECT_GT(padded, 0) << "no odd JPEG among twelve pictures";
}

// Writes pictures at given times into a 30 fps file and compares the chunk letters; empty frames
// fill the slots without a picture. Example: pictures at 0 and 100 ms meet slots at 0, 33, 67 and
// 100 ms, giving VEEV.
TEST(AviFile, PacingGapsAndJumps)
{
    TempDir dir;
    const auto pic = Frame(64, 240, 2);
    const int len = static_cast<int>(pic.size());
    struct Case {
        const char* name;
        std::vector<int> times; // ms after kT0
        const char* pattern;
    } cases[] = {
        {"steady 30 fps", {0, 33, 67, 100}, "VVVV"},
        {"gap of 100 ms: two empty frames", {0, 100}, "VEEV"},
        {"25 fps becomes 30: one repeat in six", {0, 40, 80, 120, 160, 200}, "VVVVVEV"},
        {"jump over 5 s: darker repeats, empties, silence",
         {0, 7000},
         "V" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "V" "A" "V"},
        {"backward jump", {10000, 0}, "V" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "VEEE" "V" "A" "V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("pace.avi");
        // Each case starts with no file, because files are created exclusively.
        std::remove(path.c_str());
        {
            CAviFile avi(path, true, 64, 240, 30, 0, false);
            for (int t : c.times)
                ASSERT_EQ(avi.AddVideoFrame(pic.data(), len, kT0 + t, "", 64, 240), S_OK);
        }
        const auto f = ReadAll(path);
        const auto chunks = MoviChunks(f);
        EXPECT_EQ(Pattern(chunks), c.pattern);
        // After a jump comes the old picture, then 12 repeats each followed by empties, then the
        // silence, then the new picture.
        if (std::string(c.pattern).find('A') != std::string::npos) {
            // Silence to the video's length: 46 frames at 30 fps = 1533 ms.
            for (const Chunk& ch : chunks) {
                if (ch.id == "01wb") {
                    // The 46 video frames before the audio chunk last 46 * 1000 / 30 = 1533 ms, at
                    // 16 bytes per ms.
                    EXPECT_EQ(ch.size, 1533u * 16);
                }
            }
            // Each repeated picture is darker than the one before.
            double last = 1e9;
            int repeats = 0;
            // Checks the chunks between the first one and the final A and V; each non-empty
            // picture's pixel sum must drop.
            for (size_t i = 1; i + 2 < chunks.size(); ++i) {
                if (chunks[i].id != "00dc" || chunks[i].size == 0)
                    continue;
                BITMAPINFOHEADER h;
                int size = 0;
                std::unique_ptr<uint8_t[]> p(CKDJpgUtil::DecodeJPEG(f.data() + chunks[i].offset + 8,
                                                                    static_cast<int>(chunks[i].size), &h, &size));
                ASSERT_TRUE(p);
                double sum = 0;
                for (int k = 0; k < size; ++k)
                    sum += p[k];
                EXPECT_LT(sum, last);
                last = sum;
                ++repeats;
            }
            EXPECT_EQ(repeats, 12);
        }
    }
}

TEST(AviFile, AJumpRepeatsThePictureBeforeIt)
{
    // A light picture, then a dark one 7 s later: the repeats in between
    // show the light one, darkened step by step (9/10, 81/100, ...).
    TempDir dir;
    const std::string path = dir.File("jump.avi");
    const std::vector<uint8_t> light(64 * 48 * 3, 200);
    const std::vector<uint8_t> dark(64 * 48 * 3, 10);
    {
        CAviFile avi(path, false, 64, 48, 30, 0, true);
        avi.SetTimeStamp(false);
        ASSERT_EQ(avi.AddVideoFrame(light.data(), static_cast<int>(light.size()), kT0, "", 64, 48), S_OK);
        ASSERT_EQ(avi.AddVideoFrame(dark.data(), static_cast<int>(dark.size()), kT0 + 7000, "", 64, 48), S_OK);
    }
    const auto f = ReadAll(path);
    std::vector<double> means;
    for (const Chunk& c : MoviChunks(f)) {
        if (c.id != "00dc" || c.size == 0)
            continue;
        BITMAPINFOHEADER h;
        int size = 0;
        std::unique_ptr<uint8_t[]> p(
            CKDJpgUtil::DecodeJPEG(f.data() + c.offset + 8, static_cast<int>(c.size), &h, &size));
        ASSERT_TRUE(p);
        double sum = 0;
        for (int k = 0; k < size; ++k)
            sum += p[k];
        means.push_back(sum / size);
    }
    // The light and dark pictures plus 12 repeats; empty chunks are skipped. Means may be off by 2
    // from 200, 180, 162 and the dark 10 because of JPEG loss.
    ASSERT_EQ(means.size(), 2u + 12u);
    EXPECT_NEAR(means.front(), 200, 2);
    EXPECT_NEAR(means[1], 180, 2) << "the first repeat: the light picture at 9/10";
    EXPECT_NEAR(means[2], 162, 2);
    EXPECT_NEAR(means.back(), 10, 2);
}

TEST(AviFile, PartsEndAtTheSizeLimitAndFormatChangesAreRefused)
{
    TempDir dir;
    const auto pic = Frame(64, 48, 3);
    const int len = static_cast<int>(pic.size());
    const std::string path = dir.File("limit.avi");
    // The last argument limits this file to 6000 bytes.
    CAviFile avi(path, true, 64, 48, 30, 0, false, 6000);
    HRESULT hr = S_OK;
    int frames = 0;
    // Adds pictures until the limit stops them. The chunk that crossed the limit is still written
    // and counted, hence frames + 1.
    while ((hr = avi.AddVideoFrame(pic.data(), len, kT0 + frames * 34, "", 64, 48)) == S_OK)
        ++frames;
    EXPECT_EQ(hr, TYPE_E_SIZETOOBIG);
    EXPECT_GT(frames, 0);
    EXPECT_EQ(avi.GetVideoChunks(), frames + 1) << "the chunk that crossed the limit is written";
    // The size and the audio format are fixed once their stream has chunks.
    const auto other = Frame(32, 48, 3);
    EXPECT_EQ(avi.AddVideoFrame(other.data(), static_cast<int>(other.size()), kT0 + 9999, "", 32, 48),
              AVI_ERROR_FORMAT_CHANGED);
    std::vector<uint8_t> pcm(320, 0);
    // This first audio call is refused for size, but its format of 2 channels at 16000 Hz is kept,
    // so the mono call after it is a format change.
    EXPECT_EQ(avi.AddAudioFrame(pcm.data(), 320, kT0, 2, 16000, 16), TYPE_E_SIZETOOBIG)
        << "no audio yet: the format is taken";
    EXPECT_EQ(avi.AddAudioFrame(pcm.data(), 320, kT0 + 10, 1, 16000, 16), AVI_ERROR_FORMAT_CHANGED);
    EXPECT_EQ(avi.AddVideoFrame(nullptr, len, kT0, "", 64, 48), E_FAIL);
    EXPECT_EQ(avi.AddVideoFrame(pic.data(), len - 1, kT0, "", 64, 48), E_FAIL) << "shorter than its size";
    EXPECT_EQ(avi.Close(), S_OK);
    EXPECT_EQ(avi.AddVideoFrame(pic.data(), len, kT0, "", 64, 48), E_FAIL) << "closed";

    // The header states the audio format actually written.
    const auto f = ReadAll(path);
    EXPECT_EQ(Le16(f, 298), 2);
    EXPECT_EQ(Le32(f, 300), 16000u);
    EXPECT_EQ(Le32(f, 304), 64000u);
    EXPECT_EQ(Le16(f, 308), 4);
    EXPECT_EQ(Le32(f, 256), 64000u);
    EXPECT_EQ(Le32(f, 252), 4u);

    // Files are created exclusively.
    CAviFile again(path, true, 64, 48, 30, 0, false);
    EXPECT_FALSE(again.IsOpen());
    EXPECT_EQ(again.GetLastErrno(), EEXIST);
    EXPECT_EQ(again.AddVideoFrame(pic.data(), len, kT0, "", 64, 48), E_FAIL);
    EXPECT_EQ(ReadAll(path), f);
}

// A frame rate of 0 makes the writer measure it. 300 pictures span 10000 ms in 299 intervals of
// about 33.4 ms, and the main header at 32 and the stream header at 128 both get 33333
// microseconds per frame.
TEST(AviFile, MeasuredFrameRateAtClose)
{
    TempDir dir;
    const std::string path = dir.File("f0.avi");
    const auto pic = Frame(16, 16, 1);
    {
        CAviFile avi(path, false, 16, 16, 0, 0, false);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(avi.AddVideoFrame(pic.data(), static_cast<int>(pic.size()), 1000 + i * 10000 / 299, "", 16, 16),
                      S_OK);
    }
    const auto f = ReadAll(path);
    EXPECT_EQ(Le32(f, 32), 33333u);
    EXPECT_EQ(Le32(f, 128), 33333u);
}

// Each picture chunk must decode and pass CWatermarkFilter::Process with 1. The corner check runs
// only when a GUI application exists.
TEST(AviFile, StampedAndWatermarkedFramesPassTheCheck)
{
    TempDir dir;
    const std::string path = dir.File("wm.avi");
    const auto pic = Frame(160, 120, 4);
    {
        CAviFile avi(path, false, 160, 120, 30, 0, true);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(avi.AddVideoFrame(pic.data(), static_cast<int>(pic.size()), kT0 + i * 34, "Cam 1", 160, 120),
                      S_OK);
    }
    const auto f = ReadAll(path);
    CWatermarkFilter filter;
    ASSERT_TRUE(filter.Initialize());
    int checked = 0;
    for (const Chunk& c : MoviChunks(f)) {
        if (c.size == 0)
            continue;
        BITMAPINFOHEADER h;
        int size = 0;
        const uint8_t* jpeg = f.data() + c.offset + 8;
        std::unique_ptr<uint8_t[]> p(CKDJpgUtil::DecodeJPEG(jpeg, static_cast<int>(c.size), &h, &size));
        ASSERT_TRUE(p);
        EXPECT_EQ(filter.Process(h.biWidth, h.biHeight, 0, static_cast<uint32_t>(size), p.get(), c.size, jpeg), 1);
        ++checked;
        // The stamp darkened the top left corner: the picture there is not
        // the one given (whose top left pixel is bright blue-ish).
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            EXPECT_LT(p[0] + p[1] + p[2], pic[0] + pic[1] + pic[2]);
        }
    }
    EXPECT_EQ(checked, 5);
}

// The stamp holds the time, when it has a date, and the title: a time
// counted from the start of a file that names none (an AVI of an ordinary
// muxer without a dated name) is not stamped, where it said a day of 1970.
TEST(AviFile, StampOnlyWhatIsKnown)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "stamping draws text: needs the GUI application";
    struct StampCase {
        int64_t t;
        const char* title;
        bool stamped;
    };
    // Each case writes a one-picture file. The first case's JPEG is the unstamped reference plain;
    // unstamped cases must equal it, and stamped ones must differ from it and from each other.
    const StampCase cases[] = {
        {0, "", false},         // first: the picture as given, no stamp
        {40, "", false},        // a time without a date and no title: no stamp either
        {kT0, "", true},        // a clock time
        {40, "Cam 1", false},   // no time text means no stamp, title or not
        {kT0, "Cam 1", true},
    };
    TempDir dir;
    const auto pic = Frame(160, 120, 4);
    std::vector<uint8_t> plain;
    std::vector<std::vector<uint8_t>> stamps;
    for (const StampCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.t) + " '" + c.title + "'");
        const std::string path = dir.File("stamp.avi");
        std::remove(path.c_str());
        {
            CAviFile avi(path, false, 160, 120, 30, 0, false);
            ASSERT_EQ(avi.AddVideoFrame(pic.data(), static_cast<int>(pic.size()), c.t, c.title, 160, 120), S_OK);
        }
        const auto f = ReadAll(path);
        const auto chunks = MoviChunks(f);
        ASSERT_FALSE(chunks.empty());
        const std::vector<uint8_t> jpeg(f.begin() + static_cast<long>(chunks[0].offset + 8),
                                        f.begin() + static_cast<long>(chunks[0].offset + 8 + chunks[0].size));
        if (plain.empty())
            plain = jpeg;
        if (!c.stamped) {
            EXPECT_TRUE(jpeg == plain) << "no stamp";
            continue;
        }
        EXPECT_TRUE(jpeg != plain) << "a stamp";
        for (const auto& other : stamps)
            EXPECT_TRUE(jpeg != other) << "each stamp says something else";
        stamps.push_back(jpeg);
    }
}

// Ten minutes of 25 fps video and 8 kHz audio in 40 ms frames: the export
// keeps both streams the same length, and others read it without error.
TEST(AviFile, LongExportKeepsStreamsEqualAndOthersReadIt)
{
    // 15000 frames 40 ms apart make 600 s. Each 640-byte audio frame is 320 samples of 8 kHz
    // 16-bit mono, 40 ms. Only the even bytes, the samples' low bytes, vary.
    TempDir dir;
    const std::string path = dir.File("long.avi");
    const auto pic = Frame(32, 24, 6);
    std::vector<uint8_t> pcm(640);
    for (size_t i = 0; i < pcm.size(); i += 2)
        pcm[i] = static_cast<uint8_t>(i);
    {
        CAviFile avi(path, true, 32, 24, 30, 0, false);
        for (int i = 0; i < 15000; ++i) {
            const KDTime t = kT0 + i * 40;
            ASSERT_EQ(avi.AddVideoFrame(pic.data(), static_cast<int>(pic.size()), t, "", 32, 24), S_OK);
            ASSERT_EQ(avi.AddAudioFrame(pcm.data(), 640, t, 1, 8000, 16), S_OK);
        }
        // The video length may be off by up to 100 ms, while the audio length must be exact.
        EXPECT_NEAR(static_cast<double>(avi.GetVideoDuration()), 600000.0, 100.0);
        EXPECT_EQ(avi.GetAudioDuration(), 600000);
    }
    // The end of each stream as FFmpeg's demuxer sees it: the last packet's
    // time plus its duration.
    auto streamEnd = [&](const char* stream) {
        const std::string out = dir.File(std::string("probe_") + stream + ".txt");
        if (!RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                        " -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path + "' > '" + out + "'"))
            return -1.0;
        const auto text = ReadAll(out);
        std::string s(text.begin(), text.end());
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        const std::string last = s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
        double pts = 0, duration = 0;
        if (std::sscanf(last.c_str(), "%lf,%lf", &pts, &duration) != 2)
            return -1.0;
        return pts + duration;
    };
    const double video = streamEnd("v");
    const double audio = streamEnd("a");
    EXPECT_NEAR(video, 600.0, 0.1);
    EXPECT_NEAR(audio, 600.0, 0.1);
    // ffmpeg decoding to null must succeed and write nothing to its error output.
    EXPECT_TRUE(RunCommand("ffmpeg -v error -nostdin -i '" + path + "' -f null - 2> '" + dir.File("ff.txt") + "'"));
    EXPECT_TRUE(ReadAll(dir.File("ff.txt")).empty());
    EXPECT_TRUE(RunCommand("gst-launch-1.0 -q filesrc location='" + path +
                           "' ! avidemux ! jpegdec ! fakesink > /dev/null 2>&1"));

    // Our own reader: every picture decodes, the audio comes as PCM.
    CKDAviFileReader reader(path.c_str());
    ASSERT_EQ(reader.Open(), 0);
    int pictures = 0, audioFrames = 0;
    // The high bit of nStreamType marks audio. Reading stops after 201 frames, enough for both
    // counts.
    while (CKDFrame* fr = reader.ReadNextFrame(0, false)) {
        std::unique_ptr<CKDFrame> frame(fr);
        if (frame->GetInfo()->nStreamType & 0x80000000u)
            ++audioFrames;
        else if (frame->GetInfo()->nSize > 0)
            ++pictures;
        if (pictures + audioFrames > 200)
            break;
    }
    EXPECT_GT(pictures, 50);
    EXPECT_GT(audioFrames, 50);
}

// A full file system in the middle of an export: the chunk that failed
// leaves nothing behind, and the part closes readable (without index when
// there is no room for one).
TEST(AviFile, WriteErrorLeavesTheWrittenPartReadable)
{
    TempDir dir;
    const std::string path = dir.File("full.avi");
    const auto pic = Frame(64, 48, 5);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 40000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    HRESULT hr = S_OK;
    int frames = 0;
    HRESULT closed = S_OK;
    {
        CAviFile avi(path, true, 64, 48, 30, 0, false);
        // Adds up to 1000 pictures until a write fails at the 40000-byte limit.
        while (frames < 1000 &&
               (hr = avi.AddVideoFrame(pic.data(), static_cast<int>(pic.size()), kT0 + frames * 34, "", 64, 48)) == S_OK)
            ++frames;
        // No room left even for the index.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        rlimit full = old;
        // Setting the limit to the current size lets nothing more be appended, so the index write
        // in Close fails.
        full.rlim_cur = static_cast<rlim_t>(st.st_size);
        setrlimit(RLIMIT_FSIZE, &full);
        closed = avi.Close();
    }
    // The old limit is restored before the file is read and ffmpeg runs.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(hr, AVI_ERROR_DISK_FULL);
    EXPECT_GT(frames, 3);
    EXPECT_EQ(closed, E_FAIL) << "the index did not fit";
    const auto f = ReadAll(path);
    const auto chunks = MoviChunks(f);
    // The failed chunk left no bytes, so the chunk count equals the accepted frames, and the frame
    // count at 140 matches them.
    EXPECT_EQ(static_cast<int>(chunks.size()), frames);
    EXPECT_EQ(2056 + Le32(f, 2052), f.size()) << "the movi list ends the file";
    EXPECT_EQ(Le32(f, 4), f.size() - 8);
    EXPECT_EQ(Le32(f, 140), static_cast<uint32_t>(frames));
    EXPECT_EQ(Le32(f, 44), 0x10000u) << "no index";
    EXPECT_TRUE(RunCommand("ffmpeg -v error -nostdin -i '" + path + "' -f null - 2> '" + dir.File("ff.txt") + "'"));
    EXPECT_TRUE(ReadAll(dir.File("ff.txt")).empty());
}

} // namespace

int main(int argc, char** argv)
{
    // Fonts for the time stamp; offscreen, no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // qputenv runs before QGuiApplication so the offscreen platform is chosen. The application
    // lives for the whole run, so tests find it through QCoreApplication::instance().
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
