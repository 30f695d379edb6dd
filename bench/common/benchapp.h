// The benchmarks' QApplication, made on first use and never destroyed: a
// static one went after Qt's own statics at exit and crashed there (the
// input devices it owns).
#pragma once

#include <QApplication>

#include <string>

enum class BenchPlatform {
    Offscreen,        // always Qt's offscreen platform
    FromEnvironment,  // QT_QPA_PLATFORM when set (a shown view under Xvfb), else offscreen
};

inline QApplication* BenchApp(const char* name, BenchPlatform platform = BenchPlatform::FromEnvironment)
{
    if (!QApplication::instance()) {
        // QApplication keeps argc and argv for its whole life.
        static std::string arg0 = name;
        static int argc = 1;
        static char* argv[] = {arg0.data(), nullptr};
        if (platform == BenchPlatform::Offscreen || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    return qobject_cast<QApplication*>(QApplication::instance());
}
