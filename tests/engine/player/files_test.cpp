// The player's file list beyond local files: which list entry is playing
// when two entries share a name, and recordings on FTP servers (real vsftpd
// on loopback) kept in one location per server for the player's life.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "recording/kdfilelist.h"
#include "recording/kdftpstream.h"
#include "tests/recording/network/peerfixture.h"
#include "tests/support/peers/vsftpd.h"
#include "tests/support/recordings/recordings.h"

namespace {

constexpr int kW = 96;
constexpr int kH = 64;
// Both servers hold a recording under this one path.
constexpr const char* kRemotePath = "/rec/cam_2009_03_05_07_08_09.ikd";

std::vector<uint8_t> Recording(int frames)
{
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mjpeg;
    spec.width = kW;
    spec.height = kH;
    spec.frames = frames;
    return testrec::MakeIkd(spec).bytes;
}

// A player that shows every picture (play mode 0) at the recording's pace,
// slow enough for the GUI thread to see each file play.
struct PlayerView {
    PlayerView()
    {
        window.resize(kW, kH);
        view = new QWidget(&window);
        view->setGeometry(0, 0, kW, kH);
        window.show();
        player = std::make_unique<CKDPlayer>(nullptr, 0, false);
        player->SetSoundWanted(false);
        EXPECT_TRUE(player->Create(&window, view, 1, true));
        player->SetPlayMode(0);
    }
    // Plays the list to its end; the distinct file indexes seen while it
    // played, in order.
    std::vector<int> PlayAndWatchIndexes(uint64_t* pShown)
    {
        std::vector<int> seen;
        CKDVideoRender* render = player->GetVideoRender();
        const uint64_t before = render->GetPresentedCount();
        EXPECT_TRUE(player->Play(0, false));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!player->IsStopped() && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            const int index = player->GetCurrentFileIndex();
            if (index >= 0 && (seen.empty() || seen.back() != index))
                seen.push_back(index);
        }
        EXPECT_TRUE(player->IsStopped()) << "the list played to its end";
        *pShown = render->GetPresentedCount() - before;
        return seen;
    }

    QWidget window;
    QWidget* view = nullptr;
    std::unique_ptr<CKDPlayer> player;
};

class PlayerFtpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenParents(m_first.Root());
        m_first.Write(std::string(kRemotePath).substr(1), Recording(12));
        m_second.Write(std::string(kRemotePath).substr(1), Recording(20));
        ASSERT_TRUE(m_server1.Start(m_first.Root())) << "vsftpd: " << m_server1.Error();
        ASSERT_TRUE(m_server2.Start(m_second.Root())) << "vsftpd: " << m_server2.Error();
    }

    PeerFolder m_first;
    PeerFolder m_second;
    peers::Vsftpd m_server1;
    peers::Vsftpd m_server2;
};

TEST_F(PlayerFtpTest, OneLocationPerServerKeptForThePlayersLife)
{
    PlayerView v;
    CKDPlayer& p = *v.player;
    const int port1 = m_server1.Port();
    const int port2 = m_server2.Port();
    CKDFtpStream* a = p.GetFtpSource("127.0.0.1", "/rec", "anonymous", "", port1, true);
    ASSERT_NE(a, nullptr);
    struct Case {
        const char* host;
        const char* path;
        const char* user;
        int port;
        bool same;
    } cases[] = {
        {"127.0.0.1", "/rec", "anonymous", port1, true},
        {"127.0.0.1", "/rec", "anonymous", port2, false},
        {"127.0.0.1", "/other", "anonymous", port1, false},
        {"127.0.0.1", "/rec", "ftp", port1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.user + " " + std::to_string(c.port));
        CKDFtpStream* s = p.GetFtpSource(c.host, c.path, c.user, "", c.port, true);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s == a, c.same);
    }
    // A password is a password to the letter: one differing only in case is
    // another login and never rides on a location made for the first.
    CKDFtpStream* withPassword = p.GetFtpSource("127.0.0.1", "/rec", "anonymous", "Secret", port1, true);
    ASSERT_NE(withPassword, nullptr);
    EXPECT_NE(withPassword, a);
    EXPECT_EQ(p.GetFtpSource("127.0.0.1", "/rec", "anonymous", "Secret", port1, true), withPassword);
    EXPECT_NE(p.GetFtpSource("127.0.0.1", "/rec", "anonymous", "secret", port1, true), withPassword);
    EXPECT_EQ(p.GetFtpSource("127.0.0.1", "/REC", "Anonymous", "Secret", port1, true), withPassword)
        << "host, path and user compare without regard to case";
    EXPECT_EQ(p.GetFtpSource(nullptr, "/rec", "anonymous", "", port1, true), nullptr);
    EXPECT_EQ(p.AddFtpFile(nullptr, kRemotePath), nullptr);
    EXPECT_EQ(p.AddFtpFile(a, nullptr), nullptr);

    // Locations outlive a reset of the file list: the same one is found again.
    ASSERT_NE(p.AddFtpFile(a, kRemotePath), nullptr);
    p.Reset();
    EXPECT_EQ(p.GetFileListCount(), 0);
    EXPECT_EQ(p.GetFtpSource("127.0.0.1", "/rec", "anonymous", "", port1, true), a);
}

