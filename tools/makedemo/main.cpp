// makedemo DIR: writes a few demo recordings into DIR, one per codec the
// player supports: MJPEG in .ikd and AVI, MPEG-4 in .kd3 and a ZKD3 AVI,
// H.264 in a Z264 AVI. Each covers a few seconds of a moving test picture;
// the names carry their start and end times the way the recorder names them.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "tests/support/recordings/recordings.h"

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makedemo DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);

    struct Demo {
        const char* label;
        testrec::Codec codec;
        const char* ext;
        const char* fourcc;
    } demos[] = {
        {"mjpeg", testrec::Codec::Mjpeg, "ikd", nullptr},
        {"mjpeg", testrec::Codec::Mjpeg, "avi", "ZIKD"},
        {"mpeg", testrec::Codec::Mpeg4, "kd3", nullptr},
        {"mpeg", testrec::Codec::Mpeg4, "avi", "ZKD3"},
        {"avc", testrec::Codec::H264, "avi", "Z264"},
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
            std::fprintf(stderr, "makedemo: cannot write %s\n", path.c_str());
        } else {
            std::printf("%s\n", path.c_str());
            ++written;
        }
        ++n;
    }
    return written == n ? 0 : 1;
}
