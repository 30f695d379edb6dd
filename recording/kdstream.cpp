/*
 * Implements the base recording location: it keeps the path, host, user, password and port it was
 * made with, and a mutex-guarded registry of the files made through it. Close disconnects and then
 * detaches and deletes every registered file. The destructor only deletes the files and zeroes the
 * password; it does not disconnect.
 */
#include "recording/kdstream.h"

#include <strings.h>

#include <algorithm>

namespace {

bool EqualNoCase(const char* a, const char* b)
{
    // A null text counts as empty, so null and "" compare equal.
    return strcasecmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

}  // namespace

CKDStream::CKDStream(const char* pszPath, const char* pszHost, const char* pszUser, const char* pszPassword,
                     int nPort)
    : m_strPath(pszPath != nullptr ? pszPath : ""), m_strHost(pszHost != nullptr ? pszHost : ""),
      m_strUser(pszUser != nullptr ? pszUser : ""), m_strPassword(pszPassword != nullptr ? pszPassword : ""),
      m_nPort(nPort)
{
}

CKDStream::~CKDStream()
{
    DeleteFiles();
    // The password's characters are overwritten with zeros before the string is freed.
    std::fill(m_strPassword.begin(), m_strPassword.end(), '\0');
}

void CKDStream::Close()
{
    Disconnect();
    DeleteFiles();
}

int CKDStream::AddFile(CKDFile* pFile)
{
    std::lock_guard<std::mutex> lock(m_filesLock);
    m_files.push_back(pFile);
    // The index of the new entry; it shifts down when an earlier file is removed.
    return static_cast<int>(m_files.size()) - 1;
}

bool CKDStream::RemoveFile(CKDFile* pFile)
{
    std::lock_guard<std::mutex> lock(m_filesLock);
    auto it = std::find(m_files.begin(), m_files.end(), pFile);
    if (it == m_files.end())
        return false;
    m_files.erase(it);
    return true;
}

void CKDStream::DeleteFiles()
{
    std::vector<CKDFile*> files;
    {
        std::lock_guard<std::mutex> lock(m_filesLock);
        // Empties the registry under the lock, then detaches and deletes outside it, so the lock
        // is not held across DetachStream or the files' destructors.
        files.swap(m_files);
    }
    for (CKDFile* f : files) {
        f->DetachStream();
        delete f;
    }
}

bool CKDStream::HasFile(const CKDFile* pFile) const
{
    std::lock_guard<std::mutex> lock(m_filesLock);
    return std::find(m_files.begin(), m_files.end(), pFile) != m_files.end();
}

int CKDStream::GetFileCount() const
{
    std::lock_guard<std::mutex> lock(m_filesLock);
    return static_cast<int>(m_files.size());
}

void CKDStream::SetServerName(const std::string& strName)
{
    std::lock_guard<std::mutex> lock(m_nameLock);
    m_strServerName = strName;
}

std::string CKDStream::GetServerName() const
{
    std::lock_guard<std::mutex> lock(m_nameLock);
    return m_strServerName;
}

bool CKDStream::SameServer(const char* pszHost, const char* pszPath, const char* pszUser, const char* pszPassword,
                           int nPort) const
{
    // Names compare without regard to case; the password exactly, since a
    // password differing in case is another login that must be checked.
    const std::string password = pszPassword != nullptr ? pszPassword : "";
    return EqualNoCase(pszHost, m_strHost.c_str()) && EqualNoCase(pszPath, m_strPath.c_str()) &&
           EqualNoCase(pszUser, m_strUser.c_str()) && password == m_strPassword && nPort == m_nPort;
}

std::string JoinRemotePath(const char* pszFolder, const char* pszName)
{
    std::string out = pszFolder != nullptr ? pszFolder : "";
    // "rec" + "a.dat" gives "rec/a.dat", "rec/" + "a.dat" also gives "rec/a.dat", and an empty or
    // null folder gives "/a.dat".
    if (out.empty() || out.back() != '/')
        out.push_back('/');
    out += pszName != nullptr ? pszName : "";
    return out;
}

// A null stream gives "".
const char* PasswordOf(const CKDStream* pStream) { return pStream != nullptr ? pStream->GetPassword() : ""; }
