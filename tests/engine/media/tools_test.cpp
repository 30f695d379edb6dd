// kdexport and wmcheck as users and scripts run them: exit codes, lines,
// and the export read back by the checker and by FFmpeg.
#include "media_test_support.h"

#include "tests/support/recordings/recordings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

using namespace mediatest;

namespace {

struct Result {
    int code = -1;
    std::string out;
};

Result RunTool(const std::string& cmd)
{
    Result r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        r.out += buf;
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

const std::string kExport = KDEXPORT_PATH;
const std::string kCheck = WMCHECK_PATH;

TEST(Tools, ExportThenCheckAndTamper)
{
    TempDir dir;
    testrec::RecordingSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.frames = 50; // 2 s at 25 pictures per second
    const std::string clip = dir.File(testrec::RecordingFileName(spec.startTime, spec.startTime + 2000, ".ikd"));
    ASSERT_TRUE(WriteAll(clip, testrec::MakeIkd(spec).bytes));

    const std::string out = dir.File("out.avi");
    Result r = RunTool(kExport + " '" + clip + "' --from 400 --to 1600 --out '" + out + "' --watermark --stamp");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("wrote " + out + ": 31 pictures in 1 part"), std::string::npos) << r.out;
    EXPECT_TRUE(RunCommand("ffmpeg -v error -nostdin -i '" + out + "' -f null - 2> '" + dir.File("ff.txt") + "'"));
    EXPECT_TRUE(ReadAll(dir.File("ff.txt")).empty());

    r = RunTool(kCheck + " '" + out + "'");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, out + ": passed\n");

    // One byte in the middle of the third picture.
    std::vector<uint8_t> f = ReadAll(out);
    size_t at = 2060;
    int pictures = 0;
    while (at + 8 < f.size()) {
        const uint32_t size = Le32(f, at + 4);
        if (Tag(f, at) == "00dc" && size > 0 && ++pictures == 3) {
            f[at + 8 + size / 2] ^= 0x55;
            break;
        }
        at += 8 + size + (size & 1);
    }
    const std::string bad = dir.File("bad.avi");
    ASSERT_TRUE(WriteAll(bad, f));
    r = RunTool(kCheck + " '" + out + "' '" + bad + "'");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(bad + ": failed picture 2: blocks differ: blocks "), std::string::npos) << r.out;

    // Without --watermark the pictures carry none.
    const std::string plain = dir.File("plain.avi");
    ASSERT_EQ(RunTool(kExport + " '" + clip + "' --from 0 --to 500 --out '" + plain + "'").code, 0);
    r = RunTool(kCheck + " --quiet '" + out + "' '" + plain + "'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, plain + ": failed picture 0: no watermark\n");

    // A copy cut short keeps whole pictures with their tags: only the
    // structure tells, and it fails.
    const std::string cut = dir.File("cut.avi");
    ASSERT_TRUE(WriteAll(cut, std::vector<uint8_t>(f.begin(), f.begin() + static_cast<long>(f.size() / 2))));
    r = RunTool(kCheck + " '" + cut + "'");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out, cut + ": failed incomplete file (cut short)\n");

    // An existing output is never overwritten.
    r = RunTool(kExport + " '" + clip + "' --from 0 --to 500 --out '" + out + "'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("exists"), std::string::npos) << r.out;
}

// Recordings made elsewhere: an MJPEG AVI from FFmpeg, and a recording whose
// name gives no time (renamed), both start at their first picture; and a
// folder, whose recordings are exported.
TEST(Tools, ExportsRecordingsFromElsewhere)
{
    TempDir dir;
    const std::string ff = dir.File("ffmpeg.avi");
    ASSERT_TRUE(RunCommand("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mjpeg -vtag MJPG '" +
                           ff + "'"));
    testrec::RecordingSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.frames = 50;
    const std::string renamed = dir.File("renamed.ikd");
    ASSERT_TRUE(WriteAll(renamed, testrec::MakeIkd(spec).bytes));
    const std::string folder = dir.File("folder");
    ASSERT_TRUE(RunCommand("mkdir '" + folder + "'"));
    ASSERT_TRUE(WriteAll(folder + "/" + testrec::RecordingFileName(spec.startTime, spec.startTime + 2000, ".ikd"),
                         testrec::MakeIkd(spec).bytes));
    for (const std::string& in : {ff, renamed, folder}) {
        SCOPED_TRACE(in);
        const std::string out = in + ".export.avi";
        const Result r = RunTool(kExport + " '" + in + "' --from 400 --to 1600 --out '" + out + "' --watermark");
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(": 31 pictures in 1 part"), std::string::npos) << r.out;
        EXPECT_EQ(RunTool(kCheck + " '" + out + "'").out, out + ": passed\n");
    }
}

