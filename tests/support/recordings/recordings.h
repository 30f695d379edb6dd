// Test recordings written the way the recorder stores them: .kd3 (MPEG-4 in
// group packets), .ikd (JPEG picture packets) and AVI (recorder FourCCs, the
// 56-byte frame header in front of every chunk of the recorder's stream types,
// KDN0/KDT0 INFO chunks, idx1 with relative or absolute offsets), plus the
// damaged forms the readers must survive.
//
// Pictures are real: JPEG from libjpeg-turbo, MPEG-4 Part 2 (no B-frames) from
// libavcodec, H.264 (no B-frames, SPS/PPS in front of every IDR) from libx264.
// Every builder also returns the list of frames a reader is expected to give,
// computed from where the builder put each packet.
//
// Typical use:
//     testrec::RecordingSpec spec;
//     spec.codec = testrec::Codec::Mpeg4; spec.frames = 30; spec.gop = 10;
//     testrec::Recording rec = testrec::MakeKd3(spec);
//     std::string path = testrec::WriteTemp("clip.kd3", rec.bytes);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testrec {

enum class Codec { Mjpeg, Mpeg4, H264 };

// One encoded picture of a test sequence.
struct Picture {
    std::vector<uint8_t> data;  // one JPEG, or one MPEG-4 / H.264 (Annex B) access unit
    bool key = false;           // JPEG: always; MPEG-4: I-VOP; H.264: IDR
};

// The range of the samples pictures are encoded in. Full: the stream says so,
// as many cameras write it (H.264: the VUI's full-range flag, which FFmpeg's
// decoder gives as yuvj420p). FFmpeg's MPEG-4 encoder writes no range: Full
// is for H264.
enum class Range { Limited, Full };

// `count` synthetic pictures of a moving pattern (each one differs).
// Mpeg4: a key picture every `gop`; key pictures carry the VOS/VO/VOL headers.
// H264: an IDR every `gop`, SPS and PPS in front of each IDR.
// Width and height must be even for H264 (4:2:0 H.264 has no odd sizes);
// Mpeg4 takes odd ones too. Empty on failure.
std::vector<Picture> EncodePictures(Codec codec, int width, int height, int count, int gop = 10,
                                    Range range = Range::Limited);

// A planar 4:2:0 picture to draw into: Y of width x height, U and V of half
// that each way (rounded up), rows yStride and uvStride bytes apart.
struct PlanarPicture {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int yStride;
    int uvStride;
    int width;
    int height;
};
// Draws picture `index` of a sequence into every sample of the planes.
using DrawPicture = std::function<void(int index, const PlanarPicture& picture)>;

// `count` pictures drawn by `draw`, encoded as EncodePictures does (Mjpeg:
// baseline 4:2:0 JPEG of that quality). Width and height must be even for
// Mjpeg and H264. Empty on failure.
std::vector<Picture> EncodeDrawnPictures(Codec codec, int width, int height, int count, int gop,
                                         const DrawPicture& draw, int jpegQuality = 75,
                                         Range range = Range::Limited);

// FFmpeg's own decode of the pictures (codecId an AVCodecID, one thread),
// every picture it puts out converted by swscale (bilinear) to width x height
// in the packed pixel format pixFmt (an AVPixelFormat of bytesPerPixel bytes
// a pixel), top row first: the witness our decoders are compared with.
std::vector<std::vector<uint8_t>> DecodePacked(int codecId, const std::vector<Picture>& pics, int width, int height,
                                               int pixFmt, int bytesPerPixel);

// A baseline JPEG with libjpeg-turbo's default settings of packed pixels:
// `components` bytes a pixel in colorSpace (a J_COLOR_SPACE, e.g. JCS_RGB,
// JCS_EXT_BGR, JCS_GRAYSCALE), rows `stride` bytes apart. Empty for an empty
// picture.
std::vector<uint8_t> EncodeJpeg(const uint8_t* pixels, int stride, int width, int height, int components,
                                int colorSpace, int quality);

// One baseline JPEG (4:2:0, or grey-scale) of a pattern picked by `seed`.
std::vector<uint8_t> MakeJpeg(int width, int height, int seed, int quality = 75, bool grey = false);

// Damage applied by a builder to the file it writes.
enum class Damage {
    None,
    BadMagic,             // first byte of the magic / RIFF tag changed
    WrongIndexPosition,   // kd3/ikd: header record points 4 bytes past the index block;
                          // AVI: 8 bytes of JUNK between movi and idx1
    IndexSelfPosition,    // kd3/ikd: index block's second word is not its own position
    HugeSizes,            // every count and size field the format has made larger than the
                          // file (index word count, JPEG length, idx1 size, chunk sizes,
                          // RIFF/movi sizes, header record lengths stay valid)
    HugeRecordLength,     // kd3/ikd: a header record length that overruns the record block
    BadHeaderLength,      // kd3: L = 4097; ikd: L = 4097
    Truncated,            // cut in the middle of the last picture (the index is lost)
    UnsortedIdx1,         // AVI: idx1 entries written in a shuffled order
};

