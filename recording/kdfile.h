// Recording files: the CKDFile interface through which readers reach a
// recording wherever it lies, the local file, the recording-file name
// convention and the file utilities (extension, existence, temporary files,
// folder walks).
//
// Local paths use '/'. Names parsed from paths (last component, extension)
// accept both '/' and '\', so names that came from a recorder or a share in
// the form \\host\share\dir\file parse the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/core/abortflag.h"
#include "recording/kdtime.h"

// Results of opening and reading files and frame sources.
enum : int {
    KD_OK = 0,
    KDERR_NOT_OPEN = 2,
    KDERR_CANNOT_OPEN = 3,
    KDERR_NO_MEMORY = 5,
    KDERR_BAD_FORMAT = 6,
    KDERR_NOT_SUPPORTED = 7,
};

// Seek origins of CKDFile::Seek64 (the values of SEEK_SET, SEEK_CUR, SEEK_END).
enum : int { KDFILE_BEGIN = 0, KDFILE_CURRENT = 1, KDFILE_END = 2 };

// The calling thread's file error: set by CKDFile::Seek64 (0 on success, the
// error of a failed seek otherwise) for readers that probe near the end of a
// file. Values are errno numbers.
int GetKDFileLastError();
void SetKDFileLastError(int error);

class CKDFile {
public:
    explicit CKDFile(const char* pszName);
    virtual ~CKDFile();
    CKDFile(const CKDFile&) = delete;
    CKDFile& operator=(const CKDFile&) = delete;

    // Start and end of the recording: both from the name when bEndFromName,
    // else the start from the name and the end from GetLastWriteTime. Stored
    // in m_timeRange; returns it.
    virtual CKDTimeRange* GetTimeRange(bool bEndFromName);
    virtual const char* GetName() const { return m_szFileName.c_str(); }
    // KD_OK when open (also when it already was), else an error code.
    virtual int Open() = 0;
    virtual int64_t GetPosition() = 0;
    // Sign-extends the offset and calls Seek64.
    virtual int64_t Seek(int32_t nOffset, int nOrigin) { return Seek64(nOffset, nOrigin); }
    // Moves the read position (origin KDFILE_BEGIN, KDFILE_CURRENT or
    // KDFILE_END); returns the new position. A failed seek returns -1, leaves
    // the position as it was and sets the thread's file error.
    virtual int64_t Seek64(int64_t llOffset, int nOrigin) = 0;
    virtual bool IsOpen() = 0;
    // KD_OK, or KDERR_NOT_OPEN when the file was not open.
    virtual int Close() = 0;
    // Size in bytes, 0 when unknown.
    virtual int64_t GetSize() = 0;
    // Last-write time as KDTime (local wall clock), 0 when unknown.
    virtual KDTime GetLastWriteTime() = 0;
    // Reads up to nBytes at the read position; *pnRead (when given) gets the
    // count read (0 at the end of the file). False when not open or the read
    // fails.
    virtual bool Read(void* pBuffer, uint32_t nBytes, uint32_t* pnRead) = 0;
    // Forgets the location that made the file (files made through a
    // location); returns its result.
    virtual int DetachStream() { return 0; }
    // Told after a reader has repositioned the file.
    virtual int OnSeek() { return 0; }
    // Asks the open, read or seek of this file that another thread is in,
    // and every later one, to give up at once (a player's stop). Network
    // files look at the flag at every wait round; a call into a library
    // that cannot be interrupted ends by its own time-out. Local reads are
    // never long and do not look.
    void Abort() { m_abort.Set(); }
    // Reads may run again (the reading thread has ended).
    void ClearAbort() { m_abort.Clear(); }
    bool IsAborted() const { return m_abort.IsSet(); }
    // True when the last open or read failed because the place that holds
    // the file did not answer at all (a recorder that does not reply): a
    // reader then tells that rather than judging the missing bytes. Set by
    // files read over a network; false for the others.
    bool LastReadUnanswered() const { return m_bReadUnanswered.load(std::memory_order_relaxed); }
    // The place the file is read from, as "scheme://host:port" (host in
    // lower case), for files read from a recorder; "" for the others. Files
    // with one address share one recorder: when it leaves one unanswered, a
    // player need not ask it again for the next. Fixed for the life of the file.
    virtual std::string GetLocationAddress() const { return std::string(); }
    // The name of the recorder at that address as the user knows it (the
    // location's CKDStream::GetServerName); "" when none was given, and for
    // files not read from a recorder.
    virtual std::string GetLocationName() const { return std::string(); }

