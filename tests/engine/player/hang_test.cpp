// A player whose producer is inside a read that does not return: Stop and
// the calls that free the play list, the files and the player return at
// once, and nothing the producer still uses is freed under it (run under
// AddressSanitizer and ThreadSanitizer). The read is a local recording
// behind a gate that holds a read the way a share call that cannot be
// interrupted does; the network cases freeze real servers (SIGSTOP).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/player/kdplayer.h"
#include "fakesource.h"
#include "recording/kdfile.h"
#include "recording/kdfilelist.h"
#include "recording/kdftpstream.h"
#include "recording/kdhttpstream.h"
#include "recording/kdsharestream.h"
#include "recording/tavrincgi.h"
#include "tests/recording/network/peerfixture.h"
#include "tests/support/peers/smbd.h"
#include "tests/support/peers/vsftpd.h"
#include "tests/support/recordings/recordings.h"
#include "tests/support/simrecorder/simrecorder.h"
#include "tests/support/threadclock.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// How soon a call on the window's thread returns while a producer is held in
// a read, in that thread's own time (a loaded machine's run-queue delay left
// out). The read is held until the test lets it go (or until the frozen
// server's share time-out); a call that waited for it would wait out its stop
// bound (30 s) or, for a play, the 3 s it gives a producer that has not
// ended.
constexpr int64_t kReturnsAtOnceMs = 2000;

bool WaitUntil(const std::function<bool()>& cond, int ms = 10000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

constexpr int64_t kStart = 1236236889000;

std::vector<uint8_t> Recording(int frames)
{
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mjpeg;
    spec.width = 64;
    spec.height = 48;
    spec.frames = frames;
    spec.startTime = kStart;
    return testrec::MakeIkd(spec).bytes;
}

std::string RecordingName(int frames)
{
    return testrec::RecordingFileName(kStart, kStart + int64_t(frames) * 40, "ikd");
}

// Holds every read that passes while it is closed, like a call into a
// library that cannot be interrupted: the read returns when the gate opens
// or after a bound, whatever abort was asked meanwhile.
class Gate {
public:
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bOpen = false;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bOpen = true;
        m_cv.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_bOpen) {
            ++m_nHeld;
            m_cv.notify_all();
            m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_bOpen; });
        }
    }
    // Waits until a read is held.
    bool WaitHeld(int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_nHeld > 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bOpen = true;
    int m_nHeld = 0;
};

class CGatedFile : public CKDLocalFile {
public:
    CGatedFile(const char* pszPath, Gate* pGate) : CKDLocalFile(pszPath), m_pGate(pGate) {}
    bool Read(void* pBuffer, uint32_t nBytes, uint32_t* pnRead) override
    {
        m_pGate->Pass();
        return CKDLocalFile::Read(pBuffer, nBytes, pnRead);
    }

private:
    Gate* m_pGate;
};

// A frame source handed in by the caller whose read the gate holds and that
// its Close does not release (a source that cannot be interrupted).
class HeldSource : public playertest::FakeSource {
public:
    HeldSource() : FakeSource("held", Frames()) { SetGate(0); }
    int Close() override
    {
        ++closes;
        return 0;
    }

private:
    static std::vector<playertest::FakeFrame> Frames()
    {
        std::vector<playertest::FakeFrame> v(50);
        for (size_t i = 0; i < v.size(); ++i) {
            v[i].time = kStart + int64_t(i) * 40;
            v[i].key = true;
            v[i].width = 64;
            v[i].height = 48;
        }
        return v;
    }
};

// A player without render over one gated recording; nobody takes the
// frames, so the producer reads until the queue is full.
class HeldRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = peers::MakeTempDir("hang");
        m_path = m_dir + "/" + RecordingName(400);
        ASSERT_TRUE(testrec::WriteFile(m_path, Recording(400)));
        m_player = std::make_unique<CKDPlayer>(nullptr, 0, false);
        m_player->GetFileList()->AddFile(new CGatedFile(m_path.c_str(), &m_gate), true);
    }
    void TearDown() override
    {
        m_gate.Open();
        m_player.reset();
        CKDPlayer::JoinParkedPlayers();
        RemoveFolder(m_dir);
    }
    static void RemoveFolder(const std::string& dir)
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    // Plays with the gate closed: the producer is held in its first read.
    void PlayIntoTheGate()
    {
        m_gate.Close();
        ASSERT_TRUE(m_player->Play(0, false));
        ASSERT_TRUE(m_gate.WaitHeld(5000)) << "the producer reads the recording";
    }

    Gate m_gate;
    std::string m_dir, m_path;
    std::unique_ptr<CKDPlayer> m_player;
};

}  // namespace

