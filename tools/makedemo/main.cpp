// makedemo DIR: writes a few demo recordings into DIR, one per codec the
// player supports: MJPEG in .ikd and AVI, MPEG-4 in .kd3 and a ZKD3 AVI,
// H.264 in a Z264 AVI, MxPEG in a ZXPG AVI and MJPEG with G.726 sound, so
// that each decoder filter element has a file to play. Each covers a few seconds of a moving test picture;
// the names carry their start and end times the way the recorder names them.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/recordings/recordings.h"
#include "tests/support/rectree/rectree.h"
#include "tools/makedemo/demotree.h"

namespace {

// "<label>_YYYY_MM_DD_hh_mm_ss-hh_mm_ss.<ext>" for a start KDTime (ms, wall clock).
std::string FileName(const std::string& label, int64_t startMs, int64_t endMs, const char* ext)
{
    auto part = [](int64_t ms, bool withDate) {
        const time_t s = static_cast<time_t>(ms / 1000);
        struct tm t;
        gmtime_r(&s, &t);
        char buf[64];
        if (withDate)
            std::snprintf(buf, sizeof buf, "%04d_%02d_%02d_%02d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                          t.tm_hour, t.tm_min, t.tm_sec);
        else
            std::snprintf(buf, sizeof buf, "%02d_%02d_%02d", t.tm_hour, t.tm_min, t.tm_sec);
        return std::string(buf);
    };
    return label + "_" + part(startMs, true) + "-" + part(endMs, false) + "." + ext;
}

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: makedemo DIR\n"
                 "       makedemo --tree DIR\n"
                 "Writes seven demo recordings of 4 s each (352x240, 25 pictures per second) into\n"
                 "DIR, made if missing: MJPEG in .ikd and in a ZIKD AVI, MPEG-4 in .kd3 and in a\n"
                 "ZKD3 AVI, H.264 in a Z264 AVI, MxPEG in a ZXPG AVI, and a ZIKD AVI with G.726\n"
                 "sound (32 kbit/s, tag 0x0045; the sound is a synthetic pattern, not speech).\n"
                 "Prints the path of each file written.\n"
                 "With --tree, DIR becomes a recorder's tree for tools/simrecorder: 4 channels over the\n"
                 "three days up to now (local wall clock); on each channel and day regular recordings\n"
                 "from 09:00 to 09:30 and from 15:00 to 15:30 (three files of 10 minutes each) and alarm\n"
                 "recordings from 12:00 to 12:10 (two files of 5 minutes), of today only those that\n"
                 "have ended. One picture a second, 176x144: the channel's number on a colour of its\n"
                 "own (1 blue, 2 green, 3 orange, 4 purple), a white square crossing it once a minute,\n"
                 "a red border in alarm recordings. Channel 1 MJPEG (.ikd), 2 MPEG-4 (.kd3), 3 H.264\n"
                 "(Z264 AVI), 4 MPEG-4 (ZKD3 AVI). Also writes DIR/eventlog.txt, the recorder's event\n"
                 "log for tools/simrecorder --log-file: per camera and day an alarm entry (warning,\n"
                 "type 12) at 12:00, where the alarm recordings begin, and an information entry\n"
                 "(type 11) at 09:00 and at 15:00, where the regular recordings begin.\n"
                 "  -h, --help  this text\n"
                 "Exit code: 0 all written, 1 an error, 2 a usage error.\n");
}

