#include "recording/kdremote.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recording/httptran.h"
#include "recording/kdftpstream.h"
#include "recording/localinput.h"
#include "recording/kdhttpstream.h"
#include "recording/kdsharestream.h"
#include "recording/tavrincgi.h"

namespace {

// Splits at the last colon, so the text after it is the port; with no colon, *port keeps the value
// the caller set. For example, "rec:8080" gives host "rec" and port 8080. ":8080" fails with "no
// host name", and "rec:0", "rec:" and "rec:123456" fail as a bad port.
bool SplitHostPort(const std::string& hostport, std::string* host, int* port, std::string* error)
{
    const size_t colon = hostport.rfind(':');
    *host = hostport.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string p = hostport.substr(colon + 1);
        // The length and digit checks run before std::stoi. Because of them, stoi only ever sees
        // at most five plain digits, which fit in an int and cannot make it throw.
        if (p.empty() || p.size() > 5 || !std::all_of(p.begin(), p.end(), ::isdigit) || std::stoi(p) == 0 ||
            std::stoi(p) > 65535) {
            *error = "bad port \"" + p + "\"";
            return false;
        }
        *port = std::stoi(p);
    }
    if (host->empty()) {
        *error = "no host name";
        return false;
    }
    return true;
}

// "a/b\c.kd3" gives "c.kd3". A path that ends in a separator gives "", and a path with no
// separator comes back whole.
std::string LastComponent(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Percent-decoding: each %XY with two hex digits becomes that byte, so "a%20b" gives "a b". A '%'
// not followed by two hex digits is copied as it stands.
std::string Decode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Enumerate passes pOut through user, so it is cast back to the entry vector. Only the last path
// component is stored, flagged as a folder.
bool CollectFolder(const char* path, void* user, intptr_t)
{
    static_cast<std::vector<RemoteEntry>*>(user)->push_back({LastComponent(path), true});
    return false;  // listed, not entered
}

// Same as CollectFolder, but the entry is flagged as a file.
bool CollectFile(const char* path, void* user, intptr_t)
{
    static_cast<std::vector<RemoteEntry>*>(user)->push_back({LastComponent(path), false});
    return false;
}

}  // namespace

bool IsRemoteLocation(const std::string& text)
{
    return text.rfind("http://", 0) == 0 || text.rfind("ftp://", 0) == 0 || text.rfind("smb://", 0) == 0 ||
           text.rfind("\\\\", 0) == 0;
}

// Builds into a local copy and writes *pOut only on success, so a failure leaves *pOut untouched.
// When pError is null, messages go to a throwaway string.
bool ParseRecordingLocation(const std::string& text, RecordingLocationText* pOut, std::string* pError)
{
    std::string dummy;
    std::string& error = pError != nullptr ? *pError : dummy;
    RecordingLocationText loc;
    if (text.rfind("http://", 0) == 0 || text.rfind("ftp://", 0) == 0) {
        const bool http = text[0] == 'h';
        loc.kind = http ? RecordingLocationText::Http : RecordingLocationText::Ftp;
        loc.port = http ? 80 : 21;
        std::string rest = text.substr(http ? 7 : 6);
        const size_t at = rest.find('@');
        // An '@' counts as a login only when it comes before the first slash, so an '@' in the
        // path is left alone. With no slash, find returns npos and any '@' counts.
        if (at != std::string::npos && at < rest.find('/')) {
            const std::string login = rest.substr(0, at);
            if (login.find(':') != std::string::npos) {
                error = "a password in a location is refused (give it in a password file)";
                return false;
            }
            if (login.empty()) {
                error = "an empty user name before '@'";
                return false;
            }
            loc.user = Decode(login);
            rest = rest.substr(at + 1);
        }
        const size_t slash = rest.find('/');
        // With no slash, substr(0, npos) takes all of rest as host and port, and the path becomes
        // "/". The path is percent-decoded; the host is not.
        if (!SplitHostPort(rest.substr(0, slash), &loc.host, &loc.port, &error))
            return false;
        loc.path = slash == std::string::npos ? "/" : Decode(rest.substr(slash));
    } else if (text.rfind("smb://", 0) == 0 || text.rfind("\\\\", 0) == 0) {
        loc.kind = RecordingLocationText::Share;
        uint16_t port = 0;
        const std::string unc = text[0] == 's' ? SmbUrlToShare(text, &port) : text;
        loc.port = port;
        const std::string inner = unc.substr(2);
        const size_t a = inner.find('\\');
        if (a == std::string::npos || a == 0) {
            error = "a share path needs \\\\host\\share";
            return false;
        }
        loc.host = inner.substr(0, a);
        // The share is the text between the first and second backslash. \\srv\rec\a.kd3 gives host
        // srv and share rec, while the path keeps the whole share text.
        const size_t b = inner.find('\\', a + 1);
        loc.share = inner.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (loc.share.empty()) {
            error = "a share path needs \\\\host\\share";
            return false;
        }
        loc.path = unc;
    } else if (text.find("://") != std::string::npos) {
        error = "unknown kind of location (http://, ftp://, smb:// or \\\\host\\share)";
        return false;
    } else {
        loc.kind = RecordingLocationText::Local;
        loc.path = text;
    }
    *pOut = loc;
    return true;
}