// Stop returns within a moment, whatever bound it is given; then each call
// that would free what the producer reads leaves it alone until the read
// returns (a use after free otherwise, which AddressSanitizer reports).
TEST_F(HeldRead, StopReturnsAndNothingIsFreedUnderTheRead)
{
    struct Case {
        const char* name;
        bool external;  // the held read is an external source's, else the file's
        uint32_t stopBound;
        std::function<void(CKDPlayer&)> after;
    } cases[] = {
        {"RemoveAllFiles", false, 30000, [](CKDPlayer& p) { p.RemoveAllFiles(); }},
        {"ClearPlayList", false, 30000, [](CKDPlayer& p) { p.ClearPlayList(); }},
        {"RemoveFile", false, 30000, [](CKDPlayer& p) { p.RemoveFile(0); }},
        {"Reset", false, 200, [](CKDPlayer& p) { p.Reset(); }},
        {"StopAndDestroy", false, 200, [](CKDPlayer& p) { p.StopAndDestroy(); }},
        {"SetSource", true, 200, [](CKDPlayer& p) { p.SetSource(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSource* held = nullptr;
        m_player->RemoveAllFiles();
        if (c.external)
            m_player->SetSource(held = new HeldSource);
        else
            m_player->GetFileList()->AddFile(new CGatedFile(m_path.c_str(), &m_gate), true);
        if (held) {
            ASSERT_TRUE(m_player->Play(0, false));
            ASSERT_TRUE(WaitUntil([&] { return held->AtGate(); }, 5000));
        } else {
            PlayIntoTheGate();
        }
        const threadclock::ThreadStopwatch t0;
        m_player->Stop(c.stopBound);
        c.after(*m_player);
        EXPECT_LT(t0.elapsed(), kReturnsAtOnceMs) << t0.Account() << ": the window's thread does not wait for the read";
        EXPECT_TRUE(m_player->IsStopped());
        // The read returns; the producer sees its stop request and ends.
        m_gate.Open();
        if (held)
            held->Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_player->Stop(30000);
    }
}

// Play while the old producer is still held: the button answers at once,
// and the view plays once the read has returned.
TEST_F(HeldRead, PlayWaitsForTheEndingProducer)
{
    PlayIntoTheGate();
    m_player->Stop(30000);
    const threadclock::ThreadStopwatch t0;
    ASSERT_TRUE(m_player->Play(0, false));
    EXPECT_LT(t0.elapsed(), kReturnsAtOnceMs) << t0.Account();
    EXPECT_TRUE(m_player->IsPlaying());
    EXPECT_EQ(m_player->GetFrameQueue()->GetCount(), 0) << "no second producer reads beside the first";
    m_gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return m_player->GetFrameQueue()->GetCount() > 10; }))
        << "the play starts once the old producer has ended";
    EXPECT_TRUE(m_player->IsPlaying());
}

// A player that must go while its read is held is parked: it lets go of
// its parent at once and is deleted once its producer has ended; at the
// program's end the parked players are joined.
TEST_F(HeldRead, AParkedPlayerGoesOnceItsReadReturns)
{
    QWidget parent;
    m_player->setParent(&parent);
    PlayIntoTheGate();
    const threadclock::ThreadStopwatch t0;
    CKDPlayer::Park(m_player.release());
    EXPECT_LT(t0.elapsed(), kReturnsAtOnceMs) << t0.Account();
    EXPECT_EQ(CKDPlayer::GetParkedCount(), 1);
    EXPECT_TRUE(parent.findChildren<CKDPlayer*>().isEmpty()) << "the parked player left its parent";
    m_gate.Open();
    EXPECT_TRUE(WaitUntil([] { return CKDPlayer::GetParkedCount() == 0; })) << "deleted once the read returned";

    // Parked again and the program ends while the read is still held.
    m_player = std::make_unique<CKDPlayer>(nullptr, 0, false);
    m_player->GetFileList()->AddFile(new CGatedFile(m_path.c_str(), &m_gate), true);
    PlayIntoTheGate();
    CKDPlayer::Park(m_player.release());
    std::thread opener([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_gate.Open();
    });
    CKDPlayer::JoinParkedPlayers();
    EXPECT_EQ(CKDPlayer::GetParkedCount(), 0);
    opener.join();
}

