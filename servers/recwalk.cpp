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
    // A recorder that left a listing unanswered is not asked again: every
    // further folder would cost the whole time-out once more.
    if (m_noAnswer)
        return false;
    ++m_requests;
    CTavrinFileListing listing;
    int code = 0;
    bool ok = CTavrinCgi::ListRecordingFiles(m_host.c_str(), m_port, m_user.c_str(), m_password.c_str(),
                                             path.c_str(), &code, &listing, const_cast<int*>(abortFlag));
    // A listing that came back with an answer code (also "no such folder")
    // shows the recorder was reached.
    if (ok || code != 0)
        m_reached = true;
    if (!ok && code == 0 && CTavrinCgi::LastRequestUnanswered() && !AbortRequested(abortFlag))
        m_noAnswer = true;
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

// A folder below a walked day that was not opened because it holds only
// times before the range: it may hold the newest file before the range.
struct EarlierFolder {
    std::string path;
    KDTime rangeEnd = 0;
    int depth = 0;
};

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
    // The newest file that starts before the range, and where to look for it
    // when the walked folders hold none.
    KDTime newestBefore = 0;
    std::string newestBeforePath;
    std::vector<EarlierFolder> earlier;
};

void RememberBefore(WalkContext& c, KDTime t, const std::string& path)
{
    if (t > c.newestBefore) {
        c.newestBefore = t;
        c.newestBeforePath = path;
    }
}

// The start time of a recording file's name; 0 when it is none.
KDTime RecordingFileStart(const std::string& name)
{
    if (GetRecordingFileType(name.c_str()) == RECORDING_FILE_NONE)
        return 0;
    return ParseFileNameTime(name.c_str(), nullptr);
}

bool HasDate(const std::vector<SYSTEMTIME>& dates, const SYSTEMTIME& day)
{
    return std::any_of(dates.begin(), dates.end(), [&](const SYSTEMTIME& x) {
        return x.wYear == day.wYear && x.wMonth == day.wMonth && x.wDay == day.wDay;
    });
}

void AddDate(std::vector<SYSTEMTIME>& dates, KDTime t)
{
    SYSTEMTIME st{};
    if (!KDTimeToSystemTime(t, &st))
        return;
    SYSTEMTIME day{st.wYear, st.wMonth, 0, st.wDay, 0, 0, 0, 0};
    if (!HasDate(dates, day))
        dates.push_back(day);
}

// Returns TRUE to stop the walk (date query: a day was found).
bool OnFile(WalkContext& c, const std::string& path, const std::string& name)
{
    KDTime t = RecordingFileStart(name);
    if (t == 0 || t >= c.end)
        return false;
    if (t < c.start) {
        RememberBefore(c, t, path);
        return false;
    }
    if (c.dates != nullptr) {
        AddDate(*c.dates, t);
        return true;
    }
    c.files->push_back({c.lister->Access(), path, t, c.stream});
    return false;
}

// Whether a folder at depth below a day is opened: its path gives no time
// or a time range that overlaps the query's. One that lies before the range
// is kept for the search of the newest file before it.
bool FolderWanted(WalkContext& c, const std::string& path, int depth)
{
    CKDTimeRange r;
    if (ParseRecordingPath(path.c_str(), nullptr, nullptr, &r) == 0)
        return true;
    if (r.Overlaps(c.start, c.end))
        return true;
    if (r.m_llStart < c.start)
        c.earlier.push_back({path, r.m_llEnd, depth});
    return false;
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
            if (depth >= MAX_DEPTH_BELOW_DAY || !FolderWanted(c, path, depth + 1))
                continue;
            if (Walk(c, path, depth + 1))
                return true;
        } else if (OnFile(c, path, e.name)) {
            return true;
        }
    }
    return false;
}

// Looks in one folder, and in its subfolders newest first, for the newest
// file that starts before the range; a subfolder whose times all lie before
// the newest found so far is not opened. TRUE when aborted.
bool WalkBefore(WalkContext& c, const std::string& folder, int depth)
{
    if (AbortRequested(c.abortFlag))
        return true;
    std::vector<WalkEntry> entries;
    if (!c.lister->List(folder, entries, c.abortFlag))
        return false;
    const char sep = c.lister->Separator();
    std::vector<EarlierFolder> subfolders;
    for (const WalkEntry& e : entries) {
        if (!IsSafeListingName(e.name))
            continue;
        std::string path = folder + sep + e.name;
        if (e.folder) {
            if (depth >= MAX_DEPTH_BELOW_DAY)
                continue;
            CKDTimeRange r;
            if (ParseRecordingPath(path.c_str(), nullptr, nullptr, &r) == 0)
                r.Set(0, INT64_MAX);  // no time in its path: it may hold any
            if (r.m_llStart < c.start)
                subfolders.push_back({path, r.m_llEnd, depth + 1});
            continue;
        }
        KDTime t = RecordingFileStart(e.name);
        if (t != 0 && t < c.start)
            RememberBefore(c, t, path);
    }
    std::stable_sort(subfolders.begin(), subfolders.end(),
                     [](const EarlierFolder& a, const EarlierFolder& b) { return a.rangeEnd > b.rangeEnd; });
    for (const EarlierFolder& f : subfolders) {
        if (f.rangeEnd <= c.newestBefore)
            break;
        if (WalkBefore(c, f.path, f.depth))
            return true;
    }
    return false;
}

