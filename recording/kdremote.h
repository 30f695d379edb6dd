// Recordings named by a location text, for the tools: a local path,
// http://host[:port]/folder/file (the recorder's CGI interface), ftp://host
// [:port]/folder/file, \\host\share\folder\file or smb://host[:port]/share/
// folder/file. The location object is made from the text with the given
// login; files and listings go through the same classes the player uses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recording/kdstream.h"

const char* PasswordOf(const CKDStream* pStream);

struct RecordingLocationText {
    enum Kind { Local, Http, Ftp, Share } kind = Local;
    std::string host;
    int port = 0;
    std::string path;   // on the server: "/folder/file"; for shares the whole \\host\share\... path
    std::string share;  // shares only
    std::string user;   // http:// and ftp:// may name the user: ftp://user@host/...
};

// False (with the reason) when the text names no location. A password
// written into the text (ftp://user:password@host) is refused: passwords
// come from password files, never from a command line or a printed list.
bool ParseRecordingLocation(const std::string& text, RecordingLocationText* pOut, std::string* pError);
bool IsRemoteLocation(const std::string& text);

// A location for the parsed text (null for a local path). Shares set the
// SMB port when the text names one.
std::unique_ptr<CKDStream> MakeRecordingLocation(const RecordingLocationText& loc, const char* pszUser,
                                                 const char* pszPassword);
// A file on the location (registered with it; the location deletes it).
CKDFile* MakeRecordingLocationFile(CKDStream* pStream, const RecordingLocationText& loc);
// Checks the login and that the server answers; false with a message for
// people ("the recorder refused the user name or password", ...).
bool CheckRecordingLocation(CKDStream* pStream, const RecordingLocationText& loc, std::string* pError);

// What the server of a location says of one of its files, asked anew: it
// does not answer, it refuses the location's login (or access to the share),
// it has no such file (or no such share), or the file is there.
enum class RemoteFileState { Ready, NoAnswer, LoginRefused, Missing };
// pszName as the location's files carry it (the path on the recorder or the
// FTP server, \\host\share\... on a share). The FTP location logs in again
// when its connection no longer serves. Every wait is bounded by the
// location's own time-outs; pAbort (may be null) ends the HTTP and FTP
// requests early.
RemoteFileState CheckRemoteFile(CKDStream* pStream, const char* pszName, int* pAbort);

// A location of its own to the same server, place and login as pStream
// (HTTP, FTP or share), so that a check can run on a thread that may outlast
// pStream's owner; null for any other location.
std::unique_ptr<CKDStream> CopyRecordingLocation(const CKDStream* pStream);

struct RemoteEntry {
    std::string name;
    bool folder = false;
};
// The entries of one folder (not walked further).
bool ListRecordingLocation(CKDStream* pStream, const RecordingLocationText& loc, std::vector<RemoteEntry>* pOut,
                           std::string* pError);

// The first line of a password file, without its line end; false when the
// file cannot be read, with the reason in *pWhy when given. Only a regular
// file is read, and only its first 4 KiB: a FIFO would block and a device
// such as /dev/zero has no line end.
bool ReadPasswordFile(const std::string& path, std::string* pPassword, std::string* pWhy = nullptr);

// For the tools: a file for a remote location text, on a location made for
// it (checked first, and on a recorder the file is looked up in its folder)
// and kept in locations. Null with a message in *pError.
// A user named in the text is used when user is empty; a different user in
// both places is refused.
// The location deletes the file when it goes unless the file was deleted
// first (a file list that took the file must be emptied before).
CKDFile* MakeRemoteRecordingFile(const std::string& text, const std::string& user, const std::string& password,
                                 std::vector<std::unique_ptr<CKDStream>>& locations, std::string* pError);