// ---------------------------------------------------------------------------
// Recorders that stop answering: real servers frozen in the middle of the
// player's reads.

namespace {

constexpr int kNetFrames = 1500;  // 60 s a file, about 1.5 MB

// A player without render whose frames a consumer thread takes as fast as
// they come, over two recordings of a server.
class FrozenServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenParents(m_folder.Root());
        const std::vector<uint8_t> bytes = Recording(kNetFrames);
        for (int k = 0; k < 2; ++k) {
            const int64_t start = kStart + int64_t(k) * 60000;
            m_names.push_back(testrec::RecordingFileName(start, start + int64_t(kNetFrames) * 40, "ikd"));
            m_folder.Write("record_nvr/channel1/" + m_names.back(), bytes);
        }
    }
    void TearDown() override
    {
        for (auto& log : m_logs)
            log->Finish();
        m_players.clear();
        CKDPlayer::JoinParkedPlayers();
    }
    CKDPlayer* NewPlayer()
    {
        m_players.push_back(std::make_unique<CKDPlayer>(nullptr, 0, false));
        m_logs.push_back(std::make_unique<playertest::QueueLog>(m_players.back().get(), false));
        return m_players.back().get();
    }
    // A player of the recorder's files at paths, read over HTTP; null when
    // one could not be added.
    CKDPlayer* NewHttpPlayer(const simrecorder::SimRecorder& sim, const simrecorder::Config& cfg,
                             const std::vector<std::string>& paths)
    {
        CKDPlayer* p = NewPlayer();
        CKDTavrinHttpStream* stream =
            p->GetHttpSource("127.0.0.1", cfg.user.c_str(), cfg.password.c_str(), sim.Port());
        for (const std::string& path : paths)
            if (p->AddHttpFile(stream, path.c_str()) == nullptr)
                return nullptr;
        return p;
    }
    // The paths of the test's files in channel 1.
    std::vector<std::string> ChannelOnePaths() const
    {
        std::vector<std::string> paths;
        for (const std::string& name : m_names)
            paths.push_back("/record_nvr/channel1/" + name);
        return paths;
    }
    size_t Consumed(size_t i) { return m_logs[i]->Lines().size(); }
    // Plays every player until each has delivered frames. Each consumer then
    // pauses until the server has frozen, so that no player reads on to the
    // end of its list meanwhile (a busy machine may hold the test's thread
    // longer than a player needs for both files).
    void PlayAll()
    {
        for (size_t i = 0; i < m_players.size(); ++i) {
            m_logs[i]->PauseAfter(21);
            ASSERT_TRUE(m_players[i]->Play(0, false));
            ASSERT_TRUE(WaitUntil([&] { return Consumed(i) > 20; }, 20000)) << "player " << i << " plays";
        }
    }
    // After the server froze: the consumers go on, and every player's frames
    // stop coming (each producer waits inside a network read or for the
    // share lock).
    void ExpectAllStuck()
    {
        for (auto& log : m_logs)
            log->SetPaused(false);
        std::vector<size_t> last(m_players.size(), 0);
        auto quiet = Clock::now();
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (MsSince(quiet) < 700 && Clock::now() < end) {
            for (size_t i = 0; i < m_players.size(); ++i)
                if (Consumed(i) != last[i]) {
                    last[i] = Consumed(i);
                    quiet = Clock::now();
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (size_t i = 0; i < m_players.size(); ++i) {
            EXPECT_TRUE(m_players[i]->IsPlaying()) << "player " << i;
            EXPECT_LT(Consumed(i), size_t(2 * kNetFrames)) << "player " << i << " did not play to its end";
        }
    }
    // Stops every player the way the window does (all asked first); each
    // Stop returns at once.
    void StopAll()
    {
        for (auto& p : m_players)
            p->RequestStop();
        for (auto& p : m_players) {
            const threadclock::ThreadStopwatch t0;
            p->Stop(30000);
            EXPECT_LT(t0.elapsed(), kReturnsAtOnceMs) << t0.Account();
            EXPECT_TRUE(p->IsStopped());
        }
    }
    // Plays again once the server answers: frames come.
    void ExpectPlaysAgain(size_t i)
    {
        const size_t before = Consumed(i);
        ASSERT_TRUE(m_players[i]->Play(0, false));
        EXPECT_TRUE(WaitUntil([&] { return Consumed(i) > before + 20; }, 30000)) << "player " << i;
    }

    PeerFolder m_folder;
    std::vector<std::string> m_names;
    std::vector<std::unique_ptr<CKDPlayer>> m_players;
    std::vector<std::unique_ptr<playertest::QueueLog>> m_logs;
};

}  // namespace

