// scanvelrun: the program's main window run offscreen (or on the display
// when one is set), driven through its dialogs as a user would: Play by
// time on a recorder, Play with Control All, then pictures, a snapshot or an
// export, and Close. See --help.
#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "platform/settings/settings.h"
#include "platform/ui/msgbox.h"
#include "recording/kdtime.h"
#include "selection/savedservers.h"
#include "selection/selectiondlg.h"
#include "selection/texttab.h"
#include "servers/videoserver.h"
#include "shell/maindlg.h"
#include "shell/playbackslider.h"
#include "shell/playerapp.h"
#include "shell/shellseams.h"
#include "uikit/xskinodbutton.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exit codes: EXIT_FAILED covers every failure once the window runs, and EXIT_USAGE covers bad
// arguments and an unreadable password file.
enum Exit { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

const char kUsage[] = "usage: scanvelrun [--store DIR] --server HOST:PORT --user U --password-file F --channels 1,2,...\n"
                      "                  --from \"YYYY-MM-DD hh:mm:ss\" --to \"YYYY-MM-DD hh:mm:ss\" [--single] [--frames N]\n"
                      "                  [--seek-middle] [--steps LIST] [--snapshot DIR] [--convert OUT.avi --seconds S]\n"
                      "                  --grab DIR\n";

const char kHelp[] =
    "Runs scanvel's main window and does through its dialogs what a user would:\n"
    "  - adds the recorder to the program's saved server list (kept when already there);\n"
    "  - Play by time: the search dialog's text page with those channels and that range, OK\n"
    "    (one channel is divided over the four views unless --single);\n"
    "  - Play with Control All, and waits until every view with files has shown N pictures;\n"
    "  - --seek-middle: a click on the middle of the slider, then N pictures more;\n"
    "  - --steps LIST: the buttons in LIST, one after another, comma-separated: next (Next: the\n"
    "    next file of each play list), back (Previous frame), forward (Next frame), all with\n"
    "    Control All; after each step, once every view with files has shown its picture (the\n"
    "    first of the file Next plays, the picture a frame step shows), one line per such view:\n"
    "    'step<K> view<V> <file shown> <YYYY-MM-DD hh:mm:ss.mmm>' (K counts the steps from 1);\n"
    "    after Next the views play on, so each line gives the picture its view shows as the\n"
    "    lines are printed, right before the next step is pressed (a view that brings its next\n"
    "    picture in the few milliseconds before the press reaches it steps from that one);\n"
    "  - writes DIR/window.png and DIR/view<K>.png (each view's picture at its own size) and prints\n"
    "    'view<K> <file shown> <YYYY-MM-DD hh:mm:ss.mmm>' for each view with a picture;\n"
    "  - --snapshot DIR: Snapshot (its JPEG into DIR); --convert OUT.avi --seconds S: Convert for S\n"
    "    seconds of the active view's recording time;\n"
    "  - then Close.\n"
    "\n"
    "  --store DIR          the settings store's folder (as NORVALE_SETTINGS_DIR)\n"
    "  --password-file F    the password is the file's first line\n"
    "  --channels           channels from 1, at most four\n"
    "\n"
    "The window is offscreen unless DISPLAY or WAYLAND_DISPLAY is set.\n"
    "Times are taken as the text page takes them, to the minute; a range the search dialog\n"
    "refuses (from and to within one minute, say) ends the run with its message.\n"
    "\n"
    "Exit codes: 0 done, 1 the recorder cannot be reached, is saved but not identified yet,\n"
    "the search dialog refuses the input, nothing plays, or a step's pictures do not come within\n"
    "60 s (the reason on stderr), 2 usage.\n";

// Prints the reason and the usage text to stderr and returns EXIT_USAGE, so main can simply return
// it.
int Usage(const std::string& why)
{
    std::fprintf(stderr, "scanvelrun: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return EXIT_USAGE;
}

// Like Usage but without the usage text; main stores the result in rc, which skips the later
// stages while Close still runs.
int Fail(const std::string& why)
{
    std::fprintf(stderr, "scanvelrun: %s\n", why.c_str());
    return EXIT_FAILED;
}

// Parsed command line; frames defaults to 10, and seconds stays 0 when there is no --convert,
// which Parse checks as a pair.
struct Options {
    std::string store, host, user, passwordFile, snapshotDir, convert, grab;
    int port = 0;
    std::vector<int> channels;
    std::vector<UINT> steps;  // the buttons of --steps
    QDateTime from, to;
    bool single = false, seekMiddle = false;
    int frames = 10;
    int seconds = 0;
};

// Accepts only a whole base-10 number within [lo, hi]: "12x" fails because end stops at 'x', ""
// fails before end is read, and "0" fails for lo 1; *out is left untouched on failure.
bool ParseInt(const std::string& s, int lo, int hi, int* out)
{
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// Empty text on success, else why not.
std::string Parse(int argc, char** argv, Options* o, bool* pHelp)
{
    // Options are read left to right, so an error met before --help is returned first, and --help
    // returns at once without the required-option checks below.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            *pHelp = true;
            return {};
        }
        if (a == "--single") {
            o->single = true;
            continue;
        }
        if (a == "--seek-middle") {
            o->seekMiddle = true;
            continue;
        }
        // Every remaining option takes a value; a last argument without one is reported as needing
        // a value if it starts with "--", else as unexpected.
        if (i + 1 >= argc)
            return a.rfind("--", 0) == 0 ? a + " needs a value" : "unexpected argument " + a;
        const std::string v = argv[++i];
        if (a == "--store") {
            o->store = v;
        } else if (a == "--server") {
            // The last colon splits host from port, so "a:b:554" gives host "a:b" and port 554; an
            // empty host or a port outside 1..65535 is refused.
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0 || !ParseInt(v.substr(colon + 1), 1, 65535, &o->port))
                return "--server needs HOST:PORT";
            o->host = v.substr(0, colon);
        } else if (a == "--user") {
            o->user = v;
        } else if (a == "--password-file") {
            o->passwordFile = v;
        } else if (a == "--channels") {
            // Splits on commas, and each piece must be 1..64, so "1,,2" or a trailing comma fails
            // on the empty piece; a repeated --channels appends, and the limit of four applies to
            // the total.
            size_t from = 0;
            while (from <= v.size()) {
                const size_t comma = v.find(',', from);
                int ch = 0;
                if (!ParseInt(v.substr(from, comma == std::string::npos ? std::string::npos : comma - from), 1, 64, &ch))
                    return "--channels needs channel numbers from 1, separated by commas";
                o->channels.push_back(ch);
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
            if (o->channels.size() > 4)
                return "--channels takes at most four channels";
        } else if (a == "--from" || a == "--to") {
            // The seconds are required by the format; the dialog later takes the range only to the
            // minute.
            const QDateTime t = QDateTime::fromString(QString::fromStdString(v), "yyyy-MM-dd HH:mm:ss");
            if (!t.isValid())
                return a + " needs \"YYYY-MM-DD hh:mm:ss\"";
            (a == "--from" ? o->from : o->to) = t;
        } else if (a == "--frames") {
            if (!ParseInt(v, 1, 100000, &o->frames))
                return "--frames needs a number from 1";
        } else if (a == "--steps") {
            // Same comma splitting as --channels; an empty word is refused and named as '' in the
            // message, and a repeated --steps appends.
            size_t from = 0;
            while (from <= v.size()) {
                const size_t comma = v.find(',', from);
                const std::string w = v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
                if (w == "next")
                    o->steps.push_back(CMainDlg::IDC_NEXT);
                else if (w == "back")
                    o->steps.push_back(CMainDlg::IDC_PREVFRAME);
                else if (w == "forward")
                    o->steps.push_back(CMainDlg::IDC_NEXTFRAME);
                else
                    return "--steps takes next, back and forward, separated by commas (not '" + w + "')";
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
        } else if (a == "--snapshot") {
            o->snapshotDir = v;
        } else if (a == "--convert") {
            o->convert = v;
        } else if (a == "--seconds") {
            if (!ParseInt(v, 1, 3600, &o->seconds))
                return "--seconds needs a number from 1 to 3600";
        } else if (a == "--grab") {
            o->grab = v;
        } else {
            return "unknown option " + a;
        }
    }
    // Checks the required options only after all arguments are read, so their order on the command
    // line does not matter.
    if (o->host.empty())
        return "--server is required";
    if (o->user.empty() || o->passwordFile.empty())
        return "--user and --password-file are required";
    if (o->channels.empty())
        return "--channels is required";
    // Only --to strictly after --from is checked here; a range within one minute passes and is
    // refused later by the search dialog.
    if (!o->from.isValid() || !o->to.isValid() || o->to <= o->from)
        return "--from and --to are required, --to after --from";
    if (o->grab.empty())
        return "--grab is required";
    // Both or neither: an empty convert must go with seconds 0, and a set one with seconds from 1.
    if (o->convert.empty() != (o->seconds == 0))
        return "--convert and --seconds go together";
    return {};
}

// Runs the event loop until cond holds or ms pass; whether it held.
bool WaitFor(const std::function<bool()>& cond, int ms)
{
    // cond is checked before the clock, so a condition that already holds returns true without
    // processing events; each pass lets the event loop run for up to 20 ms.
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string TimeText(KDTime t)
{
    // Gives "-" when KDTimeToSystemTime cannot convert the time, else the date and time to the
    // millisecond.
    SYSTEMTIME st{};
    if (!KDTimeToSystemTime(t, &st))
        return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond, st.wMilliseconds);
    return buf;
}

// The recorder in the saved list, added as the server list's Add does when
// it is not there yet. Empty text on success, else why not.
std::string EnsureServer(const Options& o, const std::string& password)
{
    // The first saved server with the same address and port counts; a found server of known kind
    // is left as saved, its user and password unchanged.
    std::vector<CVideoServer*> servers;
    LoadAddedVideoServerInfo(&servers);
    const CVideoServer* found = nullptr;
    for (const CVideoServer* s : servers)
        if (found == nullptr && s->GetIPAddress() == o.host && s->GetPort() == o.port)
            found = s;
    std::string why;
    if (found != nullptr && found->GetServerType() == SERVER_KIND_UNKNOWN) {
        // Kept as it is saved: a server of kind 0 is asked nothing until a
        // verification has found what it is.
        why = o.host + ":" + std::to_string(o.port) + " is saved as server " + std::to_string(found->GetServerId()) +
              ", not identified yet (kind 0); 'serverlist verify' identifies it";
    } else if (found == nullptr) {
        CVideoServer* s = CreateVideoServer(7, 4);
        s->SetServerType(7);
        // The new server takes its id from LowestFreeServerId over the loaded list before it is
        // appended.
        s->SetServerId(LowestFreeServerId(servers));
        s->SetAddress(o.host.c_str(), o.host.c_str(), o.port, o.user.c_str(), password.c_str());
        servers.push_back(s);
        // A failed save is reported, but the list is still passed to DeleteVideoServerList below.
        if (!SaveAddedVideoServerInfo(&servers))
            why = "cannot save the server list";
    }
    // Reached on every path, with any server added above in the list.
    DeleteVideoServerList(&servers);
    return why;
}

// The text of the last message box the program showed.
std::string g_strLastMessage;

// Answers the search dialog on its text page: the range, the division, OK.
// When the dialog stays open after OK (it has refused the input and said
// why in a message box), it is cancelled and *pRefused tells why.
void AnswerSearch(const Options& o, bool* pAnswered, std::string* pRefused)
{
    // The Play by time click blocks in the dialog's modal loop, so the answer is queued beforehand
    // and runs inside that loop 50 ms on; until a CSelectionDlg is modal, it queues itself again
    // with no limit. o is captured by reference and must outlive the timer.
    QTimer::singleShot(50, qApp, [&o, pAnswered, pRefused] {
        auto* dlg = qobject_cast<CSelectionDlg*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->IsInModalLoop()) {
            AnswerSearch(o, pAnswered, pRefused);
            return;
        }
        CSelectionTabBase* page = dlg->GetTextPage();
        // The text page is made the shown page before its fields are filled.
        dlg->SelectPageKind(CSelectionDlg::PAGE_TEXT);
        page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_FROM_DATE)->setDate(o.from.date());
        page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_FROM_TIME)->setTime(o.from.time());
        page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_TO_DATE)->setDate(o.to.date());
        page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_TO_TIME)->setTime(o.to.time());
        // Divide is checked unless --single.
        page->GetDlgItemAs<QCheckBox>(CSelectionTabPage::IDC_DIVIDE)->setChecked(!o.single);
        *pAnswered = true;
        auto* ok = dlg->GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_OK);
        if (!ok || !ok->isEnabled()) {
            *pRefused = "the search dialog's OK is disabled: no camera is selected (the recorder was not reached, "
                        "or has no such channel)";
            dlg->EndDialog(IDCANCEL);
            return;
        }
        // Cleared so that only a message raised by this click is quoted; main's message hook fills
        // it.
        g_strLastMessage.clear();
        ok->click();
        // A dialog still visible after OK has refused; cancelling it ends its modal loop, so the
        // Play by time click in main returns.
        if (dlg->isVisible()) {
            *pRefused = g_strLastMessage.empty() ? std::string("the search dialog did not take its input")
                                                 : "the search dialog refused its input: " + g_strLastMessage;
            dlg->EndDialog(IDCANCEL);
        }
    });
}

