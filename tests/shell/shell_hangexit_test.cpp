// The program itself (scanvel, a process of its own on an Xvfb of the test's)
// while its recorders stop answering: it plays four views found by Play by
// time (its saved servers and cameras, its search dialog answered with
// Enter): one over a recorder's HTTP interface, two over its shares (smbd)
// and one from an FTP folder (vsftpd). Then every server process is frozen
// (SIGSTOP) and the program is closed as a user closes it (its Close button,
// clicked through XTest) or as `make run`'s end does (SIGTERM). Its window
// leaves the screen within 2 s; the process ends by itself, with status 0,
// within the longest single network time-out (an HTTP or FTP wait without a
// byte, 25 s; a share call 10 s) and a margin, and its stderr holds no
// sanitizer report.
//
// And what the program starts while it reads from them (the help guide in
// the user's browser, a snapshot in the user's viewer) holds none of its
// connections.
#include "platform/settings/settings.h"
#include "selection/savedservers.h"
#include "selection/selectiondlg.h"
#include "servers/reclocation.h"
#include "servers/videoserver.h"
#include "shell/maindlg.h"
#include "tests/recording/network/peerfixture.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/peers/smbd.h"
#include "tests/support/peers/vsftpd.h"
#include "tests/support/rectree/rectree.h"
#include "tests/support/xinput/xinput.h"
#include "tests/support/xvfb.h"
#include "tests/shell/program_launcher.h"
#include "tests/shell/session_sound.h"
#include "tests/shell/shell_fixture.h"
#include "tests/shell/standin_browser.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace shelltest;