// HTTP: a stalled reply is left within a moment of Stop (the read looks at
// its abort flag); the producer has ended before Stop returns.
TEST_F(FrozenServer, HttpReadsEndAtOnce)
{
    simrecorder::Config cfg;
    cfg.root = m_folder.Root();
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    CKDPlayer* p = NewHttpPlayer(sim, cfg, ChannelOnePaths());
    ASSERT_NE(p, nullptr);
    PlayAll();
    simrecorder::Faults stall;
    stall.stallMs = 60000;
    sim.SetFaults(stall);
    ExpectAllStuck();
    StopAll();
    EXPECT_TRUE(WaitUntil([&] { return !p->IsProducerEnding(); }, 1000)) << "the transfer ended within a second";
    sim.SetFaults(simrecorder::Faults{});
    ExpectPlaysAgain(0);
}

// HTTP: the recorder stops answering every request while the first file
// plays. The player goes on through its list by itself (no Stop); each file
// it could not finish or open is told with the recorder as the reason, the
// second (whose open found no answer) always, and none as a file that cannot
// be read or is damaged.
TEST_F(FrozenServer, HttpFilesOfARecorderThatStopsAnsweringAreToldSo)
{
    simrecorder::Config cfg;
    cfg.root = m_folder.Root();
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    CKDPlayer* p = NewHttpPlayer(sim, cfg, ChannelOnePaths());
    ASSERT_NE(p, nullptr);
    const unsigned savedBudget = CTavrinCgi::GetBudgetMs();
    CTavrinCgi::SetBudgetMs(500);
    PlayAll();
    simrecorder::Faults frozen;
    frozen.holdEveryRequest = true;
    frozen.holdLimitMs = 120000;
    sim.SetFaults(frozen);
    m_logs[0]->SetPaused(false);
    EXPECT_TRUE(WaitUntil([&] { return p->GetFileProblem(1) != FILE_PROBLEM_NONE; }, 60000));
    EXPECT_EQ(p->GetFileProblem(1), uint32_t(FILE_PROBLEM_NO_ANSWER));
    EXPECT_EQ(p->GetFileProblemMessage(1), "Cannot play " + m_names[1] + ": the recorder does not answer");
    const uint32_t first = p->GetFileProblem(0);
    EXPECT_TRUE(first == FILE_PROBLEM_NONE || first == FILE_PROBLEM_NO_ANSWER) << first;
    StopAll();
    CTavrinCgi::SetBudgetMs(savedBudget);
    sim.SetFaults(simrecorder::Faults{});
}