TEST(Tools, CommandLinesAndExitCodes)
{
    TempDir dir;
    const std::string folder = dir.File("folder.ikd");
    ASSERT_TRUE(RunCommand("mkdir '" + folder + "' && mkfifo '" + dir.File("fifo.ikd") + "'"));
    ASSERT_TRUE(WriteAll(dir.File("empty.ikd"), {}));
    ASSERT_TRUE(WriteAll(dir.File("text.avi"), std::vector<uint8_t>(40, 'x')));
    ASSERT_TRUE(WriteAll(dir.File("text.jpg"), std::vector<uint8_t>(40, 'x')));
    // 2 GB sparse files: zeros, and zeros behind a JPEG's first marker; and
    // a JPEG start with nothing after it.
    ASSERT_TRUE(RunCommand("truncate -s 2G '" + dir.File("zeros.jpg") + "'"));
    ASSERT_TRUE(WriteAll(dir.File("big.jpg"), {0xFF, 0xD8, 0xFF, 0xE0}));
    ASSERT_TRUE(RunCommand("truncate -s 2G '" + dir.File("big.jpg") + "'"));
    ASSERT_TRUE(WriteAll(dir.File("soi.jpg"), {0xFF, 0xD8, 0xFF, 0xE0}));
    const std::string out = " --out '" + dir.File("o.avi") + "'";
    struct Case {
        std::string cmd;
        int code;
        const char* says;
    } cases[] = {
        {kExport + " --help", 0, "--watermark"},
        {kExport + " x.ikd --from 10 --to 5 --out o.avi", 2, "--to must lie after --from"},
        {kExport + " x.ikd --from ten --to 5 --out o.avi", 2, "takes a number"},
        {kExport + " x.ikd --from 0 --to 5", 2, "usage"},
        {kExport + " x.ikd --from 0 --to 5 --out o.avi --bogus", 2, "unknown option --bogus"},
        {kExport + " x.ikd --from 0 --to", 2, "--to needs a value"},
        {kExport + " '" + dir.File("none.ikd") + "' --from 0 --to 5" + out, 1, "none.ikd: no such file"},
        {kExport + " '" + folder + "' --from 0 --to 5" + out, 1, "or a folder without one"},
        {kExport + " '" + dir.File("fifo.ikd") + "' --from 0 --to 5" + out, 1, "not a regular file"},
        {kExport + " /dev/zero --from 0 --to 5" + out, 1, "not a regular file"},
        {kExport + " '' --from 0 --to 5" + out, 1, "empty file name"},
        {kExport + " '" + dir.File("empty.ikd") + "' --from 0 --to 500" + out, 1, "nothing could be played"},
        {kExport + " '" + dir.File("text.avi") + "' --from 0 --to 500" + out, 1, "nothing could be played"},
        {kExport + " '" + dir.File("text.avi") + "' --from 0 --to 500 --out '" + folder + "'", 1, "exists"},
        {kCheck + " --help", 0, "Exit code"},
        {kCheck, 2, "usage"},
        {kCheck + " --bogus", 2, "unknown option"},
        {kCheck + " '" + dir.File("none.jpg") + "'", 2, "none.jpg: cannot read (no such file)"},
        {kCheck + " '" + folder + "'", 2, "cannot read (is a folder)"},
        {kCheck + " '" + dir.File("fifo.ikd") + "'", 2, "cannot read (not a regular file)"},
        {kCheck + " /dev/zero", 2, "cannot read (not a regular file)"},
        {kCheck + " '" + dir.File("empty.ikd") + "'", 2, "cannot read (neither an AVI file nor a JPEG picture)"},
        {kCheck + " '" + dir.File("text.jpg") + "'", 2, "cannot read (neither an AVI file nor a JPEG picture)"},
        {kCheck + " '" + dir.File("text.avi") + "'", 2, "cannot read (neither an AVI file nor a JPEG picture)"},
        {kCheck + " '" + dir.File("zeros.jpg") + "'", 2, "cannot read (neither an AVI file nor a JPEG picture)"},
        {kCheck + " '" + dir.File("big.jpg") + "'", 2, "cannot read (larger than 256 MiB, no JPEG snapshot)"},
        {kCheck + " '" + dir.File("soi.jpg") + "'", 2, "cannot read (not a JPEG picture)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        const Result r = RunTool(c.cmd);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // A failed export leaves no file behind.
    EXPECT_FALSE(RunCommand("test -e '" + dir.File("o.avi") + "'"));
}

} // namespace