// Each stream is rooted at "/" and carries the login it is given; the Local kind gives null. FTP
// with no user name logs in as "anonymous". SetSharePort is called before the share stream is
// made, and only when the location named a port.
std::unique_ptr<CKDStream> MakeRecordingLocation(const RecordingLocationText& loc, const char* pszUser,
                                                 const char* pszPassword)
{
    switch (loc.kind) {
    case RecordingLocationText::Http:
        return std::make_unique<CKDTavrinHttpStream>("/", loc.host.c_str(), pszUser, pszPassword, loc.port);
    case RecordingLocationText::Ftp: {
        const char* user = pszUser != nullptr && pszUser[0] != '\0' ? pszUser : "anonymous";
        return std::make_unique<CKDFtpStream>("/", loc.host.c_str(), user, pszPassword, loc.port, true);
    }
    case RecordingLocationText::Share:
        if (loc.port != 0)
            SetSharePort(static_cast<uint16_t>(loc.port));
        return std::make_unique<CKDShareStream>(loc.share.c_str(), loc.host.c_str(), pszUser, pszPassword);
    case RecordingLocationText::Local:
        break;
    }
    return nullptr;
}

// Returns a new file that the caller owns. pStream is cast to the kind's stream type without any
// check, so it must be the stream MakeRecordingLocation made for the same loc. The Local kind
// ignores pStream.
CKDFile* MakeRecordingLocationFile(CKDStream* pStream, const RecordingLocationText& loc)
{
    switch (loc.kind) {
    case RecordingLocationText::Http:
        return new CKDTavrinHttpFile(static_cast<CKDTavrinHttpStream*>(pStream), loc.path.c_str());
    case RecordingLocationText::Ftp:
        return new CKDFtpFile(static_cast<CKDFtpStream*>(pStream), loc.path.c_str());
    case RecordingLocationText::Share:
        return new CKDShareFile(loc.path.c_str(), static_cast<CKDShareStream*>(pStream));
    case RecordingLocationText::Local:
        break;
    }
    return new CKDLocalFile(loc.path.c_str());
}

namespace {

// Checks in this order: status 401, then any other status besides 0 and 200, then the socket
// error. For example, status 503 gives "answered HTTP 503". Status 0 or 200 with no socket error
// means an answer came but was not taken as a listing.
std::string HttpFailure(const RecordingLocationText& loc)
{
    const std::string where = loc.host + ":" + std::to_string(loc.port);
    const int status = CTavrinCgi::GetLastStatus();
    if (status == 401)
        return "the recorder at " + where + " refused the user name or password";
    if (status != 0 && status != 200)
        return "the recorder at " + where + " answered HTTP " + std::to_string(status);
    switch (CTavrinCgi::GetLastSocketError()) {
    case WSAECONNREFUSED: return "nothing answers at " + where + " (connection refused)";
    case WSAEINVAL: return "host name " + loc.host + " not found";
    case WSAECONNABORTED: return "the recorder at " + where + " did not answer in time";
    case 0: break;
    default: return "cannot reach " + where + " (socket error " + std::to_string(CTavrinCgi::GetLastSocketError()) + ")";
    }
    return "the recorder at " + where + " sent a reply that is not a folder listing";
}

// "/rec/a.kd3" gives "/rec". Both "/a.kd3" and "a.kd3" give "/".
std::string ParentOf(const std::string& path)
{
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos || cut == 0)
        return "/";
    return path.substr(0, cut);
}

}  // namespace

