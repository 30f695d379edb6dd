// The JPEG back end: while the library decodes an MPEG-4 stream it writes one
// baseline JPEG per intra picture from the decoded coefficients. libjpeg-turbo
// must read every image without a warning, and the image must agree with the
// picture FFmpeg decodes from the same MPEG-4 data.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "mpegdec/mpegvideodecoder.h"
#include "tests/mpegdec/conformance/planecheck.h"
#include "tests/support/mpeg4/library_decode.h"
#include "tests/support/mpeg4/mpeg4_streams.h"

using namespace mpeg4test;

namespace {

// Error state handed to libjpeg. mgr must stay the first member, because both callbacks cast the
// error-manager pointer libjpeg gives them back to a JpegError. jump is the point error_exit
// returns to, warnings counts warning messages, and message keeps the text of the last error or
// warning.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    int warnings = 0;
    std::string message;
};

// Decodes a JPEG into planar YCbCr 4:2:0 (chroma sampled without smoothing).
bool DecodeJpeg(const std::vector<uint8_t>& data, YuvPicture* pOut, int* pWarnings, std::string* pError)
{
    jpeg_decompress_struct d{};
    JpegError err;
    d.err = jpeg_std_error(&err.mgr);
    // Fatal libjpeg errors end up here. The text is saved and control jumps back to the setjmp
    // below, so a bad image fails the call instead of running libjpeg's default exit.
    err.mgr.error_exit = [](j_common_ptr c) {
        auto* e = reinterpret_cast<JpegError*>(c->err);
        char buf[JMSG_LENGTH_MAX];
        c->err->format_message(c, buf);
        e->message = buf;
        longjmp(e->jump, 1);
    };
    // libjpeg reports warnings with a negative level and trace output with zero or higher. Only
    // warnings are counted and their text kept; trace messages are dropped.
    err.mgr.emit_message = [](j_common_ptr c, int level) {
        auto* e = reinterpret_cast<JpegError*>(c->err);
        if (level < 0) {
            ++e->warnings;
            char buf[JMSG_LENGTH_MAX];
            c->err->format_message(c, buf);
            e->message = buf;
        }
    };
    // setjmp returns nonzero only after error_exit has jumped. The decompressor is destroyed and
    // the saved message is passed to the caller.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        *pError = err.message;
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d, TRUE);
    // YCbCr output gives samples that compare directly with the decoded planes. Without fancy
    // upsampling, a 4:2:0 image's chroma is copied over each 2x2 block, so the pixel at an even
    // row and column carries the stored chroma value. ISLOW selects the accurate integer inverse
    // DCT.
    d.out_color_space = JCS_YCbCr;
    d.do_fancy_upsampling = FALSE;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    YuvPicture p(static_cast<int>(d.output_width), static_cast<int>(d.output_height));
    // One interleaved scanline with 3 bytes per pixel: Y, Cb, Cr.
    std::vector<uint8_t> row(static_cast<size_t>(d.output_width) * 3);
    while (d.output_scanline < d.output_height) {
        const int y = static_cast<int>(d.output_scanline);
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        for (int x = 0; x < p.width; ++x) {
            p.y[static_cast<size_t>(y) * p.width + x] = row[3 * x];
            // Chroma is taken only from even rows and columns. A 176x144 image therefore fills
            // 88x72 chroma planes.
            if (y % 2 == 0 && x % 2 == 0) {
                p.u[static_cast<size_t>(y / 2) * p.ChromaWidth() + x / 2] = row[3 * x + 1];
                p.v[static_cast<size_t>(y / 2) * p.ChromaWidth() + x / 2] = row[3 * x + 2];
            }
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    *pOut = std::move(p);
    *pWarnings = err.warnings;
    // Warnings do not make the decode fail; the caller checks the count and prints the last
    // message.
    if (err.warnings)
        *pError = err.message;
    return true;
}

struct JpegCase {
    const char* name;
    EncodeOptions opt;
    double minY, minU, minV;
};

// MPEG-4 encoder options, where the only addition is the choice of MPEG quantisation.
EncodeOptions Opt(int w, int h, int frames, int gop, int q, bool mpegQuant = false)
{
    EncodeOptions o = MakeOptions(Encoder::Mpeg4, w, h, frames, gop, q);
    o.mpegQuant = mpegQuant;
    return o;
}

// Thresholds: the lowest PSNR measured on the first correct build, rounded
// down, less 2 dB. The images differ from the MPEG-4 pictures by the
// requantisation with the JPEG table.
const JpegCase kCases[] = {
    {"qcif_q3", Opt(176, 144, 6, 2, 3), 43, 48, 44},
    {"cif_q8", Opt(352, 288, 4, 2, 8), 38, 49, 42},
    {"cif_q2_mpegquant", Opt(352, 288, 3, 3, 2, true), 49, 63, 53},
    {"qcif_q31", Opt(176, 144, 2, 1, 31), 35, 44, 41},
};

class JpegWriter : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegWriter, IntraPicturesBecomeValidJpegImages)
{
    const JpegCase& c = GetParam();
    std::string error;
    const std::vector<uint8_t> stream = EncodeStream(c.opt, &error);
    ASSERT_FALSE(stream.empty()) << error;
    // FFmpeg must give one picture per VOP, so the reference picture at index i belongs to VOP i.
    const std::vector<VopSpan> vops = SplitVops(stream);
    const DecodedStream ref = DecodeWithFFmpeg(stream);
    ASSERT_TRUE(ref.error.empty()) << ref.error;
    ASSERT_EQ(ref.pictures.size(), vops.size());

