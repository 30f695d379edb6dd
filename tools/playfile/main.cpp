// playfile FILE... [options]: plays recordings through CKDPlayer in a real
// view, the way a channel view of the program does.
//
//   --speed N       play speed in 1/256 units (256 = 1x, 16 = 1/16x, 4096 = 16x)
//   --backward      play backward from the end of the last file
//   --seek T        start at T ms after the start of the first file
//   --frames N      stop after N presented pictures
//   --grab OUT.png  save the picture shown last
//   --fast          no pacing: every picture as fast as it decodes
//   --offscreen     no window on screen (Qt's offscreen platform; also taken
//                   when there is no display)
//   --user U, --password-file F
//                   login for files on a recorder: FILE may be
//                   http://host:port/folder/file, ftp://host:port/folder/file,
//                   \\host\share\folder\file or smb://host[:port]/share/folder/file
//
// At the end it prints one line: pictures presented, dropped, seconds, and
// pictures per second. Exit code 0 when at least one picture was shown.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "recording/kdfilelist.h"
#include "recording/kdremote.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"

namespace {

struct Options {
    std::vector<std::string> files;
    int speed = 256;
    bool backward = false;
    bool haveSeek = false;
    long long seekMs = 0;
    long long frames = 0;
    std::string grab;
    bool fast = false;
    bool offscreen = false;
    std::string user;
    std::string passwordFile;
};

void Usage()
{
    std::fprintf(stderr,
                 "usage: playfile FILE... [--speed N] [--backward] [--seek T] [--frames N]\n"
                 "                [--grab OUT.png] [--fast] [--offscreen] [--user U --password-file F]\n"
                 "FILE may also be http://, ftp://, smb:// or \\\\host\\share\\...\n");
}

bool ParseNumber(const char* s, long long* out)
{
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    if (!s[0] || *end)
        return false;
    *out = v;
    return true;
}

bool ParseArgs(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long long v = 0;
        auto next = [&](long long* out) { return i + 1 < argc && ParseNumber(argv[++i], out); };
        if (a == "--speed") {
            if (!next(&v) || v < 1 || v > 65536)
                return false;
            o->speed = static_cast<int>(v);
        } else if (a == "--backward") {
            o->backward = true;
        } else if (a == "--seek") {
            if (!next(&o->seekMs) || o->seekMs < 0)
                return false;
            o->haveSeek = true;
        } else if (a == "--frames") {
            if (!next(&o->frames) || o->frames < 1)
                return false;
        } else if (a == "--grab") {
            if (i + 1 >= argc)
                return false;
            o->grab = argv[++i];
        } else if (a == "--fast") {
            o->fast = true;
        } else if (a == "--offscreen") {
            o->offscreen = true;
        } else if (a == "--user" || a == "--password-file") {
            if (i + 1 >= argc)
                return false;
            (a == "--user" ? o->user : o->passwordFile) = argv[++i];
        } else if (a.rfind("--", 0) == 0) {
            return false;
        } else {
            o->files.push_back(a);
        }
    }
    return !o->files.empty();
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!ParseArgs(argc, argv, &opt)) {
        Usage();
        return 2;
    }
    // Without a display (CI, a terminal session) play offscreen rather than fail.
    const bool bNoDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (opt.offscreen || bNoDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QWidget window;
    window.setWindowTitle(QStringLiteral("playfile"));
    window.resize(720, 480);
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, 720, 480);
    window.show();

    // Locations of remote files; they outlive the player, whose file list
    // deletes the files first.
    std::vector<std::unique_ptr<CKDStream>> locations;
    std::string password;
    if (!opt.passwordFile.empty() && !ReadPasswordFile(opt.passwordFile, &password)) {
        std::fprintf(stderr, "playfile: %s: cannot read the password file\n", opt.passwordFile.c_str());
        return 1;
    }
    CKDPlayer player(nullptr, 0, true);
    player.SetSoundWanted(false);
    if (!player.Create(&window, view, 1, true)) {
        std::fprintf(stderr, "playfile: the view cannot be made\n");
        return 1;
    }
    int added = 0;
    for (const std::string& f : opt.files) {
        if (IsRemoteLocation(f)) {
            std::string error;
            CKDFile* file = MakeRemoteRecordingFile(f, opt.user, password, locations, &error);
            if (file == nullptr) {
                std::fprintf(stderr, "playfile: %s: %s\n", f.c_str(), error.c_str());
                return 1;
            }
            player.GetFileList()->AddFile(file, true);
            ++added;
        } else if (player.AddFiles(f.c_str()))
            ++added;
        else
            std::fprintf(stderr, "playfile: not a recording: %s\n", f.c_str());
    }
    if (added == 0)
        return 1;

    CKDVideoRender* render = player.GetVideoRender();
    player.SetSpeed(opt.speed);
    render->SetFastMode(opt.fast);

    if (!player.Play(0, false)) {
        std::fprintf(stderr, "playfile: cannot play\n");
        return 1;
    }
    const int64_t llListStart = player.GetPlayListCount() > 0 ? player.GetPlayListItem(0)->GetFileStartTime() : 0;
    if (opt.backward) {
        player.Pause(true);
        player.SetDirection(0);
        player.Resume();
        if (opt.haveSeek)
            player.Seek(-1, llListStart + opt.seekMs);
        else
            player.Seek(player.GetPlayListCount() - 1, 0);  // from the end of the last file
    } else if (opt.haveSeek) {
        player.Seek(-1, llListStart + opt.seekMs);
    }

    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool enough = opt.frames > 0 && render->GetPresentedCount() >= static_cast<uint64_t>(opt.frames);
        if (enough || player.IsStopped())
            app.quit();
    });
    poll.start(5);
    app.exec();
    poll.stop();

    const double seconds = clock.elapsed() / 1000.0;
    const uint64_t presented = render->GetPresentedCount();
    const uint64_t dropped = render->GetDroppedCount();
    if (!opt.grab.empty()) {
        // The picture shown last, as the output window paints it.
        QWidget* out = render->GetOutputWindow();
        QPixmap pixmap = out ? out->grab() : view->grab();
        if (pixmap.isNull() || !pixmap.save(QString::fromStdString(opt.grab)))
            std::fprintf(stderr, "playfile: cannot write %s\n", opt.grab.c_str());
    }
    player.StopAndDestroy();
    std::printf("presented %llu dropped %llu seconds %.3f fps %.1f\n", static_cast<unsigned long long>(presented),
                static_cast<unsigned long long>(dropped), seconds, seconds > 0 ? presented / seconds : 0.0);
    return presented > 0 ? 0 : 1;
}
