// mpeg4dec IN OUT [--format bgr24|bgra|yuyv422]
//          [--input mpeg4|mpeg1|mpeg2|h263|h261|intermediate]
//
// Decodes an MPEG-4 Part 2 elementary stream (as FFmpeg's "-f m4v" writes it:
// stream headers, optional group headers and VOPs back to back) with our own
// decoder library and writes every picture it shows as a raw top-down frame of
// the picture's size, in display order (B pictures included), then prints the
// number of pictures and the size. MPEG-1, MPEG-2 (frames and field pairs), H.263
// baseline and H.261 (as the library's H.261 writer writes it) elementary
// streams are read as well, through the library's other readers: each picture
// with the headers in front of it goes to DecodeFrame.
//
// The stream is cut at its start codes: every access unit is the run of
// header start codes in front of a VOP plus the VOP itself. Headers are given
// to DecodeHeaders, each VOP on its own to DecodeFrame. The library shows each
// reference picture one picture late (its first output is a black start
// picture, not written here); at the end the last reference picture is brought
// out by decoding the last VOP once more. A not-coded VOP repeats the picture
// shown before it. The pictures are written by a thread of their own
// (FrameWriter) while the next one decodes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/streamfile.h"
#include "mpegdec/mpegvideodecoder.h"

namespace {

struct Unit {
    size_t start = 0;  // first header start code, or the VOP
    size_t vop = 0;    // VOP start code 00 00 01 B6
    size_t end = 0;    // next start code or end of the stream
    bool hasLayerHeader = false;  // a video object layer header (00 00 01 2x) is among the headers
};

// Offset of the next 00 00 01 prefix at or after i that has a code byte after
// it, or the stream's size. Zero bytes are rare in coded data: memchr skips to
// the candidates.
size_t NextStartCode(const std::vector<uint8_t>& s, size_t i)
{
    const uint8_t* p = s.data();
    const size_t n = s.size();
    while (i + 3 < n) {
        const void* zero = std::memchr(p + i, 0, n - 3 - i);
        if (!zero)
            break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - p);
        if (p[i + 1] == 0 && p[i + 2] == 1)
            return i;
        ++i;
    }
    return n;
}

std::vector<Unit> SplitUnits(const std::vector<uint8_t>& s)
{
    std::vector<Unit> units;
    bool open = false, pending = false, pendingLayer = false;
    size_t pendingStart = 0;
    for (size_t i = NextStartCode(s, 0); i < s.size(); i = NextStartCode(s, i + 3)) {
        const uint8_t code = s[i + 3];
        if (open) {
            units.back().end = i;
            open = false;
        }
        if (code == 0xB6) {
            Unit u;
            u.start = pending ? pendingStart : i;
            u.vop = i;
            u.hasLayerHeader = pending && pendingLayer;
            units.push_back(u);
            open = true;
            pending = pendingLayer = false;
        } else {
            if (!pending) {
                pending = true;
                pendingStart = i;
            }
            if (code >= 0x20 && code <= 0x2F)
                pendingLayer = true;
        }
    }
    if (open)
        units.back().end = s.size();
    return units;
}

// MPEG-1/2: a unit per picture start code 00 00 01 00 with the sequence and
// group headers in front; H.263 and H.261: a unit per picture start code.
std::vector<Unit> SplitPictures(const std::vector<uint8_t>& s, int type)
{
    std::vector<Unit> units;
    size_t headers = SIZE_MAX;
    bool sequence = false;
    int firstParity = 0; // of an open MPEG-2 field pair
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        bool picture = false;
        if (type == MPEG_STREAM_H261) {
            picture = IsH261Picture(s, i);
        } else if (s[i] != 0 || s[i + 1] != 0) {
            continue;
        } else if (type == MPEG_STREAM_H263) {
            picture = (s[i + 2] & 0xFC) == 0x80;
        } else if (s[i + 2] == 1) {
            const uint8_t c = s[i + 3];
            picture = c == 0x00;
            if ((c == 0xB3 || c == 0xB8) && headers == SIZE_MAX)
                headers = i;
            if (c == 0xB3)
                sequence = true;
            if (c == 0xB7 && !units.empty())
                units.back().end = i;
        }
        if (!picture)
            continue;
        if (type != MPEG_STREAM_H263 && type != MPEG_STREAM_H261 && Mpeg2SecondField(s, i, &firstParity) &&
            !units.empty())
            continue; // the second field of the pair in the unit before
        const size_t start = headers != SIZE_MAX ? headers : i;
        if (!units.empty() && units.back().end > start)
            units.back().end = start;
        Unit u;
        u.start = start;
        u.vop = i;
        u.end = s.size();
        u.hasLayerHeader = type == MPEG_STREAM_H263 || type == MPEG_STREAM_H261 || sequence;
        units.push_back(u);
        headers = SIZE_MAX;
        sequence = false;
    }
    return units;
}

