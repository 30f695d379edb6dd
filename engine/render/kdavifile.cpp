/*
 * Writes a Motion-JPEG AVI file, with optional PCM audio, through one file descriptor. Open writes
 * a header full of placeholders, an INFO list, JUNK padding and the start of the movi list. Each
 * add call then appends chunks and records index entries, and Close appends idx1 and rewrites the
 * header with the final counts. Video is paced against a reference time and chunk count, with
 * empty chunks filling any shortfall; a large time jump adds dimmed repeats of the last kept
 * picture and evens out the two streams. PreparePicture uses no writer state, so its JPEG can be
 * made outside m_lock and handed to AddPreparedFrame.
 */
#include "engine/render/kdavifile.h"

#include "engine/decode/kdjpgutil.h"
#include "engine/decode/kdwatermark.h"
#include "engine/render/kdsnapshooter.h"
#include "platform/core/trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Packs the four characters least-significant first, so Put32 of FourCC("RIFF") puts the bytes R,
// I, F, F in file order.
constexpr uint32_t FourCC(const char (&s)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kVideoId = FourCC("00dc");
constexpr uint32_t kAudioId = FourCC("01wb");
constexpr uint32_t kKeyFlag = 0x10;
// Open copies all 28 bytes, terminator included, into the ISFT sub-chunk, whose declared size is
// 28.
constexpr char kSoftware[28] = "Norvale CORVANE VIDEO MJPEG";

// Stores v little-endian at b[at..at+3] with no bounds check, so callers size b first.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Stores only the low 16 bits of v, little-endian.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutTag(std::vector<uint8_t>& b, size_t at, const char (&s)[5])
{
    Put32(b, at, FourCC(s));
}

} // namespace

// Init runs first so that every field is defined even when creation fails; then m_fd stays -1 and
// m_nErrno keeps the create's errno.
CAviFile::CAviFile(const std::string& path, bool bAudio, int width, int height, int frameRate, int gapLimit,
                   bool bWatermark, int sizeLimit)
{
    Init(bAudio, width, height, frameRate, gapLimit, bWatermark, sizeLimit);
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_nErrno = errno;
        TraceF("CAviFile: cannot create %s (errno %d)\n", path.c_str(), m_nErrno);
        return;
    }
    // On failure Open has already closed the descriptor and set m_fd to -1.
    if (!Open())
        TraceF("CAviFile: cannot write the header of %s (errno %d)\n", path.c_str(), m_nErrno);
}

// A negative fd leaves the writer closed with m_nErrno still 0; a failed Open closes fd and sets
// m_fd to -1.
CAviFile::CAviFile(int fd, bool bAudio, int width, int height, int frameRate, int gapLimit, bool bWatermark,
                   int sizeLimit)
{
    Init(bAudio, width, height, frameRate, gapLimit, bWatermark, sizeLimit);
    m_fd = fd;
    if (m_fd >= 0)
        Open();
}

CAviFile::~CAviFile()
{
    Close();
}

// Negative values clamp to 0. A gapLimit of 0 at 25 fps becomes 125 frames; with frameRate 0 it
// stays 0, but all pacing is skipped then anyway.
void CAviFile::Init(bool bAudio, int width, int height, int frameRate, int gapLimit, bool bWatermark, int sizeLimit)
{
    m_bAudio = bAudio;
    m_nWidth = width > 0 ? width : 0;
    m_nHeight = height > 0 ? height : 0;
    m_nFrameRate = frameRate > 0 ? frameRate : 0;
    m_nGapLimit = gapLimit > 0 ? gapLimit : m_nFrameRate * 5;
    m_bWatermark = bWatermark;
    m_nSizeLimit = sizeLimit > 0 ? sizeLimit : 0;
}

