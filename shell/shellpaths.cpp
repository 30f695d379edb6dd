/*
 * Finds the program's data and state folders once and caches them, and works out the plug-in
 * folder on every call. ScanvelDataFolder and ScanvelStateFolder share one mutex and keep their
 * answers in two file-level strings, where an empty string means the folder has not been searched
 * yet. ResetScanvelFolders empties both under the same lock, so the next call searches the current
 * environment again. Finding the state folder also creates it.
 */
#include "shell/shellpaths.h"

#include "platform/ui/languagesupport.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace {

std::mutex g_lock;
std::string g_data;
std::string g_state;

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithSlash(std::string s)
{
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

std::string FindDataFolder()
{
    const std::string exe = GetModuleFolder();
    const std::string build = exe + "share/scanvel";
    if (IsFolder(build))
        return WithSlash(build);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t pos = 0;
    // The loop stops only after the entry that follows the last ':', so "/a::/b" is read as "/a",
    // "" and "/b"; the empty entry is skipped.
    while (pos <= list.size()) {
        const size_t end = list.find(':', pos);
        const std::string dir = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Relative entries are invalid in the list and ignored.
        if (!dir.empty() && dir[0] == '/' && IsFolder(WithSlash(dir) + "scanvel"))
            return WithSlash(dir) + "scanvel/";
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    // This fallback is returned without checking that it exists.
    return exe + "../share/scanvel/";
}

bool MakeFolders(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            // Each prefix that ends before a '/' is made, and then the whole path: "/h/u/s" gives
            // "/h", "/h/u" and "/h/u/s". A failed mkdir counts only if the folder still does not
            // exist afterwards.
            if (!IsFolder(part) && ::mkdir(part.c_str(), 0700) != 0 && !IsFolder(part))
                return false;
        }
    }
    return true;
}

std::string FindStateFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    // A relative or unset XDG_STATE_HOME falls back to $HOME, and to /tmp when HOME is unset or
    // empty.
    if (state && state[0] == '/')
        base = state;
    else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/state";
    }
    const std::string folder = WithSlash(base) + "scanvel";
    MakeFolders(folder);
    return folder + "/";
}

} // namespace

std::string ScanvelDataFolder()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_data.empty())
        g_data = FindDataFolder();
    return g_data;
}

std::string ScanvelStateFolder()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_state.empty())
        g_state = FindStateFolder();
    return g_state;
}

std::string ScanvelPluginFolder()
{
    const std::string exe = GetModuleFolder();
    if (IsFolder(exe + "share/scanvel/discovery"))
        return exe + "share/scanvel/discovery/";
    // <prefix>/bin/../lib/scanvel/discovery, as <prefix>/lib/scanvel/discovery
    // (the path Auto Detect names when it finds no plug-in).
    return std::filesystem::path(exe + "../lib/scanvel/discovery/").lexically_normal().string();
}

void ResetScanvelFolders()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_data.clear();
    g_state.clear();
}