// Returns true for a null stream or a local location. For the network kinds it tries a step that
// needs the login and puts the reason for a failure into error. The text names the port only when
// it is nonzero, which a share without a port leaves out.
bool CheckRecordingLocation(CKDStream* pStream, const RecordingLocationText& loc, std::string* pError)
{
    std::string dummy;
    std::string& error = pError != nullptr ? *pError : dummy;
    if (pStream == nullptr)
        return true;
    std::string where = loc.host;
    if (loc.port != 0)
        where += ':' + std::to_string(loc.port);
    switch (loc.kind) {
    case RecordingLocationText::Http: {
        // The parent folder's listing shows that the login is accepted.
        auto* s = static_cast<CKDTavrinHttpStream*>(pStream);
        (void)s;
        CTavrinFileListing listing;
        int code = 0;
        if (CTavrinCgi::ListRecordingFiles(loc.host.c_str(), loc.port, pStream->GetUser(), PasswordOf(pStream),
                                           ParentOf(loc.path).c_str(), &code, &listing, nullptr))
            return true;
        // Status 200 with a negative code means the recorder answered but reported the folder
        // itself as failing.
        if (CTavrinCgi::GetLastStatus() == 200 && code < 0) {
            error = "the recorder at " + where + " has no folder " + ParentOf(loc.path) + " (code " +
                    std::to_string(code) + ")";
            return false;
        }
        error = HttpFailure(loc);
        return false;
    }
    case RecordingLocationText::Ftp: {
        auto* s = static_cast<CKDFtpStream*>(pStream);
        if (s->Connect())
            return true;
        // GetLastError holds a libcurl code here, as the curl_easy_strerror cast in the fallback
        // branch shows. Three codes get messages of their own; every other code gets libcurl's
        // text and number.
        if (s->GetLastError() == 67)
            error = "the FTP server at " + where + " refused the user name or password";
        else if (s->GetLastError() == 7)
            error = "nothing answers at " + where + " (connection refused)";
        else if (s->GetLastError() == 6)
            error = "host name " + loc.host + " not found";
        else
            error = "cannot use the FTP server at " + where + " (" +
                    curl_easy_strerror(static_cast<CURLcode>(s->GetLastError())) + ", libcurl error " +
                    std::to_string(s->GetLastError()) + ")";
        return false;
    }
    case RecordingLocationText::Share: {
        auto* s = static_cast<CKDShareStream*>(pStream);
        if (s->Connect())
            return true;
        std::string share = "\\\\";
        share += loc.host;
        share += '\\';
        share += loc.share;
        // Logon failure, access denied and a bad share name each get their own message; every
        // other error is reported as an unreachable server.
        switch (s->GetLastError()) {
        case WN_LOGON_FAILURE: error = "the server refused the user name or password for " + share; break;
        case WN_ACCESS_DENIED: error = "access to " + share + " is denied"; break;
        case WN_BAD_NET_NAME: error = "the server has no share " + loc.share; break;
        default: error = "cannot reach the server of " + share; break;
        }
        return false;
    }
    case RecordingLocationText::Local:
        break;
    }
    return true;
}