// Writes the pictures on a thread of its own, so that copying them into the
// output file overlaps decoding the picture that follows. Two frame buffers
// go round: the decoder fills one while the writer writes the other (a third
// measured no faster, and each costs a picture's worth of cache).
class FrameWriter {
public:
    FrameWriter(std::FILE* file, size_t frameBytes) : m_file(file), m_frameBytes(frameBytes)
    {
        for (std::vector<uint8_t>& b : m_buffers) {
            b.resize(frameBytes);
            m_free.push_back(b.data());
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~FrameWriter() { Finish(); }
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // A buffer to decode into; waits while every buffer is queued for
    // writing. nullptr once a write has failed.
    uint8_t* Acquire()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return !m_free.empty() || m_failed; });
        if (m_failed)
            return nullptr;
        uint8_t* b = m_free.back();
        m_free.pop_back();
        return b;
    }

    // Queues a buffer from Acquire to be written `copies` times; it comes
    // back to the free ones once written.
    void Submit(uint8_t* buffer, int copies)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(Job{buffer, copies});
        }
        m_cond.notify_all();
    }

    // Writes what is queued and stops the thread; false when a write failed.
    bool Finish()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_finish = true;
            }
            m_cond.notify_all();
            m_thread.join();
        }
        return !m_failed;
    }

private:
    struct Job {
        uint8_t* buffer;
        int copies;
    };

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cond.wait(lock, [this] { return !m_queue.empty() || m_finish; });
            if (m_queue.empty())
                return;
            const Job job = m_queue.front();
            m_queue.pop_front();
            const bool failed = m_failed;
            lock.unlock();
            bool ok = !failed;
            for (int n = 0; ok && n < job.copies; ++n)
                ok = std::fwrite(job.buffer, 1, m_frameBytes, m_file) == m_frameBytes;
            lock.lock();
            if (!ok)
                m_failed = true;
            m_free.push_back(job.buffer);
            m_cond.notify_all();
        }
    }

    std::FILE* m_file;
    size_t m_frameBytes;
    std::vector<uint8_t> m_buffers[2];
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<uint8_t*> m_free;   // guarded by m_mutex
    std::deque<Job> m_queue;        // guarded by m_mutex
    bool m_finish = false;          // guarded by m_mutex
    bool m_failed = false;          // guarded by m_mutex; read unlocked after the join
    std::thread m_thread;
};

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: mpeg4dec IN OUT [--format bgr24|bgra|yuyv422]\n"
                 "                [--input mpeg4|mpeg1|mpeg2|h263|h261|intermediate]\n"
                 "Decodes an MPEG-4 Part 2 elementary stream with our own MPEG video library and\n"
                 "writes every picture it shows as raw frames in display order (B pictures too),\n"
                 "then prints the picture count and size.\n"
                 "  IN        elementary stream, a regular file of at most 1 GiB: MPEG-4 Part 2\n"
                 "            (for example written by ffmpeg -f m4v), MPEG-1, MPEG-2 frame pictures\n"
                 "            (-f mpeg1video, -f mpeg2video) and field pairs (mpegtranscode --to\n"
                 "            mpeg2 --fields; the two fields interleaved into one frame, as FFmpeg\n"
                 "            shows them), H.263 baseline (-f h263), H.261\n"
                 "            as mpegtranscode --to h261 writes it, or the library's\n"
                 "            intermediate format (mpegtranscode --to intermediate)\n"
                 "  OUT       raw frames, top-down, of the picture's size\n"
                 "  --format  pixel format of OUT, named as FFmpeg names it, so that\n"
                 "            ffplay -f rawvideo -pixel_format FORMAT -video_size WxH OUT shows it:\n"
                 "            bgr24 (default; B G R), bgra (B G R and an opaque alpha byte 255),\n"
                 "            bgr0 (B G R and a zero byte), yuyv422 (Y0 U Y1 V)\n"
                 "  --input   stream type; by default recognised from the first start code\n"
                 "  -h, --help  this text\n"
                 "Exit code: 0 all pictures decoded, 1 an error, 2 a usage error.\n");
}

