// Helpers for the real servers the tests start: free loopback ports, a
// child process started and stopped by its own id, waiting for a port.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace peers {

// Called in a child right after fork, with the pid the parent had before it:
// the child is killed (SIGKILL, or the signal given: SIGTERM lets a script
// end what it started) when the parent dies first (a sanitizer's halt,
// CTest's time-out), and ends at once should the parent be gone already.
// Inline, so that headers used by tests that do not link this library can
// call it.
inline void DieWithParent(pid_t parent, int signal = SIGKILL)
{
    ::prctl(PR_SET_PDEATHSIG, signal);
    if (::getppid() != parent)
        ::_exit(127);
}

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreePort();
// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(uint16_t port, int timeoutMs);
// Starts argv[0] with the arguments in a process group of its own; stdout
// and stderr go to logPath. Its environment carries a mark of its own
// (NORVALE_PEER_MARK), which its workers inherit: StopProcess and
// FreezeProcessTree find them by it also once they hang below init. It is killed when the calling thread ends (the
// test's process dying before it could stop it), so call it from the thread
// that outlives the server, as a test's own thread does.
// extraEnv: NAME=value entries set (or replaced) in its environment alone.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& logPath,
                   const std::vector<std::string>& extraEnv = {});
// Ends the child and every process below it or carrying its mark, also
// those that made a session of their own (vsftpd's per-connection
// processes) and frozen ones: SIGTERM and SIGCONT to each, then SIGKILL to
// what still runs after the grace time.
// Reaps the child and returns once none of them runs any more.
void StopProcess(pid_t pid, int graceMs = 3000);
bool ProcessAlive(pid_t pid);
// Freezes (SIGSTOP) or thaws (SIGCONT) the process and every process below
// it or carrying its mark (a server's workers): a peer that stops answering
// in the middle of a transfer, as a hung recorder does. Only those are
// signalled.
void FreezeProcessTree(pid_t pid, bool bFreeze);
// Kills (SIGKILL) every running process whose command line holds text, until
// none is left (bounded): daemons a server started outside its own tree.
void KillProcessesNaming(const std::string& text);
std::string ReadFile(const std::string& path);
// A fresh folder below $NORVALE_TEST_TMP (or /tmp).
std::string MakeTempDir(const std::string& prefix);
bool FindProgram(const std::string& path);

}  // namespace peers
