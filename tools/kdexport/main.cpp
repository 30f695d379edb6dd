// kdexport FILE... --from T --to T --out OUT.avi [--watermark] [--stamp]
//
// Exports a time range of recordings to an AVI file of JPEG pictures (and
// the audio, where the engine plays it) through the player and the AVI writer,
// exactly as the program converts what a view shows. Parts beyond 1 GiB go to
// OUT-001.avi, OUT-002.avi, ...
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "recording/kdfile.h"
#include "tools/inputfile.h"
#include "tools/playliststart.h"

namespace {

// Goes to stdout together with kHelp for --help, and to stderr after any usage error.
const char kUsage[] =
    "usage: kdexport FILE... --from T --to T --out OUT.avi [--watermark] [--stamp]\n";

const char kHelp[] =
    "Exports a time range of recordings (.kd3, .ikd, AVI) to an AVI file of JPEG\n"
    "pictures at 30 frames per second, through the player and the AVI writer as\n"
    "the program converts what a view shows.\n"
    "\n"
    "  --from T         start, in ms from the start of the first file (as playfile --seek)\n"
    "  --to T           end, in ms from the start of the first file (T > --from)\n"
    "  --out OUT.avi    the file to write; it must not exist. Parts beyond the\n"
    "                   size limit go to OUT-001.avi, OUT-002.avi, ...\n"
    "  --watermark      embed the watermark in every picture (wmcheck checks it)\n"
    "  --stamp          draw the time and the camera name into every picture\n"
    "  --part-size N    size limit of one part in bytes (default 1 GiB)\n"
    "  --help           this text\n"
    "\n"
    "The start of the first file is the time its name gives (as the recorder names\n"
    "its files), else the time of its first picture.\n"
    "A progress line goes to the terminal. Exit code 0 when at least one picture\n"
    "was written, 1 when nothing could be exported or writing failed, 2 for a\n"
    "wrong command line.\n";

// from and to stay -1 until they are given, and ParseArgs reports that as missing. partSize
// defaults to 0x40000000 bytes (1 GiB), which is also the largest value allowed.
struct Options {
    std::vector<std::string> files;
    long long from = -1;
    long long to = -1;
    long long partSize = 0x40000000;
    std::string out;
    bool watermark = false;
    bool stamp = false;
};

// errno is cleared first, so an out-of-range value, which strtoll reports through errno, is
// rejected. Empty input and trailing characters such as "5s" are rejected too.
bool ParseNumber(const char* s, long long* out)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 10);
    if (!s[0] || *end || errno)
        return false;
    *out = v;
    return true;
}

