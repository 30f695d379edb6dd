// The network-share location (CKDShareStream) and a recording file on a
// share (CKDShareFile), on libsmbclient.
//
// Inside the programs share paths keep the form \\host\share\dir\file; they
// become smb://host/share/dir/file only where libsmbclient is called. Each
// location has one libsmbclient context; the library has no thread support,
// so every call into it, on any context, takes one lock of the process:
// walks (on workers) and reads (on the producers) take turns. Errors use the WNet codes the
// server model knows: 0 connected, 5 access denied, 53 server not reachable,
// 67 no such share, 1326 wrong user name or password, 2250 not connected.
//
// "Connections" are the programs' own: ConnectShare checks the login and
// remembers it in a table of this process; nothing is mounted and nothing
// outlives the process. The helpers list and cancel only these.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "recording/kdstream.h"

struct _SMBCCTX;
typedef struct _SMBCCTX SMBCCTX;
struct _SMBCFILE;
typedef struct _SMBCFILE SMBCFILE;

enum : int {
    WN_NO_ERROR = 0,
    WN_ACCESS_DENIED = 5,
    WN_BAD_NETPATH = 53,
    WN_BAD_NET_NAME = 67,
    WN_NO_SUCH_PRIVILEGE = 1313,  // OpenShare: the share can be read, not written
    WN_LOGON_FAILURE = 1326,
    WN_NOT_CONNECTED = 2250,
};

// The WNet code for an errno value of libsmbclient.
int WNetErrorFromErrno(int err);
// The TCP port of the SMB servers (445 unless a test or tool sets another).
void SetSharePort(uint16_t port);
uint16_t GetSharePort();
// \\host\share\dir -> smb://host/share/dir (segments escaped); a path that
// is already smb:// is returned as it is. Empty for a path of neither form.
std::string ShareToSmbUrl(const std::string& path);
// smb://host[:port]/share/dir -> \\host\share\dir (port written to *pPort
// when present). Empty when the text is not an smb:// URL.
std::string SmbUrlToShare(const std::string& url, uint16_t* pPort);

// Share helpers (servers without leading backslashes; texts compared
// ignoring case).
// *pAccess (may be null) receives TestShareAccess's answer for this login,
// whatever the connect gave; the locations never ask for it, so connecting
// to a recorder writes nothing there.
int ConnectShare(const char* pszServer, const char* pszShare, const char* pszUser, const char* pszPassword,
                 int* pAccess);
bool DisconnectShare(const char* pszServer, const char* pszShare);
bool DisconnectAllShares(const char* pszServer);
// One UNC name per line, each followed by "\n".
int EnumerateConnectedShares(std::string& list, uint32_t& count, uint32_t resourceType);
int EnumerateShareFolders(const char* pszServer, std::string& list, int& count);
bool IsShareConnected(const char* pszServer, const char* pszShare);
// What the login of the share's connection (else of another connection to
// the server, else no login) may do in the share: 3 write, 1 list only,
// 0 nothing (the answers of TestFolderAccess). Writing is tried with a marker
// file that is removed again at once.
int TestShareAccess(const char* pszServer, const char* pszShare);
// Connects the share for writing: 0 when it can be written, 1313 when only
// read, 5 when neither, or the connect's own error.
int OpenShare(const char* pszServer, const char* pszShare, const char* pszUser, const char* pszPassword);

class CKDShareStreamBase : public CKDStream {
public:
    using CKDStream::CKDStream;
};

class CKDShareStream : public CKDShareStreamBase {
public:
    CKDShareStream(const char* pszShare, const char* pszHost, const char* pszUser, const char* pszPassword);
    ~CKDShareStream() override;

    bool Connect() override;
    bool Disconnect() override;
    int IsFolderExistRecordingFile(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb,
                                   void* pUser, intptr_t nUser, int* pAbort) override;
    int Enumerate(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb, void* pUser,
                  intptr_t nUser, int* pAbort) override;
    bool IsSameServer(const char* pszHost, const char* pszShare, const char* pszUser, const char* pszPassword) const
    {
        return SameServer(pszHost, pszShare, pszUser, pszPassword, m_nPort);
    }
    int GetLastError() const { return m_nLastError; }

