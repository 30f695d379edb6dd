// recdump run as a program on generated recordings: the media line and one
// line per frame, in reading order, agree with what the builder wrote.
#include "tests/servers/toolrun.h"
#include "tests/support/recordings/recordings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The six whitespace-separated numbers of one frame line, in printed order: index, time, stream
// type, sub type, key flag, size.
struct DumpLine {
    int64_t index, time;
    int64_t streamType, subType;
    int key;
    uint32_t size;
};

// exitCode stays -1 when popen fails; otherwise it holds pclose's raw wait status, so 0 means a
// normal exit with code 0.
struct Dump {
    int exitCode = -1;
    std::string media;
    std::vector<DumpLine> frames;
};

Dump RunRecdump(const std::string& args)
{
    Dump d;
    // Standard error is discarded so that only standard output is parsed. The arguments are pasted
    // into a shell command, so callers quote paths themselves.
    std::string cmd = std::string(RECDUMP_PATH) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return d;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        // rfind at position 0 is a prefix test; the media line is kept whole with its trailing
        // CR/LF cut off.
        if (s.rfind("media ", 0) == 0) {
            d.media = s.substr(0, s.find_last_not_of("\r\n") + 1);
            continue;
        }
        std::istringstream in(s);
        DumpLine l{};
        // A line that does not read as six numbers, such as a message, is skipped, and a partly
        // read line adds nothing.
        if (in >> l.index >> l.time >> l.streamType >> l.subType >> l.key >> l.size)
            d.frames.push_back(l);
    }
    d.exitCode = pclose(p);
    return d;
}

struct Case {
    const char* name;
    testrec::Codec codec;
    const char* ext;
    const char* fourcc;
    bool withIndex;
    int audioEvery;
    int mediaType;   // stream type on the media line
};

// gtest names a failing parameter by its case name instead of printing the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RecdumpTable : public ::testing::TestWithParam<Case> {};

