// The engine's developer tools run as programs, the way users and scripts
// run them: help, refused options, messages in words, exit codes, and that
// each does exactly what its help says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/recordings/recordings.h"

namespace {

struct ToolRun {
    int code = -1;
    std::string out;  // stdout and stderr together
};

// Runs a shell command line and reads what it sends to the pipe.
ToolRun Shell(const std::string& line)
{
    ToolRun r;
    std::FILE* f = ::popen(line.c_str(), "r");
    if (!f)
        return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f))
        r.out += buf;
    const int st = ::pclose(f);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

ToolRun Exec(const std::string& cmd)
{
    return Shell(cmd + " 2>&1");
}

// Only what the command writes on stderr.
ToolRun ExecStderr(const std::string& cmd)
{
    return Shell(cmd + " 2>&1 >/dev/null");
}

const std::string kPlayfile = std::string("QT_QPA_PLATFORM=offscreen ") + PLAYFILE_PATH;

struct CliCase {
    const char* what;
    std::string args;
    int code;
    const char* says;  // text the output must hold
};

// A small MPEG-4 recording: 64x48, a key frame every fifth picture.
testrec::RecordingSpec SmallMpeg4(int frames)
{
    testrec::RecordingSpec spec;
    spec.codec = testrec::Codec::Mpeg4;
    spec.width = 64;
    spec.height = 48;
    spec.frames = frames;
    spec.gop = 5;
    return spec;
}

std::string Kd3(int frames)
{
    return testrec::WriteTemp("tools_" + std::to_string(frames) + "_2009_03_05_07_08_09.kd3",
                              testrec::MakeKd3(SmallMpeg4(frames)).bytes);
}

TEST(Tools, HelpOptionsAndMessages)
{
    const std::string dir = testrec::TempDir() + "/tools_dir_" + std::to_string(getpid());
    ::mkdir(dir.c_str(), 0755);
    const std::string unreadable = testrec::WriteTemp("tools_unreadable.kd3", {1, 2, 3});
    ::chmod(unreadable.c_str(), 0);
    const bool root = ::geteuid() == 0;  // root reads it anyway
    const std::string h264 = testrec::WriteTemp("tools_h264.avi", testrec::FfmpegAvi("-c:v libx264", 64, 48, 5));
    // FFmpeg's MJPEG AVI, which plays, cut inside its headers: the player's
    // own reason, not the handler's (MJPG is one the player plays).
    std::vector<uint8_t> mjpeg = testrec::FfmpegAvi("-c:v mjpeg", 64, 48, 5);
    mjpeg.resize(std::min<size_t>(mjpeg.size(), 300));
    const std::string cut = testrec::WriteTemp("tools_cut_mjpeg.avi", mjpeg);
    const CliCase cases[] = {
        {"help", kPlayfile + " --help", 0, "--frames N"},
        {"short help", kPlayfile + " -h", 0, "usage: playfile"},
        {"unknown option", kPlayfile + " --bogus x.kd3", 2, "unknown option --bogus"},
        {"no file", kPlayfile, 2, "no file given"},
        {"bad number", kPlayfile + " --frames ten x.kd3", 2, "bad value for --frames"},
        {"missing", kPlayfile + " /nonexistent/x.kd3", 1, "no such file"},
        {"folder", kPlayfile + " " + dir, 1, "is a folder"},
        {"an ordinary H.264 AVI", kPlayfile + " --mute " + h264, 1,
         "the AVI's video stream (handler H264) is not one of the recorder's streams the player plays"},
        {"a cut MJPEG AVI", kPlayfile + " --mute " + cut, 1, "tools_cut_mjpeg.avi: not a recording"},
        {"makedemo help", std::string(MAKEDEMO_PATH) + " --help", 0, "usage: makedemo DIR"},
        {"makedemo empty name", std::string(MAKEDEMO_PATH) + " ''", 2, "empty"},
        {"makedemo option", std::string(MAKEDEMO_PATH) + " --bogus", 2, "unknown option"},
        {"makedemo on a file", std::string(MAKEDEMO_PATH) + " " + unreadable, 1, "not a folder"},
        {"mpeg4dec help", std::string(MPEG4DEC_PATH) + " --help", 0, "yuyv422"},
        {"mpeg4dec folder", std::string(MPEG4DEC_PATH) + " " + dir + " /dev/null", 1, "is a folder"},
        {"mpeg4dec device", std::string(MPEG4DEC_PATH) + " /dev/zero /dev/null", 1, "not a regular file"},
    };
    for (const CliCase& c : cases) {
        const ToolRun r = Exec(c.args);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
    }
    if (!root) {
        const ToolRun r = Exec(kPlayfile + " " + unreadable);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("ermission denied"), std::string::npos) << r.out;
    }
    ::rmdir(dir.c_str());
    std::remove(unreadable.c_str());
    std::remove(h264.c_str());
    std::remove(cut.c_str());
}