// The recorder's tree for the local wall clock: what the demo's simulated
// recorder serves.
int WriteTree(const std::string& dir)
{
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // The wall clock as a KDTime (no time zone applied).
    const int64_t nowMs = static_cast<int64_t>(timegm(&local)) * 1000;
    std::vector<std::string> written;
    std::string why;
    const bool ok = demotree::WriteDemoTree(dir, nowMs, &written, &why);
    for (const std::string& path : written)
        std::printf("%s\n", path.c_str());
    if (!ok) {
        std::fprintf(stderr, "makedemo: %s: %s\n", dir.c_str(), why.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir;
    bool tree = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            PrintUsage(stdout);
            return 0;
        }
        if (a == "--tree") {
            tree = true;
            continue;
        }
        if (a == "--") {
            if (i + 1 < argc && dir.empty())
                dir = argv[++i];
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "makedemo: unknown option %s\n", a.c_str());
            PrintUsage(stderr);
            return 2;
        }
        if (!dir.empty()) {
            std::fprintf(stderr, "makedemo: one folder only: %s\n", a.c_str());
            PrintUsage(stderr);
            return 2;
        }
        dir = a;
        if (dir.empty()) {
            std::fprintf(stderr, "makedemo: the folder name is empty\n");
            return 2;
        }
    }
    if (dir.empty()) {
        PrintUsage(stderr);
        return 2;
    }
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "makedemo: cannot make the folder %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "makedemo: %s exists and is not a folder\n", dir.c_str());
        return 1;
    }
    if (tree)
        return WriteTree(dir);

    struct Demo {
        const char* label;
        testrec::Codec codec;
        const char* ext;
        const char* fourcc;
        int audioTag;  // 0: no sound
    } demos[] = {
        {"mjpeg", testrec::Codec::Mjpeg, "ikd", nullptr, 0},
        {"mjpeg", testrec::Codec::Mjpeg, "avi", "ZIKD", 0},
        {"mpeg", testrec::Codec::Mpeg4, "kd3", nullptr, 0},
        {"mpeg", testrec::Codec::Mpeg4, "avi", "ZKD3", 0},
        {"avc", testrec::Codec::H264, "avi", "Z264", 0},
        {"mxpeg", testrec::Codec::Mjpeg, "avi", "ZXPG", 0},
        {"sound", testrec::Codec::Mjpeg, "avi", "ZIKD", 0x0045},
    };
    const int64_t base = 1236236889000;  // 2009-03-05 07:08:09
    const int kFrames = 100;              // 4 s at 25 pictures per second
    int n = 0, written = 0;
    for (const Demo& d : demos) {
        testrec::RecordingSpec spec;
        spec.codec = d.codec;
        spec.width = 352;
        spec.height = 240;
        spec.frames = kFrames;
        spec.gop = 25;
        spec.startTime = base + static_cast<int64_t>(n) * 60000;  // one minute apart
        spec.frameIntervalUs = 40000;
        spec.kd3Rate = 25000;
        spec.title = std::string("Demo ") + d.label;
        if (d.fourcc)
            spec.fourcc = d.fourcc;
        if (d.audioTag) {
            // 320 bytes of 4-bit codes (80 ms) after every second picture: sound in real time.
            spec.audioEvery = 2;
            spec.audioBytes = 320;
            spec.audioFormatTag = d.audioTag;
        }
        if (d.fourcc && std::string(d.fourcc) == "ZXPG") {
            // MxPEG frames are plain JFIF pictures (the builder would write
            // stand-in bytes for this stream type).
            for (int i = 0; i < kFrames; ++i)
                spec.pictures.push_back({testrec::MakeJpeg(spec.width, spec.height, i), true});
        }
        const int64_t end = spec.startTime + static_cast<int64_t>(kFrames) * 40;
        testrec::Recording rec;
        if (std::string(d.ext) == "ikd")
            rec = testrec::MakeIkd(spec);
        else if (std::string(d.ext) == "kd3")
            rec = testrec::MakeKd3(spec);
        else
            rec = testrec::MakeAvi(spec);
        const std::string path = dir + "/" + FileName(d.label, spec.startTime, end, d.ext);
        if (rec.bytes.empty() || !testrec::WriteFile(path, rec.bytes)) {
            std::fprintf(stderr, "makedemo: cannot write %s: %s\n", path.c_str(),
                         rec.bytes.empty() ? "the recording could not be made" : std::strerror(errno));
        } else {
            std::printf("%s\n", path.c_str());
            ++written;
        }
        ++n;
    }
    return written == n ? 0 : 1;
}
