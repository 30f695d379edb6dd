#include "tests/support/peers/vsftpd.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/peers/peerutil.h"

namespace peers {

namespace {
const char* const kVsftpd = "/usr/sbin/vsftpd";
}

bool Vsftpd::Start(const std::string& root)
{
    if (!FindProgram(kVsftpd)) {
        m_strError = std::string(kVsftpd) + " is missing (scripts/install-deps installs vsftpd)";
        return false;
    }
    m_strDir = MakeTempDir("vsftpd");
    if (m_strDir.empty()) {
        m_strError = "cannot make a folder for the vsftpd configuration";
        return false;
    }
    const bool root_user = getuid() == 0;
    // As root vsftpd drops to an unprivileged user whose home must exist.
    std::string anonUser = "ftp";
    if (root_user && getpwnam("ftp") == nullptr)
        anonUser = "nobody";
    std::random_device rd;
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_nPort = FreePort();
        const int pasvBase = 20000 + static_cast<int>(rd() % 30000);
        const std::string conf = m_strDir + "/vsftpd.conf";
        std::ofstream out(conf);
        out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_nPort
            << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
            << "anon_root=" << root << "\nwrite_enable=NO\npasv_enable=YES\npasv_address=127.0.0.1\n"
            << "pasv_min_port=" << pasvBase << "\npasv_max_port=" << pasvBase + 200 << "\n"
            << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
            << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
            << "vsftpd_log_file=" << m_strDir << "/vsftpd.log\n"
            << "hide_ids=NO\nuse_localtime=NO\nmax_per_ip=0\nmax_clients=0\n"
            // One process a connection. In vsftpd's default pair, the
            // privileged half takes any SIGCHLD for its other half's end
            // and waits for it; the tests' freeze (SIGSTOP) sends one, and
            // the half runs that wait at its next check for signals, which
            // the log's lock makes right after taking that lock: the lock
            // was then held for good, and every later connection waited for
            // it before its greeting (the server answered nobody any more).
            << "one_process_model=YES\n";
        if (root_user) {
            std::filesystem::create_directories(m_strDir + "/empty");
            out << "secure_chroot_dir=" << m_strDir << "/empty\nnopriv_user=" << anonUser
                << "\nftp_username=" << anonUser << "\n";
        } else {
            out << "run_as_launching_user=YES\n";
        }
        out.close();
        m_pid = StartProcess({kVsftpd, conf}, m_strDir + "/stderr.txt");
        if (WaitForPort(m_nPort, 5000) && ProcessAlive(m_pid))
            return true;
        StopProcess(m_pid);
        m_pid = -1;
    }
    m_strError = "vsftpd did not start: " + ReadFile(m_strDir + "/stderr.txt");
    return false;
}

void Vsftpd::Stop()
{
    if (m_pid > 0)
        StopProcess(m_pid);
    m_pid = -1;
}

std::string Vsftpd::Log() const { return ReadFile(m_strDir + "/vsftpd.log"); }

void Vsftpd::ClearLog() { std::ofstream(m_strDir + "/vsftpd.log", std::ios::trunc); }

}  // namespace peers
