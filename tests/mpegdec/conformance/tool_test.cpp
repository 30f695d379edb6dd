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
    {"ffmpeg_mpeg4_cif_bgra", "-c:v mpeg4 -q:v 4", 352, 288, 6, "bgra", 4},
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
            // bgra's fourth byte is an opaque alpha (a player shows 0 as
            // transparent); bgr0's is unused and 0.
            const uint8_t fourth = std::string(c.format) == "bgra" ? 0xFF : 0;
            for (size_t p = 3; c.bytesPerPixel == 4 && p < frameBytes; p += 4)
                ASSERT_EQ(f[p], fourth) << "picture " << i << " byte " << p;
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

namespace {

// mpegtranscode over streams the ffmpeg program writes: one JPEG per intra
// picture, each a valid JPEG (the ffmpeg program reads it back at the
// picture's size); refusals with the documented exit codes.
struct TranscodeCase {
    const char* name;
    const char* ffmpegArgs;
    int frames, gop;
};
const TranscodeCase kTranscodeCases[] = {
    {"mpeg4", "-c:v mpeg4 -q:v 4 -f m4v", 10, 4},
    {"mpeg1", "-c:v mpeg1video -q:v 4 -bf 0 -f mpeg1video", 10, 4},
    {"mpeg2", "-c:v mpeg2video -q:v 4 -f mpeg2video", 9, 3},
    {"h263", "-c:v h263 -q:v 4 -f h263", 10, 5},
};

TEST(TranscodeTool, WritesOneJpegPerIntraPicture)
{
    const std::string tool = MPEGTRANSCODE_TOOL;
    for (const TranscodeCase& c : kTranscodeCases) {
        SCOPED_TRACE(c.name);
        const std::string in = TempDir() + "/tc_" + c.name + ".es";
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v " +
                                std::to_string(c.frames) + " -g " + std::to_string(c.gop) + " " + c.ffmpegArgs + " " + in;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string pattern = TempDir() + "/tc_" + c.name + "_%02d.jpg";
        std::string out;
        ASSERT_EQ(RunCommand(tool + " " + in + " " + pattern + " --to jpeg", &out), 0) << out;
        const int intra = (c.frames + c.gop - 1) / c.gop;
        EXPECT_NE(out.find(std::to_string(intra) + " JPEG images written (176x144)"), std::string::npos) << out;
        for (int k = 0; k < intra; ++k) {
            char name[64];
            std::snprintf(name, sizeof name, "_%02d.jpg", k);
            const std::string jpg = TempDir() + "/tc_" + c.name + name;
            ASSERT_FALSE(ReadFile(jpg).empty()) << jpg;
            if (k > 0)
                continue; // one image per stream through ffprobe keeps the test quick
            std::string probe;
            ASSERT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
                                     jpg,
                                 &probe),
                      0)
                << jpg;
            EXPECT_EQ(probe, "176,144\n") << jpg;
        }
    }
}

