// ivsscan: intelligent video search over recordings from the command line.
// It plays the files in fast mode through the player with the IVS filter and
// prints one line per event as the results dialog lists it; it can also save
// the drawn frames of the events and write the generated test clips.
#include "engine/player/kdplayer.h"
#include "engine/render/kdrenderfilter.h"
#include "engine/render/kdvideorender.h"
#include "ivs/exportdlg.h"
#include "ivs/ivsfilter.h"
#include "platform/ui/msgbox.h"
#include "tests/support/ivs/ivsclips.h"
#include "tests/support/recordings/recordings.h"
#include "tools/inputfile.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Printed on every usage error and, followed by kHelp, for --help; the --make form is the only one
// that takes no input files.
const char kUsage[] =
    "usage: ivsscan FILE... [--motion] [--object] [--focus] [--occlusion]\n"
    "               [--sensitivity N] [--interval N] [--zone L,T,R,B] [--min W,H]\n"
    "               [--grab-dir DIR] [--export N OUT.avi]\n"
    "       ivsscan --make SCENARIO OUT.avi [--size WxH] [--frames N] [--frame-ms N]\n";

const char kHelp[] =
    "\n"
    "Plays the recordings in fast mode through the player with the IVS filter and\n"
    "prints one line per event, as the results dialog lists it:\n"
    "    <ms from the start of the first file> <kinds>\n"
    "kinds are comma-separated: motion, object, focus, occlusion.\n"
    "\n"
    "  --motion            motion detection\n"
    "  --object            foreign and missing object detection\n"
    "  --focus             loss-of-focus detection\n"
    "  --occlusion         camera-occlusion detection\n"
    "                      (none of the four: all of them)\n"
    "  --sensitivity N     0 (least sensitive) .. 2 (most); default 1\n"
    "  --interval N        object interval index 0..4 (1, 5, 10, 15, 20 s); default 0\n"
    "  --zone L,T,R,B      detection area in picture pixels (default: the whole picture)\n"
    "  --min W,H           ignore objects whose width and height are both within W x H\n"
    "  --grab-dir DIR      save the drawn first frame of every event as DIR/event-<n>.png\n"
    "                      (DIR is made when missing)\n"
    "  --export N OUT.avi  export event N (counted from 0 as listed) to an AVI file\n"
    "  --make SCENARIO OUT.avi\n"
    "                      write a generated MJPEG test clip (quality 95); scenarios:\n"
    "                      enter left removed defocus1 defocus3 cover80 cover50\n"
    "                      lightramp lightstep noise\n"
    "  --size WxH          clip size for --make (default 352x240)\n"
    "  --frames N          clip length for --make (default 60)\n"
    "  --frame-ms N        time between clip frames for --make (default 100)\n"
    "  --help              this text\n"
    "\n"
    "Exit codes: 0 success, 1 a file cannot be read or written, 2 bad usage.\n";

// Parsed command line, with defaults that match the help text. exportEvent stays -1 when no export
// is asked for, haveZone tells whether zone holds a parsed area, and width, height, frames and
// frameMs are used only by --make.
struct Options {
    std::vector<std::string> files;
    bool motion = false, object = false, focus = false, occlusion = false;
    int sensitivity = 1, interval = 0;
    bool haveZone = false;
    IVSRect zone;
    int minW = 0, minH = 0;
    std::string grabDir;
    int exportEvent = -1;
    std::string exportPath;
    std::string makeScenario, makePath;
    int width = 352, height = 240, frames = 60, frameMs = 100;
};

// Accepts only a whole decimal number within ±1,000,000,000, so the cast to int cannot overflow.
// An empty string, "12a" or "3000000000" return false and leave out untouched.
bool ParseInt(const char* s, int* out)
{
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!s[0] || *end || v < -1000000000L || v > 1000000000L)
        return false;
    *out = int(v);
    return true;
}

// Splits s into exactly n integers at sep. Every part but the last ends at the next separator, and
// the last part takes the rest, so extra separators make that part fail ParseInt. Example:
// "1,2,3,4" with n 4 gives 1, 2, 3, 4; "1,2,3" fails at i 2 because no separator is left;
// "1,2,3,4,5" fails on the last part "4,5". On failure, vals may already be partly written.
bool ParseList(const char* s, char sep, int* vals, int n)
{
    std::string text = s;
    for (int i = 0; i < n; ++i) {
        const size_t p = text.find(sep);
        const std::string part = i + 1 < n ? text.substr(0, p) : text;
        if ((i + 1 < n && p == std::string::npos) || !ParseInt(part.c_str(), &vals[i]))
            return false;
        if (i + 1 < n)
            text = text.substr(p + 1);
    }
    return true;
}