// Zero-fills a buffer of the fixed header length (212 or 314) and stores fields at fixed offsets;
// when bFinal is false the counts and sizes hold placeholders.
void CAviFile::BuildHeader(std::vector<uint8_t>& h, bool bFinal) const
{
    h.assign(m_bAudio ? kHeaderLengthWithAudio : kHeaderLength, 0);
    // A given rate of 25 gives 40000. With rate 0 it is measured from the stamps, taken as
    // milliseconds: a 10000 ms span over 250 chunks gives 40000.
    const uint32_t usPerFrame = [this] {
        if (m_nFrameRate > 0)
            return static_cast<uint32_t>(1000000 / m_nFrameRate);
        if (m_llLastTime > m_llFirstTime && m_nVideoChunks > 0)
            return static_cast<uint32_t>((m_llLastTime - m_llFirstTime) * 1000 / m_nVideoChunks);
        return 29970u;
    }();
    // Bytes per sample block: 16 bits and 1 channel give 2.
    const uint32_t blockAlign = static_cast<uint32_t>(m_nBits / 8 * m_nChannels);

    PutTag(h, 0, "RIFF");
    // The RIFF size excludes its own 8-byte tag and size; at Close m_llFilePos is the end of the
    // file.
    Put32(h, 4, bFinal ? static_cast<uint32_t>(m_llFilePos - 8) : 0x3FFFFFFFu);
    PutTag(h, 8, "AVI ");
    PutTag(h, 12, "LIST");
    Put32(h, 16, m_bAudio ? 294 : 192);
    PutTag(h, 20, "hdrl");
    PutTag(h, 24, "avih");
    Put32(h, 28, 56);
    Put32(h, 32, bFinal ? usPerFrame : 0);
    // Per second of frames plus one, times the largest chunk: 40000 µs gives 26 × m_nMaxChunk.
    Put32(h, 36, bFinal && usPerFrame ? (1000000 / usPerFrame + 1) * m_nMaxChunk : 6144000);
    Put32(h, 40, 0);
    // m_bNoIndex is set by Close when idx1 could not be written, so the 0x10 bit (has-index in the
    // AVI format) is cleared.
    Put32(h, 44, bFinal && m_bNoIndex ? 0x00010000 : 0x00010010);
    Put32(h, 48, bFinal ? static_cast<uint32_t>(m_nVideoChunks + m_nAudioChunks) : 0xFFFFFFFFu);
    Put32(h, 52, 0);
    Put32(h, 56, m_bAudio ? 2 : 1);
    Put32(h, 60, bFinal ? m_nMaxChunk : 307200);
    Put32(h, 64, bFinal ? static_cast<uint32_t>(m_nWidth) : 0);
    Put32(h, 68, bFinal ? static_cast<uint32_t>(m_nHeight) : 0);
    // The video strl list; bytes 72 to 87 stay zero.
    PutTag(h, 88, "LIST");
    Put32(h, 92, 116);
    PutTag(h, 96, "strl");
    PutTag(h, 100, "strh");
    Put32(h, 104, 56);
    PutTag(h, 108, "vids");
    PutTag(h, 112, "mjpg");
    Put32(h, 128, bFinal ? usPerFrame : 0);
    Put32(h, 132, 1000000);
    Put32(h, 140, bFinal ? static_cast<uint32_t>(m_nVideoChunks) : 0xFFFFFFFFu);
    Put32(h, 144, bFinal ? m_nMaxChunk : 0);
    Put32(h, 148, 10000);
    if (bFinal) {
        Put16(h, 160, static_cast<uint32_t>(m_nWidth));
        Put16(h, 162, static_cast<uint32_t>(m_nHeight));
    }
    PutTag(h, 164, "strf");
    Put32(h, 168, 40);
    Put32(h, 172, 40);
    Put32(h, 176, bFinal ? static_cast<uint32_t>(m_nWidth) : 0);
    Put32(h, 180, bFinal ? static_cast<uint32_t>(m_nHeight) : 0);
    Put16(h, 184, 1);
    Put16(h, 186, 24);
    PutTag(h, 188, "MJPG");
    Put32(h, 192, bFinal ? static_cast<uint32_t>(m_nWidth * m_nHeight * 3) : 0);
    // Without audio the header ends at 212 bytes.
    if (!m_bAudio)
        return;
    // The audio stream states the format actually written (patched at close).
    PutTag(h, 212, "LIST");
    // The audio strl list, ending at 314 = kHeaderLengthWithAudio.
    Put32(h, 216, 94);
    PutTag(h, 220, "strl");
    PutTag(h, 224, "strh");
    Put32(h, 228, 56);
    PutTag(h, 232, "auds");
    // Scale and rate give sampleRate blocks per second: 2 and 16000 at 8 kHz mono 16-bit.
    Put32(h, 252, blockAlign);
    Put32(h, 256, blockAlign * static_cast<uint32_t>(m_nSampleRate));
    // The stream's length counts its samples (scale = one sample block).
    Put32(h, 264, bFinal ? static_cast<uint32_t>(m_llAudioSamples) : 0);
    Put32(h, 268, bFinal ? m_nMaxChunk : 16000);
    Put32(h, 276, blockAlign);
    PutTag(h, 288, "strf");
    Put32(h, 292, 18);
    // The strf is a WAVEFORMATEX: tag 1 is PCM, and its cbSize at 312 is 0.
    Put16(h, 296, 1);
    Put16(h, 298, m_nChannels);
    Put32(h, 300, static_cast<uint32_t>(m_nSampleRate));
    Put32(h, 304, blockAlign * static_cast<uint32_t>(m_nSampleRate));
    Put16(h, 308, blockAlign);
    Put16(h, 310, m_nBits);
    Put16(h, 312, 0);
}

