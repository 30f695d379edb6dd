// vsftpd on a loopback port with a configuration of its own, serving a
// folder read-only to anonymous logins in passive mode. Its log records every
// command (REST, RETR, ...) and every transfer, so tests can see which way a
// client moved through a file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace peers {

class Vsftpd {
public:
    Vsftpd() = default;
    ~Vsftpd() { Stop(); }
    Vsftpd(const Vsftpd&) = delete;
    Vsftpd& operator=(const Vsftpd&) = delete;

    // Starts the server over root (which must exist). False with the reason
    // in Error() when it cannot start.
    bool Start(const std::string& root);
    void Stop();
    uint16_t Port() const { return m_nPort; }
    // The server's process (its workers are its children); -1 when not running.
    pid_t Pid() const { return m_pid; }
    const std::string& Error() const { return m_strError; }
    std::string Log() const;
    void ClearLog();

private:
    pid_t m_pid = -1;
    uint16_t m_nPort = 0;
    std::string m_strDir;
    std::string m_strError;
};

}  // namespace peers