TEST_F(PlayerFtpTest, TwoFilesOfOneNameAreToldApartByTheirListIndex)
{
    // The same path on two servers: the list holds two entries whose names
    // are equal. While the second plays, the player must say so.
    PlayerView v;
    CKDPlayer& p = *v.player;
    CKDFtpStream* s1 = p.GetFtpSource("127.0.0.1", "/rec", "anonymous", "", m_server1.Port(), true);
    CKDFtpStream* s2 = p.GetFtpSource("127.0.0.1", "/rec", "anonymous", "", m_server2.Port(), true);
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s2, nullptr);
    ASSERT_NE(p.AddFtpFile(s1, kRemotePath), nullptr);
    ASSERT_NE(p.AddFtpFile(s2, kRemotePath), nullptr);
    ASSERT_EQ(p.GetFileListCount(), 2);
    ASSERT_STREQ(p.GetFileName(0), p.GetFileName(1));
    uint64_t shown = 0;
    EXPECT_EQ(v.PlayAndWatchIndexes(&shown), (std::vector<int>{0, 1}));
    EXPECT_EQ(shown, 12u + 20u) << "both files read over FTP, every picture shown";
}

TEST_F(PlayerFtpTest, DestroyingThePlayerWithFilesListedFreesFilesBeforeTheirLocation)
{
    // Run under AddressSanitizer: a file read through a location already freed
    // would show here. Once while playing, once idle.
    for (bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "idle");
        PlayerView v;
        CKDPlayer& p = *v.player;
        CKDFtpStream* s = p.GetFtpSource("127.0.0.1", "/rec", "anonymous", "", m_server2.Port(), true);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(p.AddFtpFile(s, kRemotePath), nullptr);
        ASSERT_NE(p.AddFtpFile(s, kRemotePath), nullptr);
        if (playing) {
            ASSERT_TRUE(p.Play(0, false));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (v.player->GetVideoRender()->GetPresentedCount() < 2 && std::chrono::steady_clock::now() < end)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            EXPECT_GE(v.player->GetVideoRender()->GetPresentedCount(), 2u);
        }
        v.player.reset();
    }
}

TEST(PlayerFiles, TheSameLocalFileTwiceIsPlayedAsTwoEntries)
{
    // A local file added twice: equal names, two list entries; the index
    // follows the entry that plays, not the first with that name.
    const std::string path = testrec::WriteTemp("twice_2009_03_05_07_08_09.ikd", Recording(8));
    PlayerView v;
    CKDPlayer& p = *v.player;
    ASSERT_TRUE(p.AppendFiles(path.c_str()));
    ASSERT_TRUE(p.AppendFiles(path.c_str()));
    ASSERT_EQ(p.GetFileListCount(), 2);
    uint64_t shown = 0;
    EXPECT_EQ(v.PlayAndWatchIndexes(&shown), (std::vector<int>{0, 1}));
    EXPECT_EQ(shown, 16u);
}

}  // namespace
