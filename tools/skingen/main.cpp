// skingen: draws the skin pictures of the program into a folder.
#include "rowstates.h"
#include "iconpainter.h"
#include "skinpainter.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <string>

// Prints the help text to f: stdout when --help is asked for, stderr after a bad argument.
static void Usage(FILE* f)
{
    std::fprintf(f,
                 "usage: skingen [--out DIR] [--icons DIR]\n"
                 "Draws the main window's skin pictures (ids 311-318, one per button state,\n"
                 "and 470, the window's shape and background, which carries no face of a\n"
                 "control the window hides),\n"
                 "the file tree's check-state strip (466) and the server list's row states (467)\n"
                 "at 100%% and 200%% scale as DIR/<id>.png and DIR/<id>@2x.png.\n"
                 "  --out DIR   where to write (default: uikit/skin)\n"
                 "  --icons DIR also draw the program's icon into DIR as an icon theme:\n"
                 "              DIR/hicolor/<n>x<n>/apps/scanvel.png and\n"
                 "              DIR/hicolor/scalable/apps/scanvel.svg\n"
                 "  --help      this text\n"
                 "Exit code 0 on success, 1 when a picture cannot be written, 2 on a usage error.\n");
}

// The program's icon as an icon theme under dir.
static bool WriteIcons(const std::string& dir)
{
    // Each size gets its own folder, so size 48 writes DIR/hicolor/48x48/apps/ with the PNG
    // inside.
    const QString base = QString::fromStdString(dir) + "/hicolor/";
    for (int size : skingen::IconSizes()) {
        const QString folder = base + QString("%1x%1/apps").arg(size);
        // mkpath also succeeds when the folder already exists. The first size that fails stops the
        // run, so later sizes and the SVG are not written.
        if (!QDir().mkpath(folder) || !skingen::PaintIcon(size).save(folder + "/scanvel.png", "PNG")) {
            std::fprintf(stderr, "skingen: cannot write '%s/scanvel.png'\n", folder.toLocal8Bit().constData());
            return false;
        }
    }
    const QString svgFolder = base + "scalable/apps";
    QFile svg(svgFolder + "/scanvel.svg");
    // Truncate keeps a shorter SVG from leaving old bytes at the end of an existing file; a
    // negative write result counts as failure.
    if (!QDir().mkpath(svgFolder) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        svg.write(skingen::IconSvg().toUtf8()) < 0) {
        std::fprintf(stderr, "skingen: cannot write '%s'\n", svg.fileName().toLocal8Bit().constData());
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    std::string out = "uikit/skin";
    std::string icons;
    // Arguments are read left to right. A repeated --out or --icons keeps the last value, and
    // --help only takes effect if it comes before any bad argument.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        }
        // The folder must be a following, non-empty argument. Otherwise the checks fall through to
        // the error below, which names the option.
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc && argv[i + 1][0] != '\0') {
            out = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--icons") && i + 1 < argc && argv[i + 1][0] != '\0') {
            icons = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--out") || !std::strcmp(argv[i], "--icons"))
            std::fprintf(stderr, "skingen: %s needs a folder\n", argv[i]);
        else
            std::fprintf(stderr, "skingen: unknown option '%s'\n", argv[i]);
        Usage(stderr);
        return 2;
    }
    // Set before QGuiApplication is built so that the offscreen platform plugin is chosen and the
    // tool needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!QDir().mkpath(QString::fromStdString(out))) {
        std::fprintf(stderr, "skingen: cannot create folder '%s'\n", out.c_str());
        return 1;
    }
    // Pairs each picture id with a painter taking (id, scale), so all three kinds of picture go
    // through one loop.
    std::vector<std::pair<unsigned, QImage (*)(unsigned, int)>> pictures;
    for (unsigned id : skingen::SkinPictureIds())
        pictures.emplace_back(id, &skingen::PaintSkinPicture);
    for (unsigned id : skingen::FileTreePictureIds())
        pictures.emplace_back(id, &skingen::PaintFileTreePicture);
    // The unary + turns the captureless lambda into a plain function pointer, which the vector's
    // element type requires. The lambda drops the id because the row-state painter takes only the
    // scale.
    pictures.emplace_back(skingen::kServerRowStatesId, +[](unsigned, int scale) { return skingen::PaintServerRowStates(scale); });
    for (const auto& [id, paint] : pictures) {
        for (int scale : {1, 2}) {
            const QString name = QString::fromStdString(out) + "/" + QString::number(id) + (scale == 2 ? "@2x" : "") + ".png";
            // A null image from an unknown id also fails to save, so it ends the run with exit
            // code 1 as well.
            if (!paint(id, scale).save(name, "PNG")) {
                std::fprintf(stderr, "skingen: cannot write '%s'\n", name.toLocal8Bit().constData());
                return 1;
            }
        }
    }
    // Icons are written only after every skin picture has been saved.
    if (!icons.empty() && !WriteIcons(icons))
        return 1;
    return 0;
}
