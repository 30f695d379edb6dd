// The FTP location (CKDFtpStream) and a recording file read over FTP
// (CKDFtpFile), on libcurl.
//
// The location keeps one control connection (a libcurl handle reused for
// logins, listings, SIZE and MDTM). A file reads through a transfer of its own
// driven by a multi handle: while a Read waits, the write callback copies
// straight into its buffer; it holds what is left over and pauses the
// transfer while bytes are held and no Read waits. Read takes the held bytes
// first, then resumes the transfer. Nothing runs on another thread, so Close needs no
// helper: removing the transfer ends it, bounded by the server-response
// time-out (5 s).
//
// A data stream only goes forward. A seek is resolved at the next read: a
// short step ahead (< 10000 bytes) is read and dropped; else the transfer is
// restarted at the position (REST, through libcurl's resume offset) when the
// server answered the probe "REST 0" with 350; else a target above 100000
// makes one full copy into a private temporary file (kept only when the whole
// file arrived cleanly), from which all later reads are served; else the file
// is opened again from 0 and read forward.
//
// Passive mode. Every wait looks at the abort flag (walks) at least every
// 50 ms; a transfer that brings nothing for 25 s fails.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "recording/kdstream.h"

typedef void CURL;
typedef void CURLM;

struct FtpListEntry {
    std::string strName;
    bool bFolder = false;
    int64_t llSize = 0;
    KDTime llTime = 0;  // 0 when the line gives no usable time
};

// One line of a LIST reply, in the Unix form ("-rw-r--r-- 1 u g 123 May 01
// 10:00 name", "drwxr-xr-x ...") or the DOS form ("05-01-09  10:00AM  <DIR>
// name", "05-01-2009  10:00  123 name"). Names keep inner blanks; a link's
// " -> target" is dropped. Unix times without a year take nYearNow.
bool ParseFtpListLine(const std::string& line, FtpListEntry* pOut, int nYearNow);

class CKDFtpStream : public CKDStream {
public:
    CKDFtpStream(const char* pszPath, const char* pszHost, const char* pszUser, const char* pszPassword, int nPort,
                 bool bProbeResume);
    ~CKDFtpStream() override;

    // Logs in (once); with the probe asked, finds out whether REST works.
    bool Connect() override;
    // The same, giving up when the abort flag is set (a file's open).
    bool Connect(const int* pAbort);
    bool Disconnect() override;
    int IsFolderExistRecordingFile(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
                                   void* pUser, intptr_t nUser, int* pAbort) override;
    int Enumerate(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb, void* pUser,
                  intptr_t nUser, int* pAbort) override;
    bool IsSameServer(const char* pszHost, const char* pszPath, const char* pszUser, const char* pszPassword,
                      int nPort) const
    {
        return SameServer(pszHost, pszPath, pszUser, pszPassword, nPort);
    }
    bool IsConnected() const
    {
        std::lock_guard<std::recursive_mutex> g(m_csConnection);
        return m_pConnection != nullptr;
    }
    bool SupportsResume() const { return m_bResume; }
    // The libcurl code of the last failure (67 = login denied), 0 when none.
    int GetLastError() const { return m_nLastError; }

    // For the files: the URL of a path on the server, and a fresh transfer
    // handle with the location's login and limits.
    std::string MakeUrl(const char* pszPath, bool bFolder) const;
    CURL* NewHandle() const;
    bool QueryFileInfo(const char* pszPath, int64_t* pllSize, KDTime* pllTime, const int* pAbort);
    bool ListFolder(const char* pszFolder, std::vector<FtpListEntry>* pEntries, const int* pAbort);

private:
    int Walk(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb, void* pUser,
             intptr_t nUser, int* pAbort, bool bUntilFirst);

    // The control connection serves one call at a time: the players of one
    // server share the location, and their producers ask for file sizes at
    // the same moment.
    mutable std::recursive_mutex m_csConnection;
    CURL* m_pConnection = nullptr;
    bool m_bProbe = false;
    bool m_bResume = false;
    int m_nLastError = 0;
};

class CKDFtpFile : public CKDFile {
public:
    CKDFtpFile(CKDFtpStream* pOwner, const char* pszPath);
    ~CKDFtpFile() override;

    // Start from the name, end 0.
    CKDTimeRange* GetTimeRange(bool bEndFromName) override;
    int Open() override;
    int64_t GetPosition() override { return m_llReadPos; }
    int64_t Seek64(int64_t llOffset, int nOrigin) override;
    bool IsOpen() override { return m_pTransfer != nullptr || m_hLocalCopy >= 0; }
    int Close() override;
    int64_t GetSize() override;
    KDTime GetLastWriteTime() override;
    bool Read(void* pBuffer, uint32_t nBytes, uint32_t* pnRead) override;
    int DetachStream() override;

    // For tests and tools: how the last seeks were resolved.
    struct Stats {
        int nSkipReads = 0;   // steps ahead read and dropped
        int nRestarts = 0;    // transfers restarted at a position (REST)
        int nReopens = 0;     // transfers opened again from 0
        int nFullCopies = 0;  // complete local copies made
    };
    const Stats& GetStats() const { return m_stats; }
    bool HasLocalCopy() const { return m_hLocalCopy >= 0; }

private:
    static size_t OnData(char* pData, size_t nSize, size_t nCount, void* pUser);
    bool StartTransfer(int64_t llFrom);
    void StopTransfer();
    // Up to nBytes from the transfer; 0 at its end or on failure.
    uint32_t Pull(char* pBuffer, uint32_t nBytes);
    bool SkipForward(int64_t llTarget);
    void FillFileInfo();
    // Moves the transfer on; m_bDone and m_nResult once it has ended.
    void Perform();
    bool MakeLocalCopy();

    CKDFtpStream* m_pOwner;
    CURLM* m_pMulti = nullptr;
    CURL* m_pTransfer = nullptr;
    std::vector<char> m_buffer;  // bytes received and not yet read
    size_t m_nBufferPos = 0;
    char* m_pDest = nullptr;     // where the current Pull wants the next bytes
    size_t m_nDestLeft = 0;      // and how many more
    bool m_bPaused = false;
    bool m_bDone = false;        // the transfer ended
    int m_nResult = 0;           // its libcurl result
    int64_t m_llReadPos = 0;
    int64_t m_llTransferPos = 0;
    bool m_bSeek = false;
    int m_hLocalCopy = -1;
    Stats m_stats;
};
