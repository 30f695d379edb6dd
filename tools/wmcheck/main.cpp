// wmcheck FILE...: checks the watermark of exported AVI files and JPEG
// snapshots, one line per file: "passed", or "failed <reason>" with the
// failing picture and blocks.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "checker/avicheck.h"
#include "engine/decode/kdjpgutil.h"
#include "engine/render/watermarkfilter.h"
#include "recording/avireader.h"
#include "recording/kdframe.h"
#include "tools/inputfile.h"
#include "tools/usageerror.h"

namespace {

// Printed alone on stderr for a usage error, and before kHelp on stdout for --help.
const char kUsage[] = "usage: wmcheck [--quiet] FILE...\n";
const char kHelp[] =
    "Checks the watermark of exported AVI files (every picture) and of JPEG\n"
    "snapshots, and prints one line per file:\n"
    "  FILE: passed\n"
    "  FILE: failed <reason>      (for AVI files with the failing picture's number,\n"
    "                              counted from 0, and the failing blocks 0..299,\n"
    "                              numbered row by row over a 20 x 15 grid; an AVI\n"
    "                              file cut short or with chunks taken out fails\n"
    "                              as \"incomplete file (...)\" before its pictures)\n"
    "  FILE: cannot read <reason>\n"
    "\n"
    "  --quiet   print only the files that did not pass\n"
    "  --help    this text\n"
    "\n"
    "Exit code 0 when every file passed, 1 when one failed, 2 when one could not\n"
    "be read (2 wins over 1).\n";

// These values are also the exit codes that main() combines, where 2 for unreadable outranks 1 for
// failed.
enum Verdict { kPassed = 0, kFailed = 1, kUnreadable = 2 };

// Joins at most the first 20 block numbers with commas and adds the total when there are more: 25
// blocks give the first 20 numbers followed by ",... (25 blocks)".
std::string Blocks(const std::vector<int>& blocks)
{
    std::string s;
    const size_t shown = std::min<size_t>(blocks.size(), 20);
    for (size_t i = 0; i < shown; ++i) {
        if (i)
            s += ',';
        s += std::to_string(blocks[i]);
    }
    if (blocks.size() > shown) {
        s += ",... (";
        s += std::to_string(blocks.size());
        s += " blocks)";
    }
    return s;
}

enum class Kind { Avi, Jpeg, Neither };

// What a file is, from its first bytes: an AVI file, a JPEG picture (SOI
// and a marker) or neither.
Kind KindOf(const std::string& path)
{
    // A file that cannot be opened is reported as neither.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return Kind::Neither;
    unsigned char head[12] = {};
    const size_t n = std::fread(head, 1, 12, f);
    std::fclose(f);
    // An AVI file needs all 12 bytes, with "RIFF" at 0 and the form type "AVI " at 8; a JPEG needs
    // only its SOI bytes FF D8 and the FF that starts the next marker.
    if (n == 12 && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "AVI ", 4))
        return Kind::Avi;
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return Kind::Jpeg;
    return Kind::Neither;
}

// The decoded picture from CheckJpegFileEx is held only so that it gets freed with delete[]. The
// verdict comes from result and verdict, and the reason and the failed blocks come from the
// checker's filter.
Verdict CheckJpeg(const std::string& path, std::string* text)
{
    CJpegWatermarkCheck check;
    int width = 0, height = 0, verdict = 0, result = 0;
    std::unique_ptr<uint8_t[]> picture(check.CheckJpegFileEx(path.c_str(), nullptr, &width, &height, &verdict, &result));
    CWatermarkFilter* filter = check.GetFilter();
    // Without a filter there is no failure reason to ask for, so "no memory" is given as the
    // reason.
    const std::string reason = filter ? filter->GetFailureReason() : "no memory";
    // Open, read and decode failures make the file unreadable instead of failed, which leads to
    // exit code 2.
    if (result == CWatermarkFilter::kCannotOpen || result == CWatermarkFilter::kCannotRead ||
        result == CWatermarkFilter::kCannotDecode) {
        *text = "cannot read (" + reason + ")";
        return kUnreadable;
    }
    // Only a zero result together with verdict 1 passes; every other combination fails.
    if (result == 0 && verdict == 1) {
        *text = "passed";
        return kPassed;
    }
    *text = "failed " + reason;
    if (filter && !filter->GetFailedBlocks().empty())
        *text += ": blocks " + Blocks(filter->GetFailedBlocks());
    return kFailed;
}

