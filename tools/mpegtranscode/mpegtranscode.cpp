// mpegtranscode IN OUT --to mpeg1|mpeg2|h263|h261|mpeg4|intermediate|jpeg [--private]
//                [--fields] [--from mpeg1|mpeg2|h263|h261|mpeg4|intermediate]
//
// Runs a reader and a writer of our MPEG library back to back, the way its
// re-encoding works: the decoder reads every picture of IN and hands each
// decoded macroblock to the writer of the output format, which codes it again
// from the decoded coefficients (nothing is decoded to pixels and encoded
// anew).
//
// Output formats: mpeg1, mpeg2, h263 and h261 (one elementary stream of the
// intra and predicted pictures), mpeg4 (every picture, B-VOPs included;
// --private for the library's private B-VOP syntax), intermediate (the
// library's own format, every picture) and jpeg (one baseline JPEG per intra
// picture; OUT is a file name with one %d, or %0Nd, replaced by the image
// number from 0). With --fields the MPEG-2 output holds every picture as a
// pair of field pictures (the upper half of its macroblock rows the top
// field, the lower half the bottom one). A picture size the output format
// cannot carry is refused before anything is written.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/streamfile.h"
#include "mpegdec/mpegvideodecoder.h"
#include "mpegdec/mpegwritercommon.h"

namespace {

int Usage(FILE* f, int code)
{
    std::fprintf(f,
                 "usage: mpegtranscode IN OUT --to mpeg1|mpeg2|h263|h261|mpeg4|intermediate|jpeg\n"
                 "                     [--private] [--fields] [--from mpeg1|mpeg2|h263|h261|mpeg4|intermediate]\n"
                 "  IN      elementary video stream: MPEG-1, MPEG-2 (frames or field pairs), H.263\n"
                 "          baseline or MPEG-4 Part 2, as ffmpeg writes them with -f mpeg1video,\n"
                 "          mpeg2video, h263 or m4v, H.261 as --to h261 writes it, or the\n"
                 "          library's intermediate format\n"
                 "  OUT     --to jpeg: file name containing one %%d (or %%0Nd), replaced by the\n"
                 "          number of each image written, counting from 0; otherwise the\n"
                 "          stream to write\n"
                 "  --to    output format, coded from the decoded syntax, not from pixels:\n"
                 "          intra and predicted pictures (B pictures are left out):\n"
                 "            mpeg1  MPEG-1 video, pictures up to 4095 x 2800\n"
                 "            mpeg2  MPEG-2 video, main profile, frame pictures (field pairs with\n"
                 "                   --fields), up to 4095 x 2800\n"
                 "            h263   H.263 baseline: 128x96, 176x144, 352x288, 704x576, 1408x1152\n"
                 "            h261   H.261 in this library's own variant (read back by\n"
                 "                   --from h261 and mpeg4dec): 176x144, 352x288\n"
                 "          every picture:\n"
                 "            mpeg4         MPEG-4 Part 2, B-VOPs included\n"
                 "            intermediate  the library's own format\n"
                 "          intra pictures:\n"
                 "            jpeg   one baseline JPEG per intra picture\n"
                 "  --private  with --to mpeg4: the library's private B-VOP syntax, which\n"
                 "          only this library reads (I- and P-VOPs stay standard)\n"
                 "  --fields  with --to mpeg2: every picture as a pair of field pictures, the\n"
                 "          upper half of its rows the top field and the lower half the bottom\n"
                 "          field (a field pair of an MPEG-2 input stays one); the picture\n"
                 "          height must be a multiple of 32\n"
                 "  --from  input format; by default recognised from the first start code\n"
                 "exit codes: 0 done, 1 the input could not be read or decoded, its picture\n"
                 "            size cannot be written in the output format, or an output file\n"
                 "            not written, 2 usage error\n");
    return code;
}

// A picture of the input: `start` where its unit begins (the headers in front,
// if any), `end` where the next one begins.
struct Unit {
    size_t start = 0, pic = 0, end = 0;
};

// Output formats: name, writer (output type), pictures written (write
// level: 1 intra, 2 intra and predicted, 3 every picture), name in messages,
// end of stream appended.
struct OutputFormat {
    const char* name;
    int outputType;
    int writeLevel;
    const char* what;
    std::vector<uint8_t> end;
};
const OutputFormat kOutputs[] = {
    {"mpeg1", 0, 2, "MPEG-1 pictures", {0, 0, 1, 0xB7}}, // sequence_end_code
    {"mpeg2", 1, 2, "MPEG-2 pictures", {0, 0, 1, 0xB7}},
    {"h263", 3, 2, "H.263 pictures", {}},
    {"h261", 2, 2, "H.261 pictures", {}},
    // An MPEG-4 stream without a visual object sequence header ends without an
    // end code; the intermediate format has none.
    {"mpeg4", 4, 3, "MPEG-4 pictures", {}},
    {"intermediate", 9, 3, "intermediate pictures", {}},
    {"jpeg", 8, 1, "JPEG images", {}}, // an image holds one whole intra picture
};

bool IsPicture(const std::vector<uint8_t>& s, size_t i, int type)
{
    if (type == MPEG_STREAM_H261)
        return IsH261Picture(s, i);
    if (i + 4 > s.size() || s[i] != 0 || s[i + 1] != 0)
        return false;
    if (type == MPEG_STREAM_H263)
        return (s[i + 2] & 0xFC) == 0x80;
    if (s[i + 2] != 1)
        return false;
    return type == MPEG_STREAM_MPEG4 ? s[i + 3] == 0xB6 : s[i + 3] == 0x00;
}

std::vector<Unit> Split(const std::vector<uint8_t>& s, int type)
{
    std::vector<Unit> units;
    size_t headers = SIZE_MAX;
    int firstParity = 0; // of an open MPEG-2 field pair
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if (IsPicture(s, i, type)) {
            if ((type == MPEG_STREAM_MPEG1 || type == MPEG_STREAM_MPEG2) && Mpeg2SecondField(s, i, &firstParity) &&
                !units.empty())
                continue; // the second field of the pair in the unit before
            const size_t start = headers != SIZE_MAX ? headers : i;
            if (!units.empty())
                units.back().end = start;
            units.push_back(Unit{start, i, s.size()});
            headers = SIZE_MAX;
        } else if (type != MPEG_STREAM_H263 && type != MPEG_STREAM_H261 && s[i] == 0 && s[i + 1] == 0 &&
                   s[i + 2] == 1 && headers == SIZE_MAX) {
            const uint8_t c = s[i + 3];
            const bool header = type == MPEG_STREAM_MPEG4 ? (c >= 0xB0 || c <= 0x2F) && c != 0xB6
                                                          : c == 0xB3 || c == 0xB8;
            if (header)
                headers = i;
        }
    }
    return units;
}

