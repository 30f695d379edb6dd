// skingen: draws the skin pictures of the program into a folder.
#include "rowstates.h"
#include "skinpainter.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <string>

static void Usage(FILE* f)
{
    std::fprintf(f,
                 "usage: skingen [--out DIR]\n"
                 "Draws the main window's skin pictures (ids 311-318 and the shape 470) and the\n"
                 "server list's row states (467)\n"
                 "at 100%% and 200%% scale as DIR/<id>.png and DIR/<id>@2x.png.\n"
                 "  --out DIR   where to write (default: uikit/skin)\n"
                 "  --help      this text\n"
                 "Exit code 0 on success, 1 when a picture cannot be written, 2 on a usage error.\n");
}

int main(int argc, char** argv)
{
    std::string out = "uikit/skin";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc && argv[i + 1][0] != '\0') {
            out = argv[++i];
            continue;
        }
        if (!std::strcmp(argv[i], "--out"))
            std::fprintf(stderr, "skingen: --out needs a folder\n");
        else
            std::fprintf(stderr, "skingen: unknown option '%s'\n", argv[i]);
        Usage(stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!QDir().mkpath(QString::fromStdString(out))) {
        std::fprintf(stderr, "skingen: cannot create folder '%s'\n", out.c_str());
        return 1;
    }
    std::vector<unsigned> ids = skingen::SkinPictureIds();
    ids.push_back(skingen::kServerRowStatesId);
    for (unsigned id : ids) {
        for (int scale : {1, 2}) {
            const QString name = QString::fromStdString(out) + "/" + QString::number(id) + (scale == 2 ? "@2x" : "") + ".png";
            const QImage picture = id == skingen::kServerRowStatesId ? skingen::PaintServerRowStates(scale)
                                                                     : skingen::PaintSkinPicture(id, scale);
            if (!picture.save(name, "PNG")) {
                std::fprintf(stderr, "skingen: cannot write '%s'\n", name.toLocal8Bit().constData());
                return 1;
            }
        }
    }
    return 0;
}
