// Pictures of windows for docs/pictures: with NORVALE_SCREENSHOT_DIR set (a
// run under Xvfb; the docs pages that show the pictures give the command), a
// test saves the window it has brought into a state worth showing. Without
// it nothing happens.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdlib>

// Saves w as it is now as DIR/name (a PNG name, lower case with dashes).
inline void Screenshot(QWidget* w, const char* name)
{
    const char* dir = std::getenv("NORVALE_SCREENSHOT_DIR");
    if (dir && *dir && w)
        w->grab().save(QString::fromUtf8(dir) + "/" + QString::fromUtf8(name));
}