    const DecoderPtr decoder = MakeDecoder(MPEG_STREAM_MPEG4, 8);
    CMpegVideoDecoder* dec = decoder.get();
    ASSERT_NE(dec, nullptr);
    MpegStreamSettings settings{};
    int32_t hb = 0, used = 0;
    // The headers from the first unit have to be decoded before an output format can be set.
    ASSERT_EQ(dec->DecodeHeaders(&settings, &hb, nullptr, &used, stream.data() + vops[0].start,
                                 static_cast<uint32_t>(vops[0].UnitLength())),
              0);
    MpegOutputArea area{0, 0, 0, 0, 0};
    // Write level 1: only intra pictures are written.
    ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 2, 1, &area, nullptr, 0, nullptr, -1), 0);
    const int32_t row = dec->GetOutputRowBytes();
    std::vector<uint8_t> dst(static_cast<size_t>(row) * c.opt.height);
    // A 1 MiB buffer for the images; its size is passed to the decoder on the next line.
    std::vector<uint8_t> out(1 << 20);
    dec->SetWriteBufferSize(static_cast<uint32_t>(out.size()));
    size_t images = 0;
    // 99 is the starting value of the per-plane minimum that is printed at the end.
    PlanePsnr worst{99, 99, 99};
    for (size_t i = 0; i < vops.size(); ++i) {
        SCOPED_TRACE("VOP " + std::to_string(i));
        // The counts start at -7, so an entry the decoder never writes cannot pass as 0 or 1. The
        // test reads counts[0] as the number of images written and counts[1] as their byte length.
        int32_t counts[8] = {-7, -7};
        double t = 0;
        ASSERT_EQ(dec->DecodeFrame(&t, dst.data(), row, static_cast<uint32_t>(dst.size()), nullptr,
                                   static_cast<uint32_t>(vops[i].VopLength()), counts, out.data(), nullptr,
                                   stream.data() + vops[i].vop),
                  MPEG_RESULT_OK);
        // Coding type 0 is an intra VOP. Every other type must write no image.
        if (vops[i].codingType != 0) {
            EXPECT_EQ(counts[0], 0) << "only intra pictures are written";
            continue;
        }
        ASSERT_EQ(counts[0], 1);
        ASSERT_GT(counts[1], 0);
        const std::vector<uint8_t> jpeg(out.begin(), out.begin() + counts[1]);
        YuvPicture img;
        int warnings = 0;
        ASSERT_TRUE(DecodeJpeg(jpeg, &img, &warnings, &error)) << error;
        EXPECT_EQ(warnings, 0) << error;
        // The image width is rounded up to whole 16-pixel macroblocks: 200 becomes 208, while 176
        // stays 176.
        ASSERT_EQ(img.width, (c.opt.width + 15) / 16 * 16);
        // Crop to the picture and compare with FFmpeg's decode of the VOP.
        const YuvPicture crop = Crop(img, c.opt.width, c.opt.height);
        const PlanePsnr q = Psnr(crop, ref.pictures[i]);
        ExpectPlanesAtLeast(q, c.minY, c.minU, c.minV, i, &worst);
        ++images;
    }
    EXPECT_GT(images, 0u);
    // Prints the lowest PSNR per plane, the figures the thresholds in kCases are taken from.
    std::printf("PSNR jpeg %-20s min Y %6.2f U %6.2f V %6.2f (%zu images)\n", c.name, worst.y, worst.u, worst.v,
                images);
}

