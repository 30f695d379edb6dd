/*
 * Reads AVI recordings. ReadHeaders parses the first 16384 bytes for the RIFF and hdrl headers, up
 * to two stream records, the INFO title and start time, and the bounds of the movi list; it then
 * loads idx1 when the main header asks for it. Frames are then found either through the index,
 * sorted by file offset with a running count of video entries that gives each entry its time, or
 * by scanning the movi data byte by byte for chunk ids that pass checks. For some stream types the
 * time comes from a header inside each frame; otherwise it is the start time stepped by the frame
 * interval.
 */
#include "recording/avireader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "recording/kdbyteorder.h"
#include "recording/kdutil.h"
#include "recording/streamtypes.h"

namespace {

bool Is(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Everything up to the movi list header must lie within this many bytes, or the file is refused.
constexpr size_t kHeadBytes = 16384;

// Next chunk after one of `size` bytes at `pos`: RIFF pads odd chunks with one
// byte, whatever that byte holds.
int64_t NextChunk(int64_t pos, uint32_t size)
{
    // Example: a 5-byte chunk at 12 is followed by the next chunk at 12 + 8 + 5 + 1 = 26.
    return pos + 8 + static_cast<int64_t>(size) + (size & 1);
}

// Calls f(chunk, size) for each chunk of p[0, len) from pos on that lies whole
// inside it.
template <class F>
void ForEachChunk(const uint8_t* p, size_t len, int64_t pos, F&& f)
{
    while (pos + 8 <= static_cast<int64_t>(len)) {
        const uint8_t* c = p + pos;
        const uint32_t size = Le32(c + 4);
        // A chunk running past the buffer ends the walk; later chunks are not visited.
        if (pos + 8 + static_cast<int64_t>(size) > static_cast<int64_t>(len))
            break;
        f(c, size);
        pos = NextChunk(pos, size);
    }
}

// Stream number of a movi chunk id ("00dc" -> 0, "01wb" -> 1); -1 for others.
int StreamOf(const uint8_t* id)
{
    // Only streams 0 and 1 are known: "02wb" gives -1.
    if (id[0] != '0' || (id[1] != '0' && id[1] != '1'))
        return -1;
    return id[1] - '0';
}

bool IsScanId(const uint8_t* p)
{
    if (StreamOf(p) < 0)
        return false;
    // Accepts "dc", "db", "pc" and "wb". "pc" counts as a chunk boundary for ChunkHeadAt, but
    // ParsePacket yields no frame for it.
    return (p[2] == 'd' && (p[3] == 'c' || p[3] == 'b')) || (p[2] == 'p' && p[3] == 'c') ||
           (p[2] == 'w' && p[3] == 'b');
}

uint32_t VideoFormatOf(uint32_t streamType)
{
    switch (streamType) {
    case STREAM_TYPE_MJPEG:
    case STREAM_TYPE_ZIKD: return VIDEO_FORMAT_MJPEG;
    case STREAM_TYPE_MPEG4:
    case STREAM_TYPE_ZKD3:
    case STREAM_TYPE_ZMP4: return VIDEO_FORMAT_MPEG4;
    case STREAM_TYPE_H263:
    case STREAM_TYPE_Z263: return VIDEO_FORMAT_H263;
    case STREAM_TYPE_ZV3K: return VIDEO_FORMAT_ZV3K;
    case STREAM_TYPE_ZV6K: return VIDEO_FORMAT_ZV6K;
    case STREAM_TYPE_ZV7K: return VIDEO_FORMAT_ZV7K;
    case STREAM_TYPE_Z264: return VIDEO_FORMAT_H264;
    case STREAM_TYPE_ZXPG: return VIDEO_FORMAT_MXPEG;
    default: return VIDEO_FORMAT_UNKNOWN;
    }
}

}  // namespace

bool CKDAviFileReader::TimeFromHeader(uint32_t t)
{
    // These types carry a frame header holding the frame's own time, which ReadFrameHeaderTime
    // reads.
    return t == STREAM_TYPE_ZIKD || t == STREAM_TYPE_ZKD3 || t == STREAM_TYPE_Z263 || t == STREAM_TYPE_ZV3K ||
           t == STREAM_TYPE_ZV6K || t == STREAM_TYPE_ZV7K;
}

int CKDAviFileReader::ReadHeaders()
{
    std::unique_ptr<uint8_t[]> head(new (std::nothrow) uint8_t[kHeadBytes]);
    if (!head)
        return KDERR_NO_MEMORY;
    const uint8_t* buf = head.get();
    const size_t len = ReadAt(0, head.get(), kHeadBytes);
    // The RIFF header, the hdrl LIST header and its type need 24 bytes.
    if (len < 24 || !Is(buf, "RIFF") || Le32(buf + 4) < 5 || !Is(buf + 8, "AVI "))
        return KDERR_BAD_FORMAT;
    if (!Is(buf + 12, "LIST") || !Is(buf + 20, "hdrl"))
        return KDERR_BAD_FORMAT;
    const uint32_t hdrlSize = Le32(buf + 16);
    // The hdrl data, starting at 20, must lie inside the bytes read.
    if (hdrlSize < 4 || 20 + static_cast<uint64_t>(hdrlSize) > len)
        return KDERR_BAD_FORMAT;
    // Reset before parsing: ParseStrl fills m_streams by counting m_nStreamNumber up from 0, and
    // ParseInfo sets the title and KDT0.
    m_nStreamNumber = 0;
    m_streams[0] = StreamRecord{};
    m_streams[1] = StreamRecord{};
    m_nVideoFormat = 0;
    m_bHaveKdt0 = false;
    m_llStart = 0;
    SetTitle(std::string());
    if (!ParseHdrl(buf + 20, hdrlSize))
        return KDERR_BAD_FORMAT;

    int64_t pos = NextChunk(12, hdrlSize);
    bool haveMovi = false;
    for (;;) {
        // Each top-level chunk needs its id, size and list type (12 bytes) in the buffer, so the
        // movi list must begin within kHeadBytes.
        if (pos < 0 || pos + 12 > static_cast<int64_t>(len))
            return KDERR_BAD_FORMAT;
        const uint8_t* c = buf + pos;
        const uint32_t size = Le32(c + 4);
        if (Is(c, "LIST")) {
            if (Is(c + 8, "movi")) {
                // The data starts after the list type. The index is looked for right after the
                // list's end.
                m_llDataStart = pos + 12;
                m_llDataEnd = pos + 8 + static_cast<int64_t>(size);
                m_llIndexOffset = m_llDataEnd;
                haveMovi = true;
                break;
            }
            // INFO is read only when it lies whole in the buffer; otherwise it is passed over.
            if (Is(c + 8, "INFO") && size >= 4 && pos + 8 + static_cast<int64_t>(size) <= static_cast<int64_t>(len))
                ParseInfo(c + 12, size - 4);
        }
        int64_t next = NextChunk(pos, size);
        if (next > static_cast<int64_t>(len))
            return KDERR_BAD_FORMAT;
        pos = next;
    }
    if (!haveMovi)
        return KDERR_BAD_FORMAT;
    const int64_t fileSize = FileSize();
    // A truncated recording keeps the part that exists.
    if (fileSize > 0 && m_llDataEnd > fileSize)
        m_llDataEnd = fileSize;  // a list longer than the file ends with the file
    if (m_llDataEnd < m_llDataStart)
        m_llDataEnd = m_llDataStart;

    // 33333 µs per frame when the main header gives 0.
    m_llInterval = m_dwMicroSecPerFrame ? m_dwMicroSecPerFrame : 33333;
    m_entries.clear();
    m_sorted.clear();
    m_videoCount.clear();
    m_llIndexCount = 0;
    // Bit 0x10 of the main header's flags decides whether idx1 is read.
    m_bHasIndex = (m_dwFlags & 0x10) != 0;
    if (m_bHasIndex)
        LoadIndex(m_llIndexOffset);

    // start time: KDT0, or the frame header of the first key frame, or the
    // start the file's name gives (set by the player before opening; an AVI
    // of an ordinary muxer names none itself), or none (frames from 0)
    m_llFirstTime = m_llLastTime = 0;
    m_bFirstTimeKnown = m_bLastTimeKnown = false;
    if (!m_bHaveKdt0) {
        m_llStart = 0;
        // The first key frame is found with a forward scan from 0, and its header's 64-bit value
        // at byte 16 becomes the start. If the read fails, the start stays 0.
        if (TimeFromHeader(m_streams[0].nStreamType)) {
            SetDirection(true);
            FrameInfo fi{};
            uint8_t hdr[FRAME_HEADER_SIZE];
            if (NextFrameInfo(&fi, true, 0) &&
                ReadAt(fi.llFileOffset, hdr, sizeof hdr) == sizeof hdr)
                m_llStart = Le64(hdr + 16);
        }
        // Zero from every source falls back to the time set before opening, which may itself be 0.
        if (m_llStart == 0)
            m_llStart = m_llFileStartTime;
    }
    // The end time is found on request as the time of the last key frame, as
    // for the other readers, so that the duration does not depend on the kind
    // of file.
    m_llFirstTime = m_llStart;
    // Leaves the reader moving forward, whatever the start-time search did.
    SetDirection(true);
    return KD_OK;
}

bool CKDAviFileReader::ParseHdrl(const uint8_t* p, size_t len)
{
    // p: the list data from its type "hdrl"; "avih" of 56 bytes comes first
    if (len < 68 || !Is(p + 4, "avih") || Le32(p + 8) != 56)
        return false;
    const uint8_t* h = p + 12;
    m_dwMicroSecPerFrame = Le32(h);
    m_dwFlags = Le32(h + 12);
    m_dwStreams = Le32(h + 24);
    m_dwSuggestedBufferSize = Le32(h + 28);
    m_nWidth = static_cast<int32_t>(Le32(h + 32));
    m_nHeight = static_cast<int32_t>(Le32(h + 36));
    // The strl lists follow avih; streams beyond the second are ignored.
    ForEachChunk(p, len, 68, [&](const uint8_t* c, uint32_t size) {
        if (Is(c, "LIST") && size >= 4 && Is(c + 8, "strl") && m_nStreamNumber < 2)
            ParseStrl(c + 12, size - 4);
    });
    return true;
}

void CKDAviFileReader::ParseStrl(const uint8_t* p, size_t len)
{
    StreamRecord rec;
    bool haveStrh = false;
    ForEachChunk(p, len, 0, [&](const uint8_t* c, uint32_t size) {
        if (Is(c, "strh") && size > 0) {
            std::memcpy(rec.strh, c + 8, std::min<size_t>(size, sizeof rec.strh));
            haveStrh = true;
        } else if (Is(c, "strf")) {
            // A 40-byte strf is read as a bitmap header (width at 4, height at 8). Any other size
            // is read as a wave format, copied into 18 zeroed bytes so a short one reads zeros.
            if (size == 40) {
                rec.biWidth = static_cast<int32_t>(Le32(c + 8 + 4));
                rec.biHeight = static_cast<int32_t>(Le32(c + 8 + 8));
            } else {
                uint8_t wf[18] = {};
                std::memcpy(wf, c + 8, std::min<size_t>(size, sizeof wf));
                rec.wFormatTag = Le16(wf);
                rec.nChannels = Le16(wf + 2);
                rec.nSamplesPerSec = Le32(wf + 4);
                rec.wBitsPerSample = Le16(wf + 14);
            }
        }
    });
    if (!haveStrh)
        return;
    rec.fccType = Le32(rec.strh);
    rec.fccHandler = Le32(rec.strh + 4);
    if (rec.fccType == MakeFourCC('v', 'i', 'd', 's')) {
        rec.nStreamType = StreamTypeFromAviHandler(rec.fccHandler);
        rec.nAudioCodec = 0;
        m_nVideoFormat = VideoFormatOf(rec.nStreamType);
    } else if (rec.fccType == MakeFourCC('a', 'u', 'd', 's')) {
        // Format tag 1 is PCM; any other audio tag is the generic audio type, with the codec taken
        // from the tag.
        rec.nStreamType = rec.wFormatTag == 1 ? STREAM_TYPE_PCM : STREAM_TYPE_AUDIO;
        rec.nAudioCodec = AudioCodecFromWaveFormatTag(rec.wFormatTag);
    }
    // ParseHdrl calls this only while m_nStreamNumber < 2, so the index stays in range.
    m_streams[m_nStreamNumber++] = rec;
}

void CKDAviFileReader::ParseInfo(const uint8_t* p, size_t len)
{
    ForEachChunk(p, len, 0, [&](const uint8_t* c, uint32_t size) {
        if (Is(c, "KDN0")) {
            const char* text = reinterpret_cast<const char*>(c + 8);
            // strnlen keeps the name inside the chunk when it has no terminator.
            std::string name(text, strnlen(text, size));
            std::string out;
            Utf8ToAnsi(name.c_str(), out);
            SetTitle(out);
        } else if (Is(c, "KDT0") && size == 8) {
            m_llStart = Le64(c + 8);
            m_bHaveKdt0 = true;
        }
    });
}

bool CKDAviFileReader::LoadIndex(int64_t llPosition)
{
    uint8_t head[8];
    if (llPosition <= 0 || ReadAt(llPosition, head, 8) < 8 || !Is(head, "idx1"))
        return false;
    // Example: a file of 1000 bytes with idx1 at 900 has room for (1000 - 908) / 16 = 5 entries,
    // whatever the size field claims.
    int64_t count = Le32(head + 4) / 16;
    const int64_t size = FileSize();
    const int64_t room = size > llPosition + 8 ? (size - llPosition - 8) / 16 : 0;
    if (count > room)
        count = room;  // never more entries than the file holds
    if (count <= 0)
        return false;
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[static_cast<size_t>(count) * 16]);
    if (!raw)
        return false;
    // A short read keeps only the whole entries that arrived.
    count = ReadAt(llPosition + 8, raw.get(), static_cast<uint32_t>(count * 16)) / 16;
    if (count <= 0)
        return false;
    m_entries.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = raw.get() + i * 16;
        m_entries[static_cast<size_t>(i)] = IndexEntry{Le32(e), Le32(e + 4), Le32(e + 8), Le32(e + 12)};
    }
    // Offsets are relative to the "movi" list type when the first entry's is 4.
    // An index written out of order need not begin with that entry, so the
    // smallest offset decides: absolute positions never lie before the list.
    uint32_t minOffset = m_entries[0].dwOffset;
    for (const IndexEntry& e : m_entries)
        minOffset = std::min(minOffset, e.dwOffset);
    const int64_t moviType = m_llDataStart - 4;
    // Example: with movi data at 1012, moviType is 1008. Offsets of 4 and up, or any offset below
    // 1008, are read as relative to 1008; when all offsets are at least 1008 and the first is not
    // 4, they are taken as absolute.
    m_llIndexBase = (m_entries[0].dwOffset == 4 || static_cast<int64_t>(minOffset) < moviType) ? moviType : 0;
    m_sorted.resize(m_entries.size());
    for (size_t i = 0; i < m_sorted.size(); ++i)
        m_sorted[i] = static_cast<uint32_t>(i);
    // stable_sort keeps entries with equal offsets in index order.
    std::stable_sort(m_sorted.begin(), m_sorted.end(),
                     [&](uint32_t a, uint32_t b) { return m_entries[a].dwOffset < m_entries[b].dwOffset; });
    m_videoCount.resize(m_sorted.size());
    uint32_t n = 0;
    // m_videoCount[i] is the number of stream-0 entries among the first i + 1 sorted entries:
    // video, audio, video gives 1, 1, 2.
    for (size_t i = 0; i < m_sorted.size(); ++i) {
        uint8_t id[4] = {};
        uint32_t v = m_entries[m_sorted[i]].dwChunkId;
        id[0] = static_cast<uint8_t>(v);
        id[1] = static_cast<uint8_t>(v >> 8);
        if (StreamOf(id) == 0)
            ++n;
        m_videoCount[i] = n;
    }
    m_llIndexCount = count;
    return true;
}

