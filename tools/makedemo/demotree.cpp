// The demo recorder's tree: pictures drawn once per channel and kind of
// recording, then written into every file of that channel with the file's
// own times.
#include "tools/makedemo/demotree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tests/support/recordings/recordings.h"
#include "tests/support/rectree/rectree.h"

namespace demotree {

namespace {

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kDayMs = 86400000;
// The pictures of one minute, repeated: the square crosses the picture once
// a minute. A whole number of key-picture groups, so that every repetition
// begins with a key picture.
constexpr int kCycle = 60;
// Flat pictures lose nothing to be seen at this quality, and a JPEG of
// them is half the size it is at the default 75.
constexpr int kJpegQuality = 50;
static_assert(kCycle % kGop == 0, "a cycle is whole groups");

struct Yuv {
    uint8_t y, u, v;
};

// BT.601: limited range for MPEG-4 and H.264, the JFIF full range for JPEG.
Yuv ToYuv(Rgb c, bool fullRange)
{
    const double r = c.r, g = c.g, b = c.b;
    auto clamp = [](double x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x + 0.5); };
    if (fullRange)
        return { clamp(0.299 * r + 0.587 * g + 0.114 * b), clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
            clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b) };
    return { clamp(16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256),
        clamp(128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256),
        clamp(128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256) };
}

// Fills [x0, x1) x [y0, y1) of the planes; a chroma sample takes the colour
// when its top-left pixel lies inside.
void Fill(const testrec::PlanarPicture& p, int x0, int y0, int x1, int y1, Yuv c)
{
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > p.width ? p.width : x1;
    y1 = y1 > p.height ? p.height : y1;
    for (int y = y0; y < y1; ++y)
        std::memset(p.y + y * p.yStride + x0, c.y, size_t(x1 > x0 ? x1 - x0 : 0));
    for (int y = (y0 + 1) / 2; y * 2 < y1; ++y)
        for (int x = (x0 + 1) / 2; x * 2 < x1; ++x) {
            p.u[y * p.uvStride + x] = c.u;
            p.v[y * p.uvStride + x] = c.v;
        }
}

// The channel number as a seven-segment digit in the box (x, y, w, h).
void Digit(const testrec::PlanarPicture& p, int digit, int x, int y, int w, int h, int t, Yuv c)
{
    // Segments a (top), b (top right), c (bottom right), d (bottom),
    // e (bottom left), f (top left), g (middle), one bit each.
    static const uint8_t kSegments[10] = { 0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F };
    const uint8_t s = kSegments[digit % 10];
    const int mid = y + (h - t) / 2;
    if (s & 0x01) Fill(p, x, y, x + w, y + t, c);
    if (s & 0x02) Fill(p, x + w - t, y, x + w, mid + t, c);
    if (s & 0x04) Fill(p, x + w - t, mid, x + w, y + h, c);
    if (s & 0x08) Fill(p, x, y + h - t, x + w, y + h, c);
    if (s & 0x10) Fill(p, x, mid, x + t, y + h, c);
    if (s & 0x20) Fill(p, x, y, x + t, mid + t, c);
    if (s & 0x40) Fill(p, x, mid, x + w, mid + t, c);
}

// Picture i of a channel's cycle: its colour, its number, a white square
// crossing it, and a red border in alarm recordings.
void Draw(int channel, bool alarm, bool fullRange, int i, const testrec::PlanarPicture& p)
{
    const int w = p.width, h = p.height;
    const Yuv white = ToYuv({ 255, 255, 255 }, fullRange);
    Fill(p, 0, 0, w, h, ToYuv(kChannelColour[channel - 1], fullRange));
    const int border = alarm ? h / 12 : 0;
    if (alarm) {
        const Yuv red = ToYuv(kAlarmColour, fullRange);
        Fill(p, 0, 0, w, border, red);
        Fill(p, 0, h - border, w, h, red);
        Fill(p, 0, 0, border, h, red);
        Fill(p, w - border, 0, w, h, red);
    }
    const int digitH = h * 3 / 5;
    Digit(p, channel, w / 10, h / 5, digitH / 2, digitH, h / 12, white);
    const int side = h / 6;
    const int left = w * 9 / 20, right = w - border - side - 4;
    const int x = left + (right - left) * (i % kCycle) / (kCycle - 1);
    Fill(p, x, (h - side) / 2, x + side, (h + side) / 2, white);
}

