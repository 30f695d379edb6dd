/*
 * Reads .kd3 recordings: ReadHeaders checks the header, walks the typed records (type 2 gives the
 * title, type 3 the position index) and notes the first frame's time. ParsePacket knows three
 * packets: a group packet that sets picture size, interval and the group's time, an audio packet,
 * and a picture timed by its count since the last group packet. That group timing is state shared
 * by every parse, so pictures come out right only when parsed after their group packet and in
 * order; SetDirection clears it, and GetIndexedFrameInfo re-reads a group after a jump to rebuild
 * the count.
 */
#include "recording/kd3reader.h"

#include <cstring>
#include <new>

#include "recording/kdbyteorder.h"
#include "recording/kdutil.h"

namespace {

constexpr uint8_t kGroupCode = 0xF3;
constexpr uint8_t kPictureCode = 0xB6;

}  // namespace

int CKDKd3FileReader::ReadHeaders()
{
    uint8_t hdr[16];
    if (ReadAt(0, hdr, sizeof hdr) < sizeof hdr)
        return KDERR_BAD_FORMAT;
    static const uint8_t kMagic[8] = {'I', 'K', 'D', 'T', 0, 0, 0, 0};
    if (std::memcmp(hdr, kMagic, 8) != 0)
        return KDERR_BAD_FORMAT;
    const uint32_t L = Le32(hdr + 8);
    const uint32_t N = Le32(hdr + 12);
    // L must be at least 4 so that L - 4 below cannot wrap.
    if (L < 4 || L > 4096)
        return KDERR_BAD_FORMAT;

    IndexRecord index;
    std::string title;
    const int r = WalkHeaderRecords(16, L - 4, N, 4, [&](uint32_t type, const uint8_t* rec, uint32_t n) {
        switch (type) {
        case 0:
            return n >= 8 && Le32(rec + 4) <= 2;
        case 1:
            return n >= 8 && Le32(rec + 4) >= 0x01000000u && Le32(rec + 4) <= 0x02000001u;
        case 2: {
            const char* text = reinterpret_cast<const char*>(rec + 4);
            // The title is the text after the record's 4-byte type, cut at a NUL or at the
            // record's end.
            title.assign(text, strnlen(text, n - 4));
            return true;
        }
        case 3:
            return index.Read(rec, n);
        default:
            return true;
        }
    });
    if (r != KD_OK)
        return r;
    std::string text;
    Utf8ToAnsi(title.c_str(), text);
    SetTitle(text);
    // The records fill L - 4 bytes after the 16-byte header, so packets start at L + 12 (L = 200
    // gives 212).
    m_llDataStart = N > 0 ? static_cast<int64_t>(L) + 12 : 16;
    UsePositionIndex(index, "PFTB", 2);
    // Timing is cleared before the probe read so the first frame is not timed from a stale group.
    ClearTiming();
    m_nWidth = m_nHeight = 0;
    m_llFirstTime = m_llLastTime = 0;
    m_bFirstTimeKnown = m_bLastTimeKnown = false;
    SetDirection(true);
    FrameInfo fi{};
    if (ReadFirstFrameInfo(&fi, true) && fi.llTime != 0)
        m_llFirstTime = fi.llTime;
    // The first time counts as known even when the read fails or gives 0; m_llFirstTime then stays
    // 0.
    m_bFirstTimeKnown = true;
    SetDirection(true);
    return KD_OK;
}

void CKDKd3FileReader::ClearTiming()
{
    m_nRate = 0;
    m_nSecond = 0;
    m_llInterval = 0;
    m_nPictures = 0;
    m_llGroupTime = 0;
    // With -2 no index entry i satisfies i == m_nLastEntry + 1, because i is never -1, so the next
    // lookup counts as a jump.
    m_nLastEntry = -2;
}

int CKDKd3FileReader::SetDirection(bool bForward)
{
    // the group timing starts again with the scan
    CAutoLock lock(m_csRead);
    // Taken under m_csRead, the same lock as GetIndexedFrameInfo, so a reset cannot fall between
    // its reads; timing is cleared only when the base call succeeds.
    const int r = CKDFileReader::SetDirection(bForward);
    if (r == KD_OK)
        ClearTiming();
    return r;
}