int CKDAviFileReader::ResetCursor()
{
    CAutoLock lock(m_csCursor);
    m_nCursor = 0;
    // With no window, ResetCursor reports out of memory and leaves the rest of the cursor state as
    // it was.
    if (!AllocWindow())
        return KDERR_NO_MEMORY;
    m_bHasNext = false;
    m_nextInfo = FrameInfo{};
    m_nScanFrames = 0;
    m_llLastVideoTime = m_llStart;
    return 0;
}

bool CKDAviFileReader::GetMediaInfo(MediaInfo* pInfo)
{
    CAutoLock lock(m_csRead);
    if (!CKDFileReader::GetMediaInfo(pInfo))
        return false;
    pInfo->nFrameInterval = m_dwMicroSecPerFrame ? m_dwMicroSecPerFrame : 33333;
    pInfo->nBufferSize = m_dwSuggestedBufferSize;
    // Only the first audio stream is described.
    for (int s = 0; s < m_nStreamNumber; ++s) {
        if (m_streams[s].fccType == MakeFourCC('a', 'u', 'd', 's')) {
            pInfo->nAudioFormatTag = m_streams[s].wFormatTag;
            pInfo->nAudioChannels = m_streams[s].nChannels;
            pInfo->nAudioSampleRate = m_streams[s].nSamplesPerSec;
            pInfo->nAudioBitsPerSample = m_streams[s].wBitsPerSample;
            break;
        }
    }
    return true;
}