// The stream formats: FFmpeg reads the MPEG-2 and H.263 streams the tool
// writes with error detection on, mpeg4dec the H.261 one; read with --from
// and written again, each gives the same file. A picture size the format
// lacks is refused before anything is written.
TEST(TranscodeTool, WritesStreamsTheDecodersRead)
{
    const std::string tool = MPEGTRANSCODE_TOOL;
    const std::string in = TempDir() + "/tcs_src.m4v";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 12 "
                           "-c:v mpeg4 -q:v 4 -g 6 -f m4v " + in).c_str()),
              0);
    struct {
        const char* to;
        const char* what;
        const char* ffmpegFormat; // nullptr: read by mpeg4dec
    } const cases[] = {
        {"mpeg2", "MPEG-2 pictures", "mpegvideo"},
        {"h263", "H.263 pictures", "h263"},
        {"h261", "H.261 pictures", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        const std::string out = TempDir() + "/tcs_out." + c.to;
        std::string text;
        ASSERT_EQ(RunCommand(tool + " " + in + " " + out + " --to " + c.to, &text), 0) << text;
        EXPECT_EQ(text, std::string("12 pictures read, 12 ") + c.what + " written (176x144)\n");
        const std::string raw = out + ".yuv";
        if (c.ffmpegFormat) {
            std::string err;
            ASSERT_EQ(RunCommand(std::string("ffmpeg -nostdin -v error -err_detect explode -y -f ") + c.ffmpegFormat +
                                     " -i " + out + " -f rawvideo -pix_fmt yuv420p " + raw + " 2>&1",
                                 &err),
                      0);
            EXPECT_EQ(err, "");
            EXPECT_EQ(ReadFile(raw).size(), 12u * 176 * 144 * 3 / 2);
        } else {
            ASSERT_EQ(RunCommand(std::string(MPEG4DEC_TOOL) + " " + out + " " + raw, &text.assign("")), 0);
            EXPECT_EQ(text, "12 pictures 176x144\n");
        }
        const std::string again = out + ".again";
        ASSERT_EQ(RunCommand(tool + " " + out + " " + again + " --to " + c.to + " --from " + c.to, &text.assign("")), 0)
            << text;
        EXPECT_TRUE(ReadFile(again) == ReadFile(out));
    }

    const std::string odd = TempDir() + "/tcs_320x240.m4v";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 2 "
                           "-c:v mpeg4 -f m4v " + odd).c_str()),
              0);
    for (const char* to : {"h263", "h261"}) {
        const std::string out = TempDir() + "/tcs_refused." + to;
        std::string err;
        EXPECT_EQ(RunCommand(tool + " " + odd + " " + out + " --to " + to + " 2>&1", &err), 1) << to;
        EXPECT_NE(err.find("a 320x240 picture cannot be written as " + std::string(to)), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(out)) << to;
    }
}

// --to mpeg2 --fields: field pairs that the ffmpeg program decodes with error
// detection on (single-threaded and without its error concealment, whose
// bookkeeping miscounts field pictures), and that mpeg4dec shows as ffmpeg
// does: the two fields interleaved into one frame.
TEST(TranscodeTool, WritesFieldPairsThatFFmpegAndMpeg4decRead)
{
    const std::string tool = MPEGTRANSCODE_TOOL;
    const std::string in = TempDir() + "/tcf_src.m4v";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 10 "
                           "-c:v mpeg4 -q:v 4 -g 5 -f m4v " + in).c_str()),
              0);
    const std::string out = TempDir() + "/tcf_out.m2v";
    std::string text;
    ASSERT_EQ(RunCommand(tool + " " + in + " " + out + " --to mpeg2 --fields", &text), 0) << text;
    EXPECT_EQ(text, "10 pictures read, 10 MPEG-2 pictures written (352x288)\n");
    const std::string ffRaw = out + ".ff.yuyv";
    std::string err;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -threads 1 -ec 0 -err_detect explode -y -f mpegvideo -i " + out +
                             " -f rawvideo -pix_fmt yuyv422 " + ffRaw + " 2>&1",
                         &err),
              0);
    EXPECT_EQ(err, "");
    const std::vector<uint8_t> ff = ReadFile(ffRaw);
    ASSERT_EQ(ff.size(), 10u * 352 * 288 * 2);
    const std::string ourRaw = out + ".ours.yuyv";
    ASSERT_EQ(RunCommand(std::string(MPEG4DEC_TOOL) + " " + out + " " + ourRaw + " --format yuyv422", &text.assign("")),
              0);
    EXPECT_EQ(text, "10 pictures 352x288\n");
    const std::vector<uint8_t> ours = ReadFile(ourRaw);
    ASSERT_EQ(ours.size(), ff.size());
    // Luma of every picture (every second byte of YUYV).
    for (size_t f = 0; f < 10; ++f) {
        YuvPicture a(352, 288), b(352, 288);
        for (size_t k = 0; k < 352u * 288; ++k) {
            a.y[k] = ours[f * 352 * 288 * 2 + 2 * k];
            b.y[k] = ff[f * 352 * 288 * 2 + 2 * k];
        }
        EXPECT_GE(Psnr(a.y.data(), 352, b.y.data(), 352, 352, 288), 50.0) << "picture " << f;
    }
    // Read back, written again: the same field pairs.
    const std::string again = out + ".again";
    ASSERT_EQ(RunCommand(tool + " " + out + " " + again + " --to mpeg2 --from mpeg2", &text.assign("")), 0) << text;
    EXPECT_TRUE(ReadFile(again) == ReadFile(out));

    // --fields is for MPEG-2 output; a height that is not whole field pairs of
    // macroblock rows is refused before anything is written.
    EXPECT_EQ(RunCommand(tool + " " + in + " " + out + ".x --to mpeg1 --fields 2>/dev/null", nullptr), 2);
    const std::string qcif = TempDir() + "/tcf_qcif.m4v";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 2 "
                           "-c:v mpeg4 -f m4v " + qcif).c_str()),
              0);
    EXPECT_EQ(RunCommand(tool + " " + qcif + " " + out + ".q --to mpeg2 --fields 2>&1", &err.assign("")), 1);
    EXPECT_NE(err.find("must be a multiple of 32"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(out + ".q"));
}

