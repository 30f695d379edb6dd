#pragma once

// An extra place to read a server's recordings from: a local folder, a folder
// on a network share, or a folder on an FTP server. The password is plain in
// memory and stored enciphered under the user name.

#include <memory>
#include <string>

class CKDShareStream;
class CKDFtpStream;

enum : int {
    LOCATION_NONE = 0,
    LOCATION_LOCAL = 1,
    LOCATION_SHARE = 2,
    LOCATION_FTP = 3,
};

class CRecordingLocation {
public:
    CRecordingLocation() = default;
    virtual ~CRecordingLocation() = default;

    void Reset();
    void CopyFrom(const CRecordingLocation* other);
    void SetLocalFolder(const char* directory);
    void SetNetworkShare(const char* server, const char* user, const char* password, const char* shareFolder,
                         const char* directory);
    void SetFtp(const char* server, const char* user, const char* password, const char* directory, int port);

    // The display path: the directory (local), "\\server\share\directory"
    // (share), "ftp://server:port/directory" (FTP); NULL when incomplete; ""
    // for kind 0.
    const char* GetPath(std::string& out) const;
    // The path inside the share host for a share stream: "\share\directory".
    std::string GetSharePath() const;
    // The full share path of a tree below the location's folder, separators
    // included: "\\server\share\directory\tree" (an empty directory is skipped).
    std::string GetShareTreePath(const char* tree) const;

    // A share location on "\\share\\directory" of the server with the login,
    // for a network-share location (kind 2); NULL for other kinds. The caller
    // connects and walks it.
    std::unique_ptr<CKDShareStream> CreateShareStream() const;
    // An FTP location on the directory (made absolute, without a trailing
    // slash) of the server, with the login and port (21 when none is
    // stored), probing resumed transfers when it connects; for an FTP
    // location (kind 3) only, else NULL.
    std::unique_ptr<CKDFtpStream> CreateFtpStream() const;
    // The folder CreateFtpStream's location is on.
    std::string GetFtpFolder() const;

    // Profile values under section (through the profile library). Save is
    // FALSE when a value cannot be written, also when the password cannot be
    // enciphered (it is then not stored, and the old enciphered value is
    // removed rather than left to read back as another password).
    bool SaveToProfile(const char* section) const;
    // TRUE when "Directory" was found. A password that cannot be deciphered
    // is cleared.
    bool LoadFromProfile(const char* section);

    int m_nKind = LOCATION_NONE;
    std::string m_strServer;
    int m_nPort = 0;
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strShareFolder;
    std::string m_strDirectory;
};