// pOut is cleared first, so it holds nothing from an earlier call. pStream is dereferenced for
// every network kind, so it must not be null. A local location fails with "not a remote location".
bool ListRecordingLocation(CKDStream* pStream, const RecordingLocationText& loc, std::vector<RemoteEntry>* pOut,
                           std::string* pError)
{
    std::string dummy;
    std::string& error = pError != nullptr ? *pError : dummy;
    pOut->clear();
    switch (loc.kind) {
    case RecordingLocationText::Http: {
        CTavrinFileListing listing;
        int code = 0;
        if (!CTavrinCgi::ListRecordingFiles(loc.host.c_str(), loc.port, pStream->GetUser(), PasswordOf(pStream),
                                            loc.path.c_str(), &code, &listing, nullptr)) {
            error = CTavrinCgi::GetLastStatus() == 200 && code < 0
                        ? "the recorder has no folder " + loc.path + " (code " + std::to_string(code) + ")"
                        : HttpFailure(loc);
            return false;
        }
        // Copies the name and the folder flag of each entry the recorder listed.
        for (int i = 0; i < listing.GetCount(); ++i)
            pOut->push_back({listing.GetEntry(i)->m_szName, listing.GetEntry(i)->IsFolder()});
        return true;
    }
    case RecordingLocationText::Ftp: {
        std::vector<FtpListEntry> entries;
        if (!static_cast<CKDFtpStream*>(pStream)->ListFolder(loc.path.c_str(), &entries, nullptr)) {
            error = "the FTP server cannot list " + loc.path;
            return false;
        }
        for (const auto& e : entries)
            pOut->push_back({e.strName, e.bFolder});
        return true;
    }
    case RecordingLocationText::Share:
        // Enumerate calls CollectFolder and CollectFile with pOut as their user data.
        pStream->Enumerate(loc.path.c_str(), CollectFolder, CollectFile, pOut, 0, nullptr);
        return true;
    case RecordingLocationText::Local:
        break;
    }
    error = "not a remote location";
    return false;
}

// The password is the first line of the file without its line end, taken from a single read of at
// most 4096 bytes. "abc\r\nxyz" gives "abc", and an empty file gives an empty password with true.
// A file of 4 KiB or more with no '\n' in its first 4 KiB is refused.
bool ReadPasswordFile(const std::string& path, std::string* pPassword, std::string* pWhy)
{
    auto fail = [pWhy](const std::string& why) {
        if (pWhy != nullptr)
            *pWhy = why;
        return false;
    };
    const std::string problem = LocalInputProblem(path);
    if (!problem.empty())
        return fail(problem);
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr)
        return fail(std::strerror(errno));
    char head[4096];
    const size_t n = std::fread(head, 1, sizeof head, f);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad)
        return fail("read error");
    std::string line(head, n);
    const size_t end = line.find('\n');
    if (end != std::string::npos)
        line.resize(end);
    else if (n == sizeof head)
        return fail("no line end in its first 4 KiB");
    // Removes every trailing '\r', so a line ended by "\r\n" yields the same password as one ended
    // by "\n".
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    *pPassword = line;
    return true;
}

// Runs parse, user check, stream, login check, an HTTP file check and file creation in that order;
// any failure returns null and destroys the stream. A user given in the text and one given by the
// caller must match when both are present; otherwise whichever is non-empty is used. Local text
// fails as "not a network location".
CKDFile* MakeRemoteRecordingFile(const std::string& text, const std::string& user, const std::string& password,
                                 std::vector<std::unique_ptr<CKDStream>>& locations, std::string* pError)
{
    RecordingLocationText loc;
    if (!ParseRecordingLocation(text, &loc, pError))
        return nullptr;
    if (!loc.user.empty() && !user.empty() && loc.user != user) {
        if (pError != nullptr)
            *pError = "the location names user " + loc.user + " but --user says " + user;
        return nullptr;
    }
    const std::string& login = user.empty() ? loc.user : user;
    std::unique_ptr<CKDStream> stream = MakeRecordingLocation(loc, login.c_str(), password.c_str());
    if (stream == nullptr) {
        if (pError != nullptr)
            *pError = "not a network location";
        return nullptr;
    }
    if (!CheckRecordingLocation(stream.get(), loc, pError))
        return nullptr;
    // The folder is there; a missing file would only show later as an HTTP 404
    // that readers take for a damaged recording.
    if (loc.kind == RecordingLocationText::Http &&
        !static_cast<CKDTavrinHttpStream*>(stream.get())->GetFileInfo(loc.path.c_str(), nullptr, nullptr, nullptr)) {
        // The file name shown is the text after the last '/'. With no '/', npos + 1 wraps to 0 and
        // the whole path is shown.
        if (pError != nullptr)
            *pError = "the recorder at " + loc.host + ":" + std::to_string(loc.port) + " has no file " +
                      loc.path.substr(loc.path.find_last_of('/') + 1) + " in " + ParentOf(loc.path);
        return nullptr;
    }
    // The file is made from stream.get() before the move. Moving the unique_ptr into locations
    // does not move the stream object itself, so the file's pointer stays valid as long as that
    // vector entry lives.
    CKDFile* file = MakeRecordingLocationFile(stream.get(), loc);
    locations.push_back(std::move(stream));
    return file;
}

