// The mpeg4dec developer tool on streams written by the ffmpeg program itself
// ("-f m4v", test source pictures made by FFmpeg's lavfi) and by our stream
// helper: every picture comes out, in order, of the right size and close to
// FFmpeg's own decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "tests/support/mpeg4/library_decode.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

// A folder of this test process's own, so that parallel runs never share
// files; removed with everything in it when the process ends.
struct ProcessTempDir {
    std::string path;
    ProcessTempDir()
    {
        const char* t = std::getenv("NORVALE_TEST_TMP");
        std::filesystem::path base = t ? t : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(base);
        std::string pattern = (base / "mpeg4dec_tool.XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~ProcessTempDir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

std::string TempDir()
{
    static const ProcessTempDir dir;
    return dir.path;
}

// Runs a command, returns its exit status and its standard output.
int RunCommand(const std::string& cmd, std::string* out)
{
    std::FILE* f = ::popen(cmd.c_str(), "r");
    if (!f)
        return -1;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f))
        if (out)
            *out += buf;
    const int st = ::pclose(f);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct ToolCase {
    const char* name;
    const char* ffmpegArgs;  // encoder part of the ffmpeg command line; empty: our helper
    int width, height, frames;
    const char* format;
    int bytesPerPixel;
};

const ToolCase kToolCases[] = {
    {"ffmpeg_mpeg4_cif_yuy2", "-c:v mpeg4 -q:v 3", 352, 288, 15, "yuy2", 2},
    {"ffmpeg_mpeg4_360x240_mv4_rgb24", "-c:v mpeg4 -q:v 6 -flags +mv4+aic -g 5", 360, 240, 12, "rgb24", 3},
    {"ffmpeg_xvid_cif_rgb32", "-c:v libxvid -q:v 4", 352, 288, 12, "rgb32", 4},
    {"ffmpeg_mpeg4_odd_size_mpegquant_yuy2", "-c:v mpeg4 -q:v 5 -mpeg_quant 1", 200, 120, 8, "yuy2", 2},
    // Video packets: one per slice thread, or by payload size.
    {"ffmpeg_mpeg4_threads4_yuy2", "-c:v mpeg4 -q:v 4 -threads 4", 704, 576, 5, "yuy2", 2},
    {"ffmpeg_mpeg4_ps400_rgb24", "-c:v mpeg4 -q:v 6 -ps 400 -flags +mv4", 352, 288, 8, "rgb24", 3},
    {"helper_xvid_176x144_yuy2", "", 176, 144, 9, "yuy2", 2},
};

class ToolStreams : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolStreams, WritesEveryPictureOfTheStream)
{
    const ToolCase& c = GetParam();
    const std::string dir = TempDir();
    const std::string in = dir + "/" + c.name + ".m4v";
    const std::string out = dir + "/" + c.name + ".raw";
    if (*c.ffmpegArgs) {
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" +
                                std::to_string(c.width) + "x" + std::to_string(c.height) +
                                ":rate=25 -frames:v " + std::to_string(c.frames) + " -pix_fmt yuv420p -bf 0 -threads 1 " +
                                c.ffmpegArgs + " -f m4v " + in;
        ASSERT_EQ(RunCommand(cmd, nullptr), 0) << cmd;
    } else {
        EncodeOptions o;
        o.encoder = Encoder::Xvid;
        o.width = c.width;
        o.height = c.height;
        o.frames = c.frames;
        o.gop = 4;
        o.quant = 5;
        std::string err;
        std::vector<uint8_t> s = EncodeStream(o, &err);
        ASSERT_FALSE(s.empty()) << err;
        ASSERT_TRUE(WriteFile(in, s));
    }
    const std::vector<uint8_t> stream = ReadFile(in);
    ASSERT_FALSE(stream.empty());

    std::string printed;
    const std::string cmd = std::string(MPEG4DEC_TOOL) + " " + in + " " + out + " --format " + c.format;
    ASSERT_EQ(RunCommand(cmd, &printed), 0) << cmd << "\n" << printed;
    EXPECT_EQ(printed, std::to_string(c.frames) + " pictures " + std::to_string(c.width) + "x" +
                           std::to_string(c.height) + "\n");

    const std::vector<uint8_t> raw = ReadFile(out);
    const size_t frameBytes = static_cast<size_t>(c.width) * c.height * c.bytesPerPixel;
    ASSERT_EQ(raw.size(), frameBytes * c.frames);

    const DecodedStream ref = DecodeWithFFmpeg(stream);
    ASSERT_TRUE(ref.error.empty()) << ref.error;
    ASSERT_EQ(ref.pictures.size(), static_cast<size_t>(c.frames));
    for (int i = 0; i < c.frames; ++i) {
        const uint8_t* f = raw.data() + frameBytes * i;
        if (c.bytesPerPixel == 2) {
            const std::vector<uint8_t> pic(f, f + frameBytes);
            const PlanePsnr q = Psnr(YuvFromYuy2(pic, c.width, c.height, c.width * 2), ref.pictures[i]);
            EXPECT_GE(q.y, 40.0) << "picture " << i;
            EXPECT_GE(q.u, 40.0) << "picture " << i;
            EXPECT_GE(q.v, 40.0) << "picture " << i;
        } else {
            // Each channel against libswscale's conversion of FFmpeg's picture
            // (slightly different coefficients, so a loose bound).
            const int fmt = c.bytesPerPixel == 3 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0;
            const std::vector<uint8_t> rgb = ConvertWithSwscale(ref.pictures[i], fmt);
            ASSERT_EQ(rgb.size(), frameBytes);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_GE(Psnr(f + ch, c.bytesPerPixel, rgb.data() + ch, c.bytesPerPixel, 1, c.width * c.height),
                          30.0)
                    << "picture " << i << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolStreams, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.name); });

TEST(Tool, RefusesBadArgumentsAndInput)
{
    const std::string dir = TempDir();
    const std::string tool = MPEG4DEC_TOOL;
    EXPECT_EQ(RunCommand(tool + " 2>/dev/null", nullptr), 2);
    EXPECT_EQ(RunCommand(tool + " a b --format bgr15 2>/dev/null", nullptr), 2);
    EXPECT_EQ(RunCommand(tool + " " + dir + "/does-not-exist.m4v " + dir + "/x.raw 2>/dev/null", nullptr), 1);
    const std::string junk = dir + "/junk.m4v";
    const std::vector<uint8_t> bytes(1000, 0x55);
    ASSERT_TRUE(WriteFile(junk, bytes));
    EXPECT_EQ(RunCommand(tool + " " + junk + " " + dir + "/junk.raw 2>/dev/null", nullptr), 1);
}

}  // namespace