// HTTP: a recorder frozen before the play, three of its files (in three
// channel folders) in the list. Only the first file's open asks it and waits;
// the second and third are told for the same reason without a request
// reaching the recorder, to their rows only: the view goes on naming the
// first. Playing again asks it again.
TEST_F(FrozenServer, HttpARecorderThatDoesNotAnswerIsAskedOnceAPlay)
{
    const std::vector<uint8_t> bytes = Recording(kNetFrames);
    std::vector<std::string> paths;
    for (int k = 0; k < 3; ++k) {
        const int64_t start = kStart + int64_t(k) * 60000;
        paths.push_back("/record_nvr/channel" + std::to_string(k + 1) + "/" +
                        testrec::RecordingFileName(start, start + int64_t(kNetFrames) * 40, "ikd"));
        m_folder.Write(paths.back().substr(1), bytes);
    }
    simrecorder::Config cfg;
    cfg.root = m_folder.Root();
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    CKDPlayer* p = NewHttpPlayer(sim, cfg, paths);
    ASSERT_NE(p, nullptr);
    const unsigned savedBudget = CTavrinCgi::GetBudgetMs();
    CTavrinCgi::SetBudgetMs(500);
    simrecorder::Faults frozen;
    frozen.holdEveryRequest = true;
    frozen.holdLimitMs = 120000;
    sim.SetFaults(frozen);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        sim.ResetCounters();
        ASSERT_TRUE(p->Play(0, false));
        // The end of the list is reached once the three are told.
        EXPECT_TRUE(m_logs[0]->WaitForCount("END", round, 60000));
        const std::vector<std::string> lines = m_logs[0]->Lines();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(p->GetFileProblem(i), uint32_t(FILE_PROBLEM_NO_ANSWER)) << i;
            const std::string told = (i == 0 ? "UNPLAYABLE:" : "ROW:") + paths[size_t(i)] + ":5";
            EXPECT_EQ(std::count(lines.begin(), lines.end(), told), round) << told;
        }
        EXPECT_EQ(p->GetFileProblemMessage(2), "Cannot play " + paths[2].substr(paths[2].rfind('/') + 1) +
                                                   ": the recorder does not answer");
        EXPECT_TRUE(WaitUntil([&] { return sim.TotalRequests() > 0; }, 10000));
        EXPECT_EQ(sim.TotalRequests(), 1);
        EXPECT_NE(sim.LastTarget().find("channel1"), std::string::npos) << sim.LastTarget();
        StopAll();
    }
    CTavrinCgi::SetBudgetMs(savedBudget);
    sim.SetFaults(simrecorder::Faults{});
}

// FTP: vsftpd frozen; the transfer is left within a moment of Stop.
TEST_F(FrozenServer, FtpTransfersEndAtOnce)
{
    peers::Vsftpd ftpd;
    ASSERT_TRUE(ftpd.Start(m_folder.Root())) << ftpd.Error();
    CKDPlayer* p = NewPlayer();
    CKDFtpStream* stream = p->GetFtpSource("127.0.0.1", "/", "anonymous", "", ftpd.Port(), true);
    for (const std::string& name : m_names)
        ASSERT_NE(p->AddFtpFile(stream, ("/record_nvr/channel1/" + name).c_str()), nullptr);
    PlayAll();
    peers::FreezeProcessTree(ftpd.Pid(), true);
    ExpectAllStuck();
    StopAll();
    EXPECT_TRUE(WaitUntil([&] { return !p->IsProducerEnding(); }, 1000)) << "the transfer ended within a second";
    peers::FreezeProcessTree(ftpd.Pid(), false);
    ExpectPlaysAgain(0);
}

// Shares: smbd frozen under two players. One producer is inside a call that
// cannot be interrupted, the other waits for the process's share lock: Stop
// returns at once for both, the waiting one ends at once, the other when its
// call times out. Its location then leaves that connection, and once the
// server answers again the player plays through a new one.
TEST_F(FrozenServer, ShareCallsEndOnTheProducersThread)
{
    peers::Smbd smbd;
    ASSERT_TRUE(smbd.Start({{"record_nvr", m_folder.Root() + "/record_nvr"}}, "secret")) << smbd.Error();
    SetSharePort(smbd.Port());
    for (int i = 0; i < 2; ++i) {
        CKDPlayer* p = NewPlayer();
        CKDShareStream* stream = p->GetShareSource("record_nvr", "127.0.0.1", smbd.User().c_str(), "secret");
        for (const std::string& name : m_names)
            ASSERT_NE(p->AddShareFile(stream, ("\\\\127.0.0.1\\record_nvr\\channel1\\" + name).c_str()), nullptr);
    }
    PlayAll();
    const int retired = CKDShareStream::GetRetiredContextCount();
    peers::FreezeProcessTree(smbd.Pid(), true);
    ExpectAllStuck();
    StopAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int ending = int(m_players[0]->IsProducerEnding()) + int(m_players[1]->IsProducerEnding());
    EXPECT_EQ(ending, 1) << "only the call in progress runs on";
    const size_t held = m_players[0]->IsProducerEnding() ? 0 : 1;
    EXPECT_TRUE(WaitUntil([&] { return !m_players[held]->IsProducerEnding(); }, 15000))
        << "the call ends by its time-out";
    EXPECT_EQ(CKDShareStream::GetRetiredContextCount(), retired + 1);
    peers::FreezeProcessTree(smbd.Pid(), false);
    ExpectPlaysAgain(held);
    for (auto& p : m_players)
        p->Stop(30000);
    SetSharePort(445);
}
