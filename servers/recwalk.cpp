#include "servers/recwalk.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include "platform/core/abortflag.h"
#include "recording/kdfile.h"
#include "recording/kdfilelist.h"
#include "recording/kdstream.h"
#include "recording/tavrincgi.h"

namespace {

// Levels walked below a day folder: hour folders and one more.
constexpr int MAX_DEPTH_BELOW_DAY = 2;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsSafeListingName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    return true;
}

bool CLocalFolderLister::List(const std::string& path, std::vector<WalkEntry>& out, const int*)
{
    out.clear();
    DIR* d = opendir(path.c_str());
    if (d == nullptr)
        return false;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (lstat((path + "/" + name).c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            // A link to a file is a file; a link to a folder is not walked.
            if (stat((path + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            continue;
        out.push_back({name, S_ISDIR(st.st_mode)});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
    return true;
}

bool CRecorderHttpLister::List(const std::string& path, std::vector<WalkEntry>& out, const int* abortFlag)
{
    out.clear();
    ++m_requests;
    CTavrinFileListing listing;
    int code = 0;
    bool ok = CTavrinCgi::ListRecordingFiles(m_host.c_str(), m_port, m_user.c_str(), m_password.c_str(),
                                             path.c_str(), &code, &listing, const_cast<int*>(abortFlag));
    // A listing that came back with an answer code (also "no such folder")
    // shows the recorder was reached.
    if (ok || code != 0)
        m_reached = true;
    if (!ok)
        return false;
    for (int i = 0; i < listing.GetCount(); ++i) {
        const CTavrinFileEntry* e = listing.GetEntry(i);
        out.push_back({e->m_szName, e->IsFolder()});
    }
    return true;
}

namespace {

struct ListCapture {
    std::vector<WalkEntry>* out;
};

std::string LastComponent(const char* path)
{
    std::string p = path != nullptr ? path : "";
    size_t k = p.find_last_of("/\\");
    return k == std::string::npos ? p : p.substr(k + 1);
}

bool CaptureFolder(const char* path, void* user, intptr_t)
{
    static_cast<ListCapture*>(user)->out->push_back({LastComponent(path), true});
    return false;  // one level only: the walk above decides where to go
}

bool CaptureFile(const char* path, void* user, intptr_t)
{
    static_cast<ListCapture*>(user)->out->push_back({LastComponent(path), false});
    return false;
}

}  // namespace

bool CStreamFolderLister::List(const std::string& path, std::vector<WalkEntry>& out, const int* abortFlag)
{
    out.clear();
    if (m_stream == nullptr)
        return false;
    ListCapture cap{&out};
    m_stream->Enumerate(path.c_str(), CaptureFolder, CaptureFile, &cap, 0, const_cast<int*>(abortFlag));
    std::sort(out.begin(), out.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
    return true;
}

int GetRecordingFileKind(const char* name)
{
    if (name == nullptr)
        return 0;
    size_t n = std::strlen(name);
    if (n <= 3)
        return 0;
    const char* ext = name + n - 3;
    if (strcasecmp(ext, "ikd") == 0)
        return 1;
    if (strcasecmp(ext, "kd3") == 0 || strcasecmp(ext, "avi") == 0)
        return 3;
    return 0;
}

KDTime ParseRecordingPath(const char* path, int* channel, int* tree, CKDTimeRange* range)
{
    if (channel != nullptr)
        *channel = 0;
    if (tree != nullptr)
        *tree = -1;
    if (range != nullptr)
        range->Set(0, 0);
    if (path == nullptr)
        return 0;
    SYSTEMTIME st{};
    bool haveDate = false, haveHour = false;
    std::string p(path);
    size_t pos = 0;
    while (pos < p.size()) {
        size_t end = p.find_first_of("/\\", pos);
        if (end == std::string::npos)
            end = p.size();
        std::string c = p.substr(pos, end - pos);
        pos = end + 1;
        if (c.empty())
            continue;
        if (strcasecmp(c.c_str(), "record_nvr") == 0) {
            if (tree != nullptr)
                *tree = 0;
        } else if (strcasecmp(c.c_str(), "record_nvr_alarm") == 0) {
            if (tree != nullptr)
                *tree = 1;
        } else if (c.size() > 7 && strncasecmp(c.c_str(), "channel", 7) == 0 && IsDigit(c[7])) {
            if (channel != nullptr)
                *channel = std::atoi(c.c_str() + 7);
        } else if (c.size() >= 10 && IsDigit(c[0]) && IsDigit(c[1]) && IsDigit(c[2]) && IsDigit(c[3]) &&
                   IsDigit(c[5]) && IsDigit(c[6]) && IsDigit(c[8]) && IsDigit(c[9])) {
            int y = std::atoi(c.substr(0, 4).c_str()), m = std::atoi(c.substr(5, 2).c_str()),
                d = std::atoi(c.substr(8, 2).c_str());
            if (y > 1900 && y < 2100 && m >= 1 && m <= 12 && d >= 1 && d <= 31) {
                st = SYSTEMTIME{uint16_t(y), uint16_t(m), 0, uint16_t(d), 0, 0, 0, 0};
                haveDate = true;
            }
        } else if (haveDate && !haveHour && c.size() <= 3 && c.size() >= 2 && IsDigit(c[0]) && IsDigit(c[1]) &&
                   (c.size() == 2 || ((c[2] == 'D' || c[2] == 'd') && std::atoi(c.c_str()) < 24))) {
            int h = std::atoi(c.substr(0, 2).c_str());
            if (h < 24 || c.size() == 2) {
                st.wHour = uint16_t(h);
                haveHour = true;
            }
        }
    }
    if (!haveDate)
        return 0;
    KDTime t = SystemTimeToKDTime(&st);
    if (t == 0)
        return 0;
    if (range != nullptr)
        range->Set(t, t + (haveHour ? 3600000LL : 86400000LL));
    return t;
}

std::vector<SYSTEMTIME> RecordingDayLoop(const SYSTEMTIME& start, const SYSTEMTIME& end)
{
    std::vector<SYSTEMTIME> days;
    int y = start.wYear, m = start.wMonth, d = start.wDay;
    auto key = [](int yy, int mm, int dd) { return yy * 10000 + mm * 100 + dd; };
    const int last = key(end.wYear, end.wMonth, end.wDay);
    // Bounded: ranges beyond ten years are cut (3720 folders).
    for (int n = 0; n < 3720; ++n) {
        days.push_back(SYSTEMTIME{uint16_t(y), uint16_t(m), 0, uint16_t(d), 0, 0, 0, 0});
        if (key(y, m, d) >= last)
            break;
        if (++d > 31) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    return days;
}

std::string FormatDayPath(const std::string& tree, int ch, const SYSTEMTIME& day, char sep)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%cchannel%d%c%04d-%02d-%02d", sep, ch + 1, sep, day.wYear, day.wMonth, day.wDay);
    return tree + buf;
}

namespace {

struct WalkContext {
    WalkContext(IFolderLister* l, KDTime s, KDTime e, const int* a) : lister(l), start(s), end(e), abortFlag(a) {}
    IFolderLister* lister;
    KDTime start, end;
    const int* abortFlag;
    CKDStream* stream = nullptr;
    // Date query.
    std::vector<SYSTEMTIME>* dates = nullptr;
    // File query.
    std::vector<FoundFile>* files = nullptr;
    KDTime newestBefore = 0;
    std::string newestBeforePath;
};

void RememberBefore(WalkContext& c, KDTime t, const std::string& path)
{
    if (t > c.newestBefore) {
        c.newestBefore = t;
        c.newestBeforePath = path;
    }
}

// Returns TRUE to stop the walk (date query: a day was found).
bool OnFile(WalkContext& c, const std::string& path, const std::string& name)
{
    if (GetRecordingFileType(name.c_str()) == RECORDING_FILE_NONE)
        return false;
    KDTime t = ParseFileNameTime(name.c_str(), nullptr);
    if (t == 0 || t >= c.end)
        return false;
    if (t < c.start) {
        RememberBefore(c, t, path);
        return false;
    }
    if (c.dates != nullptr) {
        SYSTEMTIME st{};
        if (!KDTimeToSystemTime(t, &st))
            return false;
        SYSTEMTIME day{st.wYear, st.wMonth, 0, st.wDay, 0, 0, 0, 0};
        bool seen = std::any_of(c.dates->begin(), c.dates->end(), [&](const SYSTEMTIME& x) {
            return x.wYear == day.wYear && x.wMonth == day.wMonth && x.wDay == day.wDay;
        });
        if (!seen)
            c.dates->push_back(day);
        return true;
    }
    c.files->push_back({c.lister->Access(), path, t, c.stream});
    return false;
}

bool FolderWanted(WalkContext& c, const std::string& path)
{
    CKDTimeRange r;
    if (ParseRecordingPath(path.c_str(), nullptr, nullptr, &r) == 0)
        return true;
    return r.Overlaps(c.start, c.end);
}

// Walks one folder; TRUE when the walk is to stop.
bool Walk(WalkContext& c, const std::string& folder, int depth)
{
    if (AbortRequested(c.abortFlag))
        return true;
    std::vector<WalkEntry> entries;
    if (!c.lister->List(folder, entries, c.abortFlag))
        return false;
    const char sep = c.lister->Separator();
    for (const WalkEntry& e : entries) {
        if (AbortRequested(c.abortFlag))
            return true;
        if (!IsSafeListingName(e.name))
            continue;
        std::string path = folder + sep + e.name;
        if (e.folder) {
            if (depth >= MAX_DEPTH_BELOW_DAY || !FolderWanted(c, path))
                continue;
            if (Walk(c, path, depth + 1))
                return true;
        } else if (OnFile(c, path, e.name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ScanRecordingDays(IFolderLister& lister, const std::string& tree, int ch, const SYSTEMTIME& start,
                       const SYSTEMTIME& end, std::vector<SYSTEMTIME>& dates, const int* abortFlag)
{
    WalkContext c(&lister, SystemTimeToKDTime(&start), SystemTimeToKDTime(&end), abortFlag);
    c.dates = &dates;
    for (const SYSTEMTIME& day : RecordingDayLoop(start, end)) {
        if (AbortRequested(abortFlag))
            return false;
        Walk(c, FormatDayPath(tree, ch, day, lister.Separator()), 0);
    }
    return !AbortRequested(abortFlag);
}

bool ScanRecordingFiles(IFolderLister& lister, const std::string& tree, int ch, const SYSTEMTIME& start,
                        const SYSTEMTIME& end, KDTime listStart, std::vector<FoundFile>& files,
                        const int* abortFlag)
{
    WalkContext c(&lister, SystemTimeToKDTime(&start), SystemTimeToKDTime(&end), abortFlag);
    c.files = &files;
    if (auto* sl = dynamic_cast<CStreamFolderLister*>(&lister))
        c.stream = sl->Stream();
    size_t before = files.size();
    for (const SYSTEMTIME& day : RecordingDayLoop(start, end)) {
        if (AbortRequested(abortFlag))
            return false;
        Walk(c, FormatDayPath(tree, ch, day, lister.Separator()), 0);
    }
    // The start file: the newest one before the range, when the list does
    // not reach back to the range's start.
    KDTime first = listStart;
    for (size_t i = before; i < files.size(); ++i)
        if (first == 0 || files[i].start < first)
            first = files[i].start;
    if (first != 0 && first > c.start && c.newestBefore != 0)
        files.push_back({lister.Access(), c.newestBeforePath, c.newestBefore, c.stream});
    return !AbortRequested(abortFlag);
}
