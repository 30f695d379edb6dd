// Recording locations: a place that holds a recorder's recording folders
// (the recorder over HTTP, an FTP server, a network share). A location
// connects and disconnects, walks a folder tree with two callbacks (one
// decides whether to enter a folder, one judges each file), and keeps a
// registry of the files made through it, which it detaches and deletes when
// it closes: no file outlives its location, so a file list that holds such
// files is emptied before their location closes.
//
// The password is kept only in memory and never traced.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "recording/kdfile.h"

class CKDStream {
public:
    CKDStream() = default;
    CKDStream(const char* pszPath, const char* pszHost, const char* pszUser, const char* pszPassword, int nPort);
    virtual ~CKDStream();
    CKDStream(const CKDStream&) = delete;
    CKDStream& operator=(const CKDStream&) = delete;

    virtual bool Connect() { return true; }
    virtual bool Disconnect() { return true; }
    // Disconnect, then every registered file is detached and deleted.
    virtual void Close();
    // Walks the folder tree; 1 at the first accepted file, else 0 (-1: not
    // a walkable location).
    virtual int IsFolderExistRecordingFile(const char* pszFolder, EnumFolderCallback folderCb,
                                           EnumFolderCallback fileCb, void* pUser, intptr_t nUser, int* pAbort)
    {
        (void)pszFolder, (void)folderCb, (void)fileCb, (void)pUser, (void)nUser, (void)pAbort;
        return -1;
    }
    // Walks the folder tree; the number of accepted files.
    virtual int Enumerate(const char* pszFolder, EnumFolderCallback folderCb, EnumFolderCallback fileCb, void* pUser,
                          intptr_t nUser, int* pAbort)
    {
        (void)pszFolder, (void)folderCb, (void)fileCb, (void)pUser, (void)nUser, (void)pAbort;
        return -1;
    }

    // File registry.
    int AddFile(CKDFile* pFile);
    bool RemoveFile(CKDFile* pFile);
    // Whether pFile was made through this location.
    bool HasFile(const CKDFile* pFile) const;
    void DeleteFiles();
    int GetFileCount() const;

    const char* GetPath() const { return m_strPath.c_str(); }
    const char* GetHost() const { return m_strHost.c_str(); }
    const char* GetUser() const { return m_strUser.c_str(); }
    int GetPort() const { return m_nPort; }

    // The name the location's server goes by, as the user knows it ("NVR-SIM
    // [127.0.0.1]"), given by whoever puts the server's files into a player;
    // "" until then. Its files name their recorder by it when it does not
    // answer. Set on the window's thread, read on a player's.
    void SetServerName(const std::string& strName);
    std::string GetServerName() const;

    // The password in clear, for requests made on the location's behalf
    // (the tools' login checks). Never traced.
    friend const char* PasswordOf(const CKDStream* pStream);

protected:
    // For the locations: the password in clear, never to be traced.
    const char* GetPassword() const { return m_strPassword.c_str(); }
    // The four texts equal the location's ignoring case, and the port.
    bool SameServer(const char* pszHost, const char* pszPath, const char* pszUser, const char* pszPassword,
                    int nPort) const;

    std::string m_strPath;
    std::string m_strHost;
    std::string m_strUser;
    std::string m_strPassword;
    int m_nPort = 0;

private:
    mutable std::mutex m_filesLock;
    std::vector<CKDFile*> m_files;
    mutable std::mutex m_nameLock;
    std::string m_strServerName;
};

// Joins a folder path and a name with '/' (none added when the folder ends
// with one).
std::string JoinRemotePath(const char* pszFolder, const char* pszName);