// Loops until every byte is written and retries on EINTR; a zero-byte write is reported as ENOSPC.
// m_llFilePos advances with each partial write, so after a failure it still equals the bytes
// actually written, which WriteChunk relies on to truncate back.
bool CAviFile::WriteBytes(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_nErrno = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        m_llFilePos += n;
    }
    return true;
}

// Header, INFO and JUNK together end at 2048 = kMoviListOffset. Without audio: 212 + 48 = 260, and
// JUNK holds 2040 − 260 = 1780 bytes, so 260 + 8 + 1780 = 2048. With audio: 362 + 8 + 1678 = 2048.
bool CAviFile::Open()
{
    std::vector<uint8_t> head;
    BuildHeader(head, false);
    const size_t infoAt = head.size();
    head.resize(infoAt + 48, 0);
    PutTag(head, infoAt, "LIST");
    Put32(head, infoAt + 4, 40);
    PutTag(head, infoAt + 8, "INFO");
    PutTag(head, infoAt + 12, "ISFT");
    Put32(head, infoAt + 16, 28);
    std::memcpy(head.data() + infoAt + 20, kSoftware, sizeof kSoftware);
    const size_t junkAt = head.size();
    long long junk = 2040 - static_cast<long long>(junkAt);
    if (junk < 0)
        junk = 4088 - static_cast<long long>(junkAt);
    head.resize(junkAt + 8 + static_cast<size_t>(junk), 0);
    PutTag(head, junkAt, "JUNK");
    Put32(head, junkAt + 4, static_cast<uint32_t>(junk));
    // The movi list starts with size 4, covering only its "movi" tag; Close patches the size from
    // m_llMoviSize.
    const size_t moviAt = head.size();
    head.resize(moviAt + 12, 0);
    PutTag(head, moviAt, "LIST");
    Put32(head, moviAt + 4, 4);
    PutTag(head, moviAt + 8, "movi");
    m_llFilePos = 0;
    // The seek matters for a passed-in descriptor whose position may not be 0. Any failure closes
    // the descriptor, so IsOpen turns false.
    if (::lseek(m_fd, 0, SEEK_SET) != 0 || !WriteBytes(head.data(), head.size())) {
        if (m_nErrno == 0)
            m_nErrno = errno;
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    // Index offsets are counted from the "movi" tag, so the first chunk sits at offset 4.
    m_llMoviSize = 4;
    return true;
}

// length rounds up to even: 5 gives size 6, and the chunk header and the index both record 6, with
// a zero pad byte written.
HRESULT CAviFile::WriteChunk(uint32_t id, const uint8_t* data, int length, bool bKey)
{
    const uint32_t size = static_cast<uint32_t>((length + 1) & ~1);
    const int64_t start = m_llFilePos;
    uint8_t head[8];
    for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<uint8_t>(id >> (8 * i));
        head[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    bool ok = WriteBytes(head, sizeof head);
    if (ok && length > 0) {
        ok = WriteBytes(data, static_cast<size_t>(length));
        if (ok && (length & 1)) {
            const uint8_t pad = 0;
            ok = WriteBytes(&pad, 1);
        }
    }
    // If the truncate or the seek fails, m_llFilePos stays where the writing stopped.
    if (!ok) {
        // Nothing of the chunk remains: the next one starts where this did.
        if (::ftruncate(m_fd, start) == 0 && ::lseek(m_fd, start, SEEK_SET) == start)
            m_llFilePos = start;
        return AVI_ERROR_DISK_FULL;
    }
    // m_nMaxChunk feeds the buffer-size fields of the final header.
    if (size > m_nMaxChunk)
        m_nMaxChunk = size;
    HRESULT hr = S_OK;
    // On bad_alloc the chunk stays written and counted but unindexed, and E_OUTOFMEMORY is
    // returned unless the size limit also trips.
    try {
        m_index.push_back({id, bKey ? kKeyFlag : 0, static_cast<uint32_t>(m_llMoviSize), size});
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    m_llMoviSize += size + 8;
    if (id == kVideoId) {
        ++m_nVideoChunks;
    } else if (id == kAudioId) {
        ++m_nAudioChunks;
        // Whole sample blocks only: 3201 bytes at a 2-byte block count 1600 samples.
        const int block = m_nBits / 8 * m_nChannels;
        if (block > 0)
            m_llAudioSamples += length / block;
    }
    // The chunk is already written, and TYPE_E_SIZETOOBIG takes precedence over E_OUTOFMEMORY.
    if (m_nSizeLimit > 0 && m_llMoviSize > m_nSizeLimit)
        return TYPE_E_SIZETOOBIG;
    return hr;
}

// Stops at the first result other than S_OK; the return value counts the S_OK chunks.
int CAviFile::WriteEmptyChunks(int count)
{
    int n = 0;
    for (; n < count; ++n) {
        if (WriteChunk(kVideoId, nullptr, 0, false) != S_OK)
            break;
    }
    return n;
}

// 500 ms at a 2-byte block and 8000 Hz gives 8000 bytes, rounded down to whole blocks. Chunks are
// capped at a block multiple so each holds whole samples, and one zero buffer serves every chunk.
int CAviFile::WriteSilence(int64_t ms)
{
    const int block = m_nBits / 8 * m_nChannels;
    if (block <= 0 || ms <= 0)
        return 0;
    int64_t bytes = ms * block * m_nSampleRate / 1000;
    bytes -= bytes % block;
    const int maxChunk = kMaxSilenceChunk - kMaxSilenceChunk % block;
    std::vector<uint8_t> zero(static_cast<size_t>(std::min<int64_t>(bytes, maxChunk)), 0);
    int chunks = 0;
    while (bytes > 0) {
        const int n = static_cast<int>(std::min<int64_t>(bytes, maxChunk));
        if (WriteChunk(kAudioId, zero.data(), n, false) != S_OK)
            break;
        ++chunks;
        bytes -= n;
    }
    return chunks;
}

// Both durations are in milliseconds; a rate of 0 gives 0.
int64_t CAviFile::GetVideoDuration() const
{
    return m_nFrameRate > 0 ? static_cast<int64_t>(m_nVideoChunks) * 1000 / m_nFrameRate : 0;
}

int64_t CAviFile::GetAudioDuration() const
{
    return m_nSampleRate > 0 ? m_llAudioSamples * 1000 / m_nSampleRate : 0;
}

// Pads whichever stream is behind. Audio 400 ms ahead at 25 fps adds 10 empty video chunks; video
// ahead adds silence only when the file has audio.
void CAviFile::SyncStreams()
{
    const int64_t v = GetVideoDuration();
    const int64_t a = GetAudioDuration();
    if (a > v && m_nFrameRate > 0)
        WriteEmptyChunks(static_cast<int>((a - v) * m_nFrameRate / 1000));
    else if (v > a && m_bAudio)
        WriteSilence(v - a);
}

// Height 480 gives 479/240 × 3 + 3 = 6 empty chunks per repeat; heights 1 to 240, and 0, give 3.
int CAviFile::EmptyRun() const
{
    return m_nHeight > 0 ? (m_nHeight - 1) / 240 * 3 + 3 : 3;
}

// Each round applies the brightness call with 9 and 10 to m_kept itself, so the repeats compound,
// then writes one JPEG key frame and up to EmptyRun empty chunks. 37 frames at height 480 make
// five rounds of 1 + 6, then 1 + 1. With no kept picture only empty chunks are written.
void CAviFile::RepeatLastFrame(int frames)
{
    while (frames > 0) {
        if (!m_kept.empty()) {
            CKDSnapshooter::ScaleBrightnessRaw(nullptr, m_nWidth, m_nHeight, m_kept.data(),
                                               static_cast<int>(m_kept.size()), 9, 10);
            const int n = CKDJpgUtil::EncodeJPEGFrame(m_kept.data(), static_cast<int>(m_kept.size()), m_nWidth,
                                                      m_nHeight, m_jpeg.data(), static_cast<int>(m_jpeg.size()),
                                                      kRepeatQuality, m_bWatermark);
            if (n > 0 && WriteChunk(kVideoId, m_jpeg.data(), n, true) == S_OK)
                --frames;
        }
        if (frames > 0) {
            const int want = std::min(frames, EmptyRun());
            const int written = WriteEmptyChunks(want);
            frames -= written;
            if (written < want)
                break; // the file refuses more: give up, the caller sees the next write fail
        }
    }
}

void CAviFile::PreparePicture(const uint8_t* picture, int length, KDTime t, const std::string& title, int width,
                              int height, bool bStamp, bool bWatermark, Picture& out)
{
    using State = Picture::State;
    out.width = width;
    out.height = height;
    out.t = t;
    out.bWatermark = bWatermark;
    out.length = 0;
    // Every early exit leaves length 0 and out.kept as it was.
    if (!picture || length <= 0) {
        out.state = State::NoPicture;
        return;
    }
    // 640×480 needs at least 921600 bytes; larger input is accepted, and the extra is ignored.
    const long long rowIn = static_cast<long long>(width) * 3;
    if (width <= 0 || height <= 0 || width > CKDJpgUtil::kMaxPictureSide || height > CKDJpgUtil::kMaxPictureSide ||
        rowIn * height > length) {
        out.state = State::BadSize;
        return;
    }
    // Keep the picture bottom-up (rows padded to 4 bytes), as the encoder
    // and the stamp take it.
    const size_t stride = static_cast<size_t>((rowIn + 3) & ~3LL);
    const size_t jpegCapacity = static_cast<size_t>(CKDJpgUtil::JpegBound(width, height) + KDWatermark::kGrowth);
    try {
        out.kept.resize(stride * height);
        // out.jpeg only grows, so a reused Picture keeps its largest buffer.
        if (out.jpeg.size() < jpegCapacity)
            out.jpeg.resize(jpegCapacity);
    } catch (const std::bad_alloc&) {
        out.kept.clear();
        out.state = State::NoMemory;
        return;
    }
    // Every byte is written (the buffer is reused): the rows, then the pad.
    const size_t row = static_cast<size_t>(rowIn);
    // Input row r lands at row height-1-r, so the top row becomes the last one.
    for (int r = 0; r < height; ++r) {
        uint8_t* to = out.kept.data() + static_cast<size_t>(height - 1 - r) * stride;
        std::memcpy(to, picture + static_cast<size_t>(r) * row, row);
        if (stride > row)
            std::memset(to + row, 0, stride - row);
    }

    // The stamp is drawn only when there is a date or a title; with no date, the text stays empty.
    if (bStamp && (KDTimeHasDate(t) || !title.empty())) {
        char text[260] = "";
        if (KDTimeHasDate(t))
            FormatKDTimeBuf(t, text, sizeof text);
        CKDSnapshooter::AddTimeStampRaw(nullptr, width, height, out.kept.data(), static_cast<int>(out.kept.size()),
                                        text, title.c_str());
    }
    const int n = CKDJpgUtil::EncodeJPEGFrame(out.kept.data(), static_cast<int>(out.kept.size()), width, height,
                                              out.jpeg.data(), static_cast<int>(out.jpeg.size()), kVideoQuality,
                                              bWatermark);
    // A failed encode leaves length 0 and EncodeFailed, but out.kept still holds the stamped copy.
    out.length = n > 0 ? n : 0;
    out.state = n > 0 ? State::Ready : State::EncodeFailed;
}

// Zero sizes are taken from the first nonzero values, and a new size is accepted only until the
// first video chunk. Built with 0×0, the first 640×480 frame sets the size; a size of 0 that
// nothing has set yet gives E_FAIL.
HRESULT CAviFile::AcceptVideoFormat(int width, int height)
{
    if (m_nWidth == 0)
        m_nWidth = width;
    if (m_nHeight == 0)
        m_nHeight = height;
    if ((width != 0 && width != m_nWidth) || (height != 0 && height != m_nHeight)) {
        if (m_nVideoChunks > 0)
            return AVI_ERROR_FORMAT_CHANGED;
        m_nWidth = width ? width : m_nWidth;
        m_nHeight = height ? height : m_nHeight;
    }
    if (m_nWidth <= 0 || m_nHeight <= 0 || m_nWidth > CKDJpgUtil::kMaxPictureSide ||
        m_nHeight > CKDJpgUtil::kMaxPictureSide)
        return E_FAIL;
    return S_OK;
}

HRESULT CAviFile::AddVideoFrame(const uint8_t* picture, int length, KDTime t, const std::string& title, int width,
                                int height)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!picture || length <= 0 || m_fd < 0)
        return E_FAIL;
    const HRESULT hr = AcceptVideoFormat(width, height);
    if (hr != S_OK)
        return hr;
    // The writer's size is passed, not width and height, so a 0 in them takes the stream's size.
    PreparePicture(picture, length, t, title, m_nWidth, m_nHeight, m_bStamp, m_bWatermark, m_picture);
    return WritePrepared(m_picture);
}

HRESULT CAviFile::AddPreparedFrame(Picture& picture)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // BadSize passes this check and is rejected in WritePrepared.
    if (picture.state == Picture::State::None || picture.state == Picture::State::NoPicture || m_fd < 0 ||
        picture.bWatermark != m_bWatermark)
        return E_FAIL;
    const HRESULT hr = AcceptVideoFormat(picture.width, picture.height);
    if (hr != S_OK)
        return hr;
    return WritePrepared(picture);
}