TEST_P(RecdumpTable, PrintsTheBuildersFrameList)
{
    const Case& c = GetParam();
    testrec::RecordingSpec spec;
    spec.codec = c.codec;
    spec.width = 96;
    spec.height = 64;
    spec.frames = 12;
    spec.gop = 4;
    spec.withIndex = c.withIndex;
    spec.audioEvery = c.audioEvery;
    spec.fourcc = c.fourcc;
    testrec::Recording rec = std::string(c.ext) == "kd3" ? testrec::MakeKd3(spec)
                           : std::string(c.ext) == "ikd" ? testrec::MakeIkd(spec)
                                                         : testrec::MakeAvi(spec);
    ASSERT_FALSE(rec.bytes.empty());
    // The file gets a recording-style name built from the start time to 600000 later, because
    // recdump refuses files by name before reading them.
    const std::string path = testrec::WriteTemp(
        testrec::RecordingFileName(spec.startTime, spec.startTime + 600000, c.ext), rec.bytes);
    ASSERT_FALSE(path.empty());

    Dump d = RunRecdump("'" + path + "'");
    ASSERT_EQ(d.exitCode, 0);
    // Width and height on the media line come from the spec, 96 by 64.
    EXPECT_EQ(d.media, "media " + std::to_string(c.mediaType) + " 96 64");
    ASSERT_EQ(d.frames.size(), rec.frames.size());
    for (size_t i = 0; i < d.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(d.frames[i].index, static_cast<int64_t>(i));
        EXPECT_EQ(d.frames[i].time, rec.frames[i].time);
        EXPECT_EQ(d.frames[i].key, rec.frames[i].key ? 1 : 0);
        EXPECT_EQ(d.frames[i].size, rec.frames[i].size);
        // The printed stream type is narrowed to 32 bits before it is compared with the builder's
        // value.
        EXPECT_EQ(static_cast<int32_t>(d.frames[i].streamType), rec.frames[i].streamType);
    }

    // --seek to the third key frame: the dump starts there.
    std::vector<size_t> keys;
    // Only key frames of stream 0 count. The spec's 12 frames with gop 4 are meant to give the
    // three key frames that the ASSERT below requires.
    for (size_t i = 0; i < rec.frames.size(); ++i)
        if (rec.frames[i].key && rec.frames[i].stream == 0)
            keys.push_back(i);
    ASSERT_GE(keys.size(), 3u);
    const auto& target = rec.frames[keys[2]];
    // The seek time is passed as the plain decimal time of the target frame; the dump must begin
    // exactly on it, with key set.
    Dump s = RunRecdump("'" + path + "' --seek " + std::to_string(target.time));
    ASSERT_EQ(s.exitCode, 0);
    ASSERT_FALSE(s.frames.empty());
    EXPECT_EQ(s.frames[0].time, target.time);
    EXPECT_EQ(s.frames[0].key, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, RecdumpTable,
    ::testing::Values(
        Case{"kd3_indexed", testrec::Codec::Mpeg4, "kd3", "", true, 0, 8},
        Case{"kd3_scanned", testrec::Codec::Mpeg4, "kd3", "", false, 0, 8},
        Case{"ikd", testrec::Codec::Mjpeg, "ikd", "", true, 0, 6},
        Case{"avi_zikd", testrec::Codec::Mjpeg, "avi", "ZIKD", true, 0, 10},
        Case{"avi_z264", testrec::Codec::H264, "avi", "Z264", true, 0, 17}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Wraps the path in single quotes so that Shell passes it as one word.
std::string Quoted(const std::string& path)
{
    std::string s(1, '\'');
    s += path;
    s += '\'';
    return s;
}

TEST(Recdump, RefusesWhatIsNotARecording)
{
    // The pid keeps the names of concurrent runs apart. The recording extensions get the folder
    // and the FIFO past the name check, so the type check is what refuses them.
    const std::string dir = testrec::TempDir() + "/recdump_dir_" + std::to_string(getpid()) + ".kd3";
    const std::string fifo = testrec::TempDir() + "/recdump_fifo_" + std::to_string(getpid()) + ".avi";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"/nonexistent/file.kd3", "no such file"},
        {Quoted(testrec::WriteTemp("notes.txt", {'h', 'i'})), "not a recording file"},
        // a file without an extension is refused by name, not read
        {Quoted(testrec::WriteTemp("hostname", {'h', 'i', '\n'})), "not a recording file"},
        {Quoted(dir), "is a folder"},
        {Quoted(fifo), "not a regular file"},  // a FIFO is not opened (the open would wait)
        {"/dev/zero", "not a regular file"},
        {"''", "empty file name"},
        {Quoted(testrec::WriteTemp("recdump_empty.kd3", {})), "not a recording of its kind, or a damaged one"},
        {Quoted(testrec::WriteTemp("recdump_text.avi", {'h', 'i', '\n'})), "not a recording of its kind"},
    };
    // Each refusal must exit with 1 and print the case's phrase somewhere in the tool's output.
    for (const auto& c : cases) {
        const ToolResult r = Shell(std::string(RECDUMP_PATH) + " " + c.args);
        EXPECT_EQ(r.code, 1) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
    ::rmdir(dir.c_str());
    std::remove(fifo.c_str());
}

TEST(Recdump, CommandLine)
{
    // Help exits with 0. Usage errors exit with 2: no file, an unknown option, --seek with no
    // value or a value that is not a number, or two files.
    struct { const char* args; int code; } cases[] = {
        {"--help", 0}, {"-h", 0}, {"", 2}, {"--bogus x.kd3", 2}, {"x.kd3 --seek", 2},
        {"x.kd3 --seek 12ab", 2}, {"a.kd3 b.kd3", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WEXITSTATUS(RunRecdump(c.args).exitCode), c.code) << c.args;
}

} // namespace
