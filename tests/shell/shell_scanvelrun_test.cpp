// tools/scanvelrun against the simulated recorder: the real main window and
// search dialog in a process of their own, over a generated recorder tree.
#include "tests/support/peers/peerutil.h"
#include "tests/support/rectree/rectree.h"
#include "tests/support/recordings/recordings.h"
#include "tests/servers/toolrun.h"
#include "tests/support/simrecorder/simrecorder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 2009-05-01 10:00:00 on the wall clock.
constexpr int64_t kTen = 1241172000000LL;

struct ToolRun {
    int code = -1;
    std::string out;
};

// The output of a run started with popen, once it has ended, and its exit code.
ToolRun EndOf(FILE* f)
{
    ToolRun r;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        r.out.append(buf, n);
    const int status = ::pclose(f);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A run that has not ended within `limit` seconds is stopped (exit 124).
ToolRun RunTool(const std::string& args, int limit = 0)
{
    const std::string cmd = (limit > 0 ? "timeout " + std::to_string(limit) + " " : std::string()) +
                            SCANVELRUN_PATH + " " + args + " 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    return f ? EndOf(f) : ToolRun{};
}

class ScanvelRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = testrec::TempDir() + "/scanvelrun-" + std::to_string(::getpid());
        QDir(QString::fromStdString(m_dir)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_dir + "/tree")));
        std::vector<rectree::TreeFile> files;
        const testrec::Codec codecs[] = {testrec::Codec::Mjpeg, testrec::Codec::Mpeg4};
        for (int ch = 1; ch <= 2; ++ch) {
            rectree::TreeFile f;
            f.channel = ch;
            f.ext = ch == 1 ? "ikd" : "kd3";
            f.spec.codec = codecs[ch - 1];
            f.spec.width = 176;
            f.spec.height = 144;
            f.spec.frames = 100;
            f.spec.startTime = kTen;
            files.push_back(f);
        }
        std::vector<rectree::TreeEntry> written;
        ASSERT_TRUE(rectree::WriteRecorderTree(m_dir + "/tree", files, &written));
        std::ofstream(m_dir + "/password") << "nvr-Secret1\n";
    }
    // The simulated recorder over root with the fixture's login.
    static simrecorder::Config RecorderOver(const std::string& root)
    {
        simrecorder::Config cfg;
        cfg.root = root;
        cfg.user = "admin";
        cfg.password = "nvr-Secret1";
        return cfg;
    }
    void TearDown() override
    {
        if (!HasFailure())
            QDir(QString::fromStdString(m_dir)).removeRecursively();
    }
    std::string m_dir;
};

} // namespace