int64_t CKDAviFileReader::GetIndexPosition(int64_t i)
{
    if (m_sorted.empty() || i < 0)
        return 0;
    // An index past the end gives the last entry's position; an empty index or a negative one
    // gives 0.
    if (i >= static_cast<int64_t>(m_sorted.size()))
        i = static_cast<int64_t>(m_sorted.size()) - 1;
    return static_cast<int64_t>(m_entries[m_sorted[static_cast<size_t>(i)]].dwOffset) + m_llIndexBase;
}

int CKDAviFileReader::GetIndexStream(int64_t i)
{
    if (m_sorted.empty() || i < 0 || i >= static_cast<int64_t>(m_sorted.size()))
        return 0;
    uint32_t v = m_entries[m_sorted[static_cast<size_t>(i)]].dwChunkId;
    // The chunk id's second character minus '0': "01wb" gives 1. Other characters give values
    // outside 0..1, which GetIndexedFrameInfo refuses.
    return static_cast<int>(static_cast<uint8_t>(v >> 8)) - '0';
}

void CKDAviFileReader::StreamRecord::DescribeFrame(FrameInfo* pInfo) const
{
    if (IsAudioStreamType(pInfo->nStreamType)) {
        pInfo->nSampleRate = nSamplesPerSec;
        pInfo->wBitsPerSample = wBitsPerSample;
        pInfo->wChannels = nChannels;
    } else {
        pInfo->nWidth = biWidth;
        pInfo->nHeight = biHeight;
    }
}

