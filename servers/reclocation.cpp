/*
 * Holds where recordings go: a local folder, a network share or an FTP server, chosen by m_nKind,
 * with the server, user, password, share folder, directory and port fields that kind uses. Each
 * Set method calls Reset first, so fields left from an earlier kind never linger. The path and
 * stream builders read the fields of one kind, and the stream builders return null for any other
 * kind. SaveToProfile and LoadFromProfile keep the fields in a profile section by value name, with
 * the password enciphered under the user name through pwcipher.
 */
#include "servers/reclocation.h"

#include <vector>

#include "platform/settings/ambrel.h"
#include "recording/kdftpstream.h"
#include "recording/kdsharestream.h"
#include "servers/pwcipher.h"

// After Reset the kind is LOCATION_NONE, for which GetPath returns an empty string rather than
// null.
void CRecordingLocation::Reset()
{
    m_nKind = LOCATION_NONE;
    m_nPort = 0;
    m_strServer.clear();
    m_strUser.clear();
    m_strPassword.clear();
    m_strShareFolder.clear();
    m_strDirectory.clear();
}

// A null source, or the object itself, leaves everything unchanged.
void CRecordingLocation::CopyFrom(const CRecordingLocation* other)
{
    if (other == nullptr || other == this)
        return;
    m_nKind = other->m_nKind;
    m_nPort = other->m_nPort;
    m_strServer = other->m_strServer;
    m_strUser = other->m_strUser;
    m_strPassword = other->m_strPassword;
    m_strShareFolder = other->m_strShareFolder;
    m_strDirectory = other->m_strDirectory;
}

// Turns a null argument into an empty string, so the setters accept null for any field.
static std::string Text(const char* s)
{
    return s != nullptr ? s : "";
}

void CRecordingLocation::SetLocalFolder(const char* directory)
{
    Reset();
    m_nKind = LOCATION_LOCAL;
    m_strDirectory = Text(directory);
}

void CRecordingLocation::SetNetworkShare(const char* server, const char* user, const char* password,
                                         const char* shareFolder, const char* directory)
{
    Reset();
    m_nKind = LOCATION_SHARE;
    m_strServer = Text(server);
    m_strUser = Text(user);
    m_strPassword = Text(password);
    m_strShareFolder = Text(shareFolder);
    m_strDirectory = Text(directory);
}

void CRecordingLocation::SetFtp(const char* server, const char* user, const char* password, const char* directory,
                                int port)
{
    Reset();
    m_nKind = LOCATION_FTP;
    m_strServer = Text(server);
    m_strUser = Text(user);
    m_strPassword = Text(password);
    m_strDirectory = Text(directory);
    m_nPort = port;
}

// The result points into out and stays valid while out is unchanged. It is null when a required
// part is empty. For example, server "nas", share "rec" and directory "cam1" give \\nas\rec\cam1;
// an empty directory leaves a trailing backslash.
const char* CRecordingLocation::GetPath(std::string& out) const
{
    out.clear();
    switch (m_nKind) {
    case LOCATION_LOCAL:
        if (m_strDirectory.empty())
            return nullptr;
        out = m_strDirectory;
        break;
    case LOCATION_SHARE:
        if (m_strServer.empty() || m_strShareFolder.empty())
            return nullptr;
        out = "\\\\" + m_strServer + "\\" + m_strShareFolder + "\\" + m_strDirectory;
        break;
    case LOCATION_FTP:
        if (m_strServer.empty() || m_strDirectory.empty())
            return nullptr;
        out = "ftp://" + m_strServer + ":" + std::to_string(m_nPort) + "/" + m_strDirectory;
        break;
    default:
        break;
    }
    return out.c_str();
}

// Omits the server and starts with one backslash: share "rec" and directory "cam1" give \rec\cam1.
std::string CRecordingLocation::GetSharePath() const
{
    return "\\" + m_strShareFolder + "\\" + m_strDirectory;
}

// Slashes are trimmed from both ends of the directory and an empty tree is ignored. For example,
// directory "/cam1/" and tree "day1" give \\nas\rec\cam1\day1.
std::string CRecordingLocation::GetShareTreePath(const char* tree) const
{
    std::string p = "\\\\" + m_strServer + "\\" + m_strShareFolder;
    std::string dir = m_strDirectory;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/'))
        dir.pop_back();
    while (!dir.empty() && (dir.front() == '\\' || dir.front() == '/'))
        dir.erase(0, 1);
    if (!dir.empty())
        p += "\\" + dir;
    if (tree != nullptr && *tree != '\0')
        p += std::string("\\") + tree;
    return p;
}