TEST_F(ScanvelRun, PlaysTwoChannelsGrabsAndSnapshots)
{
    simrecorder::SimRecorder sim(RecorderOver(m_dir + "/tree"));
    ASSERT_TRUE(sim.Start()) << sim.Error();
    const ToolRun r = RunTool("--store '" + m_dir + "/store' --server 127.0.0.1:" + std::to_string(sim.Port()) +
                          " --user admin --password-file '" + m_dir + "/password' --channels 1,2"
                          " --from '2009-05-01 09:59:00' --to '2009-05-01 10:05:00' --frames 5 --grab '" +
                          m_dir + "/grab' --snapshot '" + m_dir + "/shots'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_GT(sim.Count("rec_file.cgi"), 0);
    for (int v = 1; v <= 2; ++v) {
        EXPECT_NE(r.out.find("view" + std::to_string(v) + " /record_nvr/channel" + std::to_string(v) + "/"),
                  std::string::npos)
            << r.out;
        const QImage img(QString::fromStdString(m_dir + "/grab/view" + std::to_string(v) + ".png"));
        EXPECT_EQ(img.size(), QSize(176, 144)) << "view " << v;
    }
    EXPECT_NE(r.out.find(" 2009-05-01 10:00:"), std::string::npos) << r.out;
    EXPECT_FALSE(QImage(QString::fromStdString(m_dir + "/grab/window.png")).isNull());
    EXPECT_EQ(QDir(QString::fromStdString(m_dir + "/shots")).entryList({"*.jpg"}, QDir::Files).size(), 1);
    // The recorder it added is in the list the program reads, which is the
    // list tools/serverlist shows.
    const ToolResult list = Tool("serverlist", "--store '" + m_dir + "/store' list");
    EXPECT_EQ(list.code, 0) << list.out;
    EXPECT_EQ(list.out, "0 7 127.0.0.1:" + std::to_string(sim.Port()) + " admin 127.0.0.1\n");
}

TEST_F(ScanvelRun, ExitCodes)
{
    const std::string common = " --user admin --password-file '" + m_dir +
                               "/password' --channels 1 --from '2009-05-01 09:59:00' --to '2009-05-01 10:05:00' "
                               "--grab '" + m_dir + "/grab' --store '" + m_dir + "/store2'";
    EXPECT_EQ(RunTool("--help").code, 0);
    EXPECT_EQ(RunTool("").code, 2);
    EXPECT_EQ(RunTool("--server nohost" + common).code, 2);
    EXPECT_EQ(RunTool("--server 127.0.0.1:80 --channels 1,2,3,4,5" + common).code, 2);
    EXPECT_EQ(RunTool("--server 127.0.0.1:80 --convert x.avi" + common).code, 2);
    // Nothing listens there: nothing can play.
    const ToolRun r = RunTool("--server 127.0.0.1:" + std::to_string(peers::FreePort()) + common);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("scanvelrun: the search dialog's OK is disabled: no camera is selected"), std::string::npos)
        << r.out;
}

// The program's own refusals end the run at once with the program's words,
// not at a time limit; a saved server of kind 0 is not asked.
TEST_F(ScanvelRun, SaysWhyNothingPlays)
{
    simrecorder::SimRecorder sim(RecorderOver(m_dir + "/tree"));
    ASSERT_TRUE(sim.Start()) << sim.Error();
    const std::string store = " --store '" + m_dir + "/store3'";
    const std::string server = "127.0.0.1:" + std::to_string(sim.Port());
    const std::string login = " --user admin --password-file '" + m_dir + "/password' --channels 1 --grab '" +
                              m_dir + "/grab'";
    // The text page takes hours and minutes: a range within one minute is
    // no range.
    ToolRun r = RunTool("--server " + server + login + store +
                            " --from '2009-05-01 10:00:10' --to '2009-05-01 10:00:40'",
                        90);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("scanvelrun: the search dialog refused its input: The specified time is incorrect"),
              std::string::npos)
        << r.out;

    const std::string kindless = "127.0.0.1:" + std::to_string(peers::FreePort());
    const ToolResult add = Tool("serverlist", "--store '" + m_dir + "/store3' add " + kindless +
                                                  " --user admin --password-file '" + m_dir + "/password'");
    ASSERT_EQ(add.code, 0) << add.out;
    r = RunTool("--server " + kindless + login + store + " --from '2009-05-01 09:59:00' --to '2009-05-01 10:05:00'",
                90);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("scanvelrun: " + kindless + " is saved as server 1, not identified yet"), std::string::npos)
        << r.out;
}

