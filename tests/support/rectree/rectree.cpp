/*
 * Writes recording files into a folder tree laid out the way the recorder keeps it. Each
 * TreeFile's spec gets encoded pictures when it has none, the builder chosen by its extension
 * makes the file, and the file is saved under a path built from its alarm flag, channel, day and
 * start and end times. Entries come out in the order the files were given.
 */
#include "tests/support/rectree/rectree.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace rectree {

namespace {

testrec::Recording Build(const TreeFile& f, const testrec::RecordingSpec& spec)
{
    // Any extension other than ikd or avi, an unknown one included, gives a kd3 file.
    if (f.ext == "ikd")
        return testrec::MakeIkd(spec);
    if (f.ext == "avi")
        return testrec::MakeAvi(spec);
    return testrec::MakeKd3(spec);
}

}  // namespace

std::string TreeFileName(int64_t start, int64_t end, const std::string& ext)
{
    // The builders' name ("YYYY-MM-DD HH-MM-SS HH-MM-SS.ext") with its
    // blanks made underscores, as the recorder writes its names.
    std::string name = testrec::RecordingFileName(start, end, ext);
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

std::string DayFolder(int64_t time)
{
    // The day is the first ten characters of a name built with start and end both equal to time;
    // the "x" extension never reaches the result.
    return TreeFileName(time, time, "x").substr(0, 10);
}

bool WriteRecorderTree(const std::string& root, const std::vector<TreeFile>& files, std::vector<TreeEntry>* written)
{
    for (const TreeFile& f : files) {
        testrec::RecordingSpec spec = f.spec;
        if (spec.pictures.empty())
            spec.pictures = testrec::EncodePictures(spec.codec, spec.width, spec.height, spec.frames, spec.gop);
        // EncodePictures returns an empty list on failure, so this check catches a failed encode
        // as well as supplied pictures whose count differs from frames.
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
        // Rounds up to the next whole second strictly after the last picture. A last time ending
        // in .440 s gives the following second, and one exactly on a second, such as ...2000,
        // gives ...3000.
        e.end = (last / 1000 + 1) * 1000;
        e.relPath = std::string(f.alarm ? "record_nvr_alarm" : "record_nvr") + "/channel" + std::to_string(f.channel) +
                    "/" + DayFolder(e.start) + "/" + TreeFileName(e.start, e.end, f.ext);
        e.path = root + "/" + e.relPath;
        std::filesystem::path p(e.path);
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        // A failed create_directories is not reported by itself; this write then fails instead.
        // Files already written and entries already pushed stay when a later file fails.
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
