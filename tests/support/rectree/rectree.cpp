#include "tests/support/rectree/rectree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace rectree {

namespace {

// Civil date and time of a KDTime (no time zone).
void Civil(int64_t ms, int f[6])
{
    int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rem = secs - days * 86400;
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    f[0] = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
    f[1] = int(m);
    f[2] = int(d);
    f[3] = int(rem / 3600);
    f[4] = int(rem / 60 % 60);
    f[5] = int(rem % 60);
}

testrec::Recording Build(const TreeFile& f, const testrec::RecordingSpec& spec)
{
    if (f.ext == "ikd")
        return testrec::MakeIkd(spec);
    if (f.ext == "avi")
        return testrec::MakeAvi(spec);
    return testrec::MakeKd3(spec);
}

}  // namespace

std::string DayFolder(int64_t time)
{
    int a[6];
    Civil(time, a);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", a[0], a[1], a[2]);
    return buf;
}

std::string TreeFileName(int64_t start, int64_t end, const std::string& ext)
{
    int a[6], b[6];
    Civil(start, a);
    Civil(end, b);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d-%02d-%02d_%02d-%02d-%02d.%s", a[0], a[1], a[2], a[3], a[4],
                  a[5], b[3], b[4], b[5], ext.c_str());
    return buf;
}

bool WriteRecorderTree(const std::string& root, const std::vector<TreeFile>& files, std::vector<TreeEntry>* written)
{
    for (const TreeFile& f : files) {
        testrec::RecordingSpec spec = f.spec;
        if (spec.pictures.empty())
            spec.pictures = testrec::EncodePictures(spec.codec, spec.width, spec.height, spec.frames, spec.gop);
        if (spec.pictures.size() != size_t(spec.frames))
            return false;
        TreeEntry e;
        e.recording = Build(f, spec);
        if (e.recording.bytes.empty())
            return false;
        e.pictures = spec.pictures;
        e.start = spec.startTime;
        int64_t last = spec.startTime;
        for (const testrec::ExpectedFrame& x : e.recording.frames)
            last = std::max(last, x.time);
        e.end = (last / 1000 + 1) * 1000;
        e.relPath = std::string(f.alarm ? "record_nvr_alarm" : "record_nvr") + "/channel" + std::to_string(f.channel) +
                    "/" + DayFolder(e.start) + "/" + TreeFileName(e.start, e.end, f.ext);
        e.path = root + "/" + e.relPath;
        std::filesystem::path p(e.path);
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        if (!testrec::WriteFile(e.path, e.recording.bytes))
            return false;
        // Readable and enterable by servers that run under other accounts.
        for (std::filesystem::path d = p.parent_path(); d.string().size() >= root.size(); d = d.parent_path())
            ::chmod(d.c_str(), 0755);
        ::chmod(e.path.c_str(), 0644);
        if (written != nullptr)
            written->push_back(std::move(e));
    }
    return true;
}

}  // namespace rectree
