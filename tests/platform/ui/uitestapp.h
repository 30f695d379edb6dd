// One QApplication for the whole test program, made on first use.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <functional>

inline QApplication* TestApp()
{
    static int argc = 1;
    static char name[] = "norvale_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Runs the event loop until pred() holds or timeoutMs pass; returns pred().
// The bound only ends a wait for what must come; it comes much sooner, also
// on a machine loaded by the whole suite under a sanitizer.
inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}
