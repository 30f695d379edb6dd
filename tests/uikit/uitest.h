// One QApplication for the whole test program, and small helpers.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <functional>

inline QApplication* TestApp()
{
    static int argc = 1;
    static char name[] = "uikit_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

inline bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

// A picture of one colour, the size of a skin.
inline QPixmap Solid(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return QPixmap::fromImage(img);
}

inline QRgb PixelOf(QWidget* w, int x, int y)
{
    return w->grab().toImage().pixel(x, y);
}