// --steps over the recorder: each reader of the demo's cameras (.ikd, .kd3,
// H.264 and MPEG-4 AVI), two parts of 10 s with a picture every 2 s, one
// channel a run (the four at once): Next plays the second part, its first
// picture at 10:00:10; Previous frame shows 10:00:08 in the first part, then
// 10:00:06. The tool steps as soon as the view shows the part's first
// picture, 2 s before the next one is due.
TEST_F(ScanvelRun, StepsNextThenBackOnEveryReader)
{
    struct Camera {
        testrec::Codec codec;
        const char* ext;
        const char* fourcc;
    };
    const Camera cameras[] = {{testrec::Codec::Mjpeg, "ikd", nullptr},
                              {testrec::Codec::Mpeg4, "kd3", nullptr},
                              {testrec::Codec::H264, "avi", "Z264"},
                              {testrec::Codec::Mpeg4, "avi", "ZKD3"}};
    std::vector<rectree::TreeFile> files;
    for (int ch = 1; ch <= 4; ++ch) {
        for (int part = 0; part < 2; ++part) {
            rectree::TreeFile f;
            f.channel = ch;
            f.ext = cameras[ch - 1].ext;
            f.spec.codec = cameras[ch - 1].codec;
            if (cameras[ch - 1].fourcc)
                f.spec.fourcc = cameras[ch - 1].fourcc;
            f.spec.width = 176;
            f.spec.height = 144;
            f.spec.frames = 5;
            f.spec.gop = 5;
            f.spec.frameIntervalUs = 2000000;
            f.spec.kd3Rate = 500;  // pictures in 1000 s
            f.spec.startTime = kTen + part * 10000;
            files.push_back(f);
        }
    }
    std::vector<rectree::TreeEntry> written;
    ASSERT_TRUE(rectree::WriteRecorderTree(m_dir + "/steps", files, &written));
    ASSERT_EQ(written.size(), files.size());
    simrecorder::SimRecorder sim(RecorderOver(m_dir + "/steps"));
    ASSERT_TRUE(sim.Start()) << sim.Error();

    FILE* runs[4] = {};
    for (int ch = 1; ch <= 4; ++ch) {
        const std::string cmd = std::string(SCANVELRUN_PATH) + " --store '" + m_dir + "/store-steps" +
                                std::to_string(ch) + "' --server 127.0.0.1:" + std::to_string(sim.Port()) +
                                " --user admin --password-file '" + m_dir + "/password' --channels " +
                                std::to_string(ch) +
                                " --single --from '2009-05-01 09:59:00' --to '2009-05-01 10:05:00' --frames 1"
                                " --steps next,back,back --grab '" + m_dir + "/grab-steps" + std::to_string(ch) +
                                "' 2>/dev/null";
        runs[ch - 1] = ::popen(("timeout 120 " + cmd).c_str(), "r");
        ASSERT_NE(runs[ch - 1], nullptr);
    }
    for (int ch = 1; ch <= 4; ++ch) {
        SCOPED_TRACE(std::string("channel ") + std::to_string(ch) + " (" + cameras[ch - 1].ext + ")");
        const ToolRun r = EndOf(runs[ch - 1]);
        const std::string& out = r.out;
        EXPECT_EQ(r.code, 0) << out;
        const std::string first = "/" + written[size_t(ch - 1) * 2].relPath;
        const std::string second = "/" + written[size_t(ch - 1) * 2 + 1].relPath;
        EXPECT_NE(out.find("step1 view1 " + second + " 2009-05-01 10:00:10.000\n"
                           "step2 view1 " + first + " 2009-05-01 10:00:08.000\n"
                           "step3 view1 " + first + " 2009-05-01 10:00:06.000\n"),
                  std::string::npos)
            << out;
    }
}

TEST_F(ScanvelRun, StepsListIsChecked)
{
    const std::string common = " --server 127.0.0.1:1 --user admin --password-file '" + m_dir +
                               "/password' --channels 1 --from '2009-05-01 09:59:00' --to '2009-05-01 10:05:00' "
                               "--grab '" + m_dir + "/grab'";
    for (const char* bad : {"next,,back", "next,previous", "", "back,"}) {
        SCOPED_TRACE(bad);
        const ToolRun r = RunTool(std::string("--steps '") + bad + "'" + common);
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_NE(r.out.find("scanvelrun: --steps takes next, back and forward"), std::string::npos) << r.out;
    }
    const ToolRun help = RunTool("--help");
    EXPECT_NE(help.out.find("--steps LIST"), std::string::npos) << help.out;
}
