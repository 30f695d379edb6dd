// Helpers for the real servers the tests start: free loopback ports, a
// child process started and stopped by its own id, waiting for a port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace peers {

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreePort();
// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(uint16_t port, int timeoutMs);
// Starts argv[0] with the arguments in a process group of its own; stdout
// and stderr go to logPath. It is killed when the calling thread ends (the
// test's process dying before it could stop it), so call it from the thread
// that outlives the server, as a test's own thread does.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& logPath);
// Ends the child and every process below it, also those that made a session
// of their own (vsftpd's per-connection processes) and frozen ones: SIGTERM
// and SIGCONT to each, then SIGKILL to what still runs after the grace time.
// Reaps the child and returns once none of them runs any more.
void StopProcess(pid_t pid, int graceMs = 3000);
bool ProcessAlive(pid_t pid);
// Freezes (SIGSTOP) or thaws (SIGCONT) the process and every process below
// it (a server's workers): a peer that stops answering in the middle of a
// transfer, as a hung recorder does. Only that tree is signalled.
void FreezeProcessTree(pid_t pid, bool bFreeze);
std::string ReadFile(const std::string& path);
// A fresh folder below $NORVALE_TEST_TMP (or /tmp).
std::string MakeTempDir(const std::string& prefix);
bool FindProgram(const std::string& path);

}  // namespace peers