// How many values follow an option.
int ValueCount(const std::string& option)
{
    if (option == "--export" || option == "--make")
        return 2;
    // Flags, file names and unknown options fall through to 0, so the count check in ParseArgs
    // never rejects them.
    for (const char* o : {"--sensitivity", "--interval", "--zone", "--min", "--grab-dir", "--size", "--frames", "--frame-ms"})
        if (option == o)
            return 1;
    return 0;
}

// 0 ok, 1 help shown, 2 bad usage (message printed).
int ParseArgs(int argc, char** argv, Options* o)
{
    // Options and files may come in any order. Each option consumes its values by advancing i, so
    // the loop resumes after them.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const int n = ValueCount(a);
        // This check runs before the option is acted on, so every argv[i + k] read below for k up
        // to n exists. For n 0 the test is never true, because i < argc.
        if (i + n >= argc) {
            std::fprintf(stderr, "ivsscan: %s needs %d argument%s\n%s", a.c_str(), n, n > 1 ? "s" : "", kUsage);
            return 2;
        }
        auto bad = [&](const char* what) {
            std::fprintf(stderr, "ivsscan: %s: %s\n", a.c_str(), what);
            return 2;
        };
        // --help returns at once, so options after it are not checked; main turns this result into
        // exit code 0.
        if (a == "--help" || a == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return 1;
        } else if (a == "--motion") {
            o->motion = true;
        } else if (a == "--object") {
            o->object = true;
        } else if (a == "--focus") {
            o->focus = true;
        } else if (a == "--occlusion") {
            o->occlusion = true;
        } else if (a == "--sensitivity") {
            if (!ParseInt(argv[++i], &o->sensitivity) || o->sensitivity < 0 || o->sensitivity > 2)
                return bad("expects 0, 1 or 2");
        } else if (a == "--interval") {
            if (!ParseInt(argv[++i], &o->interval) || o->interval < 0 || o->interval > 4)
                return bad("expects 0 to 4");
        } else if (a == "--zone") {
            int v[4];
            // The area must start at non-negative coordinates. It may be a single pixel wide or
            // high, since L equal to R and T equal to B pass; for example "10,20,110,220" is
            // accepted.
            if (!ParseList(argv[++i], ',', v, 4) || v[0] < 0 || v[1] < 0 || v[2] < v[0] || v[3] < v[1])
                return bad("expects L,T,R,B with L <= R and T <= B");
            o->zone = {v[0], v[1], v[2], v[3]};
            o->haveZone = true;
        } else if (a == "--min") {
            int v[2];
            if (!ParseList(argv[++i], ',', v, 2) || v[0] < 0 || v[1] < 0)
                return bad("expects W,H");
            o->minW = v[0];
            o->minH = v[1];
        } else if (a == "--grab-dir") {
            o->grabDir = argv[++i];
        } else if (a == "--export") {
            // Both values are read in place and skipped afterwards, unlike the options that
            // advance i as they read. A negative number is rejected, because -1 means no export.
            if (!ParseInt(argv[i + 1], &o->exportEvent) || o->exportEvent < 0)
                return bad("expects an event number and a file");
            o->exportPath = argv[i + 2];
            i += 2;
        } else if (a == "--make") {
            o->makeScenario = argv[++i];
            o->makePath = argv[++i];
        } else if (a == "--size") {
            int v[2];
            // The separator here is 'x', e.g. "352x240", and each side must lie within 16..4096.
            if (!ParseList(argv[++i], 'x', v, 2) || v[0] < 16 || v[1] < 16 || v[0] > 4096 || v[1] > 4096)
                return bad("expects WxH between 16x16 and 4096x4096");
            o->width = v[0];
            o->height = v[1];
        } else if (a == "--frames") {
            if (!ParseInt(argv[++i], &o->frames) || o->frames < 1 || o->frames > 100000)
                return bad("expects 1 to 100000");
        } else if (a == "--frame-ms") {
            if (!ParseInt(argv[++i], &o->frameMs) || o->frameMs < 1 || o->frameMs > 60000)
                return bad("expects 1 to 60000");
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "ivsscan: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        } else {
            o->files.push_back(a);
        }
    }
    // Either --make or at least one file is needed; main checks whether both were given.
    if (o->makeScenario.empty() && o->files.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    return 0;
}

// --- --make

