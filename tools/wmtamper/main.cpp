// wmtamper IN OUT EDIT: writes a tampered copy of an exported AVI file or a
// JPEG snapshot, for trying the watermark checker on.
#include "tests/support/wmtamper/wmtamper.h"
#include "tools/inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Printed on stderr after every refused command line, and before kHelp for --help.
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
    "IN is read only as far as the edit needs: its first bytes tell an AVI file from\n"
    "a JPEG picture (anything else is refused), --truncate copies just the bytes it\n"
    "keeps, an AVI edit reads the chunk headers and the frames it changes and copies\n"
    "the rest piece by piece, and a JPEG larger than 64 MiB is refused as no snapshot.\n"
    "\n"
    "Exit code 0 when OUT was written, 1 when the edit cannot be made or OUT not\n"
    "written, 2 for a usage error.\n";

// Accepts a whole decimal number of 0 or more with nothing after it: "12" gives 12, while "12x",
// "-3", "" and out-of-range values give false. strtoll still skips leading white space and accepts
// a '+', and *v can be changed even when the result is false.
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
    // Exit code 2 marks a usage error, as the help text says.
    return 2;
}

// How many values each edit takes.
int EditValues(const std::string& edit)
{
    // -1 marks anything that is not an edit. main() uses this both to tell an edit given too early
    // from an unknown option and to check how many values follow the edit.
    if (edit == "--swap-tags")
        return 2;
    if (edit == "--coef" || edit == "--scan-byte" || edit == "--strip-tag" || edit == "--truncate" || edit == "--cut")
        return 1;
    return -1;
}

// A snapshot is far smaller; a bigger "JPEG" is not read into memory.
constexpr off_t MAX_JPEG_BYTES = 64LL << 20;

enum class Kind { Avi, Jpeg, Neither };

// What IN is, from its first bytes; its size in *size. False with errno set
// when it cannot be read.
bool Sniff(const std::string& path, Kind* kind, off_t* size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    uint8_t head[12] = {};
    // The header is read with pread at offset 0. The tests below go by st_size, not by how many
    // bytes came back, and head starts zeroed.
    const bool ok = ::fstat(fd, &st) == 0 && ::pread(fd, head, sizeof head, 0) >= 0;
    // errno is saved before close() so that the caller's strerror reports the failed stat or read,
    // not the outcome of close.
    const int err = errno;
    ::close(fd);
    if (!ok) {
        errno = err;
        return false;
    }
    *size = st.st_size;
    // An AVI file needs 12 bytes, with "RIFF" at 0 and "AVI " at 8; a JPEG needs FF D8 FF.
    if (st.st_size >= 12 && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "AVI ", 4))
        *kind = Kind::Avi;
    else if (st.st_size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        *kind = Kind::Jpeg;
    else
        *kind = Kind::Neither;
    return true;
}