bool CKDAviFileReader::GetIndexedFrameInfo(int64_t i, FrameInfo* pInfo)
{
    if (m_sorted.empty() || i < 0 || i >= static_cast<int64_t>(m_sorted.size()))
        return false;
    const int stream = GetIndexStream(i);
    if (stream != 0 && stream != 1)
        return false;
    const IndexEntry& e = m_entries[m_sorted[static_cast<size_t>(i)]];
    const int64_t chunkPos = static_cast<int64_t>(e.dwOffset) + m_llIndexBase;
    const int64_t size = FileSize();
    // A size of 0 or less from FileSize skips the end check.
    if (chunkPos <= 0 || (size > 0 && chunkPos + 8 > size))
        return false;  // an entry outside the file
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    const StreamRecord& rec = m_streams[stream];
    *fi = FrameInfo{};
    fi->nStreamType = rec.nStreamType;
    fi->nSubType = rec.nAudioCodec;
    // Bit 0x10 of the entry's flags marks a key frame.
    fi->dwFlags = (e.dwFlags & 0x10) ? FRAME_FLAG_KEY : 0;
    fi->llFileOffset = chunkPos + 8;
    fi->nSize = e.dwSize;
    rec.DescribeFrame(fi);
    const int64_t n = m_videoCount[static_cast<size_t>(i)];
    // An entry before any video entry gets the start time. Otherwise the time is stepped from the
    // start by the count of video entries up to it, less one, so an audio entry shares the time of
    // the video frame before it.
    fi->llTime = n > 0 ? KDTimeStep(m_llStart, n - 1, m_llInterval, 1000) : m_llStart;
    fi->nIndex = static_cast<int32_t>(i);
    ClampToFile(fi);
    return true;
}