int MakeClip(const Options& o)
{
    // An unknown scenario name returns 2, like a usage error. An empty encoded AVI or a failed
    // write returns 1.
    ivsclip::Scenario s;
    if (!ivsclip::ScenarioFromName(o.makeScenario, &s)) {
        std::fprintf(stderr, "ivsscan: unknown scenario %s (see --help)\n", o.makeScenario.c_str());
        return 2;
    }
    const ivsclip::Clip clip = ivsclip::MakeClip(s, o.width, o.height, o.frames, o.frameMs);
    const std::vector<uint8_t> avi = ivsclip::MakeMjpegAvi(clip);
    if (avi.empty() || !testrec::WriteFile(o.makePath, avi)) {
        std::fprintf(stderr, "ivsscan: cannot write %s\n", o.makePath.c_str());
        return 1;
    }
    std::printf("%s: %s %dx%d, %d frames %d ms apart, change at frame %d\n", o.makePath.c_str(),
                ivsclip::ScenarioName(s), o.width, o.height, o.frames, o.frameMs, clip.eventFrame);
    return 0;
}

// --- scanning

// Saves the picture after the IVS filter drew into it, when asked to.
class CGrabFilter : public CKDRenderFilter {
    DECLARE_RENDER_FILTER(CGrabFilter)
public:
    bool Initialize() override { return true; }
    void Uninitialize() override {}
    int Process(int width, int height, int64_t, uint32_t pictureSize, uint8_t* picture, uint32_t,
                const uint8_t*) override
    {
        // Does nothing unless OnResult has armed m_nGrab with a row index. It also skips pictures
        // too small for tightly packed 3-byte pixels; for example, 352x240 needs at least
        // 352*3*240 = 253440 bytes.
        if (m_nGrab < 0 || height <= 0 || !picture || pictureSize < uint32_t(width) * 3 * uint32_t(height))
            return 1;
        // The row stride is taken as pictureSize / height, which allows padded rows. The bytes are
        // read as blue, green and red for each pixel.
        const QImage img(picture, width, height, int(pictureSize / uint32_t(height)), QImage::Format_BGR888);
        const std::string path = s_dir + "/event-" + std::to_string(m_nGrab) + ".png";
        if (!img.save(QString::fromStdString(path))) {
            std::fprintf(stderr, "ivsscan: cannot write %s\n", path.c_str());
            s_failed = true;
        }
        // The filter disarms itself after one attempt, even when writing fails, so only the first
        // picture after an event is saved.
        m_nGrab = -1;
        return 1;
    }
    int m_nGrab = -1;
    // Scan sets these before the filter is added and reads s_failed after playback ends, so a
    // failed picture makes the exit code 1.
    static std::string s_dir;
    static std::atomic<bool> s_failed;  // a picture could not be written
};
std::string CGrabFilter::s_dir;
std::atomic<bool> CGrabFilter::s_failed{false};
// Registers the class under the name "IVSGRAB", which Scan passes to AddFilter and RemoveFilter.
IMPLEMENT_RENDER_FILTER(CGrabFilter, "IVSGRAB")

// The rows of the results dialog, built from the filter's reports.
struct Row {
    // The index of the filter's result. kind is a bit set of IVS_KIND_ values, and start is turned
    // into output time by subtracting the start of the filter's time range.
    int event;
    int kind;
    int64_t start;
    int64_t duration;
};

// Shared between the result callback and Scan. lock guards rows and lastEvent; grab is set before
// playback starts and is not changed during it.
struct ScanState {
    std::mutex lock;
    std::vector<Row> rows;
    int lastEvent = -1;
    CGrabFilter* grab = nullptr;
};

void OnResult(int nEvent, void* pUser, CIVSFilter* pFilter)
{
    auto* st = static_cast<ScanState*>(pUser);
    std::lock_guard<std::mutex> lock(st->lock);
    // Reports for an event older than the last accepted one are dropped.
    if (nEvent < st->lastEvent)
        return;
    const int kind = pFilter->GetResultKind(nEvent);
    const int64_t duration = pFilter->GetResultDuration(nEvent);
    // A zero-duration report of the same kind as the last accepted event is ignored and adds no
    // row.
    if (kind == pFilter->GetResultKind(st->lastEvent) && duration == 0)
        return;
    st->lastEvent = nEvent;
    const int64_t start = pFilter->GetResultStart(nEvent);
    // A later report for an event already listed only updates its duration. For example, event 3
    // reported first with 0 and then with 4000 keeps a single row, with duration 4000.
    for (Row& r : st->rows)
        if (r.event == nEvent) {
            r.duration = duration;
            return;
        }
    // A trailing row that still has no duration is replaced by the new event, and no picture is
    // armed for it. Only an appended row arms the grab filter, with its index; that index becomes
    // the n in event-<n>.png and is the number --export takes.
    if (!st->rows.empty() && st->rows.back().duration == 0)
        st->rows.back() = {nEvent, kind, start, duration};
    else {
        st->rows.push_back({nEvent, kind, start, duration});
        if (st->grab)
            st->grab->m_nGrab = int(st->rows.size()) - 1;
    }
}

