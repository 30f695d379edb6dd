// The sorted list of recording files that one player plays.
#pragma once

#include <memory>
#include <vector>

#include "recording/kdfile.h"
#include "recording/kdtime.h"

class CKDShareStream;
class CKDFtpStream;
class CKDTavrinHttpStream;

// Recording file types by extension (compared without regard to case).
enum : int {
    RECORDING_FILE_NONE = 0,  // not a recording file
    RECORDING_FILE_IKD = 2,
    RECORDING_FILE_KD3 = 3,
    RECORDING_FILE_AVI = 4,
};

// "ikd" 2, "kd3" 3, "avi" 4, anything else 0 (from GetFileExtension).
int GetRecordingFileType(const char* pszPath);

// Files in play order: by start time, then end-or-start, then name (byte-wise,
// case-sensitive); files equal in all three keep the order they were added.
// The list owns its files. m_range covers the files added through AddFile.
class CKDFileList {
public:
    CKDFileList() = default;
    virtual ~CKDFileList();
    CKDFileList(const CKDFileList&) = delete;
    CKDFileList& operator=(const CKDFileList&) = delete;

    // Deletes every file; the range becomes {0, 0}.
    virtual void RemoveAll();

    int GetCount() const { return static_cast<int>(m_files.size()); }
    KDTime GetStartTime() const { return m_range.m_llStart; }
    KDTime GetEndTime() const { return m_range.m_llEnd; }
    const CKDTimeRange& GetRange() const { return m_range; }
    // Null when the index is outside 0 .. count - 1.
    CKDFile* GetFile(int nIndex) const;
    const char* GetFileName(int nIndex) const;
    // Deletes and removes the file; the overall range is left as it is.
    bool RemoveFile(int nIndex);
    // Index of the first file whose name equals pszName exactly, -1 when none.
    int FindFile(const char* pszName) const;

    // Takes ownership of pFile and inserts it at its place in play order;
    // returns its index, -1 for a null file. The overall range grows to
    // cover the file.
    int AddFile(CKDFile* pFile, bool bEndFromName);
    // A file (any extension): a new CKDLocalFile added through AddFile, 1.
    // A folder: every recording file in it and its subfolders added the same
    // way; the number added. 0 when the path does not exist.
    int AddPath(const char* pszPath);
    // Like AddPath, but a single file goes to the end of the list without
    // sorting and without growing the overall range.
    int AppendPath(const char* pszPath);

    // Files on a location: a new file of the location's kind, registered
    // with it, added through AddFile(file, true); returns the file, null
    // without a location or name. The location deletes its files when it
    // closes, so the list must be emptied (RemoveAll) before that.
    CKDFile* AddShareFile(CKDShareStream* pStream, const char* pszName);
    CKDFile* AddFtpFile(CKDFtpStream* pStream, const char* pszName);
    CKDFile* AddHttpFile(CKDTavrinHttpStream* pStream, const char* pszName);
    // Walks the location's folder and every subfolder, adding each recording
    // file as above; the count; 0 without a location.
    int AddShareFolder(CKDShareStream* pStream, const char* pszFolder, int* pStop);
    int AddFtpFolder(CKDFtpStream* pStream, const char* pszFolder, int* pStop);
    int AddHttpFolder(CKDTavrinHttpStream* pStream, const char* pszFolder, int* pStop);

    std::vector<std::unique_ptr<CKDFile>> m_files;
    CKDTimeRange m_range;

private:
    // What AddPath and AppendPath do with a path that is not a single file:
    // nothing (0 added) for an empty or missing path, every recording of a
    // folder. False for a file, which each adds its own way.
    bool AddNonFilePath(const char* pszPath, int* pnAdded);
    // False once a file was appended out of order: insertion then searches
    // linearly instead of by bisection (both give the same place on a sorted
    // list).
    bool m_bSorted = true;
};