enum class AviIndex { None, Relative, Absolute };

struct RecordingSpec {
    Codec codec = Codec::Mjpeg;
    int width = 64;
    int height = 48;
    int frames = 10;                    // pictures written
    int64_t startTime = 1236236889000;  // KDTime (ms) of the first picture: 2009-03-05 07:08:09
    int gop = 5;                        // a key picture every gop pictures (Mpeg4/H264)
    bool withIndex = true;
    std::string title = "Camera 1";     // kd3 title record, ikd camera name, AVI KDN0
    int audioEvery = 0;                 // an audio packet after every N pictures (0 = none)
    int audioBytes = 320;               // bytes of samples per audio packet
    int distinctPictures = 0;           // >0: encode only that many and repeat them (big files)
    std::vector<Picture> pictures;      // when not empty: used instead of encoding

    // .ikd and AVI: time between pictures in microseconds.
    int frameIntervalUs = 40000;
    // .kd3: frame rate R in frames per 1000 s (30000 = 30 fps).
    int kd3Rate = 25000;

    // AVI only.
    std::string fourcc = "ZIKD";        // handler of the video stream (also picks the codec:
                                        // mjpg/MJPG/ZIKD jpeg, DX50/ZKD3/ZMP4 mpeg4, Z264 h264,
                                        // others get opaque bytes); chunks of ZIKD ZKD3 ZMP4 Z263
                                        // ZV3K ZV6K ZV7K Z264 ZXPG begin with the frame header
    AviIndex aviIndex = AviIndex::Relative;
    bool kdt0 = true;                   // write KDT0 (start time)
    bool kdn0 = true;                   // write KDN0 (title)
    int audioFormatTag = 1;             // WAVEFORMATEX tag of the audio stream when audioEvery > 0
    uint32_t aviUsPerFrame = 0xFFFFFFFF; // main header microseconds per frame (default: frameIntervalUs)
    bool oddChunks = false;             // odd KDN0 and odd video chunk sizes, each with a pad byte

    Damage damage = Damage::None;
};

// What a reader should give for one frame, in reading order.
struct ExpectedFrame {
    int64_t time = 0;       // KDTime
    bool key = false;
    int32_t streamType = 0;
    int32_t subType = 0;
    int64_t offset = 0;     // file position of the frame data
    uint32_t size = 0;      // bytes of frame data
    int stream = 0;         // AVI stream number (0 video, 1 audio)
};

struct Recording {
    std::vector<uint8_t> bytes;          // the whole file
    std::vector<ExpectedFrame> frames;   // for an undamaged file
    int64_t dataStart = 0;               // where frame data begins
    int64_t dataEnd = 0;                 // where it ends (index position / end of movi)
};

Recording MakeKd3(const RecordingSpec& spec);
Recording MakeIkd(const RecordingSpec& spec);
Recording MakeAvi(const RecordingSpec& spec);
// An AVI of the recorder's H.264 tag (Z264) whose frames are random bytes
// behind their frame headers: read frame by frame, no picture comes of them.
// `spec` gives the size, count and times; its pictures are replaced.
Recording MakeUndecodableAvi(RecordingSpec spec, uint32_t seed = 7);

// An ordinary AVI written by the ffmpeg program, not the recorder's kind:
// `frames` pictures of its test pattern (testsrc) at width x height and 25 a
// second, encoded as `videoArgs` asks ("-c:v libx264", "-c:v mpeg4 -vtag
// XVID", "-c:v mjpeg"). No KDN0, KDT0 or frame headers. Empty when the
// program fails, with what it said in *pError.
std::vector<uint8_t> FfmpegAvi(const std::string& videoArgs, int width, int height, int frames,
                               std::string* pError = nullptr);

// The 56-byte frame header the recorder puts in front of a frame.
std::vector<uint8_t> MakeFrameHeader(const char tag[4], bool key, int width, int height,
                                     int64_t time, const std::string& camera, uint32_t payload);

// A recording-file name that carries its start and end time (the file list
// sorts files by it), every field its own run of digits:
// "2009-03-05 07-08-09 07-18-09.kd3". Times are wall-clock KDTime (no time zone).
std::string RecordingFileName(int64_t startTime, int64_t endTime, const std::string& extension);

// Scratch folder for test files: $NORVALE_TEST_TMP, else /tmp.
std::string TempDir();
// Writes bytes to TempDir()/name (made unique per process); returns the path, empty on failure.
std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace testrec
