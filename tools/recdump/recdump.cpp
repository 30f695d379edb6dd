// recdump FILE [--backward] [--seek T]
//
// Opens a recording through the reader the player picks for its extension
// (.kd3, .ikd, .avi) and prints, decimal and space-separated:
//     media <stream_type> <width> <height>
//     <index> <time_ms> <stream_type> <sub_type> <key> <size>     (one line per frame)
// Stream and sub type print as the signed 32-bit values they are in the frame
// descriptor (audio types, with bit 31 set, are negative).
// stream_type on the media line is the stream type of the recording's video
// frames (kd3 8, ikd 6, AVI the video stream's); width and height come from
// the reader's media information. --backward reads from the end with the
// backward read; --seek T seeks to KDTime T first.
// FILE may also lie on a recorder: http://host:port/folder/file,
// ftp://host:port/folder/file, \\host\share\folder\file or
// smb://host[:port]/share/folder/file, with --user U --password-file F.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "recording/avireader.h"
#include "recording/ikdreader.h"
#include "recording/kd3reader.h"
#include "recording/kdfilelist.h"
#include "recording/kdremote.h"
#include "recording/kdsharestream.h"
#include "tools/inputfile.h"

namespace {

constexpr const char* kHelp =
    "usage: recdump FILE [--backward] [--seek T]\n"
    "Lists the frames of a recording (.kd3, .ikd, .avi):\n"
    "  media <stream_type> <width> <height>\n"
    "  <index> <time_ms> <stream_type> <sub_type> <key> <size>   (one line per frame)\n"
    "  --backward   read from the end backwards\n"
    "  --seek T     seek to KDTime T (an integer) first\n"
    "  --user U, --password-file F\n"
    "               login for a recording on a recorder or share: FILE may be what\n"
    "               kdserver files prints: http://host:port/..., ftp://[user@]host:port/...,\n"
    "               \\\\host\\share\\... or smb://host[:port]/share/... (a password inside\n"
    "               FILE is refused)\n"
    "  --smb-port N TCP port of the SMB server of \\\\host\\share paths (default 445)\n"
    "  -h, --help   this text\n"
    "Exit codes: 0 listed, 1 missing, unreadable or not a recording, 2 bad usage.\n";

// A refused command line: says what was wrong, then the usage line.
int Usage(const char* what = nullptr, const char* arg = nullptr)
{
    if (what)
        std::fprintf(stderr, "recdump: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
    std::fprintf(stderr, "usage: recdump FILE [--backward] [--seek T] [--user U --password-file F] (recdump --help for more)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = nullptr;
    bool backward = false;
    bool seek = false;
    KDTime seekTime = 0;
    std::string user, passwordFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--backward") == 0) {
            backward = true;
        } else if (std::strcmp(argv[i], "--seek") == 0) {
            if (i + 1 >= argc)
                return Usage("--seek needs a time");
            char* end = nullptr;
            const char* value = argv[++i];
            seekTime = std::strtoll(value, &end, 10);
            if (!*value || !end || *end)
                return Usage("--seek needs an integer KDTime", value);
            seek = true;
        } else if (std::strcmp(argv[i], "--user") == 0 || std::strcmp(argv[i], "--password-file") == 0) {
            if (i + 1 >= argc)
                return Usage("a value is missing after", argv[i]);
            (std::strcmp(argv[i], "--user") == 0 ? user : passwordFile) = argv[i + 1];
            ++i;
        } else if (std::strcmp(argv[i], "--smb-port") == 0) {
            char* end = nullptr;
            const long port = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
            if (i + 1 >= argc || end == argv[i + 1] || *end != '\0' || port < 1 || port > 65535)
                return Usage("--smb-port needs a port 1 to 65535");
            SetSharePort(uint16_t(port));
            ++i;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return Usage("unknown option", argv[i]);
        } else if (!path) {
            path = argv[i];
        } else {
            return Usage("only one FILE", argv[i]);
        }
    }
    if (!path)
        return Usage("no FILE given");

    // A file on a recorder is read through its location; the reader borrows
    // the file, which the location deletes after the reader is gone.
    std::vector<std::unique_ptr<CKDStream>> locations;
    CKDFile* remote = nullptr;
    if (IsRemoteLocation(path)) {
        std::string password, error;
        std::string why;
        if (!passwordFile.empty() && !ReadPasswordFile(passwordFile, &password, &why)) {
            std::fprintf(stderr, "recdump: %s: cannot read the password file (%s)\n", passwordFile.c_str(), why.c_str());
            return 1;
        }
        remote = MakeRemoteRecordingFile(path, user, password, locations, &error);
        if (remote == nullptr) {
            std::fprintf(stderr, "recdump: %s: %s\n", path, error.c_str());
            return 1;
        }
    }
    if (remote == nullptr) {
        const std::string problem = InputFileProblem(path, "recording");
        if (!problem.empty()) {
            std::fprintf(stderr, "recdump: %s: %s\n", path, problem.c_str());
            return 1;
        }
    }
    std::unique_ptr<CKDFileReader> reader;
    uint32_t videoType = 0;
    switch (GetRecordingFileType(path)) {
    case 2:
        reader = remote ? std::make_unique<CKDIkdFileReader>(remote) : std::make_unique<CKDIkdFileReader>(path);
        videoType = STREAM_TYPE_MJPEG;
        break;
    case 3:
        reader = remote ? std::make_unique<CKDKd3FileReader>(remote) : std::make_unique<CKDKd3FileReader>(path);
        videoType = STREAM_TYPE_MPEG4;
        break;
    case 4:
        reader = remote ? std::make_unique<CKDAviFileReader>(remote) : std::make_unique<CKDAviFileReader>(path);
        break;
    default:
        std::fprintf(stderr, "recdump: %s: not a recording file (.kd3, .ikd, .avi)\n", path);
        return 1;
    }
    int r = reader->Open();
    if (r != KD_OK) {
        const char* why = r == KDERR_BAD_FORMAT      ? "not a recording of its kind, or a damaged one"
                          : r == KDERR_NO_MEMORY     ? "out of memory"
                          : r == KDERR_NOT_SUPPORTED ? "a kind of recording the reader does not support"
                                                     : "cannot be opened";
        std::fprintf(stderr, "recdump: %s: %s (error %d)\n", path, why, r);
        return 1;
    }
    if (auto* avi = dynamic_cast<CKDAviFileReader*>(reader.get()))
        videoType = avi->GetVideoStreamType();
    MediaInfo info{};
    reader->GetMediaInfo(&info);
    std::printf("media %" PRId32 " %" PRId32 " %" PRId32 "\n", static_cast<int32_t>(videoType), info.nWidth, info.nHeight);

    reader->SetDirection(!backward);
    if (seek)
        reader->SeekTime(seekTime, !backward, false);
    int64_t index = 0;
    for (;;) {
        std::unique_ptr<CKDFrame> frame(backward ? reader->ReadPrevFrame(0, false) : reader->ReadNextFrame(0, false));
        if (!frame)
            break;
        const FrameInfo* fi = frame->GetInfo();
        // stream and sub type are the descriptor's signed 32-bit fields: audio
        // types (bit 31 set) print negative, e.g. PCM 0x80000001 as -2147483647
        std::printf("%" PRId64 " %" PRId64 " %" PRId32 " %" PRId32 " %u %" PRIu32 "\n", index++, fi->llTime,
                    static_cast<int32_t>(fi->nStreamType), static_cast<int32_t>(fi->nSubType),
                    (fi->dwFlags & FRAME_FLAG_KEY) ? 1u : 0u, frame->GetDataSize());
    }
    reader->Close();
    return 0;
}