std::unique_ptr<CKDShareStream> CRecordingLocation::CreateShareStream() const
{
    if (m_nKind != LOCATION_SHARE)
        return nullptr;
    return std::make_unique<CKDShareStream>(GetSharePath().c_str(), m_strServer.c_str(), m_strUser.c_str(),
                                            m_strPassword.c_str());
}

// Only trailing slashes are trimmed: "cam1/" gives "/cam1", an empty directory gives "/", and
// "/cam1" gives "//cam1".
std::string CRecordingLocation::GetFtpFolder() const
{
    std::string dir = "/" + m_strDirectory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::unique_ptr<CKDFtpStream> CRecordingLocation::CreateFtpStream() const
{
    if (m_nKind != LOCATION_FTP)
        return nullptr;
    return std::make_unique<CKDFtpStream>(GetFtpFolder().c_str(), m_strServer.c_str(), m_strUser.c_str(),
                                          m_strPassword.c_str(), m_nPort > 0 ? m_nPort : 21, true);
}

bool CRecordingLocation::SaveToProfile(const char* section) const
{
    if (section == nullptr)
        return false;
    // Stops at the first failed write and returns false, leaving the later values as they were.
    if (!Ambrel_SetProfileString(section, "Directory", m_strDirectory.c_str()) ||
        !Ambrel_SetProfileDWordByRadix(section, "Type", uint32_t(m_nKind), 10) ||
        !Ambrel_SetProfileString(section, "Server", m_strServer.c_str()) ||
        !Ambrel_SetProfileDWordByRadix(section, "Port", uint32_t(m_nPort), 10) ||
        !Ambrel_SetProfileString(section, "User", m_strUser.c_str()))
        return false;
    std::string cipher;
    // When the password cannot be enciphered, for example because it exceeds PASSWORD_MAX_BYTES,
    // the stored value is deleted so that no stale password remains.
    bool enciphered = EncryptPasswordBytes(m_strPassword, m_strUser, cipher);
    if (enciphered) {
        if (!Ambrel_SetProfileByteArray(section, "Encrypted Password",
                                        reinterpret_cast<const uint8_t*>(cipher.data()), uint32_t(cipher.size())))
            enciphered = false;
    } else {
        Ambrel_DeleteProfileValue(section, "Encrypted Password");
    }
    // The share folder is still written after a password failure; the result is true only when
    // both succeed.
    bool ok = Ambrel_SetProfileString(section, "Share Folder", m_strShareFolder.c_str()) != 0;
    return ok && enciphered;
}

bool CRecordingLocation::LoadFromProfile(const char* section)
{
    if (section == nullptr)
        return false;
    std::string dir;
    // Only Directory is required; every other value that is missing leaves its field as it was.
    if (!Ambrel_GetProfileString(section, "Directory", dir))
        return false;
    m_strDirectory = dir;
    uint32_t v = 0;
    if (Ambrel_GetProfileDWordByRadix(section, "Type", &v, 10))
        m_nKind = int(v);
    if (Ambrel_GetProfileDWordByRadix(section, "Port", &v, 10))
        m_nPort = int(v);
    std::string s;
    if (Ambrel_GetProfileString(section, "Server", s))
        m_strServer = s;
    if (Ambrel_GetProfileString(section, "User", s))
        m_strUser = s;
    // User was read above on purpose, because the password is deciphered under it. A failed
    // decipher clears the password, while a missing value keeps the current one.
    std::vector<uint8_t> buf(PASSWORD_CIPHER_MAX + 1);
    uint32_t n = Ambrel_GetProfileByteArray(section, "Encrypted Password", buf.data(), uint32_t(buf.size()));
    if (n > 0) {
        std::string plain;
        if (DecryptPasswordBytes(std::string(buf.begin(), buf.begin() + n), m_strUser, plain))
            m_strPassword = plain;
        else
            m_strPassword.clear();
    }
    if (Ambrel_GetProfileString(section, "Share Folder", s))
        m_strShareFolder = s;
    return true;
}