// Foreign and missing objects both print as "object". For example, a kind with the motion and
// missing bits gives "motion,object", and a kind with none of the bits gives an empty string.
std::string KindWords(int kind)
{
    std::string s;
    auto add = [&s](const char* w) {
        if (!s.empty())
            s += ',';
        s += w;
    };
    if (kind & IVS_KIND_MOTION)
        add("motion");
    if (kind & (IVS_KIND_FOREIGN | IVS_KIND_MISSING))
        add("object");
    if (kind & IVS_KIND_FOCUS)
        add("focus");
    if (kind & IVS_KIND_OCCLUSION)
        add("occlusion");
    return s;
}

// Exports one listed event, 15 s either side within the analysed stretch,
// through the export dialog (as the results dialog does).
int Export(CKDPlayer& player, CIVSFilter& filter, const Row& row, const std::string& path)
{
    int64_t first = 0, last = 0;
    filter.GetTimeRange(&first, &last);
    // The window is 15 s either side of the event, clamped to the analysed range. With first
    // 10000, row.start 20000, duration 5000 and last 60000, start is 10000 and end is 40000.
    const int64_t start = std::max(row.start - 15000, first);
    const int64_t end = std::min(row.start + row.duration + 15000, last);
    // Messages of the dialog go to stderr; a question is answered "OK".
    bool failed = false;
    // Any message box raised during the export is printed and marks failure. The hook is cleared
    // as soon as the modal dialog returns, so it does not outlive failed, which it captures by
    // reference.
    SetMessageBoxHook([&failed](HWND, const std::string& text, const std::string&, UINT) {
        std::fprintf(stderr, "ivsscan: %s\n", text.c_str());
        failed = true;
        return IDOK;
    });
    CExportDlg dlg;
    dlg.SetSourcePlayer(&player);
    dlg.SetPath(path);
    dlg.SetRange(start, end);
    dlg.DoModal();
    SetMessageBoxHook({});
    // A forced end before progress reaches 100 also counts as failure.
    if (failed || dlg.IsFailed() || (dlg.IsForcedEnd() && dlg.GetProgress() < 100))
        return 1;
    // The printed range is relative to the start of the analysed range, like the listed event
    // times.
    std::fprintf(stderr, "ivsscan: exported %lld..%lld ms to %s\n", static_cast<long long>(start - first),
                 static_cast<long long>(end - first), path.c_str());
    return 0;
}