TEST(Tools, PlayfileStopsAfterExactlyNPicturesAndGrabsThePictureAtItsSize)
{
    const std::string kd3 = Kd3(40);
    const std::string png = testrec::TempDir() + "/tools_grab_" + std::to_string(getpid()) + ".png";
    for (const char* mode : {" --fast", ""}) {
        const ToolRun r = Exec(kPlayfile + mode + " --frames 7 --grab " + png + " " + kd3);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("presented 7 "), std::string::npos) << mode << "\n" << r.out;
        QImage img(QString::fromStdString(png));
        EXPECT_EQ(img.width(), 64) << "the picture's own size, not the view's";
        EXPECT_EQ(img.height(), 48);
        std::remove(png.c_str());
    }
    // What the view shows is opaque: Qt's RGB32 images hold 255 in the fourth
    // byte (MPEG-4 pictures with 0 there came out transparent, white in a
    // viewer).
    const ToolRun v = Exec(kPlayfile + " --frames 7 --grab-view " + png + " " + kd3);
    EXPECT_EQ(v.code, 0) << v.out;
    const QImage view = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(view.isNull());
    int transparent = 0;
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x)
            transparent += qAlpha(view.pixel(x, y)) != 255;
    EXPECT_EQ(transparent, 0) << "of " << view.width() << "x" << view.height();
    std::remove(png.c_str());
    // More than the recording holds: all of it, and an exit code that says it fell short.
    const ToolRun r = Exec(kPlayfile + " --fast --frames 100 " + kd3);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("presented 40 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ended after 40"), std::string::npos) << r.out;
}

// Two recordings with sound, played with it: on stderr comes at most the one
// line that says there is no device (none with one). The audio libraries
// under the automatic sink printed their own failures for every output.
TEST(Tools, PlayfileWithSoundSaysNoDeviceInOneLineAtMost)
{
    std::string files;
    std::vector<std::string> paths;
    for (int tag : {0x45, 1}) {
        testrec::RecordingSpec spec;
        spec.codec = testrec::Codec::Mjpeg;
        spec.fourcc = "ZIKD";
        spec.frames = 12;
        spec.audioEvery = 1;
        spec.audioBytes = tag == 1 ? 640 : 320;
        spec.audioFormatTag = tag;
        spec.startTime += tag == 1 ? 1000 : 0;
        const std::string path = testrec::WriteTemp(
            testrec::RecordingFileName(spec.startTime, spec.startTime + 480, "avi"), testrec::MakeAvi(spec).bytes);
        ASSERT_FALSE(path.empty());
        files += " '" + path + "'";
        paths.push_back(path);
    }
    // A runtime folder of its own (mode 0700), so that Qt has nothing to say about it.
    std::string run = testrec::TempDir() + "/tools_run_XXXXXX";
    ASSERT_NE(::mkdtemp(run.data()), nullptr);
    const ToolRun r = ExecStderr("XDG_RUNTIME_DIR='" + run + "' " + kPlayfile + " --fast" + files);
    ::rmdir(run.c_str());
    for (const std::string& path : paths)
        std::remove(path.c_str());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_THAT(r.out, ::testing::AnyOf(::testing::Eq(""),
                                        ::testing::Eq("playfile: no audio device; playing without sound\n")));
}

// --seek counts from the start of the first file: the start its name gives,
// or its first picture when the name gives none (a copy renamed). Both start
// at the same picture.
TEST(Tools, PlayfileSeeksFromTheFirstPictureOfAFileWithoutATimeInItsName)
{
    const testrec::RecordingSpec spec = SmallMpeg4(40);
    const std::vector<uint8_t> bytes = testrec::MakeKd3(spec).bytes;
    const std::string dir = testrec::TempDir() + "/tools_seek_" + std::to_string(getpid());
    ::mkdir(dir.c_str(), 0755);
    const std::string dated = dir + "/" + testrec::RecordingFileName(spec.startTime, spec.startTime + 1600, "kd3");
    const std::string renamed = dir + "/renamed.kd3";
    for (const std::string& path : {dated, renamed}) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }
    std::string counts[2];
    int i = 0;
    for (const std::string& file : {dated, renamed}) {
        const ToolRun r = Exec(kPlayfile + " --fast --seek 1000 '" + file + "'");
        EXPECT_EQ(r.code, 0) << file << "\n" << r.out;
        const size_t at = r.out.find("presented ");
        ASSERT_NE(at, std::string::npos) << r.out;
        counts[i++] = r.out.substr(at, r.out.find(' ', at + 10) - at);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_NE(counts[0], "presented 40") << "the seek had no effect";
    std::remove(dated.c_str());
    std::remove(renamed.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