// Every view with files has shown `more` pictures beyond `base`.
bool WaitForPictures(CMainDlg& w, const std::vector<uint64_t>& base, int more)
{
    // Views with no player or no files are skipped; with base {120, 0, 95, 0} and more 10, view 1
    // needs 130 pictures and view 3 needs 105, within 60 s.
    return WaitFor(
        [&] {
            for (int i = 0; i < CMainDlg::kViews; ++i) {
                CKDPlayer* p = w.GetPlayer(i);
                if (p && p->GetFileCount() > 0 &&
                    p->GetVideoRender()->GetPresentedCount() < base[size_t(i)] + uint64_t(more))
                    return false;
            }
            return true;
        },
        60000);
}

// A click on a skinned button as the user gives it: a toggle changes its
// check first, then the command runs.
void Click(CMainDlg& w, UINT id)
{
    // When the button exists and its type is 3, its check flips before the command runs, so the
    // command reads the new state; a missing button still runs the command.
    if (CXSkinODButton* b = w.GetSkinButton(id); b && b->GetButtonType() == 3)
        b->SetCheck(b->GetCheck() ? 0 : 1);
    w.RunCommand(id);
}

// One presented count per view, 0 where there is no player, in the same index order
// WaitForPictures reads.
std::vector<uint64_t> Presented(CMainDlg& w)
{
    std::vector<uint64_t> v;
    for (int i = 0; i < CMainDlg::kViews; ++i)
        v.push_back(w.GetPlayer(i) ? w.GetPlayer(i)->GetVideoRender()->GetPresentedCount() : 0);
    return v;
}

