// wmtamper IN OUT EDIT: writes a tampered copy of an exported AVI file or a
// JPEG snapshot, for trying the watermark checker on.
#include "tests/support/wmtamper/wmtamper.h"
#include "tools/inputfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: wmtamper IN OUT (--coef FRAME | --scan-byte FRAME | --strip-tag FRAME |\n"
    "                        --swap-tags A B | --truncate BYTES | --cut A-B)\n";
const char kHelp[] =
    "Writes a tampered copy of IN (an exported AVI file or a JPEG snapshot) to OUT,\n"
    "which must not exist. IN is only read. Frames count from 0 over the video\n"
    "chunks that hold a picture; for a JPEG file give frame 0.\n"
    "\n"
    "  --coef FRAME       add 1 to the DC coefficient of the first 8x8 luma block\n"
    "                     (libjpeg-turbo's coefficient API), watermark tag kept\n"
    "  --scan-byte FRAME  flip the low bit of one byte in the middle of the scan\n"
    "  --strip-tag FRAME  remove the watermark tag\n"
    "  --swap-tags A B    exchange the watermark tags of two frames (AVI)\n"
    "  --truncate BYTES   keep only the first BYTES bytes\n"
    "  --cut A-B          remove frames A..B, leaving the index as it was (AVI)\n"
    "\n"
    "Exit code 0 when OUT was written, 1 when the edit cannot be made or OUT not\n"
    "written, 2 for a usage error.\n";

bool ParseInt(const char* s, long long* v)
{
    if (!s || !*s)
        return false;
    char* end = nullptr;
    errno = 0;
    *v = std::strtoll(s, &end, 10);
    return errno == 0 && *end == '\0' && *v >= 0;
}

// A refused command line: what was wrong (when known), then the usage.
int Usage(const std::string& why = std::string())
{
    if (!why.empty())
        std::fprintf(stderr, "wmtamper: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// How many values each edit takes.
int EditValues(const std::string& edit)
{
    if (edit == "--swap-tags")
        return 2;
    if (edit == "--coef" || edit == "--scan-byte" || edit == "--strip-tag" || edit == "--truncate" || edit == "--cut")
        return 1;
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
    for (int i = 1; i < argc && i < 3; ++i)
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return Usage(std::string(EditValues(argv[i]) < 0 ? "unknown option " : "IN and OUT come before the edit: ") +
                         argv[i]);
    if (argc < 4)
        return Usage(argc < 3 ? "IN and OUT are needed" : "an edit is needed");
    const std::string in = argv[1], out = argv[2], edit = argv[3];
    const int values = EditValues(edit);
    if (values < 0)
        return Usage("unknown edit " + edit);
    if (argc - 4 < values)
        return Usage(edit + (values == 2 ? " needs two values" : " needs a value"));
    if (argc - 4 > values)
        return Usage(std::string("one edit at a time: ") + argv[4 + values]);
    if (in.empty() || out.empty())
        return Usage("IN and OUT must not be empty");
    const std::string problem = InputFileProblem(in, "");
    if (!problem.empty()) {
        std::fprintf(stderr, "wmtamper: %s: %s\n", in.c_str(), problem.c_str());
        return 1;
    }
    wmtamper::Bytes data;
    if (!wmtamper::ReadFile(in, &data)) {
        std::fprintf(stderr, "wmtamper: %s: %s\n", in.c_str(), std::strerror(errno));
        return 1;
    }
    const bool avi = data.size() >= 12 && !std::memcmp(data.data(), "RIFF", 4);
    std::string error;
    bool ok = false;
    long long a = 0, b = 0;
    if (edit == "--swap-tags") {
        if (!ParseInt(argv[4], &a) || !ParseInt(argv[5], &b))
            return Usage("--swap-tags takes two frame numbers");
        ok = wmtamper::AviSwapTags(data, static_cast<int>(a), static_cast<int>(b), &error);
    } else if (edit == "--truncate") {
        if (!ParseInt(argv[4], &a))
            return Usage("--truncate takes a number of bytes");
        ok = wmtamper::Truncate(data, static_cast<size_t>(a), &error);
    } else if (edit == "--cut") {
        const char* dash = std::strchr(argv[4], '-');
        if (!dash || !ParseInt(std::string(static_cast<const char*>(argv[4]), dash).c_str(), &a) || !ParseInt(dash + 1, &b) || b < a)
            return Usage("--cut takes frames A-B with A <= B");
        ok = wmtamper::AviCutFrames(data, static_cast<int>(a), static_cast<int>(b), &error);
    } else if (edit == "--coef" || edit == "--scan-byte" || edit == "--strip-tag") {
        if (!ParseInt(argv[4], &a))
            return Usage(edit + " takes a frame number");
        const int f = static_cast<int>(a);
        if (!avi && f != 0) {
            std::fprintf(stderr, "wmtamper: a JPEG file has only frame 0\n");
            return 1;
        }
        if (edit == "--coef")
            ok = avi ? wmtamper::AviChangeCoefficient(data, f, &error) : wmtamper::JpegChangeCoefficient(data, 1, &error);
        else if (edit == "--scan-byte")
            ok = avi ? wmtamper::AviChangeScanByte(data, f, &error) : wmtamper::JpegChangeScanByte(data, &error);
        else
            ok = avi ? wmtamper::AviStripTag(data, f, &error) : wmtamper::JpegStripTag(data, &error);
    }
    if (!ok) {
        std::fprintf(stderr, "wmtamper: %s: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    if (!wmtamper::WriteNewFile(out, data)) {
        std::fprintf(stderr, "wmtamper: cannot create %s: %s\n", out.c_str(),
                     errno == EEXIST ? "it exists already (OUT must be a new file)" : std::strerror(errno));
        return 1;
    }
    return 0;
}