    // Operations on the location's context (under the process's share lock),
    // for the files. A call waiting for the lock gives up when pAbort is set
    // (failing, or for a close leaving the handle with its context). A call
    // that fails after the whole time-out retires the context: its server
    // stopped answering, and every later call on it would wait as long
    // again. Handles of a retired context fail at once and close without a
    // call; the next open makes a new context. A handle is a number of the
    // process, never given twice (0 none), so that one of a context freed
    // since never names a handle of a later one.
    using Handle = uint64_t;
    Handle OpenFile(const char* pszSharePath, int* pError, const int* pAbort = nullptr);
    int ReadFile(Handle h, void* pBuffer, uint32_t nBytes, const int* pAbort = nullptr);
    int64_t SeekFile(Handle h, int64_t llOffset, int nWhence, const int* pAbort = nullptr);
    bool StatFile(Handle h, int64_t* pllSize, KDTime* pllTime, const int* pAbort = nullptr);
    bool StatPath(const char* pszSharePath, int64_t* pllSize, KDTime* pllTime, const int* pAbort = nullptr);
    void CloseFile(Handle h, const int* pAbort = nullptr);

    // Contexts are never freed on the caller's thread: freeing one sends
    // its server a disconnect and waits for the answer, the whole time-out
    // when the server stopped answering. A location that goes, or a context
    // that is retired, is handed to a freeing thread of the process, which
    // frees it under the share lock (so never while a call is inside it),
    // login and all. JoinRetiredThreads ends that thread: the free in
    // progress ends by its own time-out, and contexts not yet freed are left
    // to the process's end (whose exit closes their connections).
    // At the program's end, once its window has gone: contexts handed over
    // from now on are kept to the process's end, not freed (each free would
    // wait out its time-out on a frozen server, one after another, and the
    // program's end joins the freeing thread), and the freeing thread ends
    // after the free in progress.
    static void KeepContextsToTheEnd();
    // Contexts of the process retired so far (for tests).
    static int GetRetiredContextCount();
    // Contexts handed over and not yet freed (for tests).
    static int GetContextsToFree();

private:
    SMBCCTX* Context();
    // Hands the context to the freeing thread (under the share lock, or
    // when no call of this location can run).
    void ReleaseContext();
    // After a file's call: a failure after the whole time-out retires the
    // context.
    void AfterCall(std::chrono::steady_clock::time_point t0, bool bFailed);
    SMBCFILE* Live(Handle h) const;
    // Closes the handles that stopped readers left open (share lock held).
    void CloseLeftHandles();
    int Walk(const std::string& folder, EnumFolderCallback folderCb, EnumFolderCallback fileCb, void* pUser,
             intptr_t nUser, int* pAbort, bool bUntilFirst);
    std::string FullPath(const char* pszFolder) const;

    SMBCCTX* m_pContext = nullptr;
    int m_nLastError = 0;
    // Handles open on m_pContext.
    std::map<Handle, SMBCFILE*> m_openHandles;
    // Handles of m_pContext whose readers were stopped before their close:
    // closed by the next open (a stopped reader makes no call).
    std::mutex m_csCloseLater;
    std::vector<SMBCFILE*> m_closeLater;
};

class CKDShareFile : public CKDFile {
public:
    CKDShareFile(const char* pszName, CKDShareStream* pOwner);
    ~CKDShareFile() override;

    int Open() override;
    int64_t GetPosition() override { return m_llPosition; }
    int64_t Seek64(int64_t llOffset, int nOrigin) override;
    bool IsOpen() override { return m_hFile != 0; }
    int Close() override;
    int64_t GetSize() override;
    KDTime GetLastWriteTime() override;
    bool Read(void* pBuffer, uint32_t nBytes, uint32_t* pnRead) override;
    int DetachStream() override;

private:
    CKDShareStream* m_pOwner;
    CKDShareStream::Handle m_hFile = 0;
    int64_t m_llPosition = 0;
};
