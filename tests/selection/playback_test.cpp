// A recorder's recordings into a player over every access path: the same
// recording tree as a local folder, shares (smbd), FTP (vsftpd) and the
// recorder's own HTTP interface (the simulated recorder). The player then
// plays every file, and its last picture matches FFmpeg's decode of the
// same pictures.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <memory>

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "recording/kdsharestream.h"
#include "recording/tavrincgi.h"
#include "selection/queryrunner.h"
#include "servers/tavrin11.h"
#include "tests/engine/player/refdecode.h"
#include "tests/platform/ui/uitestapp.h"
#include "tests/recording/network/peerfixture.h"
#include "tests/support/peers/smbd.h"
#include "tests/support/peers/vsftpd.h"
#include "tests/support/rectree/recorderday.h"
#include "tests/support/simrecorder/simrecorder.h"

using namespace recday;

namespace {

struct PathCase {
    const char* name;
    // How the recorder is reached: its folders over HTTP, FTP or its shares,
    // or none of them and the tree as an extra local folder.
    enum Kind { Local, Share, Ftp, Http } kind;
    const char* namePrefix;  // what the player's file names begin with
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class AccessPaths : public ::testing::TestWithParam<PathCase> {
protected:
    static void SetUpTestSuite()
    {
        s_tree = new PeerFolder();
        s_empty = new PeerFolder();
        OpenParents(s_tree->Root());
        auto file = [](bool alarm, const char* ext, testrec::Codec codec, const char* fourcc, int64_t start) {
            rectree::TreeFile f = DayFile(ext, codec, fourcc, start);
            f.alarm = alarm;
            return f;
        };
        auto channelFile = [&file](int channel) {
            rectree::TreeFile f = file(false, "kd3", testrec::Codec::Mpeg4, nullptr, kTen + 30000);
            f.channel = channel;
            return f;
        };
        s_written = new std::vector<rectree::TreeEntry>();
        s_treeMade = rectree::WriteRecorderTree(
            s_tree->Root(),
            {file(true, "ikd", testrec::Codec::Mjpeg, nullptr, kTen),
             file(false, "kd3", testrec::Codec::Mpeg4, nullptr, kTen + 10000),
             file(false, "avi", testrec::Codec::H264, "Z264", kTen + 20000),
             // Outside the range asked for.
             file(false, "kd3", testrec::Codec::Mpeg4, nullptr, kTen + 3600000),
             // One file of the range on each further camera.
             channelFile(2), channelFile(3), channelFile(4)},
            s_written);
        s_smbd = new peers::Smbd();
        // "archive": the whole tree, an extra recording location on a share.
        s_smbdStarted = s_smbd->Start({{"record_nvr", s_tree->Root() + "/record_nvr"},
                                       {"record_nvr_alarm", s_tree->Root() + "/record_nvr_alarm"},
                                       {"archive", s_tree->Root()}},
                                      kPassword);
        if (s_smbdStarted)
            SetSharePort(s_smbd->Port());
        s_ftpd = new peers::Vsftpd();
        s_ftpdStarted = s_ftpd->Start(s_tree->Root());
    }
    static void TearDownTestSuite()
    {
        DisconnectAllShares(nullptr);
        SetSharePort(445);
        delete s_ftpd;
        delete s_smbd;
        delete s_written;
        delete s_empty;
        delete s_tree;
    }

    // The recorder of a case: reached as the case says, the tree served over
    // HTTP only in the HTTP case.
    static simrecorder::Config RecorderConfig(const PathCase& c)
    {
        simrecorder::Config cfg;
        cfg.root = c.kind == PathCase::Http ? s_tree->Root() : s_empty->Root();
        cfg.user = c.kind == PathCase::Ftp ? "anonymous" : s_smbd->User();
        cfg.password = c.kind == PathCase::Ftp ? "" : kPassword;
        return cfg;
    }
    static std::unique_ptr<CTavrin11> Server(const PathCase& c, const simrecorder::Config& cfg, int port)
    {
        auto server = std::make_unique<CTavrin11>(4);
        server->SetServerType(SERVER_KIND_RECORDER);
        server->SetAddress("nvr", "127.0.0.1", port, cfg.user.c_str(), cfg.password.c_str());
        switch (c.kind) {
        case PathCase::Local: {
            server->SetAccessMode(1);
            auto loc = std::make_unique<CRecordingLocation>();
            loc->SetLocalFolder(s_tree->Root().c_str());
            server->AddLocation(std::move(loc));
            break;
        }
        case PathCase::Share:
            server->SetAccessMode(3);
            break;
        case PathCase::Ftp:
            server->SetAccessMode(2);
            server->m_nFtpPort = s_ftpd->Port();
            break;
        case PathCase::Http:
            server->SetAccessMode(1);
            break;
        }
        return server;
    }

    static inline PeerFolder* s_tree = nullptr;
    static inline PeerFolder* s_empty = nullptr;
    static inline std::vector<rectree::TreeEntry>* s_written = nullptr;
    static inline bool s_treeMade = false;
    static inline peers::Smbd* s_smbd = nullptr;
    static inline bool s_smbdStarted = false;
    static inline peers::Vsftpd* s_ftpd = nullptr;
    static inline bool s_ftpdStarted = false;
};

// Plays the player's three files of kFrames pictures each, as fast as they
// decode, to their end: every picture is presented.
void PlayToTheEnd(CKDPlayer* player)
{
    CKDVideoRender* render = player->GetVideoRender();
    render->SetFastMode(true);
    ASSERT_TRUE(player->Play(0, false));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!player->IsStopped() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(player->IsStopped()) << "the files did not play to their end";
    EXPECT_EQ(render->GetPresentedCount(), uint64_t(3 * kFrames));
}

}  // namespace

TEST_P(AccessPaths, EveryFileReachesThePlayerAndPlays)
{
    const PathCase c = GetParam();
    ASSERT_TRUE(s_treeMade);
    ASSERT_TRUE(s_smbdStarted) << "smbd: " << s_smbd->Error();
    ASSERT_TRUE(s_ftpdStarted) << "vsftpd: " << s_ftpd->Error();
    TestApp();

    const simrecorder::Config cfg = RecorderConfig(c);
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    auto server = Server(c, cfg, sim.Port());

    auto window = std::make_unique<QWidget>();
    window->resize(kW, kH);
    auto* view = new QWidget(window.get());
    view->setGeometry(0, 0, kW, kH);
    window->show();
    auto player = std::make_unique<CKDPlayer>(nullptr, 0, false);
    player->SetSoundWanted(false);
    ASSERT_TRUE(player->Create(window.get(), view, 1, true));

    const SYSTEMTIME from = At(9, 59), to = At(10, 5);
    ASSERT_TRUE(QueryPlaybackFiles(server.get(), player.get(), 0, &from, &to, 0)) << server->GetLastQueryError();
    ASSERT_EQ(player->GetFileCount(), 3) << "the three files of the range";
    for (int i = 0; i < player->GetFileCount(); ++i) {
        const std::string name = player->GetFileName(i);
        EXPECT_EQ(name.rfind(c.namePrefix == std::string("@root") ? s_tree->Root() : c.namePrefix, 0), 0u) << name;
    }
    const std::string last = player->GetFileName(2);
    EXPECT_NE(last.find((*s_written)[2].relPath.substr((*s_written)[2].relPath.rfind('/') + 1)), std::string::npos)
        << "the files are in time order: " << last;

    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(player.get()));