    // The full path or name as given (never cut: a cut path could name
    // another file).
    std::string m_szFileName;
    int64_t m_llSize = 0;           // cached size, 0 until known
    KDTime m_llLastWriteTime = 0;   // cached last-write time, 0 until known
    CKDTimeRange m_timeRange;       // filled by GetTimeRange

protected:
    // The abort flag the file's network waits look at.
    int* AbortFlagOfReads() { return m_abort.Get(); }
    void SetReadUnanswered(bool bUnanswered) { m_bReadUnanswered.store(bUnanswered, std::memory_order_relaxed); }

private:
    AbortFlag m_abort;
    std::atomic<bool> m_bReadUnanswered{false};
};

// A recording file on the local disk (or a mounted share).
class CKDLocalFile : public CKDFile {
public:
    explicit CKDLocalFile(const char* pszPath);
    ~CKDLocalFile() override;

    // KD_OK when already open; KDERR_CANNOT_OPEN when the name is empty, the
    // file is missing, or is not a regular file (a folder, a pipe, a device).
    int Open() override;
    int64_t GetPosition() override;
    int64_t Seek64(int64_t llOffset, int nOrigin) override;
    bool IsOpen() override { return m_hFile >= 0; }
    int Close() override;
    int64_t GetSize() override;
    KDTime GetLastWriteTime() override;
    bool Read(void* pBuffer, uint32_t nBytes, uint32_t* pnRead) override;

    int m_hFile = -1;  // file descriptor, -1 while closed
};

// ---------------------------------------------------------------------------
// File utilities.

// True when the path names something (file, folder, link); false when it is
// missing or cannot be looked at (errno tells why).
bool FileExists(const char* pszPath);

// The text after the last '.' of the path, or "" when there is no '.' or the
// last '.' lies before the last separator ('/' or '\'). Points into the path;
// null gives "".
const char* GetFileExtension(const char* pszPath);

// Creates a new, empty file <folder>/<prefix><unique part>.<extension>
// atomically (O_CREAT | O_EXCL, mode 0600) and returns its path. folder null
// or empty = the private temporary folder; prefix null = "KDS"; extension
// null or empty = none. Returns out.c_str(), or null (out empty) when no file
// could be created. The caller deletes the file when done.
const char* MakeTempFileName(const char* pszFolder, const char* pszPrefix, const char* pszExtension,
                             std::string& out);

// Skips to the next decimal digit, reads the run of digits into *pValue
// (accumulated in 16 bits) and returns the position after the run; null
// (value 0) when no digit is left; a null text gives null.
const char* ParseNumberField(const char* pszText, uint16_t* pValue);

// The start time a recording-file name carries: the first six digit runs of
// the last path component are year, month, day, hour, minute and second.
// When pEnd is given the next three runs are the end's hour, minute and
// second on the start's date; an end before the start moves one day later.
// 0 (and *pEnd 0) when the name holds no valid date; *pEnd is 0 when the end
// is not a valid time.
KDTime ParseFileNameTime(const char* pszPath, KDTime* pEnd);

// Callback of the folder walks: full path of the subfolder or file, and the
// two user values passed through. For folders: true walks into it; for
// files: true takes the file.
typedef bool (*EnumFolderCallback)(const char* pszPath, void* pUser, intptr_t nUser);

// Walks the folder and its subfolders (folderCb null: every subfolder; fileCb
// null: takes nothing) and returns the number of files fileCb took. pStop
// (may be null) is read between the entries of the top folder only. Links to
// folders are not walked into (no cycles); links to files are files. 0 when
// the folder cannot be listed.
int EnumFolder(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
               void* pUser, intptr_t nUser, const int* pStop);
// The same walk; 1 as soon as fileCb takes a file anywhere in the tree, else 0.
int EnumFolderUntilFirst(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
                         void* pUser, intptr_t nUser, const int* pStop);