// Exactly one conversion, %d or %0Nd, and no other percent sign.
bool ValidPattern(const std::string& out)
{
    int conversions = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '%')
            continue;
        size_t k = i + 1;
        if (k < out.size() && out[k] == '0') {
            ++k;
            const size_t digits = k;
            while (k < out.size() && out[k] >= '0' && out[k] <= '9' && k - digits < 2)
                ++k;
            if (k == digits)
                return false;
        }
        if (k >= out.size() || out[k] != 'd')
            return false;
        ++conversions;
        i = k;
    }
    return conversions == 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    std::string to, from;
    bool privateSyntax = false, fields = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
            return Usage(stdout, 0);
        if (a == "--private") {
            privateSyntax = true;
            continue;
        }
        if (a == "--fields") {
            fields = true;
            continue;
        }
        if (a == "--to" || a == "--from") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mpegtranscode: %s needs a value\n", a.c_str());
                return Usage(stderr, 2);
            }
            (a == "--to" ? to : from) = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "mpegtranscode: unknown option %s\n", a.c_str());
            return Usage(stderr, 2);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2 || to.empty())
        return Usage(stderr, 2);
    const OutputFormat* output = nullptr;
    for (const OutputFormat& o : kOutputs)
        if (to == o.name)
            output = &o;
    if (!output) {
        std::fprintf(stderr, "mpegtranscode: --to %s: unknown output format\n", to.c_str());
        return 2;
    }
    if (privateSyntax && to != "mpeg4") {
        std::fprintf(stderr, "mpegtranscode: --private applies to --to mpeg4 only\n");
        return Usage(stderr, 2);
    }
    if (fields && to != "mpeg2") {
        std::fprintf(stderr, "mpegtranscode: --fields applies to --to mpeg2 only\n");
        return Usage(stderr, 2);
    }
    const std::string& in = positional[0];
    const std::string& out = positional[1];
    const bool jpeg = output->outputType == 8;
    if (jpeg && !ValidPattern(out)) {
        std::fprintf(stderr, "mpegtranscode: %s: the output name needs exactly one %%d (or %%0Nd)\n", out.c_str());
        return 2;
    }
    int type = from.empty() ? -1 : StreamTypeByName(from); // by default recognised from the data below
    if (!from.empty() && type < 0) {
        std::fprintf(stderr, "mpegtranscode: --from %s: unknown input format\n", from.c_str());
        return Usage(stderr, 2);
    }
    std::vector<uint8_t> s;
    if (!ReadStreamFile("mpegtranscode", in, &s))
        return 1;
    if (from.empty()) type = DetectStreamType(s, 4096, false);
    if (type < 0) {
        std::fprintf(stderr, "mpegtranscode: %s: not an MPEG-1/2, H.263, H.261, MPEG-4 or intermediate-format stream\n", in.c_str());
        return 1;
    }
    // The intermediate format's macroblock records may hold any bytes: its
    // pictures are found by what the decoder consumed, not by start codes.
    const bool sequential = type == kIntermediateStream;
    std::vector<Unit> units = sequential ? std::vector<Unit>{Unit{0, 0, s.size()}} : Split(s, type);
    if (units.empty()) {
        std::fprintf(stderr, "mpegtranscode: %s: no picture found\n", in.c_str());
        return 1;
    }
    CMpegVideoDecoder* dec = nullptr;
    // The fourth argument becomes the settings' modeFlag: bit 1 asks for the
    // private syntax.
    CreateMpegVideoDecoder(&dec, type, output->outputType, privateSyntax ? 2 : 0, nullptr);
    if (!dec) {
        std::fprintf(stderr, "mpegtranscode: out of memory\n");
        return 1;
    }
    struct Guard {
        CMpegVideoDecoder* d;
        ~Guard() { DestroyMpegVideoDecoder(d); }
    } guard{dec};
    dec->SetFieldPairs(fields);
    MpegStreamSettings settings{};
    int32_t headerBytes = 0, used = 0;
    if (dec->DecodeHeaders(&settings, &headerBytes, nullptr, &used, s.data() + units[0].start,
                           static_cast<uint32_t>(units[0].end - units[0].start)) != 0) {
        std::fprintf(stderr, "mpegtranscode: %s: no usable stream headers before the first picture\n", in.c_str());
        return 1;
    }
    MpegOutputArea area{0, 0, 0, 0, 0};
    // Decode level 0: no pixels are reconstructed, only the syntax is read.
    if (dec->SetOutputFormat(MPEG_OUTPUT_YUY2, 0, static_cast<int8_t>(output->writeLevel), &area, nullptr, 0,
                             nullptr, -1) != 0) {
        std::fprintf(stderr, "mpegtranscode: %s: the picture size is not supported\n", in.c_str());
        return 1;
    }
    int32_t w = 0, h = 0;
    dec->GetPictureSize(&w, &h);
    if (!MpegWriterSupportsSize(output->outputType, (w + 15) / 16, (h + 15) / 16)) {
        std::fprintf(stderr, "mpegtranscode: %s: a %dx%d picture cannot be written as %s (see --help for the sizes)\n",
                     in.c_str(), w, h, output->name);
        return 1;
    }
    if (fields && ((h + 15) / 16) % 2) {
        std::fprintf(stderr,
                     "mpegtranscode: %s: a %dx%d picture cannot be split into two fields of whole macroblock "
                     "rows (its height must be a multiple of 32)\n",
                     in.c_str(), w, h);
        return 1;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>((w + 15) / 16) * ((h + 15) / 16) * 6 * 64 * 4 + 4096);
    dec->SetWriteBufferSize(static_cast<uint32_t>(buffer.size()));
    int images = 0, failed = 0;
    std::ofstream stream;
    if (!jpeg) {
        stream.open(out, std::ios::binary);
        if (!stream) {
            std::fprintf(stderr, "mpegtranscode: %s: cannot create: %s\n", out.c_str(), std::strerror(errno));
            return 1;
        }
    }
    size_t pictures = sequential ? 0 : units.size();
    for (size_t k = 0; k < units.size(); ++k) {
        const Unit u = units[k];
        int32_t counts[8] = {};
        double t = 0;
        int32_t consumed = 0;
        const int rc = dec->DecodeFrame(&t, nullptr, 0, 0, nullptr, static_cast<uint32_t>(u.end - u.start), counts,
                                        buffer.data(), &consumed, s.data() + u.start);
        if (sequential) {
            if (rc == MPEG_RESULT_HEADER_ERROR || consumed <= 0)
                break; // the data end, or no picture follows
            ++pictures;
            units.push_back(Unit{u.start + static_cast<size_t>(consumed), 0, s.size()});
        }
        if (rc == MPEG_RESULT_HEADER_ERROR) {
            ++failed;
            continue;
        }
        if (counts[0] < 1)
            continue;
        if (counts[1] < 0) {
            std::fprintf(stderr, "mpegtranscode: picture %d does not fit into the output buffer\n", images);
            return 1;
        }
        if (jpeg) {
            char name[4096];
            std::snprintf(name, sizeof name, out.c_str(), images);
            std::ofstream o(name, std::ios::binary);
            o.write(reinterpret_cast<const char*>(buffer.data()), counts[1]);
            if (!o) {
                std::fprintf(stderr, "mpegtranscode: %s: cannot write\n", name);
                return 1;
            }
        } else {
            stream.write(reinterpret_cast<const char*>(buffer.data()), counts[1]);
        }
        ++images;
    }
    if (!jpeg) {
        stream.write(reinterpret_cast<const char*>(output->end.data()), static_cast<std::streamsize>(output->end.size()));
        stream.close();
        if (!stream) {
            std::fprintf(stderr, "mpegtranscode: %s: cannot write\n", out.c_str());
            return 1;
        }
    }
    std::printf("%zu pictures read, %d %s written (%dx%d)", pictures, images, output->what, w, h);
    if (failed)
        std::printf(", %d pictures with unreadable headers", failed);
    std::printf("\n");
    return images > 0 ? 0 : 1;
}