bool CKDKd3FileReader::ParsePacket(const uint8_t* p, size_t nAvailable, FrameInfo* pInfo)
{
    if (!p || nAvailable < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1)
        return false;
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    if (p[3] == kPictureCode) {
        // The picture's time comes from the group time, the count of pictures parsed since the
        // group packet and the interval; the count then grows for the next picture.
        KDTime t = KDTimeStep(m_llGroupTime, m_nPictures, m_llInterval, 10000);
        ++m_nPictures;
        *fi = FrameInfo{};
        fi->nStreamType = STREAM_TYPE_MPEG4;
        fi->nSubType = 6;
        fi->nWidth = m_nWidth;
        fi->nHeight = m_nHeight;
        fi->llTime = t;
        return true;
    }
    if (p[3] != kGroupCode || nAvailable < 12)
        return false;
    const uint32_t kind = Le32(p + 8);
    // A set high bit marks an audio packet; only the exact value 0x80000000 is accepted.
    if (kind & 0x80000000u) {
        if (kind != 0x80000000u || nAvailable < 36)
            return false;
        const uint32_t n = Le32(p + 20);
        const uint32_t rate = Le32(p + 24);
        const uint16_t bits = Le16(p + 28);
        const uint16_t channels = Le16(p + 32);
        if (channels < 1 || channels > 2 || rate < 8000 || rate > 48000 || (bits != 8 && bits != 16))
            return false;
        // The audio data of n bytes follows a 36-byte head; the size is clamped to UINT32_MAX.
        const uint64_t size = 24ull + n;
        *fi = FrameInfo{};
        fi->nStreamType = STREAM_TYPE_PCM;
        fi->nSize = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
        fi->nMediaOffset = 36;
        fi->llTime = Le64(p + 12);
        fi->nSampleRate = rate;
        fi->wBitsPerSample = bits;
        fi->wChannels = channels;
        return true;
    }
    if (nAvailable < 32)
        return false;
    const uint32_t width = kind;
    const uint32_t height = Le32(p + 12);
    const uint32_t rate = Le32(p + 16);
    const uint32_t second = Le32(p + 20);
    if (width < 1 || width > 1920 || height < 1 || height > 1080 || rate < 1 || rate > 30000 || second < 1 ||
        second > 120)
        return false;
    m_nWidth = static_cast<int32_t>(width);
    m_nHeight = static_cast<int32_t>(height);
    if (rate != m_nRate || second != m_nSecond) {
        // R counts frames per 1000 s and the interval is in 0.1 us units, so interval = 10^10 / R:
        // R = 25000 (25 frames/s) gives 400000, i.e. 40 ms. R >= 1 is checked above, so there is
        // no division by zero.
        m_llInterval = 10000000000LL / rate;
        m_nRate = rate;
        m_nSecond = second;
    }
    // Every group packet restarts the picture count and the base time.
    m_nPictures = 0;
    m_llGroupTime = Le64(p + 24);
    *fi = FrameInfo{};
    fi->nStreamType = STREAM_TYPE_MPEG4;
    fi->nSubType = 5;
    fi->dwFlags = FRAME_FLAG_KEY;
    // -32 marks the group's data as starting 32 bytes after the packet; ScanNextFrame turns it
    // into a file position.
    fi->llFileOffset = -32;
    fi->nWidth = m_nWidth;
    fi->nHeight = m_nHeight;
    fi->llTime = m_llGroupTime;
    return true;
}

