// smbd on a loopback port with a private configuration: a tdbsam user of its
// own and one share per entry of Shares, each over a folder; read-only unless
// named among the writable ones. Run by an ordinary user, smbd runs under
// uid_wrapper, believing it is root (libuid-wrapper).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace peers {

class Smbd {
public:
    Smbd() = default;
    ~Smbd() { Stop(); }
    Smbd(const Smbd&) = delete;
    Smbd& operator=(const Smbd&) = delete;

    // shares: {name, folder}. The user is the account the tests run as
    // (smbd maps its users to accounts); the password is the given one.
    // writable: names of shares that the user may also write.
    bool Start(const std::vector<std::pair<std::string, std::string>>& shares, const std::string& password,
               const std::vector<std::string>& writable = {});
    void Stop();
    uint16_t Port() const { return m_nPort; }
    // The server's process (its workers are its children); -1 when not running.
    pid_t Pid() const { return m_pid; }
    const std::string& User() const { return m_strUser; }
    const std::string& Error() const { return m_strError; }

private:
    pid_t m_pid = -1;
    uint16_t m_nPort = 0;
    std::string m_strDir;
    std::string m_strUser;
    std::string m_strError;
};

}  // namespace peers