namespace {

constexpr int kFiles = 4;
constexpr int kFrames = 1000;  // 40 s a file, 2.5 s at 16x
const char* const kPassword = "1234";
// The longest single network wait of a read: an HTTP or FTP wait without a
// byte (25 s); a share call ends within 10 s. The margin covers the
// sanitizers' slower exit.
constexpr int kLongestTimeoutMs = 25000;
constexpr int kShareTimeoutMs = 10000;
constexpr int kExitMarginMs = 15000;

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The program runs in a time zone of the test's choosing, UTC+h, in which
// it is about noon: its first search (today from 00:00 until now) then
// finds the files of 00:00 to 00:04 whatever the hour the suite runs at.
int NoonZoneHours()
{
    const std::time_t now = std::time(nullptr);
    std::tm t {};
    gmtime_r(&now, &t);
    return 12 - t.tm_hour;
}

// The POSIX TZ text of UTC+h (its offset counts westwards).
std::string ZoneText(int h)
{
    return "NRV" + std::to_string(-h);
}

// Today at 00:00:00 on the wall clock of UTC+h, as a KDTime (wall-clock
// milliseconds counted as if they were UTC).
int64_t TodayMidnight(int h)
{
    const int64_t wall = int64_t(std::time(nullptr)) * 1000 + int64_t(h) * 3600000;
    return wall - wall % 86400000;
}

class HungRecorderProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_zoneHours = NoonZoneHours();
        m_dir = MakeTempFolder("hangexit");
        ASSERT_FALSE(m_dir.empty());
        m_xvfb = std::make_unique<XvfbServer>();
        ASSERT_TRUE(m_xvfb->Running()) << "Xvfb could not be started";
        m_x = std::make_unique<testx::XInput>(m_xvfb->Display());
        ASSERT_TRUE(m_x->IsOpen()) << "no XTest on " << m_xvfb->Display();
        ASSERT_NO_FATAL_FAILURE(WriteTrees());
        ASSERT_NO_FATAL_FAILURE(StartServers());
        ASSERT_NO_FATAL_FAILURE(WriteStore());
    }
    void TearDown() override
    {
        Freeze(false);
        // Only when the test failed before the program ended.
        m_program.Kill();
        m_browser.KillAll();
        m_sound.Stop();
        m_x.reset();
        m_xvfb.reset();
        StopSimRecorderProcess(&m_simHttp);
        StopSimRecorderProcess(&m_simShare);
        m_ftpd.Stop();
        m_smbd.Stop();
        for (const std::string& d : {m_http, m_share, m_ftp, m_empty})
            RemoveTestFolder(d);
        if (!HasFailure())
            RemoveTestFolder(m_dir);
        else
            std::printf("the program's files stay in %s\n", m_dir.c_str());
    }

    // Camera 1 on the HTTP recorder's tree, cameras 2 and 4 on the share
    // tree, camera 3 on the FTP folder: four files each from 00:00 today.
    void WriteTrees()
    {
        m_http = peers::MakeTempDir("hangexit-http");
        m_share = peers::MakeTempDir("hangexit-share");
        m_ftp = peers::MakeTempDir("hangexit-ftp");
        m_empty = peers::MakeTempDir("hangexit-empty");
        for (const std::string& d : {m_http, m_share, m_ftp, m_empty}) {
            ASSERT_FALSE(d.empty());
            OpenParents(d);
        }
        // 25 pictures encoded once, repeated (the builder would encode all
        // 1000 of every file).
        static const std::vector<testrec::Picture> pictures = [] {
            const std::vector<testrec::Picture> base = testrec::EncodePictures(testrec::Codec::Mjpeg, 160, 120, 25);
            std::vector<testrec::Picture> all;
            for (int i = 0; i < kFrames; ++i)
                all.push_back(base[size_t(i) % base.size()]);
            return all;
        }();
        const int64_t midnight = TodayMidnight(m_zoneHours);
        auto filesOf = [&](std::vector<int> channels) {
            std::vector<rectree::TreeFile> files;
            for (int ch : channels)
                for (int k = 0; k < kFiles; ++k) {
                    rectree::TreeFile f;
                    f.channel = ch;
                    f.ext = "ikd";
                    f.spec.width = 160;
                    f.spec.height = 120;
                    f.spec.frames = kFrames;
                    f.spec.pictures = pictures;
                    f.spec.startTime = midnight + int64_t(k) * 60000;
                    files.push_back(f);
                }
            return files;
        };
        ASSERT_TRUE(rectree::WriteRecorderTree(m_http, filesOf({1}), nullptr));
        ASSERT_TRUE(rectree::WriteRecorderTree(m_share, filesOf({2, 4}), nullptr));
        ASSERT_TRUE(rectree::WriteRecorderTree(m_ftp, filesOf({3}), nullptr));
    }
    void StartServers()
    {
        // Both trees are shares, as on a recorder (the alarm tree empty). A
        // walk lists each tree's days and the day before; a tree that is
        // no share costs each of those listings a new connection to smbd,
        // which on a loaded machine made the search take over a minute.
        ASSERT_EQ(::mkdir((m_share + "/record_nvr_alarm").c_str(), 0755), 0);
        ASSERT_TRUE(m_smbd.Start(
            {{"record_nvr", m_share + "/record_nvr"}, {"record_nvr_alarm", m_share + "/record_nvr_alarm"}}, kPassword))
            << m_smbd.Error();
        ASSERT_TRUE(m_ftpd.Start(m_ftp)) << m_ftpd.Error();
        // The HTTP recorder's login is not the share's: its share probe is
        // refused, so it is read over HTTP. The other recorder's login is
        // the share's, and its own HTTP interface serves an empty folder.
        ASSERT_EQ(StartSimRecorderProcess({SIMRECORDER_PATH, m_http}, &m_simHttp, &m_httpPort), "");
        std::ofstream(m_dir + "/password") << kPassword << "\n";
        ASSERT_EQ(StartSimRecorderProcess({SIMRECORDER_PATH, m_empty, "--user", m_smbd.User(), "--password-file",
                                           m_dir + "/password"},
                                          &m_simShare, &m_sharePort),
                  "");
    }
    // The program's saved servers and cameras in a store of its own: the
    // HTTP recorder as "localhost" (cameras name a server by its address
    // text) with the FTP folder as an extra location, the share recorder as
    // "127.0.0.1"; the four cameras chosen, the search's text page. With
    // bTwoShares, two recorders read the one share under two address texts
    // ("127.0.0.1" and "localhost", each a context of its own), each view
    // on cameras 2 and 4 of one of them.
    void WriteStore(bool bTwoShares = false)
    {
        m_store = m_dir + "/settings";
        const char* saved = std::getenv("NORVALE_SETTINGS_DIR");
        const std::string previous = saved ? saved : "";
        ::setenv("NORVALE_SETTINGS_DIR", m_store.c_str(), 1);
        Settings::ResetStores();
        AppProfile::SelectProgramProfile();
        std::vector<CVideoServer*> servers;
        auto add = [&](const char* name, const char* address, int port, const std::string& user) {
            CVideoServer* s = CreateVideoServer(SERVER_KIND_RECORDER, 4);
            if (s == nullptr)
                return s;
            s->SetServerType(SERVER_KIND_RECORDER);
            s->SetServerId(int(servers.size()));
            s->SetAddress(name, address, port, user.c_str(), kPassword);
            servers.push_back(s);
            return s;
        };
        CVideoServer* http = bTwoShares ? nullptr : add("http", "localhost", m_httpPort, "admin");
        add("share", "127.0.0.1", m_sharePort, m_smbd.User());
        if (bTwoShares)
            add("share 2", "localhost", m_sharePort, m_smbd.User());
        bool ok = (bTwoShares || http != nullptr) && servers.size() == 2;
        if (ok && bTwoShares) {
            ok = SaveAddedVideoServerInfo(&servers) &&
                 SaveSelectedCameras({{"127.0.0.1", 1}, {"localhost", 1}, {"127.0.0.1", 3}, {"localhost", 3}}) &&
                 SaveSelTab(CSelectionDlg::PAGE_TEXT);
        } else if (ok) {
            auto ftp = std::make_unique<CRecordingLocation>();
            ftp->SetFtp("127.0.0.1", "anonymous", "", "/", m_ftpd.Port());
            http->AddLocation(std::move(ftp));
            ok = SaveAddedVideoServerInfo(&servers) &&
                 SaveSelectedCameras({{"localhost", 0}, {"127.0.0.1", 1}, {"localhost", 2}, {"127.0.0.1", 3}}) &&
                 SaveSelTab(CSelectionDlg::PAGE_TEXT);
        }
        DeleteVideoServerList(&servers);
        Settings::ResetStores();
        if (saved)
            ::setenv("NORVALE_SETTINGS_DIR", previous.c_str(), 1);
        else
            ::unsetenv("NORVALE_SETTINGS_DIR");
        ASSERT_TRUE(ok) << "the program's store could not be written";
    }

    // Starts the program on the Xvfb, without the test's variables named in
    // `unset`; its output goes to err.txt.
    void StartProgram(const std::vector<std::string>& unset = {})
    {
        ASSERT_TRUE(m_program.Start(*m_x, m_xvfb->Display(), m_dir,
                                    {{"TZ", ZoneText(m_zoneHours)},
                                     {"NORVALE_SETTINGS_DIR", m_store},
                                     {"NORVALE_SHARE_PORT", std::to_string(m_smbd.Port())}},
                                    &m_main, 1.0, unset))
            << Err();
    }
    bool Running() { return m_program.Running(); }
    std::string Err() const { return m_program.Err(); }

    // A click on a button of the main window's skin.
    void ClickButton(UINT id)
    {
        for (const MainSkinControl& c : CMainDlg::SkinTable())
            if (c.nID == id) {
                ASSERT_TRUE(m_x->MoveTo(m_main.x + c.x + c.cx / 2, m_main.y + c.y + c.cy / 2));
                ASSERT_TRUE(m_x->Press(1));
                ASSERT_TRUE(m_x->Release(1));
                // Away from the window, so that no tool tip opens.
                ASSERT_TRUE(m_x->MoveTo(1900, 1060));
                return;
            }
        FAIL() << "no button " << id;
    }
    // The program's viewable windows other than the main window.
    std::vector<testx::XInput::Window> OtherWindows()
    {
        std::vector<testx::XInput::Window> others;
        for (const testx::XInput::Window& w : m_x->WindowsOf(m_program.Pid()))
            if (w.id != m_main.id)
                others.push_back(w);
        return others;
    }
    bool MainWindowShown()
    {
        for (const testx::XInput::Window& w : m_x->WindowsOf(m_program.Pid()))
            if (w.id == m_main.id)
                return true;
        return false;
    }
    // One view's picture on the screen (the four views share the main
    // window's 640 x 480 area).
    std::vector<uint32_t> View(int v)
    {
        return m_x->Pixels(m_main.x + 60 + (v % 2) * 320, m_main.y + 6 + (v / 2) * 240, 320, 240);
    }

    // Play by time as a user does it with the saved choice: the button, the
    // search dialog's logins, Enter for its OK, the files' queries; then
    // 16x and Play. Every view then shows moving pictures.
    void PlayFourViews(bool bFtp = true)
    {
        ASSERT_NO_FATAL_FAILURE(SearchFourViews());
        ClickButton(CMainDlg::IDC_RATE16);
        ClickButton(CMainDlg::IDC_PLAYPAUSE);
        for (int v = 0; v < 4; ++v) {
            std::vector<uint32_t> last = View(v);
            int changes = 0;
            EXPECT_TRUE(Poll(
                [&] {
                    std::vector<uint32_t> now = View(v);
                    if (now != last)
                        ++changes;
                    last = std::move(now);
                    return changes >= 3;
                },
                30000))
                << "view " << v + 1 << " plays";
        }
        ASSERT_FALSE(HasFailure());
        if (bFtp) {
            EXPECT_NE(m_ftpd.Log().find("RETR"), std::string::npos) << "a view reads from the FTP folder";
        }
    }
    // Play by time's search: the button, the search dialog's logins and the
    // queries of its opening, Enter for its OK, the files' queries; the four
    // play lists then hold them. Each wait is for what the program has done
    // (its trace), not for a quiet spell on the screen: a wait dialog may
    // follow another after any pause on a loaded machine.
    void SearchFourViews()
    {
        const char* const opened = "graphical page: the time bars are made";
        const char* const searched = "scanvel: Play by time done";
        const size_t openedBefore = TraceCount(opened), searchedBefore = TraceCount(searched);
        ClickButton(CMainDlg::IDC_PLAYBYTIME);
        // The search dialog as the user meets it: its logins and the queries
        // of its opening over, alone on the screen, and with the keyboard
        // (Enter goes to the window that has it).
        std::string seen;  // the other windows last seen, for a failure
        ASSERT_TRUE(Poll(
            [&] {
                const auto others = OtherWindows();
                seen = Titles(others);
                return (TraceCount(opened) > openedBefore && others.size() == 1 &&
                        others[0].title == "Search Recordings by Time" && m_x->FocusWindow() == others[0].id) ||
                       !Running();
            },
            60000))
            << "the search dialog after its logins; seen:" << seen << ", the keyboard "
            << (m_x->FocusWindow() != 0 ? "on another window" : "on none");
        ASSERT_TRUE(Running()) << Err();
        ASSERT_TRUE(m_x->Key(XK_Return));
        ASSERT_TRUE(Poll(
            [&] {
                const auto others = OtherWindows();
                seen = Titles(others);
                return (TraceCount(searched) > searchedBefore && others.empty()) || !Running();
            },
            60000))
            << "the queries' end; still open:" << seen;
        ASSERT_TRUE(Running()) << Err();
    }
    static std::string Titles(const std::vector<testx::XInput::Window>& windows)
    {
        std::string titles;
        for (const auto& w : windows)
            titles += " \"" + w.title + "\"";
        return titles;
    }
    // Freezes every server process and waits until no view changes any
    // more (each producer inside a read of a frozen server, or waiting
    // for the share lock).
    void FreezeUnderTheViews()
    {
        Freeze(true);
        std::vector<std::vector<uint32_t>> last(4);
        auto quiet = Clock::now();
        ASSERT_TRUE(Poll(
            [&] {
                for (int v = 0; v < 4; ++v) {
                    std::vector<uint32_t> now = View(v);
                    if (now != last[size_t(v)]) {
                        last[size_t(v)] = std::move(now);
                        quiet = Clock::now();
                    }
                }
                return MsSince(quiet) > 700;
            },
            30000));
    }
    void Freeze(bool bFreeze)
    {
        if (m_frozen == bFreeze)
            return;
        m_frozen = bFreeze;
        peers::FreezeProcessTree(m_simHttp, bFreeze);
        peers::FreezeProcessTree(m_simShare, bFreeze);
        peers::FreezeProcessTree(m_smbd.Pid(), bFreeze);
        peers::FreezeProcessTree(m_ftpd.Pid(), bFreeze);
    }
    // After the close: the window leaves the screen within 2 s, the
    // process ends by itself with status 0 within the longest network
    // time-out (nLongestMs, when only shares are read) and a margin,
    // without a sanitizer report. pOpened, when given, collects the titles
    // of the program's other windows seen meanwhile.
    void ExpectQuickExit(Clock::time_point closed, std::vector<std::string>* pOpened = nullptr,
                         int nLongestMs = kLongestTimeoutMs)
    {
        ASSERT_TRUE(Poll([&] { return NoteOtherWindows(pOpened) || !Running() || !MainWindowShown(); }, 10000));
        const int64_t gone = MsSince(closed);
        EXPECT_LT(gone, 2000) << "the main window left the screen";
        const bool ended =
            Poll([&] { return NoteOtherWindows(pOpened) || !Running(); }, nLongestMs + kExitMarginMs);
        const int64_t exited = MsSince(closed);
        std::printf("window gone after %lld ms, process ended after %lld ms\n", static_cast<long long>(gone),
                    static_cast<long long>(exited));
        ASSERT_TRUE(ended) << "the program still runs " << exited << " ms after the close";
        EXPECT_TRUE(WIFEXITED(m_program.Status())) << "status " << m_program.Status();
        EXPECT_EQ(WEXITSTATUS(m_program.Status()), 0);
        const std::string err = Err();
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:"})
            EXPECT_EQ(err.find(report), std::string::npos) << report << " in the program's stderr:\n" << err;
    }

    // Adds the titles of the program's other windows to *pOpened (when
    // given); false, so that it can stand in a poll's condition.
    bool NoteOtherWindows(std::vector<std::string>* pOpened)
    {
        if (pOpened)
            for (const testx::XInput::Window& w : OtherWindows())
                if (std::find(pOpened->begin(), pOpened->end(), w.title) == pOpened->end())
                    pOpened->push_back(w.title);
        return false;
    }
    // The established TCP connections of a process to a port on loopback
    // (127.0.0.1, or ::1 for "localhost"): its sockets' inodes found in the
    // kernel's tables.
    static int ConnectionsTo(pid_t pid, int port)
    {
        std::set<std::string> inodes;
        for (const auto& [fd, what] : StandInBrowser::DescriptorsOf(pid))
            if (what.rfind("socket:[", 0) == 0)
                inodes.insert(what.substr(8, what.size() - 9));
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, ":%04X", unsigned(port));
        int found = 0;
        for (const char* table : {"/net/tcp", "/net/tcp6"}) {
            std::istringstream lines(peers::ReadFile("/proc/" + std::to_string(pid) + table));
            std::string line;
            std::getline(lines, line);
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
                const std::string host = remote.substr(0, remote.find(':'));
                const bool loopback = host == "0100007F" || host == "00000000000000000000000001000000"
                    || host == "0000000000000000FFFF00000100007F";
                found += loopback && remote.size() > 5 && remote.compare(remote.size() - 5, 5, suffix) == 0
                    && state == "01" && inodes.count(inode) != 0;
            }
        }
        return found;
    }

    // The trace holds `line` (the program writes it to trace.txt).
    bool Traced(const std::string& line) const { return TraceCount(line) > 0; }
    // How many lines of the trace hold `line`.
    size_t TraceCount(const std::string& line) const
    {
        const std::string trace = peers::ReadFile(m_dir + "/trace.txt");
        size_t n = 0;
        for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + line.size()))
            ++n;
        return n;
    }

    std::string m_dir, m_store, m_http, m_share, m_ftp, m_empty;
    std::unique_ptr<XvfbServer> m_xvfb;
    std::unique_ptr<testx::XInput> m_x;
    peers::Smbd m_smbd;
    peers::Vsftpd m_ftpd;
    pid_t m_simHttp = -1, m_simShare = -1;
    int m_httpPort = 0, m_sharePort = 0;
    bool m_frozen = false;
    ProgramProcess m_program;
    StandInBrowser m_browser;
    SessionSound m_sound;
    int m_zoneHours = 0;  // the program runs at UTC+m_zoneHours
    testx::XInput::Window m_main;
};

}  // namespace

