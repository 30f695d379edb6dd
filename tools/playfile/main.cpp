// playfile FILE... [options]: plays recordings through CKDPlayer in a real
// view, the way a channel view of the program does. See PrintUsage for the
// options. At the end it prints one line: pictures presented, dropped,
// seconds, and pictures per second.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/inputfile.h"
#include "tools/playliststart.h"
#include "engine/player/kdplayer.h"
#include "engine/render/kdaudiostreamrender.h"
#include "engine/render/kdvideorender.h"
#include "recording/kdfilelist.h"
#include "recording/kdmediasrc.h"
#include "recording/kdremote.h"
#include "recording/kdsharestream.h"

namespace {

// speed is in 1/256 units (256 is 1x); seekMs is relative to the play list's start, seekTime an
// absolute recording time; frames 0 means no limit.
struct Options {
    std::vector<std::string> files;
    int speed = 256;
    bool backward = false;
    bool haveSeek = false;
    long long seekMs = 0;
    bool haveSeekTime = false;
    long long seekTime = 0;
    long long frames = 0;
    std::string grab;
    std::string grabView;
    bool fast = false;
    bool offscreen = false;
    bool mute = false;
    std::string user;
    std::string passwordFile;
};

// Called with stdout for --help and with stderr after every usage error.
void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: playfile FILE... [options]\n"
                 "Plays recordings (.kd3, .ikd, the recorder's AVI files) through the player in a\n"
                 "window, as a channel view of the program does, and prints one line at the end:\n"
                 "pictures presented, dropped, seconds and pictures per second.\n"
                 "  --speed N          play speed in 1/256 units (256 = 1x, 16 = 1/16x, 4096 = 16x)\n"
                 "  --backward         play backward from the end of the last file\n"
                 "  --seek MS          start MS milliseconds after the start of the first file\n"
                 "  --seek-time KDTIME start at the recording time KDTIME (ms since 1970, as the\n"
                 "                     recorder stamps its frames)\n"
                 "  --frames N         stop after exactly N presented pictures\n"
                 "  --grab OUT.png     save the last picture shown, at its own size, as a snapshot\n"
                 "                     takes it (no OSD, no scaling)\n"
                 "  --grab-view OUT.png  save what the view shows (scaled, with the OSD)\n"
                 "  --fast             no pacing: every picture as fast as it decodes\n"
                 "  --offscreen        no window on screen (Qt's offscreen platform; also taken\n"
                 "                     when there is no display)\n"
                 "  --mute             no sound (otherwise the recordings' audio plays at 1x on\n"
                 "                     the default audio device, when the machine has one)\n"
                 "  --user U           user name for recordings on a recorder or share\n"
                 "  --password-file F  read the password from the first line of F\n"
                 "  --smb-port N       TCP port of the SMB server of \\\\host\\share paths (default 445)\n"
                 "  -h, --help         this text\n"
                 "FILE may also be a recording on a recorder, as kdserver files prints them:\n"
                 "http://host:port/folder/file, ftp://[user@]host:port/folder/file,\n"
                 "\\\\host\\share\\folder\\file or smb://host[:port]/share/folder/file. A password\n"
                 "inside a location is refused: give it with --password-file.\n"
                 "Exit code: 0 when pictures were shown (all N with --frames), 1 when a file is\n"
                 "missing, unreadable, not a recording or plays nothing, 2 for a usage error.\n");
}

// Returns 2 so that ParseArgs can hand its value straight back as the usage-error result.
int UsageError(const std::string& what)
{
    std::fprintf(stderr, "playfile: %s\n", what.c_str());
    PrintUsage(stderr);
    return 2;
}

// Rejects an empty string, trailing text ("12s" leaves end at 's') and values strtoll cannot hold,
// for which it sets errno.
bool ParseNumber(const char* s, long long* out)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (!s[0] || *end || errno != 0)
        return false;
    *out = v;
    return true;
}