// The file-list name and the time of the picture a view of player p shows
// ("-" for either when there is none).
std::pair<std::string, std::string> ShownOf(CKDPlayer* p, const CKDVideoRender::ShownPicture& shown)
{
    // A shown picture with no file gives index -1 and the name "-"; a null name from GetFileName
    // also gives "-".
    const int index = shown.pFile ? p->GetPlayListFileIndex(p->FindPlayListItem(shown.pFile)) : -1;
    const char* name = index >= 0 ? p->GetFileName(index) : nullptr;
    return { name ? name : "-", TimeText(shown.llTime) };
}

// --steps: each button with Control All; after each, once every view with
// files has shown the picture it brings, a line per such view. Next plays
// each view's next file (its first picture counts); a frame step counts once
// its picture is shown.
std::string RunSteps(CMainDlg& w, const std::vector<UINT>& steps)
{
    // Clicked only when off, since a click on the toggle would otherwise turn Control All off.
    if (!w.IsControlAll())
        Click(w, CMainDlg::IDC_CONTROLALL);
    for (size_t k = 0; k < steps.size(); ++k) {
        const UINT id = steps[k];
        Click(w, id);
        // A view that has counted stays counted, so it is not checked again while slower views
        // catch up.
        std::vector<bool> seen(CMainDlg::kViews, false);
        // Index of the first view still waiting in the latest pass, reset on each pass, and used
        // in the timeout message.
        int waiting = -1;
        const bool done = WaitFor(
            [&] {
                waiting = -1;
                for (int i = 0; i < CMainDlg::kViews; ++i) {
                    CKDPlayer* p = w.GetPlayer(i);
                    if (seen[size_t(i)] || !p || p->GetFileCount() == 0)
                        continue;
                    CKDVideoRender* r = p->GetVideoRender();
                    // A play or a turn of direction shows no time until its
                    // first picture; a step counts as pending until its own
                    // is shown (and so the picture is read after it).
                    const bool pending = id != CMainDlg::IDC_NEXT && r->IsStepPending();
                    // For Next only the shown time matters; a time of 0 means the view has no
                    // picture yet.
                    if (pending || r->GetShownPicture().llTime == 0) {
                        if (waiting < 0)
                            waiting = i;
                        continue;
                    }
                    seen[size_t(i)] = true;
                }
                return waiting < 0;
            },
            60000);
        // The message names the step from 1 and the first view still waiting, also from 1.
        if (!done)
            return "step " + std::to_string(k + 1) + ": view " + std::to_string(waiting + 1) +
                   " showed no picture within 60 s";
        // After Next the views play on while the slower ones bring their
        // first picture: each line gives what its view shows now, as the
        // next step is pressed, so that a step back reads as the picture
        // before the line's.
        for (int i = 0; i < CMainDlg::kViews; ++i) {
            if (!seen[size_t(i)])
                continue;
            CKDPlayer* p = w.GetPlayer(i);
            const auto [file, time] = ShownOf(p, p->GetVideoRender()->GetShownPicture());
            std::printf("step%zu view%d %s %s\n", k + 1, i + 1, file.c_str(), time.c_str());
        }
        // Flushed so the step's lines are out before the next step is pressed.
        std::fflush(stdout);
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    bool help = false;
    // Help is printed and the program exits with 0 before any parse error is looked at.
    const std::string why = Parse(argc, argv, &o, &help);
    if (help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return EXIT_OK;
    }
    if (!why.empty())
        return Usage(why);
    std::string password;
    {
        // Only the first line counts; an empty file leaves the password empty, while an unreadable
        // one is a usage error (exit 2).
        std::ifstream in(o.passwordFile);
        if (!in)
            return Usage("cannot read " + o.passwordFile);
        std::getline(in, password);
    }
    // The store variable is set and ResetStores called before QApplication and CPlayerApp are
    // built.
    if (!o.store.empty()) {
        ::setenv("NORVALE_SETTINGS_DIR", o.store.c_str(), 1);
        Settings::ResetStores();
    }
    // Overwrite 0 keeps a QT_QPA_PLATFORM the caller set; it has to be set before QApplication is
    // constructed.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qapp(argc, argv);
    CPlayerApp app;
    app.InitProfileAndLanguage();
    CPlayerApp::RegisterSeams();
    // The grab folder is made before the server list is touched, so a bad folder fails early.
    if (!QDir().mkpath(QString::fromStdString(o.grab)))
        return Fail("cannot make " + o.grab);
    if (const std::string notSaved = EnsureServer(o, password); !notSaved.empty())
        return Fail(notSaved);
    std::vector<CSelectedCamera> cameras;
    // Channels are given from 1 and saved from 0: --channels 1,3 saves indexes 0 and 2, with the
    // text page as the last tab.
    for (int ch : o.channels)
        cameras.emplace_back(o.host, ch - 1);
    SaveSelectedCameras(cameras);
    SaveSelTab(CSelectionDlg::PAGE_TEXT);

    auto w = std::make_unique<CMainDlg>(app.GetLanguageSupport());
    if (!w->Create())
        return Fail("the main window cannot be created");
    w->show();
    // Every message box is logged to stderr and its text kept for AnswerSearch, then answered
    // IDNO, so no box waits for a user; the old hook is restored at the end.
    MessageBoxHook oldHook = SetMessageBoxHook([](HWND, const std::string& text, const std::string&, UINT) {
        std::fprintf(stderr, "scanvelrun: message: %s\n", text.c_str());
        g_strLastMessage = text;
        return IDNO;
    });
    int rc = EXIT_OK;
    bool answered = false;
    std::string refused;
    // Queued before the click, which returns only when the dialog has closed.
    AnswerSearch(o, &answered, &refused);
    Click(*w, CMainDlg::IDC_PLAYBYTIME);
    bool any = false;
    for (int i = 0; i < CMainDlg::kViews; ++i)
        any = any || (w->GetPlayer(i) && w->GetPlayer(i)->GetFileCount() > 0);
    // Checked in this order: no dialog, then a refusal, then no view with files.
    if (!answered)
        rc = Fail("the search dialog did not open");
    else if (!refused.empty())
        rc = Fail(refused);
    else if (!any)
        rc = Fail("nothing to play: the recorder was not reached or holds no recordings of that range");
    if (rc == EXIT_OK) {
        if (!w->IsControlAll())
            Click(*w, CMainDlg::IDC_CONTROLALL);
        // The base counts are taken before Play/Pause, so only pictures shown after it count
        // toward --frames.
        const std::vector<uint64_t> base = Presented(*w);
        Click(*w, CMainDlg::IDC_PLAYPAUSE);
        if (!WaitForPictures(*w, base, o.frames))
            rc = Fail("the views did not show " + std::to_string(o.frames) + " pictures");
    }
    if (rc == EXIT_OK && o.seekMiddle) {
        CPlaybackSlider* slider = w->GetSeekSlider();
        const std::vector<uint64_t> base = Presented(*w);
        // A click at the centre of the slider's rectangle, with fresh base counts so the pictures
        // before the seek do not count.
        QTest::mouseClick(slider, Qt::LeftButton, {}, slider->rect().center());
        if (!WaitForPictures(*w, base, o.frames))
            rc = Fail("the views did not play on after the seek");
    }
    if (rc == EXIT_OK && !o.steps.empty()) {
        if (const std::string why = RunSteps(*w, o.steps); !why.empty())
            rc = Fail(why);
    }
    if (rc == EXIT_OK) {
        // Every player is paused while the pictures and times are read, then resumed after the
        // loop.
        for (int i = 0; i < CMainDlg::kViews; ++i)
            if (CKDPlayer* p = w->GetPlayer(i))
                p->Pause(true);
        w->grab().save(QString::fromStdString(o.grab + "/window.png"));
        for (int i = 0; i < CMainDlg::kViews; ++i) {
            CKDPlayer* p = w->GetPlayer(i);
            if (!p || p->GetFileCount() == 0)
                continue;
            SNAPSHOT_INFO info;
            if (!p->Snapshot(&info))
                continue;
            // Takes the snapshot buffer, which delete[] frees at the end of each pass, including
            // the continue below.
            std::unique_ptr<uint8_t[]> owned(info.pImage);
            // Rows of 3 bytes per pixel padded to a multiple of 4: width 101 gives 303, rounded up
            // to 304; a buffer shorter than stride times height is skipped.
            const int stride = ((info.nWidth * 3) + 3) & ~3;
            if (int64_t(stride) * info.nHeight > info.dwImageLength)
                continue;
            // The QImage wraps the buffer; mirrored makes a top-to-bottom flipped copy, which is
            // saved while the buffer is still owned.
            QImage img(info.pImage, info.nWidth, info.nHeight, stride, QImage::Format_BGR888);
            const std::string file = o.grab + "/view" + std::to_string(i + 1) + ".png";
            img.mirrored(false, true).save(QString::fromStdString(file));
            // Uses the current file index and the render's current time, where RunSteps uses the
            // shown picture.
            const int index = p->GetCurrentFileIndex();
            const char* shown = index >= 0 ? p->GetFileName(index) : nullptr;
            std::printf("view%d %s %s\n", i + 1, shown ? shown : "-",
                        TimeText(p->GetVideoRender()->GetCurrentTime()).c_str());
        }
        for (int i = 0; i < CMainDlg::kViews; ++i)
            if (CKDPlayer* p = w->GetPlayer(i))
                p->Resume();
    }
    if (rc == EXIT_OK && !o.snapshotDir.empty()) {
        QDir().mkpath(QString::fromStdString(o.snapshotDir));
        std::string folder;
        bool stamp = true;
        CKDPlayer* p = w->GetActivePlayer();
        // Only the player's stamp setting is kept; its folder is set to --snapshot DIR and is not
        // set back.
        p->GetSnapshotFolder(&folder, &stamp);
        p->SetSnapshotFolder(o.snapshotDir.c_str(), stamp);
        Click(*w, CMainDlg::IDC_SNAPSHOT);
    }
    if (rc == EXIT_OK && !o.convert.empty()) {
        // Stands in for the save dialog by giving --convert as the path and accepting; removed
        // again after the export.
        SetSaveFileDialog([&o](QWidget*, const std::string&, const std::string&, std::string* path) {
            *path = o.convert;
            return true;
        });
        // The render is taken before the click, so the loop reads the player that was active when
        // Convert was pressed.
        CKDVideoRender* r = w->GetActivePlayer()->GetVideoRender();
        Click(*w, CMainDlg::IDC_CONVERT);
        if (!w->IsExporting()) {
            rc = Fail("the export did not start");
        } else {
            // first is the first nonzero render time; with --seconds 5, the wait ends once the
            // time has moved 5000 past it, the export has ended, or the player has stopped, within
            // S s plus 60 s.
            int64_t first = 0;
            WaitFor(
                [&] {
                    const int64_t t = r->GetCurrentTime();
                    if (first == 0 && t != 0)
                        first = t;
                    return !w->IsExporting() || (first != 0 && t - first >= int64_t(o.seconds) * 1000) ||
                           w->GetActivePlayer()->IsStopped();
                },
                o.seconds * 1000 + 60000);
            // A second Convert click ends an export still running after the wait.
            if (w->IsExporting())
                Click(*w, CMainDlg::IDC_CONVERT);
            std::printf("convert %s %llu pictures\n", o.convert.c_str(),
                        static_cast<unsigned long long>(r->GetRecordedPictures()));
        }
        SetSaveFileDialog(nullptr);
    }
    // Close, as the button does: the window goes and stops its players.
    Click(*w, CMainDlg::IDC_CLOSE);
    // Lets the work queued by Close run before DestroyWindow.
    QApplication::processEvents();
    w->DestroyWindow();
    w.reset();
    SetMessageBoxHook(oldHook);
    std::fflush(stdout);
    return rc;
}