bool CKDKd3FileReader::ScanNextFrame(FrameInfo* pInfo, bool bKeyOnly, int64_t* pPacketPos)
{
    CAutoLock lock(m_csCursor);
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    for (;;) {
        // a picture needs only its start code; the last packets of the data may be short
        if (!EnsureWindow(kScanMinBytes, 4))
            return false;
        // jump to the next 00 00 01 among the positions that hold a whole packet head
        if (m_nWindowLen >= kScanMinBytes && m_nScanPos + kScanMinBytes <= m_nWindowLen) {
            // Positions below stop still have kScanMinBytes bytes in the window.
            const size_t stop = m_nWindowLen - kScanMinBytes + 1;
            const uint8_t* w = m_pWindow.get();
            size_t q = m_nScanPos;
            while (q < stop) {
                // The search looks for the 01 byte and steps back two to the candidate start; a
                // candidate without 00 00 before it moves the search on by one byte.
                const void* one = std::memchr(w + q + 2, 1, stop - q);
                if (!one) {
                    q = stop;
                    break;
                }
                q = static_cast<size_t>(static_cast<const uint8_t*>(one) - w) - 2;
                if (w[q] == 0 && w[q + 1] == 0)
                    break;
                ++q;
            }
            m_nScanPos = q;
            // With no candidate left, the loop runs again from stop so EnsureWindow is asked for
            // more data.
            if (q >= stop)
                continue;
        }
        const uint8_t* p = m_pWindow.get() + m_nScanPos;
        const size_t avail = m_nWindowLen - m_nScanPos;
        // The code is checked before ParsePacket is called because a picture parse changes the
        // group timing.
        if (p[2] != 1 || p[1] != 0 || p[0] != 0 || (p[3] != kPictureCode && p[3] != kGroupCode) ||
            !ParsePacket(p, avail, fi)) {
            ++m_nScanPos;
            continue;
        }
        const int64_t packetPos = m_llWindowPos + static_cast<int64_t>(m_nScanPos);
        // a size field that runs past the data is damaged: the packet then
        // runs up to the next one, like a picture
        if (fi->nSize && packetPos + static_cast<int64_t>(fi->nSize) > DataEnd())
            fi->nSize = 0;
        // past the packet: by its size when known, past its fixed head otherwise
        // (MPEG-4 data holds no start code, so nothing is missed)
        const int64_t head = fi->llFileOffset < 0 ? -fi->llFileOffset : 4;
        // Example: a group packet with no size steps 32, a picture with no size steps 4, and an
        // audio packet steps its 24 + n size.
        const int64_t step = fi->nSize ? static_cast<int64_t>(fi->nSize) : head;
        fi->llFileOffset = packetPos + (fi->llFileOffset < 0 ? -fi->llFileOffset : 0);
        // The step is capped at 2^40 so the size_t position cannot be pushed past any realistic
        // window.
        m_nScanPos += static_cast<size_t>(std::min<int64_t>(step, static_cast<int64_t>(1) << 40));
        if (bKeyOnly && !(fi->dwFlags & FRAME_FLAG_KEY))
            continue;
        if (pPacketPos)
            *pPacketPos = packetPos;
        return true;
    }
}

bool CKDKd3FileReader::GetIndexedFrameInfo(int64_t i, FrameInfo* pInfo)
{
    CAutoLock lock(m_csRead);
    // Whether entry i directly follows the last one is decided before m_nLastEntry is updated.
    const bool follows = (i == m_nLastEntry + 1);
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    if (!CKDFileReader::GetIndexedFrameInfo(i, fi)) {
        // A failed read breaks the sequence, so the next lookup counts as a jump.
        m_nLastEntry = -2;
        return false;
    }
    m_nLastEntry = i;
    // Nothing needs rebuilding after a direct follow-on, for audio, for a group packet or for a
    // non-MPEG-4 frame.
    if (follows || IsAudioStreamType(fi->nStreamType) || (fi->dwFlags & FRAME_FLAG_KEY) ||
        fi->nStreamType != STREAM_TYPE_MPEG4)
        return true;
    // a picture reached by a jump: count the pictures of its group again
    int64_t j = i - 1;
    FrameInfo walk{};
    int64_t from = 0;
    // The walk goes back to the nearest non-audio key entry (the group packet), or stops just
    // after an entry that fails or has no stream type.
    for (; j >= 0; --j) {
        if (!CKDFileReader::GetIndexedFrameInfo(j, &walk) || walk.nStreamType == STREAM_TYPE_NONE) {
            from = j + 1;
            break;
        }
        if (!IsAudioStreamType(walk.nStreamType) && (walk.dwFlags & FRAME_FLAG_KEY)) {
            from = j;
            break;
        }
    }
    if (j < 0)
        from = 0;
    // The entries from the group to i - 1 are read again in order, their results thrown away, so
    // the group time and picture count kept across reads are rebuilt before entry i is read again.
    m_nPictures = 0;
    for (int64_t k = from; k < i; ++k)
        CKDFileReader::GetIndexedFrameInfo(k, &walk);
    CKDFileReader::GetIndexedFrameInfo(i, fi);
    m_nLastEntry = i;
    return true;
}