bool CKDAviFileReader::ParsePacket(const uint8_t* p, size_t nAvailable, FrameInfo* pInfo)
{
    if (!p || nAvailable < 8)
        return false;
    const int stream = StreamOf(p);
    if (stream < 0)
        return false;
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    *fi = FrameInfo{};
    const StreamRecord& rec = m_streams[stream];
    // "db" chunks get fixed type and subtype values, whatever the stream record holds.
    if (p[2] == 'd' && p[3] == 'b') {
        fi->nStreamType = 3;
        fi->nSubType = 1;
        fi->dwFlags = FRAME_FLAG_KEY;
    } else if (p[2] == 'w' && p[3] == 'b') {
        fi->nStreamType = rec.nStreamType;
        fi->nSubType = rec.nAudioCodec;
    } else if (p[2] == 'd' && p[3] == 'c') {
        fi->nStreamType = rec.nStreamType;
        fi->nSubType = rec.nAudioCodec;
        fi->dwFlags = FRAME_FLAG_KEY;
    } else {
        return false;
    }
    // Only stream 0 moves the time on; audio takes the time of the last video frame. m_nScanFrames
    // is counted by ScanNextFrame once the chunk has passed its checks.
    if (stream == 0) {
        m_llLastVideoTime = KDTimeStep(m_llStart, m_nScanFrames, m_llInterval, 1000);
        fi->nIndex = static_cast<int32_t>(m_nScanFrames);
    }
    fi->llTime = m_llLastVideoTime;
    fi->nSize = Le32(p + 4);
    // This offset is relative to the chunk; ScanNextFrame replaces it with the absolute one.
    fi->llFileOffset = 8;
    rec.DescribeFrame(fi);
    return true;
}

