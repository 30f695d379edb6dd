// The recorder itself as a recording location (CKDTavrinHttpStream: every
// operation is one CGI request) and a recorder file read over HTTP
// (CKDTavrinHttpFile).
//
// An open HTTP file copies itself in the background into a sparse private
// temporary file (CKDDownloadCache), gap by gap, starting where the player
// reads; reads are served from the copy when the bytes are there and
// otherwise fetched from the recorder by one range request. A failed pass is
// retried after a pause that grows from 0.5 s to 10 s and ends at once on
// Close. Once the copy is complete, reads send no request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/abortflag.h"
#include "recording/kdstream.h"
#include "recording/tavrincgi.h"

class CKDByteRange {
public:
    CKDByteRange() = default;
    CKDByteRange(int64_t start, int64_t length) : m_llStart(start), m_llLength(length) {}
    int64_t GetEnd() const { return m_llStart + m_llLength; }
    // start - position when the range begins after it, 0 when the position
    // lies inside, else (end - 1) - position (negative).
    int64_t DistanceFrom(int64_t position) const;
    int64_t CompareStart(const CKDByteRange& other) const { return m_llStart - other.m_llStart; }
    // Equal starts, or the later one begins at or before the other's end.
    bool Touches(const CKDByteRange& other) const;
    // Becomes the union when the two touch.
    void Merge(const CKDByteRange& other);
    bool IsWithin(const CKDByteRange& other) const;
    bool Contains(const CKDByteRange& other) const;

    int64_t m_llStart = 0;
    int64_t m_llLength = 0;
};

class CKDDownloadCache {
public:
    // A private temporary file (removed from the folder at once, so it goes
    // when closed). Without one the cache keeps nothing (HasFile false).
    CKDDownloadCache(const char* pszFolder, const char* pszPrefix, const char* pszExtension, int64_t llFileSize);
    ~CKDDownloadCache();
    CKDDownloadCache(const CKDDownloadCache&) = delete;
    CKDDownloadCache& operator=(const CKDDownloadCache&) = delete;

    bool HasFile() const { return m_hFile >= 0; }
    bool IsComplete() const;
    int64_t GetFileSize() const { return m_llSize; }
    // The first missing run at or after from; false when none is left there.
    bool GetNextGap(int64_t llFrom, int64_t* pStart, int64_t* pLength) const;
    bool Write(int64_t llOffset, const void* pData, uint32_t nBytes);
    // The copy's file, for bytes put into it directly; they count once
    // listed with AddRange (only after they are in the file).
    int GetFileHandle() const { return m_hFile; }
    void AddRange(int64_t llOffset, uint32_t nBytes);
    // Reads when the bytes are all there; a request running past the end of
    // the file is cut at the end. True when the (cut) count was read.
    bool Read(int64_t llOffset, void* pBuffer, uint32_t nBytes, uint32_t* pnRead) const;
    std::vector<CKDByteRange> GetRanges() const;
    // Waits up to ms for [offset, offset + n) (cut at the end of the file)
    // to be there, looking at the abort flag every 50 ms.
    bool WaitFor(int64_t llOffset, uint32_t nBytes, int nTimeoutMs, const int* pAbort) const;

private:
    bool CoveredLocked(int64_t llOffset, uint32_t nBytes) const;

    int m_hFile = -1;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_written;
    std::vector<CKDByteRange> m_ranges;  // sorted by start, none touching another
    int64_t m_llSize = 0;
    bool m_bComplete = false;
    // Readers in WaitFor and what the last of them waits for.
    mutable int m_nWaiters = 0;
    mutable int64_t m_llWaitOffset = 0;
    mutable uint32_t m_nWaitBytes = 0;
};

class CKDTavrinHttpStream : public CKDStream {
public:
    CKDTavrinHttpStream(const char* pszPath, const char* pszHost, const char* pszUser, const char* pszPassword,
                        int nPort);
    ~CKDTavrinHttpStream() override;