// The user's Close: its button, clicked on the screen.
TEST_F(HungRecorderProgram, CloseEndsTheProgramWhileItsRecordersHang)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(PlayFourViews());
    ASSERT_NO_FATAL_FAILURE(FreezeUnderTheViews());
    const auto closed = Clock::now();
    ClickButton(CMainDlg::IDC_CLOSE);
    ExpectQuickExit(closed);
}

// SIGTERM, which ends `make run`'s program (and a session's logout).
TEST_F(HungRecorderProgram, SigtermEndsTheProgramWhileItsRecordersHang)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(PlayFourViews());
    ASSERT_NO_FATAL_FAILURE(FreezeUnderTheViews());
    const auto closed = Clock::now();
    ASSERT_EQ(::kill(m_program.Pid(), SIGTERM), 0);
    ExpectQuickExit(closed);
}

// IVS Settings on a file of a frozen recorder's share (view 2), then Close
// while it waits for the recorder: the window goes at once, no message
// opens (nor any other window), and the process ends by itself, the
// check's thread joined, within the longest single network time-out.
TEST_F(HungRecorderProgram, CloseWhileIVSSettingsWaitsEndsTheProgramWithoutAWord)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(SearchFourViews());
    ClickButton(CMainDlg::IDC_VIEW1 + 1);
    Freeze(true);
    ClickButton(CMainDlg::IDC_IVSSETTINGS);
    ASSERT_TRUE(Poll([&] { return Traced("scanvel: IVS Settings reads the first picture of") || !Running(); },
                     30000))
        << "IVS Settings asks the recorder";
    ASSERT_TRUE(Running()) << Err();
    EXPECT_TRUE(OtherWindows().empty()) << "a window opened before the close";
    const auto closed = Clock::now();
    ClickButton(CMainDlg::IDC_CLOSE);
    std::vector<std::string> opened;
    ExpectQuickExit(closed, &opened);
    EXPECT_EQ(opened, std::vector<std::string>{}) << "windows opened after the close";
}

