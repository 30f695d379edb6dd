// tools/ivsscan as users and scripts run it: refused command lines and inputs
// with what each says, and a scan of a generated clip and of FFmpeg's MJPEG
// AVI that lists events, saves the drawn frame and exports one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/toolrun.h"
#include "tests/support/recordings/recordings.h"

namespace {

const std::string kScan = std::string("QT_QPA_PLATFORM=offscreen ") + IVSSCAN_PATH;

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

TEST(IvsscanTool, RefusesWhatItCannotScan)
{
    const std::string dir = testrec::TempDir() + "/ivsscan_" + std::to_string(getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string folder = dir + "/folder.avi";
    const std::string fifo = dir + "/fifo.avi";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string empty = testrec::WriteTemp("ivsscan_empty.avi", {});
    const std::string text = testrec::WriteTemp("ivsscan_text.avi", {'h', 'i', '\n'});
    struct {
        std::string args;
        int code;
        const char* says;
    } cases[] = {
        {"--help", 0, "--grab-dir DIR"},
        {"-h", 0, "usage: ivsscan"},
        {"", 2, "usage: ivsscan"},
        {"--bogus x.avi", 2, "unknown option --bogus"},
        {"-q x.avi", 2, "unknown option -q"},
        {"x.avi --sensitivity", 2, "--sensitivity needs 1 argument"},
        {"x.avi --export 0", 2, "--export needs 2 arguments"},
        {"x.avi --sensitivity 5", 2, "expects 0, 1 or 2"},
        {"--make bogus x.avi", 2, "unknown scenario bogus"},
        {"--make enter " + Quoted(dir + "/none/clip.avi"), 1, "cannot write"},
        {Quoted(dir + "/none.avi"), 1, "no such file"},
        {Quoted(folder), 1, "or a folder without one"},
        {Quoted(fifo), 1, "not a regular file"},  // the open would wait for a writer
        {"/dev/zero", 1, "not a regular file"},   // and a device never ends
        {"''", 1, "empty file name"},
        {Quoted(empty), 1, "nothing could be played"},
        {Quoted(text), 1, "nothing could be played"},
    };
    // Each case is a process of its own whose start (the sanitized program
    // loads some 260 shared libraries) costs a second or more of CPU: they
    // run side by side, so that the test takes about as long as its slowest
    // case rather than the sum of all of them, which a busy machine
    // stretches many times over.
    std::vector<ToolResult> results(std::size(cases));
    std::vector<std::thread> runs;
    for (size_t i = 0; i < std::size(cases); ++i)
        runs.emplace_back([&, i] { results[i] = Shell(kScan + " " + cases[i].args); });
    for (std::thread& t : runs)
        t.join();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const ToolResult& r = results[i];
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
    std::remove(fifo.c_str());
    std::remove(empty.c_str());
    std::remove(text.c_str());
    ::rmdir(folder.c_str());
    ::rmdir(dir.c_str());
}

TEST(IvsscanTool, ScansOurClipAndFfmpegsAvi)
{
    const std::string dir = testrec::TempDir() + "/ivsscan_scan_" + std::to_string(getpid());
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string clip = dir + "/enter.avi";
    ToolResult r = Shell(kScan + " --make enter " + Quoted(clip));
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string ff = dir + "/ffmpeg.avi";
    ASSERT_EQ(std::system(("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=320x240:rate=25 -t 3 -c:v mjpeg "
                           "-vtag MJPG " + Quoted(ff)).c_str()),
              0);
    for (const std::string& in : {clip, ff}) {
        SCOPED_TRACE(in);
        // The grab folder is made when missing.
        const std::string grabs = in + ".grabs";
        const std::string exported = in + ".event.avi";
        r = Shell(kScan + " " + Quoted(in) + " --motion --grab-dir " + Quoted(grabs) + " --export 0 " + Quoted(exported));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(" motion\n"), std::string::npos) << r.out;
        struct stat st {};
        EXPECT_EQ(::stat((grabs + "/event-0.png").c_str(), &st), 0) << r.out;
        const ToolResult probe = Shell("ffprobe -v error -count_frames -select_streams v -show_entries stream=codec_name,"
                               "nb_read_frames -of csv=p=0 " + Quoted(exported));
        EXPECT_EQ(probe.out.rfind("mjpeg,", 0), 0u) << probe.out;
    }
    std::system(("rm -rf " + Quoted(dir)).c_str());
}

}  // namespace
