#include "platform/core/tempfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string TempBase()
{
    for (const char* var : {"NORVALE_TEST_TMP", "TMPDIR"}) {
        const char* v = getenv(var);
        if (v != nullptr && v[0] == '/')
            return v;
    }
    return "/tmp";
}

// Creates (or finds) the private folder below base; empty when it is not
// ours or cannot be made.
std::string MakePrivateFolder(const std::string& base)
{
    std::string folder = base;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    // A base named by the environment that does not exist yet is made
    // (private); /tmp always exists.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            const std::string part = folder.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return std::string();
        }
    }
    folder += "/norvale-" + std::to_string(static_cast<unsigned long>(getuid()));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    if (!IsPrivateFolder(folder))
        return std::string();
    return folder;
}

}  // namespace

bool IsPrivateFolder(const std::string& folder)
{
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::string GetPrivateTempFolder()
{
    // The base is read every time (tests change NORVALE_TEST_TMP); the check
    // runs every time too, so a folder replaced meanwhile is not used.
    static std::mutex s_lock;
    std::lock_guard<std::mutex> guard(s_lock);
    return MakePrivateFolder(TempBase());
}

int CreateTempFile(const char* folder, const char* prefix, const char* extension, std::string* pPath)
{
    if (pPath)
        pPath->clear();
    std::string dir = (folder != nullptr && folder[0] != '\0') ? std::string(folder) : GetPrivateTempFolder();
    if (dir.empty()) {
        errno = EACCES;
        return -1;
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::string pattern = dir + "/" + (prefix ? prefix : "") + "XXXXXX";
    int suffixLen = 0;
    if (extension != nullptr) {
        const char* ext = extension[0] == '.' ? extension + 1 : extension;
        if (ext[0] != '\0') {
            pattern += ".";
            pattern += ext;
            suffixLen = static_cast<int>(strlen(ext)) + 1;
        }
    }
    // Prefix and extension become part of a file name: no separators.
    if ((prefix && strchr(prefix, '/')) || (extension && strchr(extension, '/'))) {
        errno = EINVAL;
        return -1;
    }
    std::string buf = pattern;
    const int fd = mkostemps(buf.data(), suffixLen, O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (pPath)
        *pPath = buf;
    return fd;
}

bool CreateTempFileName(const char* folder, const char* prefix, const char* extension, std::string* pPath)
{
    const int fd = CreateTempFile(folder, prefix, extension, pPath);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}