// Builds a new stream from pStream's path, host, user and password, and its port for HTTP and FTP,
// choosing the type by dynamic type. Any other type gives null, and so does a null pStream, since
// dynamic_cast of null yields null.
std::unique_ptr<CKDStream> CopyRecordingLocation(const CKDStream* pStream)
{
    if (auto* http = dynamic_cast<const CKDTavrinHttpStream*>(pStream))
        return std::make_unique<CKDTavrinHttpStream>(http->GetPath(), http->GetHost(), http->GetUser(),
                                                     PasswordOf(http), http->GetPort());
    if (auto* ftp = dynamic_cast<const CKDFtpStream*>(pStream))
        return std::make_unique<CKDFtpStream>(ftp->GetPath(), ftp->GetHost(), ftp->GetUser(), PasswordOf(ftp),
                                              ftp->GetPort(), true);
    if (auto* share = dynamic_cast<const CKDShareStream*>(pStream))
        return std::make_unique<CKDShareStream>(share->GetPath(), share->GetHost(), share->GetUser(),
                                                PasswordOf(share));
    return nullptr;
}

// A null stream or an empty name gives Missing, and a stream of any type not handled here gives
// Ready without a check. For HTTP, status 0 means no HTTP answer came at all (NoAnswer); 401 or
// 403 give LoginRefused, and any other status gives Missing.
RemoteFileState CheckRemoteFile(CKDStream* pStream, const char* pszName, int* pAbort)
{
    if (pStream == nullptr || pszName == nullptr || *pszName == '\0')
        return RemoteFileState::Missing;
    if (auto* http = dynamic_cast<CKDTavrinHttpStream*>(pStream)) {
        // The file's folder as the recorder lists it.
        if (http->GetFileInfo(pszName, nullptr, nullptr, pAbort))
            return RemoteFileState::Ready;
        const int status = CTavrinCgi::GetLastStatus();
        if (status == 0)
            return RemoteFileState::NoAnswer;
        return status == 401 || status == 403 ? RemoteFileState::LoginRefused : RemoteFileState::Missing;
    }
    if (auto* ftp = dynamic_cast<CKDFtpStream*>(pStream)) {
        if (ftp->QueryFileInfo(pszName, nullptr, nullptr, pAbort))
            return RemoteFileState::Ready;
        // A connection the server has dropped fails as a missing file does:
        // log in anew before deciding.
        ftp->Disconnect();
        if (!ftp->Connect())
            return ftp->GetLastError() == CURLE_LOGIN_DENIED ? RemoteFileState::LoginRefused
                                                             : RemoteFileState::NoAnswer;
        return ftp->QueryFileInfo(pszName, nullptr, nullptr, pAbort) ? RemoteFileState::Ready
                                                                      : RemoteFileState::Missing;
    }
    if (auto* share = dynamic_cast<CKDShareStream*>(pStream)) {
        // A share reconnects on each check, and its connect error is mapped to a state; once
        // connected, the name's StatPath alone decides between Ready and Missing.
        if (!share->Connect()) {
            switch (share->GetLastError()) {
            case WN_LOGON_FAILURE:
            case WN_ACCESS_DENIED: return RemoteFileState::LoginRefused;
            case WN_BAD_NET_NAME: return RemoteFileState::Missing;
            default: return RemoteFileState::NoAnswer;
            }
        }
        return share->StatPath(pszName, nullptr, nullptr) ? RemoteFileState::Ready : RemoteFileState::Missing;
    }
    return RemoteFileState::Ready;
}