// Checks the container first, then decodes and checks each video picture in order, stopping at the
// first one that fails. A reader or filter that cannot start makes the file unreadable.
Verdict CheckAvi(const std::string& path, std::string* text)
{
    // The tags cover single pictures: a file cut short or with chunks taken
    // out shows only in its structure.
    const AviStructure structure = CheckAviStructureFile(path);
    if (!structure.bComplete) {
        *text = "failed " + structure.strReason;
        return kFailed;
    }
    CKDAviFileReader reader(path.c_str());
    if (reader.Open() != 0) {
        *text = "cannot read (not an AVI file the reader accepts)";
        return kUnreadable;
    }
    CWatermarkFilter filter;
    if (!filter.Initialize()) {
        *text = "cannot read (no memory)";
        return kUnreadable;
    }
    int index = 0;
    int checked = 0;
    // Each frame the reader returns is owned here and freed at the end of its iteration; a null
    // frame ends the loop.
    while (CKDFrame* raw = reader.ReadNextFrame(0, false)) {
        std::unique_ptr<CKDFrame> frame(raw);
        const FrameInfo* info = frame->GetInfo();
        // Audio chunks are skipped without advancing index, so picture numbers count video chunks
        // only.
        if (info->nStreamType & 0x80000000u)
            continue; // audio
        uint32_t size = 0;
        const uint8_t* data = frame->GetData(&size);
        // A chunk with no data, or one whose media offset lies beyond its data, is not checked but
        // still takes a picture number.
        if (!data || size == 0 || info->nMediaOffset >= size) {
            ++index; // an empty chunk repeats the picture before it
            continue;
        }
        // The JPEG starts at nMediaOffset inside the chunk, and size shrinks by the same amount so
        // that it covers only the JPEG bytes that Process also receives.
        data += info->nMediaOffset;
        size -= info->nMediaOffset;
        BITMAPINFOHEADER header;
        int pictureSize = 0;
        std::unique_ptr<uint8_t[]> picture(CKDJpgUtil::DecodeJPEG(data, static_cast<int>(size), &header, &pictureSize));
        if (!picture) {
            *text = "failed picture " + std::to_string(index) + ": not a JPEG picture";
            return kFailed;
        }
        // Process gets both the decoded picture and the compressed JPEG; any return other than 1
        // fails with the filter's reason and its failing blocks.
        if (filter.Process(header.biWidth, header.biHeight, 0, static_cast<uint32_t>(pictureSize), picture.get(), size,
                           data) != 1) {
            *text = "failed picture " + std::to_string(index) + ": " + filter.GetFailureReason();
            if (!filter.GetFailedBlocks().empty())
                *text += ": blocks " + Blocks(filter.GetFailedBlocks());
            return kFailed;
        }
        ++checked;
        ++index;
    }
    if (checked == 0) {
        *text = "failed no picture to check";
        return kFailed;
    }
    // Fewer checked pictures than the video chunks the structure check counted make the file fail:
    // 98 of 100 gives "incomplete file (98 of 100 pictures checked)".
    if (static_cast<uint32_t>(checked) < structure.nVideoChunks) {
        *text = "failed incomplete file (" + std::to_string(checked) + " of " + std::to_string(structure.nVideoChunks) +
                " pictures checked)";
        return kFailed;
    }
    *text = "passed";
    return kPassed;
}

} // namespace

// Arguments are read in order. --help returns at once, but an unknown option before it returns 2
// first. After "--" every argument, even --help, is a file, and a lone "-" is a file name too.
int main(int argc, char** argv)
{
    std::vector<std::string> files;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (IsHelpOption(a)) {
            return PrintHelp(kUsage, kHelp);
        }
        if (a == "--quiet") {
            quiet = true;
        } else if (a == "--") {
            for (++i; i < argc; ++i)
                files.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "wmcheck: unknown option %s\n", a.c_str());
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int exitCode = 0;
    for (const std::string& f : files) {
        std::string text;
        // A non-empty problem makes the file unreadable without opening it; otherwise its first
        // bytes choose the checker.
        const std::string problem = InputFileProblem(f, "");
        Verdict v = kUnreadable;
        const Kind kind = problem.empty() ? KindOf(f) : Kind::Neither;
        if (!problem.empty())
            text = "cannot read (" + problem + ")";
        else if (kind == Kind::Neither)
            text = "cannot read (neither an AVI file nor a JPEG picture)";
        else
            v = kind == Kind::Avi ? CheckAvi(f, &text) : CheckJpeg(f, &text);
        // --quiet hides only the lines for files that passed.
        if (v != kPassed || !quiet)
            std::printf("%s: %s\n", f.c_str(), text.c_str());
        // Exit code 2 sticks once set, and 1 is only set over 0, so failed then unreadable gives
        // 2, and so does unreadable then failed.
        if (v == kUnreadable)
            exitCode = 2;
        else if (v == kFailed && exitCode == 0)
            exitCode = 1;
    }
    return exitCode;
}