    int IsFolderExistRecordingFile(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
                                   void* pUser, intptr_t nUser, int* pAbort) override;
    int Enumerate(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb, void* pUser,
                  intptr_t nUser, int* pAbort) override;
    bool IsSameServer(const char* pszHost, const char* pszPath, const char* pszUser, const char* pszPassword,
                      int nPort) const
    {
        return SameServer(pszHost, pszPath, pszUser, pszPassword, nPort);
    }
    // *pbNoAnswer (when given) is true when the request got no reply at all
    // (nothing listening, no status line within the time-out, or given up):
    // the recorder does not answer, as opposed to one that answered with an
    // error or without the file.
    bool ReadFileRange(const char* pszPath, int64_t llOffset, void* pBuffer, uint32_t nBytes, int* pnRead,
                       int* pAbort, bool* pbNoAnswer = nullptr);
    // Into hFile at the file positions (see CTavrinCgi::DownloadRecordingFileInto).
    bool DownloadFileInto(const char* pszPath, int64_t llOffset, int64_t llLength, int hFile, TavrinDataProc pfnData,
                          TavrinWrittenProc pfnWritten, void* pContext, int* pAbort);
    bool GetFileInfo(const char* pszPath, int64_t* pllSize, KDTime* pllTime, int* pAbort,
                     bool* pbNoAnswer = nullptr);

private:
    int Walk(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb, void* pUser,
             intptr_t nUser, int* pAbort, bool bUntilFirst);
};

class CKDTavrinHttpFile : public CKDFile {
public:
    CKDTavrinHttpFile(CKDTavrinHttpStream* pOwner, const char* pszPath);
    ~CKDTavrinHttpFile() override;

    // Start and end both from the name.
    CKDTimeRange* GetTimeRange(bool bEndFromName) override;
    // KDERR_CANNOT_OPEN when the recorder does not answer the size query
    // (one request time-out); a recorder that answers without the file
    // still opens it (size 0, every read a range request).
    int Open() override;
    int64_t GetPosition() override { return m_llPosition; }
    // Never fails: a negative result becomes 0; the end is no limit.
    int64_t Seek64(int64_t llOffset, int nOrigin) override;
    bool IsOpen() override { return m_bOpen; }
    // Stops the copy (the thread ends within one chunk or one wait) and
    // keeps what was copied.
    int Close() override;
    int64_t GetSize() override;
    KDTime GetLastWriteTime() override;
    bool Read(void* pBuffer, uint32_t nBytes, uint32_t* pnRead) override;
    int DetachStream() override;
    int OnSeek() override;
    // "http://host:port" of the recorder the file was made through.
    std::string GetLocationAddress() const override { return m_strLocation; }
    // The name the recorder was given as its files were added (the
    // location's, as it stands now).
    std::string GetLocationName() const override;

    // For tests and tools: the copy (null before the first Open of a file
    // of known size) and whether the download thread runs.
    const CKDDownloadCache* GetCache() const { return m_pCache.get(); }
    bool IsDownloading() const { return m_bThreadRunning.load(); }

private:
    // The size from the recorder's listing when not known yet; *pbNoAnswer
    // as for CKDTavrinHttpStream::GetFileInfo (false when nothing was asked).
    int64_t QuerySize(bool* pbNoAnswer);
    // The copy's next pass: the first gap at or after the reader's restart
    // position, else the first gap of the file. False when none is left.
    bool NextGap(int64_t* pStart, int64_t* pLength) const;
    void DownloadThreadProc();
    static bool OnHttpDownloadData(void* pContext, int64_t llPosition, const void* pData, int nBytes);
    static bool OnHttpDownloadWritten(void* pContext, int64_t llPosition, int nBytes);
    // Counts bytes now in the copy; false when the reader asks for the pass
    // to stop (it seeked).
    bool OnCopied(int64_t llPosition, int nBytes);

    std::atomic<CKDTavrinHttpStream*> m_pOwner;
    std::unique_ptr<CKDDownloadCache> m_pCache;
    std::thread m_thread;
    std::atomic<bool> m_bThreadRunning{false};
    std::atomic<int64_t> m_llRestartPos{0};
    std::atomic<bool> m_bRestart{false};
    std::atomic<bool> m_bSeek{false};
    std::atomic<int64_t> m_llPassBytes{0};
    // Where the running pass began and where it will write next (-1: no pass).
    std::atomic<int64_t> m_llPassStart{-1};
    std::atomic<int64_t> m_llCopyFront{-1};
    bool m_bOpen = false;
    const std::string m_strLocation;  // set once, by the constructor
    AbortFlag m_stop;
    int64_t m_llPosition = 0;
};