struct Format {
    testrec::Codec codec;
    const char* ext;
    const char* fourcc; // AVI only
};
// Channel 1 MJPEG (.ikd), 2 MPEG-4 (.kd3), 3 H.264 (AVI), 4 MPEG-4 (AVI).
const Format kFormats[kChannels]
    = { { testrec::Codec::Mjpeg, "ikd", nullptr }, { testrec::Codec::Mpeg4, "kd3", nullptr },
          { testrec::Codec::H264, "avi", "Z264" }, { testrec::Codec::Mpeg4, "avi", "ZKD3" } };

std::string LogTime(int64_t ms)
{
    const time_t s = static_cast<time_t>(ms / 1000);
    struct tm t { };
    gmtime_r(&s, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
        t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

} // namespace

bool WriteDemoTree(const std::string& dir, int64_t nowMs, std::vector<std::string>* written, std::string* why)
{
    const int64_t today = nowMs - nowMs % kDayMs;
    std::vector<std::string> log;
    for (int ch = 1; ch <= kChannels; ++ch) {
        const Format& f = kFormats[ch - 1];
        std::vector<testrec::Picture> cycles[2]; // regular, alarm
        for (int alarm = 0; alarm < 2; ++alarm) {
            cycles[alarm] = testrec::EncodeDrawnPictures(
                f.codec, kWidth, kHeight, kCycle, kGop,
                [&](int i, const testrec::PlanarPicture& p) {
                    Draw(ch, alarm != 0, f.codec == testrec::Codec::Mjpeg, i, p);
                },
                kJpegQuality);
            if (cycles[alarm].size() != size_t(kCycle)) {
                *why = "the pictures of channel " + std::to_string(ch) + " could not be encoded";
                return false;
            }
        }
        for (int day = 1 - kDays; day <= 0; ++day)
            for (const Block& b : kBlocks)
                for (int part = 0; part < b.parts; ++part) {
                    const int64_t start
                        = today + day * kDayMs + (b.startMinute + int64_t(part) * b.partMinutes) * kMinuteMs;
                    const int frames = int(b.partMinutes * kMinuteMs / kPictureMs);
                    if (start + int64_t(frames) * kPictureMs > nowMs) continue; // not recorded yet
                    rectree::TreeFile file;
                    file.channel = ch;
                    file.alarm = b.alarm;
                    file.ext = f.ext;
                    testrec::RecordingSpec& spec = file.spec;
                    spec.codec = f.codec;
                    if (f.fourcc != nullptr) spec.fourcc = f.fourcc;
                    spec.width = kWidth;
                    spec.height = kHeight;
                    spec.frames = frames;
                    spec.gop = kGop;
                    spec.startTime = start;
                    spec.frameIntervalUs = kPictureMs * 1000;
                    spec.kd3Rate = 1000000 / kPictureMs; // pictures in 1000 s
                    spec.title = "Camera " + std::to_string(ch);
                    spec.pictures.reserve(size_t(frames));
                    for (int i = 0; i < frames; ++i)
                        spec.pictures.push_back(cycles[b.alarm][size_t(i % kCycle)]);
                    std::vector<rectree::TreeEntry> entry;
                    if (!rectree::WriteRecorderTree(dir, { file }, &entry) || entry.size() != 1) {
                        *why = "cannot write a recording of channel " + std::to_string(ch) + " (" + std::strerror(errno)
                            + ")";
                        return false;
                    }
                    written->push_back(entry[0].path);
                    // The recorder logs where each block begins.
                    if (part == 0)
                        log.push_back(LogTime(start) + (b.alarm ? "\t2\t12\t" : "\t4\t11\t") + std::to_string(ch)
                            + (b.alarm ? "\tMotion detected on Camera " : "\tScheduled recording started on Camera ")
                            + std::to_string(ch) + "\n");
                }
    }
    // In time order, as the recorder keeps it.
    std::stable_sort(log.begin(), log.end(),
        [](const std::string& a, const std::string& b) { return a.compare(0, 19, b, 0, 19) < 0; });
    std::vector<uint8_t> bytes;
    for (const std::string& line : log)
        bytes.insert(bytes.end(), line.begin(), line.end());
    const std::string logPath = dir + "/" + kLogName;
    if (!testrec::WriteFile(logPath, bytes)) {
        *why = "cannot write " + logPath + " (" + std::strerror(errno) + ")";
        return false;
    }
    written->push_back(logPath);
    return true;
}

} // namespace demotree