// 0 parsed, 1 help asked, 2 usage error (message printed).
int ParseArgs(int argc, char** argv, Options* o)
{
    // Set by "--"; afterwards every argument is a file, even one starting with "-".
    bool noMoreOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-" and an empty argument are taken as file names rather than options.
        if (noMoreOptions || a.empty() || a[0] != '-' || a == "-") {
            o->files.push_back(a);
            continue;
        }
        // Consumes the next argument (advancing i) and checks it against lo..hi; it prints its own
        // message, so callers just return 2.
        auto value = [&](long long* out, long long lo, long long hi) -> bool {
            if (i + 1 >= argc) {
                UsageError(a + " needs a value");
                return false;
            }
            const char* v = argv[++i];
            if (!ParseNumber(v, out) || *out < lo || *out > hi) {
                UsageError(std::string("bad value for ") + a + ": " + v);
                return false;
            }
            return true;
        };
        long long v = 0;
        if (a == "-h" || a == "--help") {
            return 1;
        } else if (a == "--") {
            noMoreOptions = true;
        } else if (a == "--speed") {
            // 1 to 65536, i.e. 1/256x to 256x.
            if (!value(&v, 1, 65536))
                return 2;
            o->speed = static_cast<int>(v);
        } else if (a == "--backward") {
            o->backward = true;
        } else if (a == "--seek") {
            // The 1 << 50 bound keeps seekMs small enough that adding it to the list's start time
            // below cannot overflow.
            if (!value(&o->seekMs, 0, 1LL << 50))
                return 2;
            o->haveSeek = true;
        } else if (a == "--seek-time") {
            if (!value(&o->seekTime, 1, 1LL << 50))
                return 2;
            o->haveSeekTime = true;
        } else if (a == "--frames") {
            if (!value(&o->frames, 1, 1LL << 40))
                return 2;
        } else if (a == "--grab" || a == "--grab-view") {
            // An empty name is refused here; any other next argument, even one starting with "-",
            // becomes the file name.
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return UsageError(a + " needs a file name");
            (a == "--grab" ? o->grab : o->grabView) = argv[++i];
        } else if (a == "--fast") {
            o->fast = true;
        } else if (a == "--offscreen") {
            o->offscreen = true;
        } else if (a == "--mute") {
            o->mute = true;
        } else if (a == "--user" || a == "--password-file") {
            if (i + 1 >= argc)
                return UsageError(a + " needs a value");
            (a == "--user" ? o->user : o->passwordFile) = argv[++i];
        } else if (a == "--smb-port") {
            char* end = nullptr;
            // end == argv[i + 1] catches a value with no digits, *end a value with trailing text.
            const long port = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || port < 1 || port > 65535)
                return UsageError("--smb-port needs a port 1 to 65535");
            ++i;
            // Set at once, before any file is resolved, so it applies to every \\host\share path
            // whatever its place on the command line.
            SetSharePort(uint16_t(port));
        } else {
            return UsageError("unknown option " + a);
        }
    }
    // Checked after the loop, so "--help" anywhere still wins over these errors.
    if (o->files.empty())
        return UsageError("no file given");
    if (o->haveSeek && o->haveSeekTime)
        return UsageError("--seek and --seek-time exclude each other");
    return 0;
}

// Why a path cannot be played before the player sees it; empty when it is a
// readable regular file.
std::string CheckFile(const std::string& path)
{
    // Remote locations are never passed here; main skips them before calling.
    return InputFileProblem(path, "recording");
}

// Names the render's stream type numbers in the message for a recording that shows nothing; any
// other number prints as "unknown".
const char* StreamTypeName(int type)
{
    switch (type) {
    case 4: return "RGB24";
    case 5: return "YUY2";
    case 6: return "Motion JPEG";
    case 8: return "MPEG-4 (DX50)";
    case 9: return "H.263";
    case 10: return "ZIKD";
    case 11: return "ZKD3";
    case 12: return "ZMP4";
    case 13: return "Z263";
    case 14: return "ZV3K";
    case 15: return "ZV6K";
    case 16: return "ZV7K";
    case 17: return "Z264";
    case 18: return "ZXPG";
    default: return "unknown";
    }
}

// The video handler FourCC of an AVI file ("" when none is found): named in
// the message for a file that plays nothing.
std::string AviVideoHandler(const std::string& path)
{
    // Only the first 16384 bytes are searched, so a video stream header further into the file is
    // not found.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    std::vector<char> head(16384);
    const size_t n = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    // The file must start with a RIFF chunk of form "AVI " before any stream header is looked for.
    if (n < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "AVI ", 4) != 0)
        return {};
    // i + 16 <= n keeps the four handler bytes at offset 12 of the "strh" match inside what was
    // read; only a stream of type "vids" counts.
    for (size_t i = 0; i + 16 <= n; ++i) {
        if (std::memcmp(head.data() + i, "strh", 4) == 0 && std::memcmp(head.data() + i + 8, "vids", 4) == 0) {
            std::string h(head.data() + i + 12, 4);
            // Unprintable bytes become '?' so the FourCC can go into a terminal message as it is.
            for (char& c : h)
                if (c < 0x20 || c > 0x7E)
                    c = '?';
            return h;
        }
    }
    return {};
}