// The first stamp is recorded once, even when it is 0; the last one only when it is nonzero, as
// BuildHeader's measured rate needs.
HRESULT CAviFile::WritePrepared(Picture& picture)
{
    using State = Picture::State;
    if (picture.state == State::BadSize || picture.width != m_nWidth || picture.height != m_nHeight)
        return E_FAIL;
    const KDTime t = picture.t;
    if (!m_bFirstTimeSet) {
        m_llFirstTime = t;
        m_bFirstTimeSet = true;
    }
    if (t != 0)
        m_llLastTime = t;

    if (m_nFrameRate > 0) {
        // 125 frames at 25 fps give a 5000 ms gap limit in either direction.
        const int64_t gapMs = static_cast<int64_t>(m_nGapLimit) * 1000 / m_nFrameRate;
        const int64_t delta = t - m_llPrevVideoTime;
        const bool jump = m_bPrevVideoSet && (delta < 0 ? -delta : delta) > gapMs;
        if (!jump) {
            if (m_bRefSet) {
                const int64_t since = t - m_llRefTime;
                // Frames due since the reference, exactly t x F / 1000.
                const int64_t expected = (since < 0 ? -since : since) * m_nFrameRate / 1000;
                const int64_t written = m_nVideoChunks - m_nRefChunks;
                if (written < expected)
                    WriteEmptyChunks(static_cast<int>(expected - written));
            } else {
                m_llRefTime = t;
                m_nRefChunks = m_nVideoChunks;
                m_bRefSet = true;
            }
        } else {
            if (m_nVideoChunks > 0) {
                // The repeats darken the picture before this one.
                RepeatLastFrame(m_nFrameRate * 3 / 2);
                SyncStreams();
            }
            m_llRefTime = t;
            m_nRefChunks = m_nVideoChunks;
            m_bRefSet = true;
        }
    }
    // The timing state is updated before any failure below, so a failed picture still paces the
    // stream.
    m_llPrevVideoTime = t;
    m_bPrevVideoSet = true;

    if (picture.state == State::NoMemory) {
        m_kept.clear();
        return E_OUTOFMEMORY;
    }
    // From here the picture is the one a jump repeats.
    m_kept.swap(picture.kept);
    // m_jpeg grows to match so RepeatLastFrame has room for its encodes.
    if (m_jpeg.size() < picture.jpeg.size()) {
        try {
            m_jpeg.resize(picture.jpeg.size());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    if (picture.state != State::Ready || picture.length <= 0)
        return E_FAIL;
    return WriteChunk(kVideoId, picture.jpeg.data(), picture.length, true);
}

HRESULT CAviFile::AddAudioFrame(const uint8_t* data, int length, KDTime t, int channels, int sampleRate, int bits)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!data || length <= 0 || m_fd < 0)
        return E_FAIL;
    // A format change is accepted only until the first audio chunk, and zero fields keep their
    // current values.
    const bool differs = (channels != 0 && channels != m_nChannels) || (sampleRate != 0 && sampleRate != m_nSampleRate) ||
                         (bits != 0 && bits != m_nBits);
    if (differs) {
        if (m_nAudioChunks > 0)
            return AVI_ERROR_FORMAT_CHANGED;
        if ((channels != 0 && (channels < 1 || channels > 8)) || (bits != 0 && bits != 8 && bits != 16) ||
            (sampleRate != 0 && (sampleRate < 1000 || sampleRate > 192000)))
            return E_FAIL;
        if (channels)
            m_nChannels = static_cast<uint16_t>(channels);
        if (sampleRate)
            m_nSampleRate = sampleRate;
        if (bits)
            m_nBits = static_cast<uint16_t>(bits);
    }
    if (m_nFrameRate > 0) {
        // A jump is time going backwards, or a gap over 3000 ms where the audio lags the video
        // reference. Reference 250 chunks at 25 fps is 10000 ms, plus 5000 ms since it, is 15000;
        // with 11000 ms of audio written the lag is 4000, so it is a jump.
        bool jump = m_bLastAudioSet && t < m_llLastAudioTime;
        if (!jump && m_bLastAudioSet && t - m_llLastAudioTime > 3000 && m_nAudioChunks > 0) {
            const int64_t lag = static_cast<int64_t>(m_nRefChunks) * 1000 / m_nFrameRate + (t - m_llRefTime) -
                                GetAudioDuration();
            jump = lag > 3000;
        }
        if (jump) {
            if (m_bPrevVideoSet && t - m_llPrevVideoTime > 3000)
                RepeatLastFrame(m_nFrameRate / 2);
            SyncStreams();
            // Clearing the reference lets the next video frame start a new one, and moving
            // m_llPrevVideoTime to t keeps that frame from counting as a jump.
            m_bRefSet = false;
            m_llPrevVideoTime = t;
            m_bPrevVideoSet = true;
        }
    }
    m_llLastAudioTime = t;
    m_bLastAudioSet = true;
    const HRESULT hr = WriteChunk(kAudioId, data, length, false);
    char text[64] = "";
    FormatKDTimeBuf(t, text, sizeof text);
    TraceF("CAviFile::AddAudioFrame: write timestamp - %s audio data %d bytes, total %d audio frames written.\n", text,
           length, m_nAudioChunks);
    return hr;
}