// 0 parsed, 1 help, 2 usage error (message printed).
int ParseArgs(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument as the option's value by advancing i. When the option is the
        // last argument, it prints a message and returns nullptr instead.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kdexport: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        // Returns before later arguments are checked; main then prints the usage and the help on
        // stdout.
        if (a == "--help" || a == "-h") {
            return 1;
        } else if (a == "--from" || a == "--to" || a == "--part-size") {
            const char* v = value(a.c_str());
            if (!v)
                return 2;
            long long* target = a == "--from" ? &o->from : a == "--to" ? &o->to : &o->partSize;
            // Negative values are rejected, so -1, which means "not given", cannot come from the
            // command line.
            if (!ParseNumber(v, target) || *target < 0) {
                std::fprintf(stderr, "kdexport: %s takes a number of %s, not \"%s\"\n", a.c_str(),
                             a == "--part-size" ? "bytes" : "ms", v);
                return 2;
            }
        } else if (a == "--out") {
            const char* v = value("--out");
            if (!v)
                return 2;
            o->out = v;
        } else if (a == "--watermark") {
            o->watermark = true;
        } else if (a == "--stamp") {
            o->stamp = true;
        } else if (a.rfind("-", 0) == 0 && a.size() > 1) {
            std::fprintf(stderr, "kdexport: unknown option %s\n", a.c_str());
            return 2;
        } else {
            o->files.push_back(a);
        }
    }
    if (o->files.empty() || o->out.empty() || o->from < 0 || o->to < 0) {
        std::fprintf(stderr, "kdexport: FILE, --from, --to and --out are needed\n");
        return 2;
    }
    // --to must exceed --from, so a zero-length range is a usage error.
    if (o->to <= o->from) {
        std::fprintf(stderr, "kdexport: --to must lie after --from\n");
        return 2;
    }
    // The upper bound keeps the value within int for the cast passed to SetRecordingSizeLimit.
    if (o->partSize < 4096 || o->partSize > 0x40000000) {
        std::fprintf(stderr, "kdexport: --part-size must lie between 4096 and 1073741824\n");
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    const int parsed = ParseArgs(argc, argv, &opt);
    if (parsed == 1) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (parsed != 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // All inputs are checked before Qt starts, so a missing or unreadable file exits 1 with its
    // reason, and nothing is created.
    for (const std::string& f : opt.files) {
        const std::string problem = RecordingPathProblem(f);
        if (!problem.empty()) {
            std::fprintf(stderr, "kdexport: %s: %s\n", f.c_str(), problem.c_str());
            return 1;
        }
    }
    struct stat st {};
    // An existing output is refused, so the removal of an empty result further down can only
    // delete a file this run made.
    if (::stat(opt.out.c_str(), &st) == 0) {
        std::fprintf(stderr, "kdexport: %s exists; remove it first or choose another name\n", opt.out.c_str());
        return 1;
    }
    // An export needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    window.resize(720, 480);
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, 720, 480);
    window.show();

    CKDPlayer player(nullptr, 0, false);
    player.SetSoundWanted(false);
    if (!player.Create(&window, view, 1, true)) {
        std::fprintf(stderr, "kdexport: the view cannot be made\n");
        return 1;
    }
    for (const std::string& f : opt.files) {
        if (!player.AddFiles(f.c_str())) {
            std::fprintf(stderr, "kdexport: %s: not a recording that can be played (or a folder without one)\n",
                         f.c_str());
            return 1;
        }
    }
    CKDVideoRender* render = player.GetVideoRender();
    if (!render || !player.Play(0, false)) {
        std::fprintf(stderr, "kdexport: the recordings cannot be played\n");
        return 1;
    }
    // The list start is read after Play, and from and to become absolute times. With a list start
    // of 1000000, --from 5000 and --to 65000, from is 1005000 and to is 1065000, and the progress
    // line shows 60 s in all.
    const int64_t listStart = PlayListStart(player);
    const int64_t from = listStart + opt.from;
    const int64_t to = listStart + opt.to;
    render->SetRecordingWindow(from, to);
    render->SetRecordingTimeStamp(opt.stamp);
    render->SetRecordingSizeLimit(static_cast<int>(opt.partSize));
    // Window, stamp and part size are set before recording starts. If recording cannot start, the
    // player is destroyed before returning 1.
    if (!render->StartRecording(opt.out.c_str(), opt.watermark)) {
        std::fprintf(stderr, "kdexport: cannot create %s (does its folder exist and may we write there?)\n",
                     opt.out.c_str());
        player.StopAndDestroy();
        return 1;
    }
    // With --from 0, playback already starts at the beginning, so no seek is made.
    if (opt.from > 0)
        player.Seek(-1, from);

    // Progress is shown only when stderr is a terminal, and only once playback reaches from. The
    // line is redrawn with \r whenever the whole-second count changes, and the current time is
    // clamped to to, so the count never exceeds the total.
    const bool tty = ::isatty(STDERR_FILENO);
    int lastShown = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int64_t now = render->GetCurrentTime();
        if (tty && now >= from) {
            const int done = static_cast<int>((std::min(now, to) - from) / 1000);
            if (done != lastShown) {
                lastShown = done;
                std::fprintf(stderr, "\rkdexport: %d of %lld s, %llu pictures", done,
                             static_cast<long long>((to - from) / 1000),
                             static_cast<unsigned long long>(render->GetRecordedPictures()));
            }
        }
        // The loop ends when playback passes to, when the player stops at the end of the files, or
        // when recording is no longer running.
        if (now > to || player.IsStopped() || !render->IsRecording())
            app.quit();
    });
    poll.start(20);
    app.exec();
    poll.stop();
    // The stop writes out the pictures still queued; an error doing so
    // counts like any other, and the parts are counted after it.
    render->StartRecording(nullptr, false);
    const HRESULT error = render->GetRecordingError();
    // GetRecordingPart counts from 0, so 1 is added; a part index of 0 means OUT.avi alone.
    const int parts = render->GetRecordingPart() + 1;
    const uint64_t pictures = render->GetRecordedPictures();
    const uint64_t presented = render->GetPresentedCount();
    player.StopAndDestroy();
    // A file without a picture is no export: it goes (it did not exist
    // before, see above).
    if (pictures == 0 && parts == 1)
        std::remove(opt.out.c_str());
    if (tty)
        std::fputc('\n', stderr);
    // A write error returns 1 before the checks for an empty result, whatever was written.
    if (error != 0) {
        std::fprintf(stderr, "kdexport: writing %s failed (error 0x%08X); what was written before is kept\n",
                     opt.out.c_str(), static_cast<unsigned>(error));
        return 1;
    }
    // From the start, no picture shown at all says more than an empty range.
    if (pictures == 0 && presented == 0 && opt.from == 0) {
        std::fprintf(stderr, "kdexport: nothing could be played: no picture the player decodes (not a recording, an "
                             "empty one, or a kind of video it does not play)\n");
        return 1;
    }
    // With --from above 0, no picture means the range held none, e.g. a range that starts past the
    // end of the files.
    if (pictures == 0) {
        std::fprintf(stderr, "kdexport: no picture lies in %lld..%lld ms\n", opt.from, opt.to);
        return 1;
    }
    // Example: "wrote out.avi: 900 pictures in 1 part".
    std::printf("wrote %s: %llu pictures in %d part%s\n", opt.out.c_str(), static_cast<unsigned long long>(pictures),
                parts, parts == 1 ? "" : "s");
    return 0;
}