bool SaveSnapshot(CKDPlayer& player, const std::string& path)
{
    SNAPSHOT_INFO info;
    if (!player.Snapshot(&info) || !info.pImage)
        return false;
    // Takes ownership of the snapshot's image so it is freed on every return below.
    std::unique_ptr<uint8_t[]> owned(info.pImage);
    // Bottom-up BGR rows padded to 4 bytes, as the snapshot path takes them.
    const int stride = (info.nWidth * 3 + 3) & ~3;
    // The image must hold stride times height bytes before QImage reads it; the 64-bit product
    // cannot overflow for large sizes.
    if (info.nWidth <= 0 || info.nHeight <= 0 ||
        static_cast<int64_t>(stride) * info.nHeight > static_cast<int64_t>(info.dwImageLength))
        return false;
    // QImage reads the buffer without copying it; mirrored then makes its own top-down copy, which
    // is what gets saved.
    QImage img(owned.get(), info.nWidth, info.nHeight, stride, QImage::Format_BGR888);
    return img.mirrored(false, true).save(QString::fromStdString(path));
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    // 1 means help, 2 a usage error whose message ParseArgs has already printed.
    const int parsed = ParseArgs(argc, argv, &opt);
    if (parsed == 1) {
        PrintUsage(stdout);
        return 0;
    }
    if (parsed != 0)
        return 2;
    // Local files are checked before Qt starts, so a missing file fails without opening a window;
    // remote locations are resolved after the player exists.
    for (const std::string& f : opt.files) {
        if (IsRemoteLocation(f))
            continue;
        const std::string why = CheckFile(f);
        if (!why.empty()) {
            std::fprintf(stderr, "playfile: %s: %s\n", f.c_str(), why.c_str());
            return 1;
        }
    }
    // Without a display (CI, a terminal session) play offscreen rather than fail.
    const bool bNoDisplay = qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    // Qt picks its platform when QApplication is constructed, so the variable has to be set before
    // that line.
    if (opt.offscreen || bNoDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so the tool's own options are never taken as Qt options.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);

    QWidget window;
    window.setWindowTitle(QStringLiteral("playfile"));
    window.resize(720, 480);
    // The child widget the player draws into; window owns and deletes it.
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, 720, 480);
    window.show();

    // Locations of remote files; they outlive the player, whose file list
    // deletes the files first.
    std::vector<std::unique_ptr<CKDStream>> locations;
    std::string password;
    // Read after the window exists but before any remote file needs it.
    if (!opt.passwordFile.empty() && !ReadPasswordFile(opt.passwordFile, &password)) {
        std::fprintf(stderr, "playfile: %s: cannot read the password file\n", opt.passwordFile.c_str());
        return 1;
    }
    CKDPlayer player(nullptr, 0, true);
    player.SetSoundWanted(!opt.mute);
    if (!player.Create(&window, view, 1, true)) {
        std::fprintf(stderr, "playfile: the view cannot be made\n");
        return 1;
    }
    for (const std::string& f : opt.files) {
        if (IsRemoteLocation(f)) {
            std::string error;
            // MakeRemoteRecordingFile keeps the file's stream in locations; since locations is
            // declared before player, it is destroyed after it.
            CKDFile* file = MakeRemoteRecordingFile(f, opt.user, password, locations, &error);
            if (file == nullptr) {
                std::fprintf(stderr, "playfile: %s: %s\n", f.c_str(), error.c_str());
                return 1;
            }
            player.GetFileList()->AddFile(file, true);
            continue;
        }
        // Local paths go through AddFiles, which refuses a file it does not take as a recording.
        if (!player.AddFiles(f.c_str())) {
            std::fprintf(stderr, "playfile: %s: not a recording (not a .kd3, .ikd or AVI file the player reads)\n",
                         f.c_str());
            return 1;
        }
    }

    // Each file must open as a recording (its format is known only then).
    for (int i = 0; i < player.GetPlayListCount(); ++i) {
        CKDMediaSrc* src = player.GetPlayListItem(i);
        // The Open and Close only probe the item; the first item that fails ends the run with exit
        // 1, and a missing name prints as empty.
        if (!src || src->Open() != 0) {
            const char* name = src && src->GetName() ? src->GetName() : "";
            std::fprintf(stderr, "playfile: %s: not a recording (not a .kd3, .ikd or AVI file the player reads)\n",
                         name);
            return 1;
        }
        src->Close();
    }

    CKDVideoRender* render = player.GetVideoRender();
    player.SetSpeed(opt.speed);
    // Fast mode drops pacing; the present limit is handed to the render, and the poll loop below
    // also stops at that count.
    render->SetFastMode(opt.fast);
    if (opt.frames > 0)
        render->SetPresentLimit(static_cast<uint64_t>(opt.frames));

    if (!player.Play(0, false)) {
        std::fprintf(stderr, "playfile: cannot play\n");
        return 1;
    }
    // Audio is enabled only after Play, and with --mute it is never enabled.
    if (!opt.mute) {
        player.EnableAudio(true);
        // Without a device the audio output has said so itself, once.
        if (!render->HasAudioOutput() && CKDAudioStreamRender::HaveDevice())
            std::fprintf(stderr, "playfile: the audio output did not start; playing without sound\n");
    }
    // llStart example: a list starting at time T with --seek 5000 starts at T + 5000; --seek-time
    // uses its value as given.
    const int64_t llListStart = PlayListStart(player);
    const bool haveStart = opt.haveSeek || opt.haveSeekTime;
    const int64_t llStart = opt.haveSeekTime ? opt.seekTime : llListStart + opt.seekMs;
    // Direction changes while paused; the seek follows the resume, so it is done in the backward
    // direction.
    if (opt.backward) {
        player.Pause(true);
        player.SetDirection(0);
        player.Resume();
        if (haveStart)
            player.Seek(-1, llStart);
        else
            player.Seek(player.GetPlayListCount() - 1, 0);  // from the end of the last file
    } else if (haveStart) {
        player.Seek(-1, llStart);
    }

    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    // Every 5 ms checks whether the asked number of pictures has been presented or the player
    // stopped by itself; either ends the event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool enough = opt.frames > 0 && render->GetPresentedCount() >= static_cast<uint64_t>(opt.frames);
        if (enough || player.IsStopped())
            app.quit();
    });
    poll.start(5);
    app.exec();
    poll.stop();

    // Measured from just after the start seek until the event loop ends, so startup before that is
    // not counted.
    const double seconds = clock.elapsed() / 1000.0;
    const uint64_t presented = render->GetPresentedCount();
    const uint64_t dropped = render->GetDroppedCount();
    // Read before StopAndDestroy below, as are the file problem and its message.
    const int undecodable = render->GetUndecodableStreamType();
    const int streamType = render->GetStreamType();
    // Why the player could not play the first file, as the view says it.
    const uint32_t nProblem = player.GetFileProblem(0);
    const std::string problem = player.GetFileProblemMessage(0);
    bool grabFailed = false;
    // Paused so the snapshot is the picture on show, and taken only when at least one picture was
    // presented.
    if (!opt.grab.empty() && presented > 0) {
        player.Pause(false);
        if (!SaveSnapshot(player, opt.grab)) {
            std::fprintf(stderr, "playfile: cannot write %s\n", opt.grab.c_str());
            grabFailed = true;
        }
    }
    if (!opt.grabView.empty() && presented > 0) {
        QWidget* out = render->GetOutputWindow();
        // Grabbing the view renders it with its children, so the OSD and scaling are included.
        QPixmap pixmap = view->grab();
        (void)out;
        if (pixmap.isNull() || !pixmap.save(QString::fromStdString(opt.grabView))) {
            std::fprintf(stderr, "playfile: cannot write %s\n", opt.grabView.c_str());
            grabFailed = true;
        }
    }
    // Stopped before the result line so no picture is presented after the counts were read.
    player.StopAndDestroy();
    // fps is presented over elapsed seconds, e.g. 250 pictures in 10 s gives 25.0; a zero duration
    // prints 0.
    std::printf("presented %llu dropped %llu seconds %.3f fps %.1f\n", static_cast<unsigned long long>(presented),
                static_cast<unsigned long long>(dropped), seconds, seconds > 0 ? presented / seconds : 0.0);
    if (presented == 0) {
        // Only the first file is inspected for an AVI handler, whatever file failed.
        const std::string handler = AviVideoHandler(opt.files.front());
        // A decoder stream type wins over the file problem; a positive undecodable type is named
        // in preference to the plain stream type.
        if (undecodable != 0 || streamType != 0) {
            const int type = undecodable > 0 ? undecodable : streamType;
            std::fprintf(stderr, "playfile: nothing shown: the %s stream (type %d%s%s) could not be decoded\n",
                         StreamTypeName(type), type, handler.empty() ? "" : ", AVI handler ", handler.c_str());
        } else if (!handler.empty() && nProblem == FILE_PROBLEM_UNKNOWN_VIDEO) {
            std::fprintf(stderr,
                         "playfile: nothing shown: the AVI's video stream (handler %s) is not one of the "
                         "recorder's streams the player plays\n",
                         handler.c_str());
        } else if (!problem.empty()) {
            std::fprintf(stderr, "playfile: nothing shown: %s\n", problem.c_str());
        } else {
            std::fprintf(stderr, "playfile: nothing shown: no video frames found (not a recording, or an empty one)\n");
        }
        return 1;
    }
    // With --frames, stopping short of N presented pictures is a failure even though pictures were
    // shown.
    if (opt.frames > 0 && presented < static_cast<uint64_t>(opt.frames)) {
        std::fprintf(stderr, "playfile: the recording ended after %llu of the %lld pictures asked for\n",
                     static_cast<unsigned long long>(presented), opt.frames);
        return 1;
    }
    // A grab that could not be written turns an otherwise successful run into exit 1.
    return grabFailed ? 1 : 0;
}