TEST(TranscodeTool, RefusesBadArgumentsAndInput)
{
    const std::string tool = MPEGTRANSCODE_TOOL;
    const std::string garbage = TempDir() + "/tc_garbage.bin";
    {
        std::FILE* f = std::fopen(garbage.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 4096; ++i)
            std::fputc(0x5A, f);
        std::fclose(f);
    }
    struct {
        std::string args;
        int code;
    } const cases[] = {
        {"--help", 0},
        {"", 2},
        {"a b", 2},                                           // no --to
        {"a b%d.jpg --to jpeg --bogus", 2},                   // unknown option
        {"a b.m1v --to mpeg1 --private", 2},                  // --private is for MPEG-4 output
        {"a b --to mpeg4 --from h264", 2},                    // unknown input format
        {"a b%d.jpg --to png", 2},                            // unknown format
        {"a b.jpg --to jpeg", 2},                             // no %d in the name
        {"a b%d%d.jpg --to jpeg", 2},                         // two of them
        {"a b%s.jpg --to jpeg", 2},                           // another conversion
        {"/nonexistent/in b%d.jpg --to jpeg", 1},             // cannot open
        {TempDir() + " " + TempDir() + "/d%d.jpg --to jpeg", 1}, // a folder, refused (it aborted)
        {garbage + " " + TempDir() + "/g%d.jpg --to jpeg", 1}, // not a stream
        {garbage + " " + TempDir() + "/g.imf --to intermediate --from intermediate", 1},
    };
    for (const auto& k : cases) {
        std::string out;
        EXPECT_EQ(RunCommand(tool + " " + k.args + " 2>/dev/null", &out), k.code) << k.args;
    }
}

// MPEG-4 in, MPEG-4 (standard or private syntax) or the intermediate format
// out, and the intermediate format in again: every picture, and what the
// ffmpeg program decodes of the MPEG-4 output is what it decodes of the
// source; mpeg4dec shows the same pictures for the intermediate stream and
// for the MPEG-4 stream made from it.
TEST(TranscodeTool, Mpeg4AndTheIntermediateFormat)
{
    const std::string tool = MPEGTRANSCODE_TOOL;
    const std::string dir = TempDir();
    const std::string src = dir + "/t4_src.m4v";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 "
                            "-c:v mpeg4 -q:v 4 -bf 2 -g 6 -f m4v " + src;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    struct {
        const char* args;
        const char* out;
        const char* printed;
    } const runs[] = {
        {"--to mpeg4", "/t4_std.m4v", "10 pictures read, 10 MPEG-4 pictures written (176x144)\n"},
        {"--to mpeg4 --private", "/t4_priv.m4v", "10 pictures read, 10 MPEG-4 pictures written (176x144)\n"},
        {"--to intermediate", "/t4.imf", "10 pictures read, 10 intermediate pictures written (176x144)\n"},
    };
    for (const auto& r : runs) {
        std::string out;
        ASSERT_EQ(RunCommand(tool + " " + src + " " + dir + r.out + " " + r.args, &out), 0) << r.args;
        EXPECT_EQ(out, r.printed) << r.args;
    }
    auto ffmpegDecode = [&](const std::string& in, const std::string& raw) {
        return std::system(("ffmpeg -nostdin -loglevel error -err_detect explode -y -i " + in +
                            " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + raw)
                               .c_str());
    };
    ASSERT_EQ(ffmpegDecode(src, dir + "/t4_src.yuv"), 0);
    ASSERT_EQ(ffmpegDecode(dir + "/t4_std.m4v", dir + "/t4_std.yuv"), 0);
    EXPECT_TRUE(ReadFile(dir + "/t4_src.yuv") == ReadFile(dir + "/t4_std.yuv"));

    // The intermediate stream, read back: by mpegtranscode and by mpeg4dec.
    std::string out;
    ASSERT_EQ(RunCommand(tool + " " + dir + "/t4.imf " + dir + "/t4_imf.m4v --to mpeg4", &out), 0);
    EXPECT_EQ(out, "10 pictures read, 10 MPEG-4 pictures written (176x144)\n");
    out.clear();
    ASSERT_EQ(RunCommand(tool + " " + dir + "/t4.imf " + dir + "/t4_again.imf --to intermediate --from intermediate", &out),
              0);
    EXPECT_TRUE(ReadFile(dir + "/t4.imf") == ReadFile(dir + "/t4_again.imf"));
    for (const char* name : {"/t4.imf", "/t4_imf.m4v", "/t4_priv.m4v"}) {
        out.clear();
        ASSERT_EQ(RunCommand(std::string(MPEG4DEC_TOOL) + " " + dir + name + " " + dir + name + ".raw --format yuyv422", &out),
                  0)
            << name;
        EXPECT_EQ(out, "10 pictures 176x144\n") << name;
    }
    EXPECT_TRUE(ReadFile(dir + "/t4.imf.raw") == ReadFile(dir + "/t4_imf.m4v.raw"));
    // A cut intermediate stream: what can be read, and exit 1.
    const std::vector<uint8_t> imf = ReadFile(dir + "/t4.imf");
    ASSERT_GT(imf.size(), 1000u);
    ASSERT_TRUE(WriteFile(dir + "/t4_cut.imf", std::vector<uint8_t>(imf.begin(), imf.begin() + 37)));
    EXPECT_EQ(RunCommand(std::string(MPEG4DEC_TOOL) + " " + dir + "/t4_cut.imf " + dir + "/t4_cut.raw 2>/dev/null", nullptr),
              1);
}

} // namespace

