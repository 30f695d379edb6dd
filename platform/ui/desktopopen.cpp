#include "platform/ui/desktopopen.h"

#include "platform/core/process.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

namespace {

// Qt's platforms that stand for no desktop: their services open nothing.
bool PlatformHasDesktop()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QString name = QGuiApplication::platformName();
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal")
        && name != QLatin1String("minimalegl");
}

} // namespace

bool OpenUrlWithDesktop(const QUrl& url)
{
    if (url.isEmpty() || !url.isValid() || !PlatformHasDesktop())
        return false;
    // Percent-encoded, as Qt hands it to the opener.
    return OpenWithDesktop(url.toEncoded().toStdString());
}

bool OpenFileWithDesktop(const std::string& path)
{
    if (path.empty())
        return false;
    return OpenUrlWithDesktop(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath()));
}
