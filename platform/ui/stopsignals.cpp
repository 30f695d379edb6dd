/*
 * SIGINT and SIGTERM become a WM_CLOSE for one window through a pipe. OnStopSignal writes a byte
 * to the write end, and a QSocketNotifier on the read end fires on the GUI thread, drains the pipe
 * and posts the message. InstallStopSignals removes any earlier setup first. RemoveStopSignals
 * puts back the default actions before it deletes the notifier and closes the pipe.
 */
#include "platform/ui/stopsignals.h"

#include "platform/ui/msgtarget.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_stopPipe[2] = {-1, -1};
QSocketNotifier* g_stopNotifier = nullptr;

void OnStopSignal(int)
{
    // write may change errno, and the interrupted code must find it unchanged.
    const int saved = errno;
    const char c = 1;
    if (g_stopPipe[1] >= 0)
        (void)!::write(g_stopPipe[1], &c, 1);
    errno = saved;
}

} // namespace

bool InstallStopSignals(HWND hWnd)
{
    RemoveStopSignals();
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_stopPipe[0] = g_stopPipe[1] = -1;
        return false;
    }
    g_stopNotifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read);
    // A window that has gone is no longer a window: the post then fails.
    QObject::connect(g_stopNotifier, &QSocketNotifier::activated, [hWnd] {
        char buf[16];
        // The read end is non-blocking, so the loop stops once the pipe is empty. Several signals
        // that arrive before the notifier fires give one WM_CLOSE.
        while (::read(g_stopPipe[0], buf, sizeof buf) > 0) {
        }
        PostMessage(hWnd, WM_CLOSE);
    });
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    return true;
}

void RemoveStopSignals()
{
    if (g_stopPipe[0] < 0)
        return;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    delete g_stopNotifier;
    g_stopNotifier = nullptr;
    ::close(g_stopPipe[0]);
    ::close(g_stopPipe[1]);
    g_stopPipe[0] = g_stopPipe[1] = -1;
}