int Usage()
{
    PrintUsage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string in, out, format = "bgr24", input;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--format" && i + 1 < argc) {
            format = argv[++i];
        } else if (a.rfind("--format=", 0) == 0) {
            format = a.substr(9);
        } else if (a == "--input" && i + 1 < argc) {
            input = argv[++i];
        } else if (a.rfind("--input=", 0) == 0) {
            input = a.substr(8);
        } else if (a == "-h" || a == "--help") {
            PrintUsage(stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "mpeg4dec: unknown option %s\n", a.c_str());
            return Usage();
        } else if (in.empty()) {
            in = a;
        } else if (out.empty()) {
            out = a;
        } else {
            std::fprintf(stderr, "mpeg4dec: one input and one output only: %s\n", a.c_str());
            return Usage();
        }
    }
    if (in.empty() || out.empty())
        return Usage();
    uint8_t outputFormat = 0;
    // FFmpeg's names; the older rgb24/rgb32/yuy2 are still taken.
    if (format == "bgr24" || format == "rgb24")
        outputFormat = MPEG_OUTPUT_RGB24;
    else if (format == "bgra")  // an alpha byte: opaque, so that players show the pictures
        outputFormat = MPEG_OUTPUT_RGB32_OPAQUE;
    else if (format == "bgr0" || format == "rgb32")
        outputFormat = MPEG_OUTPUT_RGB32;
    else if (format == "yuyv422" || format == "yuy2")
        outputFormat = MPEG_OUTPUT_YUY2;
    else {
        std::fprintf(stderr, "mpeg4dec: unknown format %s\n", format.c_str());
        return Usage();
    }

    std::vector<uint8_t> stream;
    if (!ReadStreamFile("mpeg4dec", in, &stream))
        return 1;
    const int type = input.empty() ? DetectStreamType(stream, 65536, true) : StreamTypeByName(input);
    if (!input.empty() && type < 0) {
        std::fprintf(stderr, "mpeg4dec: unknown input type %s\n", input.c_str());
        return Usage();
    }
    if (type < 0) {
        std::fprintf(stderr, "mpeg4dec: %s: not an MPEG-4, MPEG-1/2, H.263, H.261 or intermediate-format stream\n",
                     in.c_str());
        return 1;
    }
    const bool mpeg4 = type == MPEG_STREAM_MPEG4;
    // H.263 and H.261 have no B pictures and no output delay; the others show
    // each reference picture one picture late.
    bool delayed = type != MPEG_STREAM_H263 && type != MPEG_STREAM_H261;
    // The intermediate format's macroblock records may hold any bytes: its
    // pictures are found by what the decoder consumed, one after the other.
    const bool sequential = type == kIntermediateStream;
    std::vector<Unit> units = mpeg4        ? SplitUnits(stream)
                              : sequential ? std::vector<Unit>{Unit{0, 0, stream.size(), true}}
                                           : SplitPictures(stream, type);
    size_t first = 0;
    while (first < units.size() && !units[first].hasLayerHeader)
        ++first;
    if (first == units.size()) {
        std::fprintf(stderr, mpeg4 ? "mpeg4dec: %s: no video object layer header in front of a VOP\n"
                                   : "mpeg4dec: %s: no sequence header in front of a picture\n",
                     in.c_str());
        return 1;
    }
    if (first > 0)
        std::fprintf(stderr, "mpeg4dec: %zu pictures before the first stream headers skipped\n", first);

    CMpegVideoDecoder* dec = nullptr;
    CreateMpegVideoDecoder(&dec, type, 4, 0, nullptr);
    if (!dec) {
        std::fprintf(stderr, "mpeg4dec: cannot create the decoder\n");
        return 1;
    }
    struct Guard {
        CMpegVideoDecoder* d;
        ~Guard() { DestroyMpegVideoDecoder(d); }
    } guard{dec};

    const Unit& h = units[first];
    MpegStreamSettings settings{};
    int rc = dec->DecodeHeaders(&settings, nullptr, nullptr, nullptr, stream.data() + h.start,
                                static_cast<uint32_t>(h.end - h.start));
    if (rc != 0) {
        std::fprintf(stderr, "mpeg4dec: stream headers not understood (result %d)\n", rc);
        return 1;
    }
    if (sequential)
        delayed = settings.groupMode == 3; // as the stream it was made from
    MpegOutputArea area{0, 0, 0, 0, 0};
    // Level 3: B pictures too.
    rc = dec->SetOutputFormat(outputFormat, 3, 0, &area, nullptr, 0, nullptr, -1);
    if (rc != 0) {
        std::fprintf(stderr, "mpeg4dec: output set-up failed (result %d)\n", rc);
        return 1;
    }
    dec->SetOutputArea(3, 0, &area);
    int32_t width = 0, height = 0;
    dec->GetPictureSize(&width, &height);
    const int32_t rowBytes = dec->GetOutputRowBytes();
    if (width <= 0 || height <= 0 || rowBytes <= 0) {
        std::fprintf(stderr, "mpeg4dec: no picture size\n");
        return 1;
    }
    const size_t frameBytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);

    std::FILE* outFile = std::fopen(out.c_str(), "wb");
    if (!outFile) {
        std::fprintf(stderr, "mpeg4dec: cannot create %s\n", out.c_str());
        return 1;
    }
    // Whole pictures go to write() directly: no copy through a stdio buffer.
    std::setvbuf(outFile, nullptr, _IONBF, 0);
    FrameWriter writer(outFile, frameBytes);
    uint8_t* dst = writer.Acquire();
    long pictures = 0;
    bool started = !delayed;
    int pendingRepeats = 0;
    // Hands the picture in dst to the writer and takes the next buffer
    // (nullptr once writing has failed, which ends the decoding).
    auto emit = [&]() {
        if (!started) {  // the black start picture
            started = true;
            return;
        }
        writer.Submit(dst, pendingRepeats + 1);
        pictures += pendingRepeats + 1;
        pendingRepeats = 0;
        dst = writer.Acquire();
    };

    int failures = 0;
    bool haveReference = false;
    size_t lastReference = 0;
    for (size_t i = first; dst && i < units.size(); ++i) {
        const Unit u = units[i];
        if (mpeg4 && i != first && u.hasLayerHeader) {
            rc = dec->DecodeHeaders(nullptr, nullptr, nullptr, nullptr, stream.data() + u.start,
                                    static_cast<uint32_t>(u.end - u.start));
            if (rc != 0) {
                std::fprintf(stderr, "mpeg4dec: VOP %zu: stream headers refused (result %d; size change?)\n",
                             i, rc);
                break;
            }
        }
        double t = 0;
        MpegPictureState state{};
        // MPEG-1/2 and H.263: the picture with its headers (the reader parses them).
        const size_t from = mpeg4 ? u.vop : u.start;
        int32_t consumed = 0;
        rc = dec->DecodeFrame(&t, dst, rowBytes, static_cast<uint32_t>(frameBytes), &state,
                              static_cast<uint32_t>(u.end - from), nullptr, nullptr, &consumed,
                              stream.data() + from);
        if (sequential) {
            if (rc == MPEG_RESULT_HEADER_ERROR || rc == MPEG_RESULT_NEED_DATA || consumed <= 0) {
                if (u.start < stream.size()) {
                    std::fprintf(stderr, "mpeg4dec: picture %zu: not decoded (result %d); %zu bytes left\n", i,
                                 rc, stream.size() - u.start);
                    ++failures;
                }
                break;
            }
            units[i].end = u.start + static_cast<size_t>(consumed);
            if (units[i].end < stream.size())
                units.push_back(Unit{units[i].end, units[i].end, stream.size(), true});
        }
        if (rc == MPEG_RESULT_OK) {
            emit();
            if (state.codingType <= 1) {
                haveReference = true;
                lastReference = i;
            }
        } else if (rc == MPEG_RESULT_NOT_DECODED && state.codingType == 3) {
            ++pendingRepeats; // not coded: the picture before stands
        } else if (rc == MPEG_RESULT_NOT_DECODED) {
            // a picture type this decoder leaves out (S-VOP)
        } else {
            std::fprintf(stderr, "mpeg4dec: picture %zu: not decoded (result %d)\n", i, rc);
            ++failures;
        }
    }
    if (dst && delayed && haveReference) {
        const Unit& u = units[lastReference];
        double t = 0;
        rc = dec->DecodeFrame(&t, dst, rowBytes, static_cast<uint32_t>(frameBytes), nullptr,
                              static_cast<uint32_t>(u.end - u.vop), nullptr, nullptr, nullptr,
                              stream.data() + u.vop);
        if (rc == MPEG_RESULT_OK)
            emit();
        else
            std::fprintf(stderr, "mpeg4dec: last picture not brought out (result %d)\n", rc);
    }
    const bool written = writer.Finish();
    if (std::fclose(outFile) != 0 || !written) {
        std::fprintf(stderr, "mpeg4dec: writing %s failed\n", out.c_str());
        return 1;
    }
    std::printf("%ld pictures %dx%d\n", pictures, width, height);
    return failures ? 1 : 0;
}