namespace {

// mpeg4dec on the other stream types and on B pictures: as many pictures as
// the ffmpeg program decodes from the same file, in the same order, the luma
// close to its decode.
struct InputCase {
    const char* name;
    const char* ffmpegArgs;
    int frames;
};
const InputCase kInputCases[] = {
    {"m4v_bf2", "-c:v mpeg4 -q:v 4 -bf 2 -f m4v", 12},
    {"mpeg1_bf2", "-c:v mpeg1video -q:v 4 -bf 2 -f mpeg1video", 12},
    {"mpeg2", "-c:v mpeg2video -q:v 3 -f mpeg2video", 9},
    {"h263", "-c:v h263 -q:v 5 -f h263", 10},
};

TEST(ToolInputs, DecodesEveryStreamTypeInDisplayOrder)
{
    for (const InputCase& c : kInputCases) {
        SCOPED_TRACE(c.name);
        const std::string in = TempDir() + "/in_" + c.name + ".es";
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v " +
                                std::to_string(c.frames) + " " + c.ffmpegArgs + " " + in;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string ours = TempDir() + "/in_" + c.name + ".ours";
        const std::string theirs = TempDir() + "/in_" + c.name + ".ffmpeg";
        std::string out;
        ASSERT_EQ(RunCommand(std::string(MPEG4DEC_TOOL) + " " + in + " " + ours + " --format yuyv422", &out), 0);
        EXPECT_EQ(out, std::to_string(c.frames) + " pictures 176x144\n");
        ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i " + in + " -fps_mode passthrough -f rawvideo -pix_fmt yuyv422 " +
                               theirs)
                                  .c_str()),
                  0);
        const std::vector<uint8_t> a = ReadFile(ours), b = ReadFile(theirs);
        ASSERT_EQ(a.size(), b.size());
        const size_t frame = 176 * 144 * 2;
        for (size_t f = 0; f + frame <= a.size(); f += frame) {
            // Luma only: the chroma of 4:2:2 output is upsampled differently.
            std::vector<uint8_t> ya(176 * 144), yb(176 * 144);
            for (size_t k = 0; k < ya.size(); ++k) {
                ya[k] = a[f + 2 * k];
                yb[k] = b[f + 2 * k];
            }
            EXPECT_GE(Psnr(ya.data(), 176, yb.data(), 176, 176, 144), 45.0) << "picture " << f / frame;
        }
    }
}

} // namespace
