/*
 * Loads skin pictures by numeric id, trying the folder set with SetSkinFolder before the built-in
 * ":/skin/" resources. When the wanted pixel ratio is above 1, each root is first searched for an
 * "@2x" file, which is then marked with ratio 2. Folder and ratio are shared state behind one
 * mutex, and a ratio of 0 means the application's ratio. LoadSkinPicture tries the JPEG form first
 * and then the PNG form.
 */
#include "uikit/skinres.h"

#include <QFile>
#include <QGuiApplication>
#include <mutex>

namespace {
std::mutex g_lock;
std::string g_folder;
double g_ratio = 0;

double WantedRatio()
{
    std::lock_guard<std::mutex> g(g_lock);
    // A ratio set above 0 wins; otherwise the application's ratio is used, or 1.0 when there is no
    // application object.
    if (g_ratio > 0)
        return g_ratio;
    return qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
}

QPixmap LoadByName(UINT nID, const char* ext)
{
    const double ratio = WantedRatio();
    QString folder;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Copied under the lock so that a SetSkinFolder running at the same time cannot change the
        // string while it is read.
        folder = QString::fromStdString(g_folder);
    }
    const QString base = QString::number(nID);
    QStringList roots;
    if (!folder.isEmpty())
        roots << folder + "/";
    roots << ":/skin/";
    for (const QString& root : roots) {
        // Any ratio above 1 picks the "@2x" file. At 1.5 the picture is still marked 2.0, so a
        // 200×100 file counts as 100×50 logical pixels.
        if (ratio > 1.0) {
            const QString hi = root + base + "@2x." + ext;
            if (QFile::exists(hi)) {
                QPixmap p(hi);
                if (!p.isNull()) {
                    p.setDevicePixelRatio(2.0);
                    return p;
                }
            }
        }
        const QString lo = root + base + "." + ext;
        if (QFile::exists(lo)) {
            QPixmap p(lo);
            if (!p.isNull())
                return p;
        }
    }
    return {};
}
} // namespace

QPixmap LoadJpegResource(UINT nID, int* pcx, int* pcy)
{
    QPixmap p = LoadByName(nID, "jpg");
    if (!p.isNull()) {
        // Divided by the picture's ratio, so an "@2x" JPEG reports half its file size.
        const QSizeF s = p.deviceIndependentSize();
        if (pcx)
            *pcx = static_cast<int>(s.width());
        if (pcy)
            *pcy = static_cast<int>(s.height());
    }
    return p;
}

QPixmap LoadBitmapResource(UINT nID)
{
    return LoadByName(nID, "png");
}

QPixmap LoadSkinPicture(UINT nID)
{
    QPixmap p = LoadJpegResource(nID);
    return p.isNull() ? LoadBitmapResource(nID) : p;
}

void SetSkinFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_folder = folder;
}

void SetSkinPixelRatio(double ratio)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_ratio = ratio;
}
