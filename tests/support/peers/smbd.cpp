#include "tests/support/peers/smbd.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/peers/peerutil.h"

namespace peers {

namespace {
const char* const kSmbd = "/usr/sbin/smbd";
const char* const kSmbpasswd = "/usr/bin/smbpasswd";

// Run by an ordinary user, smbpasswd and smbd are made to believe they are
// root by uid_wrapper, as Samba's own self-tests run them: smbpasswd adds a
// user only for root, and smbd then changes to the connection's user only in
// the wrapper's books, so every file it reads or writes is the test user's,
// with that user's rights. The wrapper is loaded into these two programs and
// what smbd starts (samba-dcerpcd and its workers inherit the environment),
// never into the test's own process. Run by root they run as they are.
// Returns the environment entries that do it (none for root), or false when
// the wrapper is missing.
bool WrapperEnv(std::vector<std::string>* env)
{
    env->clear();
    if (geteuid() == 0)
        return true;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        const std::string lib = std::string(dir) + "/libuid_wrapper.so";
        if (access(lib.c_str(), R_OK) == 0) {
            *env = {"LD_PRELOAD=" + lib, "UID_WRAPPER=1", "UID_WRAPPER_ROOT=1"};
            return true;
        }
    }
    return false;
}
}  // namespace

bool Smbd::Start(const std::vector<std::pair<std::string, std::string>>& shares, const std::string& password,
                 const std::vector<std::string>& writable)
{
    if (!FindProgram(kSmbd) || !FindProgram(kSmbpasswd)) {
        m_strError = "smbd or smbpasswd is missing (scripts/install-deps installs samba)";
        return false;
    }
    std::vector<std::string> wrapper;
    if (!WrapperEnv(&wrapper)) {
        m_strError = "libuid_wrapper.so is missing, with which smbd runs without root "
                     "(scripts/install-deps installs libuid-wrapper)";
        return false;
    }
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr) {
        m_strError = "the account the tests run as has no name";
        return false;
    }
    m_strUser = pw->pw_name;
    m_strDir = MakeTempDir("smbd");
    if (m_strDir.empty()) {
        m_strError = "cannot make a folder for the smbd configuration";
        return false;
    }
    for (const char* d : {"private", "lock", "state", "cache", "pid", "ncalrpc"})
        std::filesystem::create_directories(m_strDir + "/" + d);
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_nPort = FreePort();
        const std::string conf = m_strDir + "/smb.conf";
        {
            std::ofstream out(conf);
            out << "[global]\n  workgroup = WORKGROUP\n  server role = standalone server\n"
                << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  smb ports = " << m_nPort << "\n"
                << "  private dir = " << m_strDir << "/private\n  lock directory = " << m_strDir << "/lock\n"
                << "  state directory = " << m_strDir << "/state\n  cache directory = " << m_strDir << "/cache\n"
                << "  pid directory = " << m_strDir << "/pid\n  ncalrpc dir = " << m_strDir << "/ncalrpc\n"
                << "  log file = " << m_strDir << "/log.%m\n  passdb backend = tdbsam:" << m_strDir
                << "/private/passdb.tdb\n  disable netbios = yes\n  load printers = no\n"
                << "  printcap name = /dev/null\n  disable spoolss = yes\n  map to guest = never\n"
                << "  server min protocol = SMB2\n  invalid users =\n";
            for (const auto& s : shares) {
                const bool rw = std::find(writable.begin(), writable.end(), s.first) != writable.end();
                out << "[" << s.first << "]\n  path = " << s.second << "\n  read only = " << (rw ? "no" : "yes")
                    << "\n  valid users = " << m_strUser << "\n";
            }
        }
        if (attempt == 0) {
            std::string cmd;
            for (const std::string& e : wrapper)
                cmd += e + " ";
            cmd += std::string(kSmbpasswd) + " -c '" + conf + "' -s -a '" + m_strUser + "' > '" +
                                    m_strDir + "/smbpasswd.txt' 2>&1";
            FILE* p = popen(cmd.c_str(), "w");
            if (p == nullptr) {
                m_strError = "cannot run smbpasswd";
                return false;
            }
            fprintf(p, "%s\n%s\n", password.c_str(), password.c_str());
            const int rc = pclose(p);
            if (rc != 0) {
                m_strError = "smbpasswd could not add the user: " + ReadFile(m_strDir + "/smbpasswd.txt");
                return false;
            }
        }
        m_pid = StartProcess({kSmbd, "-F", "--no-process-group", "-s", conf, "-d", "1"}, m_strDir + "/stderr.txt",
                             wrapper);
        if (WaitForPort(m_nPort, 10000) && ProcessAlive(m_pid))
            return true;
        StopProcess(m_pid);
        m_pid = -1;
    }
    m_strError = "smbd did not start: " + ReadFile(m_strDir + "/stderr.txt");
    return false;
}

void Smbd::Stop()
{
    if (m_pid > 0)
        StopProcess(m_pid);
    m_pid = -1;
    // smbd starts its RPC helpers (samba-dcerpcd and its workers) on demand
    // as daemons of their own, outside its process tree: they are found by
    // this server's configuration on their command line.
    if (m_strDir.empty())
        return;
    KillProcessesNaming("--configfile=" + m_strDir + "/smb.conf");
}

}  // namespace peers