// Opens the folders the day walk passed over as lying before the range,
// newest first, until one gives a file before the range. TRUE when aborted.
bool SearchEarlierFolders(WalkContext& c)
{
    std::stable_sort(c.earlier.begin(), c.earlier.end(),
                     [](const EarlierFolder& a, const EarlierFolder& b) { return a.rangeEnd > b.rangeEnd; });
    for (const EarlierFolder& f : c.earlier) {
        if (f.rangeEnd <= c.newestBefore)
            break;
        if (WalkBefore(c, f.path, f.depth))
            return true;
    }
    return false;
}

// The end time a recording file's name gives, after its start's six
// numbers: three more numbers (the end's time of day) before the extension.
// 0 when the name gives none.
KDTime NamedEndTime(const std::string& path)
{
    std::string name = LastComponent(path.c_str());
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    int numbers = 0;
    bool inNumber = false;
    for (char ch : name) {
        const bool digit = IsDigit(ch);
        if (digit && !inNumber)
            ++numbers;
        inNumber = digit;
    }
    if (numbers < 9)
        return 0;
    KDTime end = 0;
    ParseFileNameTime(path.c_str(), &end);
    return end;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The calendar day before a date (the recorder names only real days).
SYSTEMTIME PreviousDay(const SYSTEMTIME& day)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = day.wYear, m = day.wMonth, d = day.wDay - 1;
    if (d < 1) {
        if (--m < 1) {
            m = 12;
            --y;
        }
        d = kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
    }
    return SYSTEMTIME{uint16_t(y), uint16_t(m), 0, uint16_t(d), 0, 0, 0, 0};
}

// The date query's first day, when no recording starts in the range on it:
// a recording that began earlier that day and runs on into the range (by
// the end its name gives) makes it a day with recordings. One that began the
// day before does not (see docs/servers.md). FALSE when aborted.
bool AddDayEnteredEarlier(WalkContext& c, const SYSTEMTIME& firstDay)
{
    if (SearchEarlierFolders(c))
        return false;
    if (c.newestBefore != 0 && c.newestBefore >= SystemTimeToKDTime(&firstDay) &&
        NamedEndTime(c.newestBeforePath) > c.start)
        AddDate(*c.dates, c.newestBefore);
    return true;
}

}  // namespace

bool ScanRecordingDays(IFolderLister& lister, const std::string& tree, int ch, const SYSTEMTIME& start,
                       const SYSTEMTIME& end, std::vector<SYSTEMTIME>& dates, const int* abortFlag)
{
    WalkContext c(&lister, SystemTimeToKDTime(&start), SystemTimeToKDTime(&end), abortFlag);
    c.dates = &dates;
    const std::vector<SYSTEMTIME> days = RecordingDayLoop(start, end);
    for (size_t i = 0; i < days.size(); ++i) {
        if (AbortRequested(abortFlag))
            return false;
        Walk(c, FormatDayPath(tree, ch, days[i], lister.Separator()), 0);
        if (i == 0 && !HasDate(dates, days[0]) && !AddDayEnteredEarlier(c, days[0]))
            return false;
    }
    return !AbortRequested(abortFlag);
}

bool ScanRecordingFiles(IFolderLister& lister, const std::string& tree, int ch, const SYSTEMTIME& start,
                        const SYSTEMTIME& end, KDTime listStart, std::vector<FoundFile>& files,
                        const int* abortFlag, bool bStartFile)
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
    if (!bStartFile)
        return !AbortRequested(abortFlag);
    // The newest file before the range: in the folders the walk passed over
    // as too early, then, when the range's day has none, in the day before
    // (a recording that runs past midnight).
    if (SearchEarlierFolders(c))
        return false;
    if (c.newestBefore == 0 && c.start != 0 &&
        WalkBefore(c, FormatDayPath(tree, ch, PreviousDay(start), lister.Separator()), 0))
        return false;
    if (c.newestBefore == 0)
        return !AbortRequested(abortFlag);
    // The start file. A name that gives the recording's end decides by it:
    // the file is added when it runs on into the range, whatever else the
    // range holds. Without an end in the name it is added when the list
    // (with listStart, the list's start before) would begin after the range's
    // start.
    const KDTime namedEnd = NamedEndTime(c.newestBeforePath);
    bool add = false;
    if (namedEnd != 0) {
        add = namedEnd > c.start;
    } else {
        KDTime first = listStart;
        for (size_t i = before; i < files.size(); ++i)
            if (first == 0 || files[i].start < first)
                first = files[i].start;
        add = first != 0 && first > c.start;
    }
    if (add)
        files.push_back({lister.Access(), c.newestBeforePath, c.newestBefore, c.stream});
    return !AbortRequested(abortFlag);
}