bool CKDAviFileReader::ReadFrameHeaderTime(const uint8_t* h, size_t nAvailable, uint32_t nChunkSize, FrameInfo* pInfo)
{
    if (!h || !pInfo || nAvailable < FRAME_HEADER_SIZE || !TimeFromHeader(pInfo->nStreamType))
        return false;
    const uint64_t payload = Le32(h + 52);
    const uint64_t size = nChunkSize;
    // The chunk size must equal the payload length stored at byte 52 of the header, or that length
    // plus 56 or 57.
    if (size != payload && size != payload + 56 && size != payload + 57)
        return false;
    pInfo->llTime = Le64(h + 16);
    // A frame is key only when it has a payload and the word at byte 4 is nonzero; otherwise the
    // flag is cleared.
    pInfo->dwFlags = (payload != 0 && Le32(h + 4) != 0) ? (pInfo->dwFlags | FRAME_FLAG_KEY)
                                                         : (pInfo->dwFlags & ~FRAME_FLAG_KEY);
    return true;
}

bool CKDAviFileReader::ChunkHeadAt(int64_t llPos)
{
    uint8_t id[8];
    const int64_t winEnd = m_llWindowPos + static_cast<int64_t>(m_nWindowLen);
    // The window is used when all 8 bytes lie inside it; otherwise they are read from the file.
    if (m_bWindowRead && llPos >= m_llWindowPos && llPos + 8 <= winEnd) {
        std::memcpy(id, m_pWindow.get() + (llPos - m_llWindowPos), 8);
    } else if (ReadAt(llPos, id, 8) < 8) {
        return false;
    }
    return IsScanId(id) || Is(id, "LIST") || Is(id, "JUNK") || Is(id, "idx1");
}