// Two walked shares (one share under two address texts, a context each),
// every view playing from them, then Close while smbd is frozen: freeing a
// context sends a disconnect that waits out the share time-out, one context
// after another; the window goes at once and the process ends within a
// single share call's time-out (a read still inside one), nothing else
// being read.
TEST_F(HungRecorderProgram, CloseEndsTheProgramWithSeveralWalkedSharesFrozen)
{
    ASSERT_NO_FATAL_FAILURE(WriteStore(true));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(PlayFourViews(false));
    for (const char* unc : {"\\\\127.0.0.1\\record_nvr", "\\\\localhost\\record_nvr"})
        EXPECT_TRUE(Traced(std::string("ConnectShare(") + unc)) << unc << " was walked";
    ASSERT_NO_FATAL_FAILURE(FreezeUnderTheViews());
    const auto closed = Clock::now();
    ClickButton(CMainDlg::IDC_CLOSE);
    ExpectQuickExit(closed, nullptr, kShareTimeoutMs);
}

// "?" (the help guide in the user's browser) and Snapshot (the picture in
// the user's viewer) while the program reads from the FTP folder (view 3,
// the active one) and waits for the recorder's HTTP interface (view 1; the
// recorder frozen before Play, so that the connection of its file stays
// open), a sound server in the session's runtime folder: what they open
// holds the standard streams alone, none of the program's connections
// (libcurl makes its sockets without close-on-exec), and none of OpenAL's
// variables, which the program sets for its own libraries (it is started
// without them).
TEST_F(HungRecorderProgram, WhatItOpensWhileItReadsHoldsNoneOfItsConnections)
{
    for (const char* d : {"/run", "/home"})
        ASSERT_EQ(::mkdir((m_dir + d).c_str(), 0700), 0) << d;
    ASSERT_TRUE(m_sound.Start(m_dir + "/run", m_dir + "/home", m_dir)) << m_sound.Log();
    m_browser.Install(m_dir, m_dir + "/config", m_dir + "/data");
    ASSERT_NO_FATAL_FAILURE(StartProgram({"ALSOFT_LOGLEVEL", "ALSOFT_DRIVERS"}));
    ASSERT_NO_FATAL_FAILURE(SearchFourViews());
    peers::FreezeProcessTree(m_simHttp, true);
    ClickButton(CMainDlg::IDC_VIEW1 + 2);
    // At the normal rate: view 3 reads its four files for 160 s, longer
    // than the test can take (at 16x it had read them all after 10 s, and
    // with the last its FTP connection was gone, on a loaded machine before
    // the second program was opened).
    ClickButton(CMainDlg::IDC_PLAYPAUSE);
    const pid_t program = m_program.Pid();
    const auto connected = [&] {
        return ConnectionsTo(program, m_ftpd.Port()) > 0 && ConnectionsTo(program, m_httpPort) > 0;
    };
    ASSERT_TRUE(Poll(connected, 30000)) << "connections to the FTP server: " << ConnectionsTo(program, m_ftpd.Port())
                                         << ", to the recorder: " << ConnectionsTo(program, m_httpPort);
    // View 3 shows pictures (a snapshot is taken of them).
    const std::vector<uint32_t> first = View(2);
    ASSERT_TRUE(Poll([&] { return View(2) != first; }, 30000)) << "view 3 plays";

    const struct {
        UINT id;
        std::string folder;  // the file's (the opener hands on a path)
        std::string ends;
    } buttons[] = {
        {CMainDlg::IDC_HELP, "/share/scanvel/help/", ".html"},
        {CMainDlg::IDC_SNAPSHOT, m_dir + "/documents/", ".JPG"},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.ends);
        // The connections it could hand on are open as it is opened (the
        // FTP folder's is made anew for each file).
        ASSERT_TRUE(Poll(connected, 30000)) << "connections to the FTP server: " << ConnectionsTo(program, m_ftpd.Port())
                                             << ", to the recorder: " << ConnectionsTo(program, m_httpPort);
        const std::vector<pid_t> before = m_browser.Open();
        ClickButton(b.id);
        const pid_t opened = m_browser.OpenedSince(before, 30000);
        ASSERT_GT(opened, 0) << "nothing opened; the program said: " << Err();
        const std::map<int, std::string> fds = StandInBrowser::SettledDescriptorsOf(opened);
        EXPECT_EQ(fds.size(), 3u) << "it holds" << StandInBrowser::Listed(fds);
        std::map<std::string, std::string> given = m_browser.Given(opened);
        const std::string url = given["URL"];
        EXPECT_NE(url.find(b.folder), std::string::npos) << url;
        EXPECT_TRUE(url.size() > b.ends.size() && url.compare(url.size() - b.ends.size(), std::string::npos, b.ends) == 0)
            << url;
        for (const auto& [name, value] : given)
            EXPECT_NE(name.rfind("ALSOFT_", 0), 0u) << "it was given " << name << "=" << value;
        EXPECT_EQ(given["TZ"], ZoneText(m_zoneHours)) << "the program's own environment";
    }

    peers::FreezeProcessTree(m_simHttp, false);
    const auto closed = Clock::now();
    ClickButton(CMainDlg::IDC_CLOSE);
    ExpectQuickExit(closed);
}