    SNAPSHOT_INFO info;
    ASSERT_TRUE(player->Snapshot(&info));
    std::unique_ptr<uint8_t[]> owned(info.pImage);
    ASSERT_EQ(info.nWidth, kW);
    ASSERT_EQ(info.nHeight, kH);
    const auto reference = playertest::ReferenceLuma(AV_CODEC_ID_H264, (*s_written)[2].pictures);
    ASSERT_EQ(reference.size(), size_t(kFrames));
    const auto shown = playertest::LumaOfSnapshot(info, false);
    const double psnr = playertest::LumaPSNR(shown, reference.back());
    std::printf("[ PSNR     ] %s: %.1f dB\n", c.name, psnr);
    EXPECT_GT(psnr, 37.0);
    EXPECT_LT(playertest::LumaPSNR(shown, reference[kFrames - 4]), psnr);

    const char* access[] = {"http", "share", "ftp", "http"};
    EXPECT_EQ(server->LastAccess(), access[c.kind]);
    if (c.kind == PathCase::Http) {
        EXPECT_GT(sim.FileBytesSent(), 0u) << "the pictures came over the recorder's HTTP interface";
    }

    // The player's file list goes before the locations its files read through.
    player->StopAndDestroy();
    player.reset();
    server.reset();
}

// The server object goes while a player holds its files (an edit of the
// server list replaces the object of a modified server): the files still
// play, each to its end.
TEST_P(AccessPaths, TheFilesPlayAfterTheServerObjectIsGone)
{
    const PathCase c = GetParam();
    ASSERT_TRUE(s_treeMade);
    ASSERT_TRUE(s_smbdStarted) << "smbd: " << s_smbd->Error();
    ASSERT_TRUE(s_ftpdStarted) << "vsftpd: " << s_ftpd->Error();
    TestApp();
    const simrecorder::Config cfg = RecorderConfig(c);
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    auto server = Server(c, cfg, sim.Port());

    auto window = std::make_unique<QWidget>();
    window->resize(kW, kH);
    auto* view = new QWidget(window.get());
    view->setGeometry(0, 0, kW, kH);
    window->show();
    auto player = std::make_unique<CKDPlayer>(nullptr, 0, false);
    player->SetSoundWanted(false);
    ASSERT_TRUE(player->Create(window.get(), view, 1, true));

    const SYSTEMTIME from = At(9, 59), to = At(10, 5);
    ASSERT_TRUE(QueryPlaybackFiles(server.get(), player.get(), 0, &from, &to, 0)) << server->GetLastQueryError();
    ASSERT_EQ(player->GetFileCount(), 3);
    server.reset();

    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(player.get()));
    player->StopAndDestroy();
}

