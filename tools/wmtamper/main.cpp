// wmtamper IN OUT EDIT: writes a tampered copy of an exported AVI file or a
// JPEG snapshot, for trying the watermark checker on.
#include "tests/support/wmtamper/wmtamper.h"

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

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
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
    if (argc < 5)
        return Usage();
    const std::string in = argv[1], out = argv[2], edit = argv[3];
    wmtamper::Bytes data;
    if (!wmtamper::ReadFile(in, &data)) {
        std::fprintf(stderr, "wmtamper: cannot read %s\n", in.c_str());
        return 1;
    }
    const bool avi = data.size() >= 12 && !std::memcmp(data.data(), "RIFF", 4);
    std::string error;
    bool ok = false;
    long long a = 0, b = 0;
    if (edit == "--swap-tags") {
        if (argc != 6 || !ParseInt(argv[4], &a) || !ParseInt(argv[5], &b))
            return Usage();
        ok = wmtamper::AviSwapTags(data, static_cast<int>(a), static_cast<int>(b), &error);
    } else if (argc != 5) {
        return Usage();
    } else if (edit == "--truncate") {
        if (!ParseInt(argv[4], &a))
            return Usage();
        ok = wmtamper::Truncate(data, static_cast<size_t>(a), &error);
    } else if (edit == "--cut") {
        const char* dash = std::strchr(argv[4], '-');
        if (!dash || !ParseInt(std::string(static_cast<const char*>(argv[4]), dash).c_str(), &a) || !ParseInt(dash + 1, &b) || b < a)
            return Usage();
        ok = wmtamper::AviCutFrames(data, static_cast<int>(a), static_cast<int>(b), &error);
    } else if (edit == "--coef" || edit == "--scan-byte" || edit == "--strip-tag") {
        if (!ParseInt(argv[4], &a))
            return Usage();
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
    } else {
        std::fprintf(stderr, "wmtamper: unknown edit %s\n", edit.c_str());
        return Usage();
    }
    if (!ok) {
        std::fprintf(stderr, "wmtamper: %s: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    if (!wmtamper::WriteNewFile(out, data)) {
        std::fprintf(stderr, "wmtamper: cannot create %s (does it exist already?)\n", out.c_str());
        return 1;
    }
    return 0;
}