// Each instance is named after its case, for example
// Streams/JpegWriter.IntraPicturesBecomeValidJpegImages/qcif_q3.
INSTANTIATE_TEST_SUITE_P(Streams, JpegWriter, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<JpegCase>& i) { return std::string(i.param.name); });

// A write buffer too small, or no size given: the picture's byte count is -1
// and nothing is stored past the buffer.
TEST(JpegWriterLimits, ShortBufferIsReportedNeverOverrun)
{
    // One frame with a GOP of 1 gives a single intra VOP, so exactly one image is attempted.
    const std::vector<uint8_t> stream = EncodeStream(Opt(176, 144, 1, 1, 3));
    ASSERT_FALSE(stream.empty());
    const std::vector<VopSpan> vops = SplitVops(stream);
    // A size of 0 skips SetWriteBufferSize entirely. 100 and 2000 are expected to be too small for
    // the QCIF image.
    for (const uint32_t size : {0u, 100u, 2000u}) {
        SCOPED_TRACE("buffer " + std::to_string(size));
        const DecoderPtr dec = MakeDecoder(MPEG_STREAM_MPEG4, 8);
        ASSERT_NE(dec, nullptr);
        MpegStreamSettings settings{};
        int32_t hb = 0, used = 0;
        ASSERT_EQ(dec->DecodeHeaders(&settings, &hb, nullptr, &used, stream.data(),
                                     static_cast<uint32_t>(vops[0].UnitLength())),
                  0);
        MpegOutputArea area{0, 0, 0, 0, 0};
        ASSERT_EQ(dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 2, 1, &area, nullptr, 0, nullptr, -1), 0);
        if (size)
            dec->SetWriteBufferSize(size);
        // The buffer is larger than declared: the bytes after the declared
        // size must stay untouched.
        std::vector<uint8_t> out(size + 4096, 0xA5);
        int32_t counts[4] = {};
        double t = 0;
        // No picture output is requested (null destination, size 0), so only the image writer
        // runs. The return value is not checked; only the counts and the buffer are.
        dec->DecodeFrame(&t, nullptr, 0, 0, nullptr, static_cast<uint32_t>(vops[0].VopLength()), counts, out.data(),
                         nullptr, stream.data() + vops[0].vop);
        EXPECT_EQ(counts[0], 1);
        EXPECT_EQ(counts[1], -1);
        // Every byte from the declared size to the end of the buffer must still hold the 0xA5
        // fill.
        for (size_t k = size; k < out.size(); ++k)
            ASSERT_EQ(out[k], 0xA5) << "byte " << k;
    }
}

} // namespace