// Entries are 16 bytes after an 8-byte idx1 header. The header is rewritten at offset 0 and the
// movi size at 2052. The descriptor is closed and the buffers freed whatever the result, so the
// destructor's second call returns E_FAIL at once.
HRESULT CAviFile::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fd < 0)
        return E_FAIL;
    bool ok = true;
    const int64_t moviEnd = m_llFilePos;
    std::vector<uint8_t> idx(8 + m_index.size() * 16);
    PutTag(idx, 0, "idx1");
    Put32(idx, 4, static_cast<uint32_t>(m_index.size() * 16));
    for (size_t i = 0; i < m_index.size(); ++i) {
        Put32(idx, 8 + i * 16, m_index[i].id);
        Put32(idx, 12 + i * 16, m_index[i].flags);
        Put32(idx, 16 + i * 16, m_index[i].offset);
        Put32(idx, 20 + i * 16, m_index[i].size);
    }
    if (!WriteBytes(idx.data(), idx.size())) {
        // No room for the index: the file ends with the movi list, and the
        // header says so (no index), so that players still read it.
        ok = false;
        // If the truncate fails, m_llFilePos stays past the partial index and the RIFF size counts
        // it.
        if (::ftruncate(m_fd, moviEnd) == 0)
            m_llFilePos = moviEnd;
        m_bNoIndex = true;
    }
    std::vector<uint8_t> head;
    BuildHeader(head, true);
    uint8_t movi[4];
    const uint32_t moviSize = static_cast<uint32_t>(m_llMoviSize);
    for (int i = 0; i < 4; ++i)
        movi[i] = static_cast<uint8_t>(moviSize >> (8 * i));
    if (::pwrite(m_fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        ::pwrite(m_fd, movi, 4, kMoviListOffset + 4) != 4)
        ok = false;
    if (::close(m_fd) != 0)
        ok = false;
    m_fd = -1;
    m_kept.clear();
    m_kept.shrink_to_fit();
    m_jpeg.clear();
    m_jpeg.shrink_to_fit();
    std::vector<IndexEntry>().swap(m_index);
    return ok ? S_OK : E_FAIL;
}
