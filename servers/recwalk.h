#pragma once

// Walks of a recorder's recording folders: the trees "record_nvr" and
// "record_nvr_alarm", one folder per channel and day ("channelN/YYYY-MM-DD"),
// optionally hour folders ("HH"), then files named by their start time.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/systime.h"
#include "recording/kdtime.h"

class IPlaybackTarget;

// One entry of a folder listing.
struct WalkEntry {
    std::string name;
    bool folder = false;
};

// A way to list folders: the local disk, the recorder's rec_file.cgi, ...
class IFolderLister {
public:
    virtual ~IFolderLister() = default;
    // Access name used when a file is handed on ("local", "http", ...).
    virtual const char* Access() const = 0;
    // Lists one folder. FALSE when it cannot be listed (missing or failed).
    virtual bool List(const std::string& path, std::vector<WalkEntry>& out, const int* abortFlag) = 0;
    // The separator of paths of this lister.
    virtual char Separator() const { return '/'; }
    // TRUE when the lister reached its peer at least once since it was made.
    virtual bool Reached() const { return true; }
    // TRUE once a listing got no answer from the peer: the lister then lists
    // nothing more (each further folder would wait the whole time-out again).
    virtual bool NoAnswer() const { return false; }
};

// Lists folders of the local disk (no links to folders are followed).
class CLocalFolderLister : public IFolderLister {
public:
    const char* Access() const override { return "local"; }
    bool List(const std::string& path, std::vector<WalkEntry>& out, const int* abortFlag) override;
};

// Lists the recorder's folders over HTTP (rec_file.cgi func=0).
class CRecorderHttpLister : public IFolderLister {
public:
    CRecorderHttpLister(std::string host, int port, std::string user, std::string password)
        : m_host(std::move(host)), m_port(port), m_user(std::move(user)), m_password(std::move(password)) {}
    const char* Access() const override { return "http"; }
    bool List(const std::string& path, std::vector<WalkEntry>& out, const int* abortFlag) override;
    bool Reached() const override { return m_reached; }
    bool NoAnswer() const override { return m_noAnswer; }
    int Requests() const { return m_requests; }

private:
    std::string m_host;
    int m_port;
    std::string m_user;
    std::string m_password;
    bool m_reached = false;
    bool m_noAnswer = false;
    int m_requests = 0;
};

class CKDStream;

// Lists folders through a recording location (share or FTP): one level of
// its walk, the names taken from the full paths it reports.
class CStreamFolderLister : public IFolderLister {
public:
    CStreamFolderLister(CKDStream* stream, const char* access, char separator)
        : m_stream(stream), m_access(access), m_sep(separator) {}
    const char* Access() const override { return m_access; }
    char Separator() const override { return m_sep; }
    bool List(const std::string& path, std::vector<WalkEntry>& out, const int* abortFlag) override;
    CKDStream* Stream() const { return m_stream; }

private:
    CKDStream* m_stream;
    const char* m_access;
    char m_sep;
};

// The tree, channel and time range a path names. Returns the start KDTime
// (0 without a date; the range is then empty). tree: 0 record_nvr,
// 1 record_nvr_alarm, -1 none; channel from 1, 0 none.
KDTime ParseRecordingPath(const char* path, int* channel, int* tree, CKDTimeRange* range);

// The days from start's date to end's date as the recorder's folders count
// them: every month has days 1 to 31; the start day is always included.
std::vector<SYSTEMTIME> RecordingDayLoop(const SYSTEMTIME& start, const SYSTEMTIME& end);

// A day folder path: "<tree>/channel<ch+1>/YYYY-MM-DD" with the lister's separator.
std::string FormatDayPath(const std::string& tree, int ch, const SYSTEMTIME& day, char sep);

// A name from a listing that may be joined into a path: no separators, no
// control characters, not "." or "..".
bool IsSafeListingName(const std::string& name);

// Days with recordings of one tree of one channel; added to dates unless
// already there. A day has recordings when a file starts on it within
// [start, end); the first day also when a file that began earlier that day
// runs on into the range by the end its name gives (a file of the day
// before does not count). FALSE when aborted.
bool ScanRecordingDays(IFolderLister& lister, const std::string& tree, int ch, const SYSTEMTIME& start,
                       const SYSTEMTIME& end, std::vector<SYSTEMTIME>& dates, const int* abortFlag);

// A file a walk found: where (the lister's access), its path and start.
struct FoundFile {
    std::string access;
    std::string path;
    KDTime start = 0;
    CKDStream* stream = nullptr;  // the location of a share or FTP file (not owned)
};

// The files of one tree (or folder) of one channel with
// start <= t < end, then the start file: the newest file that starts before
// the range (looked for on the range's first day, in folders the walk did
// not open too, and when that day has none on the day before). When its
// name gives its end, it is added when that end lies after the range's
// start; otherwise when the overall start of the found files (and of
// listStart, the list's start before, 0 when empty) lies after the range's
// start. bStartFile false: the files of the range alone (the walk opens no
// folder before the range, no day before it). FALSE when aborted.
bool ScanRecordingFiles(IFolderLister& lister, const std::string& tree, int ch, const SYSTEMTIME& start,
                        const SYSTEMTIME& end, KDTime listStart, std::vector<FoundFile>& files,
                        const int* abortFlag, bool bStartFile = true);

// "ikd" 1, "kd3" or "avi" 3, anything else 0.
int GetRecordingFileKind(const char* name);