// Returns 0 on success. It returns 1 when a file, the grab folder, the player, the filter,
// playback, a grabbed picture or the export fails.
int Scan(const Options& o, QApplication& app)
{
    // The player draws into view inside a shown window; main may have chosen the offscreen
    // platform, so no screen is required.
    QWidget window;
    window.resize(704, 480);
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, 704, 480);
    window.show();

    // The grab folder is made before any file is opened, so a folder that cannot be created fails
    // the run before scanning starts.
    if (!o.grabDir.empty() && !QDir().mkpath(QString::fromStdString(o.grabDir))) {
        std::fprintf(stderr, "ivsscan: cannot create the folder %s\n", o.grabDir.c_str());
        return 1;
    }
    CKDPlayer player(nullptr, 0, false);
    player.SetSoundWanted(false);
    if (!player.Create(&window, view, 1, true)) {
        std::fprintf(stderr, "ivsscan: the player cannot be made\n");
        return 1;
    }
    // Each file is checked with RecordingPathProblem first, so a missing file, an unreadable
    // folder or a device gets its own reason instead of the player's general failure.
    for (const std::string& f : o.files) {
        const std::string problem = RecordingPathProblem(f);
        if (!problem.empty()) {
            std::fprintf(stderr, "ivsscan: %s: %s\n", f.c_str(), problem.c_str());
            return 1;
        }
        if (!player.AddFiles(f.c_str())) {
            std::fprintf(stderr, "ivsscan: %s: not a recording that can be read (or a folder without one)\n", f.c_str());
            return 1;
        }
    }
    CKDVideoRender* render = player.GetVideoRender();
    // Both filter classes are registered before AddFilter asks for them by name. The grab filter
    // is added before the IVS filter, and only when grabbing.
    RegisterIVSFilter();
    RegisterRenderFilterClass(&CGrabFilter::classCGrabFilter);
    ScanState st;
    if (!o.grabDir.empty()) {
        CGrabFilter::s_dir = o.grabDir;
        st.grab = static_cast<CGrabFilter*>(render->AddFilter("IVSGRAB"));
    }
    auto* filter = static_cast<CIVSFilter*>(render->AddFilter("IVS"));
    if (!filter) {
        std::fprintf(stderr, "ivsscan: the IVS filter is not available\n");
        return 1;
    }
    // Giving none of the four detection options turns all of them on.
    const bool all = !o.motion && !o.object && !o.focus && !o.occlusion;
    const IVSRect* zone = o.haveZone ? &o.zone : nullptr;
    if (all || o.motion)
        filter->SetMotionDetection(o.sensitivity, o.minW, o.minH, zone);
    if (all || o.object) {
        filter->SetForeignObjectDetection(o.sensitivity, o.interval, o.minW, o.minH, zone);
        // The zone is passed to motion and foreign-object detection; missing-object detection gets
        // nullptr instead.
        filter->SetMissingObjectDetection(o.sensitivity, o.interval, o.minW, o.minH, nullptr);
    }
    if (all || o.focus)
        filter->SetFocusDetection(o.sensitivity);
    if (all || o.occlusion)
        filter->SetOcclusionDetection(o.sensitivity);
    // Traces are drawn only when pictures are grabbed.
    filter->SetShowTrace(!o.grabDir.empty());
    // The callback receives &st, which lives until Scan returns; the IVS filter is removed before
    // that.
    filter->SetResultCallback(&OnResult, &st);
    render->SetFastMode(true);

    if (!player.Play(0, false)) {
        std::fprintf(stderr, "ivsscan: cannot play the files\n");
        return 1;
    }
    // The event loop runs until this timer, checking every 10 ms, sees that the player has
    // stopped.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (player.IsStopped())
            app.quit();
    });
    poll.start(10);
    app.exec();
    poll.stop();
    player.Stop(30000);
    // Times count from the first picture of the first file.
    int64_t listStart = 0;
    // Only the first time is read, and every printed event time is made relative to it.
    filter->GetTimeRange(&listStart, nullptr);

    std::vector<Row> rows;
    {
        // The rows are copied under the lock, so the export and the printing work on a fixed list.
        std::lock_guard<std::mutex> lock(st.lock);
        rows = st.rows;
    }
    int rc = 0;
    // No presented picture means nothing was decoded. A failed grab write also makes the result 1,
    // though the events are still printed.
    if (render->GetPresentedCount() == 0) {
        std::fprintf(stderr, "ivsscan: nothing could be played: no picture the player decodes (not a recording, an "
                             "empty one, or a kind of video it does not play)\n");
        rc = 1;
    } else if (CGrabFilter::s_failed) {
        rc = 1;
    }
    // An export is tried only when the scan itself succeeded. The event number is an index into
    // the listed rows.
    if (o.exportEvent >= 0 && rc == 0) {
        if (size_t(o.exportEvent) >= rows.size()) {
            std::fprintf(stderr, "ivsscan: --export %d: there are %zu events\n", o.exportEvent, rows.size());
            rc = 1;
        } else {
            rc = Export(player, *filter, rows[size_t(o.exportEvent)], o.exportPath);
        }
    }
    // The filters are removed before the player is destroyed. The rows are printed last, after all
    // teardown, even when rc is 1.
    render->RemoveFilter("IVS");
    if (st.grab)
        render->RemoveFilter("IVSGRAB");
    player.StopAndDestroy();
    // Example: with listStart 1000 and a row starting at 4500, the line is "3500 motion".
    for (const Row& r : rows)
        std::printf("%lld %s\n", static_cast<long long>(r.start - listStart), KindWords(r.kind).c_str());
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    const int parsed = ParseArgs(argc, argv, &o);
    // --help exits 0, and any usage error exits 2.
    if (parsed == 1)
        return 0;
    if (parsed != 0)
        return 2;
    // --make writes a clip and never scans, so it runs without a QApplication.
    if (!o.makeScenario.empty()) {
        if (!o.files.empty()) {
            std::fprintf(stderr, "ivsscan: --make takes no input files\n%s", kUsage);
            return 2;
        }
        return MakeClip(o);
    }
    // When no display is set and no platform is chosen, Qt is told to use the offscreen platform,
    // so the scan runs without a screen. An explicit QT_QPA_PLATFORM is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Scan(o, app);
}