bool CKDAviFileReader::ScanNextFrame(FrameInfo* pInfo, bool bKeyOnly, int64_t* pPacketPos)
{
    CAutoLock lock(m_csCursor);
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    for (;;) {
        if (!EnsureWindow(64, 8))
            return false;
        const uint8_t* p = m_pWindow.get() + m_nScanPos;
        const size_t avail = m_nWindowLen - m_nScanPos;
        // Any mismatch moves on by one byte, so the scan finds chunks again after damaged data.
        if (!IsScanId(p) || !ParsePacket(p, avail, fi)) {
            ++m_nScanPos;
            continue;
        }
        const int64_t chunkPos = m_llWindowPos + static_cast<int64_t>(m_nScanPos);
        const uint32_t size = Le32(p + 4);
        fi->llFileOffset = chunkPos + 8;
        bool valid;
        if (TimeFromHeader(fi->nStreamType)) {
            valid = ReadFrameHeaderTime(p + 8, avail - 8, size, fi);
        } else {
            // the chunk must end inside the data and be followed by another chunk
            // (or by the end of the data)
            const int64_t end = chunkPos + 8 + static_cast<int64_t>(size);
            const int64_t dataEnd = DataEnd();
            // Example: a chunk ending at odd offset 1001 passes when the data ends at 1002 or a
            // chunk head lies at 1001 or 1002.
            valid = size != 0 && end <= dataEnd &&
                    (end == dataEnd || ((end & 1) && end + 1 == dataEnd) || ChunkHeadAt(end) ||
                     ((end & 1) && ChunkHeadAt(end + 1)));
        }
        // A chunk that fails the checks is skipped by its id only.
        if (!valid) {
            m_nScanPos += 4;
            continue;
        }
        // A zero-size chunk moves the scan on by 64 bytes.
        m_nScanPos += size ? 8 + static_cast<size_t>(size) : 64;
        // Only stream-0 chunks of the first stream's type and codec count as frames.
        if (fi->nStreamType == m_streams[0].nStreamType && fi->nSubType == m_streams[0].nAudioCodec &&
            StreamOf(p) == 0)
            ++m_nScanFrames;
        // Key-only skipping comes after the count, so frames passed over still move the time on.
        if (bKeyOnly && (!(fi->dwFlags & FRAME_FLAG_KEY) || IsAudioStreamType(fi->nStreamType)))
            continue;
        if (pPacketPos)
            *pPacketPos = chunkPos;
        ClampToFile(fi);
        return true;
    }
}

void CKDAviFileReader::OnStandOn(const FrameInfo& info)
{
    // the scan will meet this frame again: take up the frame count it had
    if (IsAudioStreamType(info.nStreamType))
        return;
    // The count and time are taken from the frame so the next scan continues the numbering from
    // it.
    m_nScanFrames = info.nIndex;
    m_llLastVideoTime = info.llTime;
}

bool CKDAviFileReader::ScanTimesCountFromStart()
{
    // Scan times count from the start only where frames carry no time of their own.
    return !TimeFromHeader(m_streams[0].nStreamType);
}

uint32_t CKDAviFileReader::GetVideoStreamType() const
{
    for (int s = 0; s < m_nStreamNumber; ++s)
        if (m_streams[s].fccType == MakeFourCC('v', 'i', 'd', 's'))
            return m_streams[s].nStreamType;
    return 0;
}

bool CKDAviFileReader::GetUnknownVideo(uint32_t* pfccHandler)
{
    bool bUnknown = false;
    // The walk goes backwards, so the handler left in *pfccHandler is the first video stream's.
    // Any video stream the player knows ends the call with false.
    for (int s = m_nStreamNumber - 1; s >= 0; --s) {
        if (m_streams[s].fccType != MakeFourCC('v', 'i', 'd', 's'))
            continue;
        if (m_streams[s].nStreamType != STREAM_TYPE_NONE)
            return false;  // a stream the player plays
        bUnknown = true;
        if (pfccHandler)
            *pfccHandler = m_streams[s].fccHandler;  // the first one's, in the end
    }
    return bUnknown;
}