// Copies the first `bytes` bytes of in into the new file out, a piece at a
// time; a failed copy leaves no OUT behind. The reason in *error.
bool CopyPrefix(const std::string& in, const std::string& out, off_t bytes, std::string* error)
{
    const int src = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0) {
        *error = in + ": " + std::strerror(errno);
        return false;
    }
    // O_EXCL makes creation fail with EEXIST when OUT exists, so an existing file is never
    // truncated or overwritten.
    const int dst = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (dst < 0) {
        *error = "cannot create " + out + ": " +
                 (errno == EEXIST ? "it exists already (OUT must be a new file)" : std::strerror(errno));
        ::close(src);
        return false;
    }
    // One 64 KiB buffer serves every call. Each read asks for at most the bytes still needed, so
    // copying 100000 bytes asks for 65536 bytes and then for 34464.
    static char buf[1 << 16];
    off_t done = 0;
    bool ok = true;
    while (ok && done < bytes) {
        const ssize_t n = ::read(src, buf, static_cast<size_t>(std::min<off_t>(bytes - done, sizeof buf)));
        // A read of 0 means IN ended before `bytes` and is reported as ending early; a negative
        // read reports errno.
        if (n <= 0) {
            *error = in + ": " + (n == 0 ? "the file ended early" : std::strerror(errno));
            ok = false;
            break;
        }
        // write() may write less than it was asked to, so the loop goes on from where it stopped
        // until all n bytes are out.
        for (ssize_t w = 0; ok && w < n;) {
            const ssize_t m = ::write(dst, buf + w, static_cast<size_t>(n - w));
            if (m <= 0) {
                *error = out + ": " + std::strerror(errno);
                ok = false;
            } else {
                w += m;
            }
        }
        done += n;
    }
    ::close(src);
    // An error when closing OUT also fails the copy, unless an earlier error is already being
    // reported.
    if (::close(dst) != 0 && ok) {
        *error = out + ": " + std::strerror(errno);
        ok = false;
    }
    // Any failure removes the partial OUT, which this call created.
    if (!ok)
        ::unlink(out.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Help is looked for among all the arguments first, so it wins over any usage error.
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
    // Only the IN and OUT positions are checked for a leading dash, and a lone "-" passes as a
    // name. A known edit in one of those positions gets the hint about order; anything else gets
    // "unknown option".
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
    // For example, "--swap-tags 3" needs two values, and "--coef 1 2" is refused as more than one
    // edit, naming "2".
    if (argc - 4 < values)
        return Usage(edit + (values == 2 ? " needs two values" : " needs a value"));
    if (argc - 4 > values)
        return Usage(std::string("one edit at a time: ") + argv[4 + values]);
    if (in.empty() || out.empty())
        return Usage("IN and OUT must not be empty");
    // IN is checked before any edit value is parsed, so a bad IN fails with 1 even when the values
    // are also wrong.
    const std::string problem = InputFileProblem(in, "");
    if (!problem.empty()) {
        std::fprintf(stderr, "wmtamper: %s: %s\n", in.c_str(), problem.c_str());
        return 1;
    }
    Kind kind = Kind::Neither;
    off_t size = 0;
    if (!Sniff(in, &kind, &size)) {
        std::fprintf(stderr, "wmtamper: %s: %s\n", in.c_str(), std::strerror(errno));
        return 1;
    }
    if (kind == Kind::Neither) {
        std::fprintf(stderr, "wmtamper: %s: neither an AVI file nor a JPEG picture\n", in.c_str());
        return 1;
    }
    std::string error;
    long long a = 0, b = 0;
    // --truncate works the same for AVI and JPEG and runs before any frame value is parsed; a
    // length equal to the size copies the whole file.
    if (edit == "--truncate") {
        if (!ParseInt(argv[4], &a))
            return Usage("--truncate takes a number of bytes");
        if (a > size) {
            std::fprintf(stderr, "wmtamper: %s: the file is shorter than that\n", in.c_str());
            return 1;
        }
        if (!CopyPrefix(in, out, a, &error)) {
            std::fprintf(stderr, "wmtamper: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    // The edit's values.
    wmtamper::AviEdit aviEdit = wmtamper::AviEdit::Coefficient;
    // The other edits are parsed the same way for both kinds, so a malformed value is a usage
    // error before the AVI or JPEG path is chosen.
    if (edit == "--swap-tags") {
        if (!ParseInt(argv[4], &a) || !ParseInt(argv[5], &b))
            return Usage("--swap-tags takes two frame numbers");
        aviEdit = wmtamper::AviEdit::SwapTags;
    } else if (edit == "--cut") {
        // A-B is split at the first dash: "3-7" gives a = 3 and b = 7, while "7-3" and "-3" are
        // refused.
        const char* dash = std::strchr(argv[4], '-');
        if (!dash || !ParseInt(std::string(static_cast<const char*>(argv[4]), dash).c_str(), &a) || !ParseInt(dash + 1, &b) || b < a)
            return Usage("--cut takes frames A-B with A <= B");
        aviEdit = wmtamper::AviEdit::Cut;
    } else {
        if (!ParseInt(argv[4], &a))
            return Usage(edit + " takes a frame number");
        aviEdit = edit == "--coef"        ? wmtamper::AviEdit::Coefficient
                  : edit == "--scan-byte" ? wmtamper::AviEdit::ScanByte
                                          : wmtamper::AviEdit::StripTag;
    }
    // An AVI file is read only where the edit needs it, and written piece by piece.
    if (kind == Kind::Avi) {
        // The frame values are passed as int; for the single-frame edits b stays 0.
        if (!wmtamper::AviEditFile(in, out, aviEdit, static_cast<int>(a), static_cast<int>(b), &error)) {
            // An error about creating OUT already names OUT, so IN is not put in front of it.
            if (error.rfind("cannot create ", 0) == 0)
                std::fprintf(stderr, "wmtamper: %s\n", error.c_str());
            else
                std::fprintf(stderr, "wmtamper: %s: %s\n", in.c_str(), error.c_str());
            return 1;
        }
        return 0;
    }
    // A JPEG picture is read whole: a snapshot is small.
    if (aviEdit == wmtamper::AviEdit::SwapTags || aviEdit == wmtamper::AviEdit::Cut) {
        std::fprintf(stderr, "wmtamper: %s: %s needs an AVI file\n", in.c_str(), edit.c_str());
        return 1;
    }
    if (a != 0) {
        std::fprintf(stderr, "wmtamper: a JPEG file has only frame 0\n");
        return 1;
    }
    // The size from Sniff is checked before ReadFile, so a larger file is never read into memory;
    // 64 MiB is 67108864 bytes.
    if (size > MAX_JPEG_BYTES) {
        std::fprintf(stderr, "wmtamper: %s: a JPEG picture of %lld bytes is no snapshot (at most 64 MiB)\n",
                     in.c_str(), static_cast<long long>(size));
        return 1;
    }
    wmtamper::Bytes data;
    if (!wmtamper::ReadFile(in, &data)) {
        std::fprintf(stderr, "wmtamper: %s: %s\n", in.c_str(), std::strerror(errno));
        return 1;
    }
    // --coef adds 1 to the coefficient, as --help says; the other two edits take no amount.
    const bool ok = aviEdit == wmtamper::AviEdit::Coefficient ? wmtamper::JpegChangeCoefficient(data, 1, &error)
                    : aviEdit == wmtamper::AviEdit::ScanByte  ? wmtamper::JpegChangeScanByte(data, &error)
                                                              : wmtamper::JpegStripTag(data, &error);
    if (!ok) {
        std::fprintf(stderr, "wmtamper: %s: %s\n", in.c_str(), error.c_str());
        return 1;
    }
    // An EEXIST errno is reported as OUT already existing, with the same message CopyPrefix gives.
    if (!wmtamper::WriteNewFile(out, data)) {
        std::fprintf(stderr, "wmtamper: cannot create %s: %s\n", out.c_str(),
                     errno == EEXIST ? "it exists already (OUT must be a new file)" : std::strerror(errno));
        return 1;
    }
    return 0;
}
