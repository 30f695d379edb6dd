// The device client window: views, players and the single view.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "servers/devclient/devclient.h"

namespace {

class QtApp : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "servers_devclient_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtApp);

}  // namespace

TEST(DevClient, ChannelViewsAndPlayers)
{
    QWidget parent;
    CKDDevClient client;
    EXPECT_EQ(client.GetChannelCount(), 4);
    client.SetChannelCount(2);
    ASSERT_TRUE(client.Create(&parent, 5));
    EXPECT_EQ(client.windowTitle(), "Corvane Device Client");
    EXPECT_EQ(client.parentWidget(), &parent);
    ASSERT_TRUE(client.CreateViews());
    ASSERT_NE(client.GetView(1), nullptr);
    EXPECT_EQ(client.GetView(2), nullptr);
    EXPECT_EQ(client.GetView(1)->GetChannelIndex(), 1);
    EXPECT_EQ(client.GetView(1)->size(), QSize(352, 240));
    EXPECT_TRUE(client.GetView(0)->isHidden());

    // Without players every channel operation is a quiet no.
    EXPECT_FALSE(client.SnapshotChannel(0));
    EXPECT_FALSE(client.EnableChannelAudio(0, true));
    EXPECT_FALSE(client.OpenChannel(0, nullptr));
    client.StopAll();

    ASSERT_TRUE(client.CreatePlayer(0, nullptr));
    ASSERT_TRUE(client.CreatePlayer(1, nullptr));
    EXPECT_FALSE(client.CreatePlayer(2, nullptr)) << "no view for a third channel";
    EXPECT_EQ(client.GetView(0)->GetVideoRender(), client.GetChannelPlayer(0)->GetVideoRender());

    EXPECT_TRUE(client.ShowView(1, true));
    EXPECT_EQ(client.GetVisibleViewCount(), 1);
    EXPECT_FALSE(client.ShowView(2, true));
    EXPECT_TRUE(client.ShowView(1, false));
    EXPECT_EQ(client.GetVisibleViewCount(), 0);

    // A view moved into another window takes its size, and comes back.
    QWidget other;
    other.resize(640, 480);
    client.SetViewParent(0, &other);
    EXPECT_EQ(client.GetView(0)->parentWidget(), &other);
    EXPECT_EQ(client.GetView(0)->size(), QSize(640, 480));
    client.SetViewParent(0, nullptr);
    EXPECT_EQ(client.GetView(0)->parentWidget(), &client);

    EXPECT_FALSE(client.SnapshotChannel(0)) << "nothing played, no picture";
    client.StopAll();
    client.DestroyPlayers();
    EXPECT_EQ(client.GetChannelPlayer(0), nullptr);
    EXPECT_EQ(client.GetView(0)->GetVideoRender(), nullptr);
}

TEST(DevClient, SingleView)
{
    QWidget parent;
    CKDDevClient client;
    ASSERT_TRUE(client.Create(nullptr, 1));
    EXPECT_FALSE(client.CreateSingleView(0, nullptr)) << "a single view needs a parent";
    EXPECT_EQ(client.GetFileCount(), 0);
    EXPECT_EQ(client.AddFiles("/nonexistent/x.kd3"), 0);
    EXPECT_FALSE(client.IsActive());
    EXPECT_FALSE(client.Play());
    client.PauseResume();
    client.SetRate(2.0);

    ASSERT_TRUE(client.CreateSingleView(3, &parent));
    EXPECT_FALSE(client.CreateSingleView(3, &parent)) << "one single view at most";
    ASSERT_NE(client.GetSingleView(), nullptr);
    EXPECT_EQ(client.GetSingleView()->GetTitle(), "Video Window");
    EXPECT_EQ(client.GetSingleView()->GetView()->GetChannelIndex(), 3);
    ASSERT_NE(client.GetPlayer(), nullptr);
    EXPECT_EQ(client.AddFiles("/nonexistent/x.kd3"), 0);
    EXPECT_FALSE(client.Snapshot()) << "not playing";
    client.SetRate(2.0);
    EXPECT_EQ(client.GetPlayer()->GetSpeed(), 512);
    client.SetRate(-1.0);
    EXPECT_EQ(client.GetPlayer()->GetSpeed(), 512) << "a negative rate is ignored";
    client.Stop();
    client.DestroySingleView();
    EXPECT_EQ(client.GetPlayer(), nullptr);
    EXPECT_TRUE(client.CreateSingleView(0, &parent)) << "again after it was destroyed";
}

TEST(DevClient, SingleViewWindowClosedFirst)
{
    CKDDevClient client;
    auto parent = std::make_unique<QWidget>();
    ASSERT_TRUE(client.CreateSingleView(0, parent.get()));
    parent.reset();
    EXPECT_EQ(client.GetSingleView(), nullptr);
    EXPECT_EQ(client.GetPlayer(), nullptr);
    client.DestroySingleView();
}