namespace {

// The recorder stops answering (every request held beyond the client's
// time-out): from its rights request on, or from the first listing of its
// own folders, once the rights were answered.
class FreezingRecorder : public CTavrin11 {
public:
    explicit FreezingRecorder(simrecorder::SimRecorder& sim) : CTavrin11(4), m_sim(sim) {}
    ~FreezingRecorder() override { StopThreads(); }
    static simrecorder::Faults Frozen()
    {
        simrecorder::Faults f;
        f.holdEveryRequest = true;
        f.holdLimitMs = 120000;
        return f;
    }
    bool bFreezeAfterRights = false;
    bool QueryAccessRights(bool* changed) override
    {
        const bool ok = CTavrin11::QueryAccessRights(changed);
        if (bFreezeAfterRights)
            m_sim.SetFaults(Frozen());
        return ok;
    }

private:
    simrecorder::SimRecorder& m_sim;
};

}  // namespace

// A recorder whose recordings also lie in an extra recording location (the
// case's kind: a local folder, a share of smbd, vsftpd) and that stops
// answering: its location's files are found and play, for one camera and
// for four in one search, and the search waits for the recorder once.
TEST_P(AccessPaths, AnExtraLocationOfARecorderThatStopsAnsweringIsRead)
{
    const PathCase c = GetParam();
    if (c.kind == PathCase::Http)
        GTEST_SKIP() << "no extra location over the recorder's own HTTP interface";
    ASSERT_TRUE(s_treeMade);
    ASSERT_TRUE(s_smbdStarted) << "smbd: " << s_smbd->Error();
    ASSERT_TRUE(s_ftpdStarted) << "vsftpd: " << s_ftpd->Error();
    TestApp();

    simrecorder::Config cfg;
    cfg.root = s_empty->Root();
    cfg.user = s_smbd->User();
    cfg.password = kPassword;
    simrecorder::SimRecorder sim(cfg);
    ASSERT_TRUE(sim.Start()) << sim.Error();
    auto loc = std::make_unique<CRecordingLocation>();
    std::string prefix;
    switch (c.kind) {
    case PathCase::Local:
        loc->SetLocalFolder(s_tree->Root().c_str());
        prefix = s_tree->Root();
        break;
    case PathCase::Share:
        loc->SetNetworkShare("127.0.0.1", s_smbd->User().c_str(), kPassword, "archive", "");
        prefix = "\\\\127.0.0.1\\archive\\record_nvr";
        break;
    default:
        loc->SetFtp("127.0.0.1", "anonymous", "", "/", s_ftpd->Port());
        prefix = "/record_nvr";
        break;
    }

    auto window = std::make_unique<QWidget>();
    window->resize(kW, kH);
    auto* view = new QWidget(window.get());
    view->setGeometry(0, 0, kW, kH);
    window->show();
    auto player = std::make_unique<CKDPlayer>(nullptr, 0, false);
    player->SetSoundWanted(false);
    ASSERT_TRUE(player->Create(window.get(), view, 1, true));

    // The client's time-out, lowered for the test; put back at its end.
    const std::shared_ptr<void> budget(nullptr, [saved = CTavrinCgi::GetBudgetMs()](void*) {
        CTavrinCgi::SetBudgetMs(saved);
    });
    CTavrinCgi::SetBudgetMs(1000);
    const SYSTEMTIME from = At(9, 59), to = At(10, 5);
    for (const bool fromListing : {false, true}) {
        SCOPED_TRACE(fromListing ? "frozen from its first listing" : "frozen from its rights request");
        // Requests the recorder got before it stopped answering, and the one
        // it left unanswered.
        const int requests = fromListing ? 2 : 1;
        FreezingRecorder server(sim);
        server.SetServerType(SERVER_KIND_RECORDER);
        server.SetAddress("nvr", "127.0.0.1", sim.Port(), cfg.user.c_str(), cfg.password.c_str());
        server.SetAccessMode(1);
        auto copy = std::make_unique<CRecordingLocation>();
        copy->CopyFrom(loc.get());
        server.AddLocation(std::move(copy));
        const auto freeze = [&] {
            sim.SetFaults(fromListing ? simrecorder::Faults{} : FreezingRecorder::Frozen());
            server.bFreezeAfterRights = fromListing;
            sim.ResetCounters();
        };

        // One camera: its location's three files, which play.
        freeze();
        {
            CSearchScope search;
            QueryEnd how = QueryEnd::NoAnswer;
            EXPECT_TRUE(QueryPlaybackFiles(&server, player.get(), 0, &from, &to, 0, nullptr, &how));
            EXPECT_EQ(how, QueryEnd::Done);
            EXPECT_EQ(sim.TotalRequests(), requests);
        }
        ASSERT_EQ(player->GetFileCount(), 3);
        for (int i = 0; i < player->GetFileCount(); ++i)
            EXPECT_EQ(std::string(player->GetFileName(i)).rfind(prefix, 0), 0u) << player->GetFileName(i);
        if (!fromListing) {
            ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(player.get()));
            player->StopRender();
        }
        player->RemoveAllFiles();

        // Four cameras in one search, as Play by time asks: each gets its
        // location's files; the recorder is waited for once.
        freeze();
        {
            CSearchScope search;
            for (unsigned ch = 0; ch < 4; ++ch) {
                SCOPED_TRACE("camera " + std::to_string(ch + 1));
                QueryEnd how = QueryEnd::NoAnswer;
                EXPECT_TRUE(QueryPlaybackFiles(&server, player.get(), ch, &from, &to, 0, nullptr, &how));
                EXPECT_EQ(how, QueryEnd::Done);
                EXPECT_EQ(player->GetFileCount(), ch == 0 ? 3 : 1);
                EXPECT_EQ(sim.TotalRequests(), requests) << "the recorder is not asked again in the search";
                player->RemoveAllFiles();
            }
            EXPECT_EQ(CSearchScope::GivenUp(&server), QueryEnd::NoAnswer);
            // A time its location holds nothing of: the recorder's failure,
            // never an empty result.
            const SYSTEMTIME night = At(3, 0), dawn = At(4, 0);
            QueryEnd how = QueryEnd::Done;
            EXPECT_FALSE(QueryPlaybackFiles(&server, player.get(), 1, &night, &dawn, 0, nullptr, &how));
            EXPECT_EQ(how, QueryEnd::NoAnswer);
            EXPECT_EQ(sim.TotalRequests(), requests);
        }
        sim.SetFaults({});
        sim.Release();
    }
    player->StopAndDestroy();
}

INSTANTIATE_TEST_SUITE_P(Selection, AccessPaths,
                         ::testing::Values(PathCase{"local", PathCase::Local, "@root"},
                                           PathCase{"share", PathCase::Share, "\\\\127.0.0.1\\record_nvr"},
                                           PathCase{"ftp", PathCase::Ftp, "/record_nvr"},
                                           PathCase{"http", PathCase::Http, "/record_nvr"}),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });
