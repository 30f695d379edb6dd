/*
 * Reads .ikd recordings: ReadHeaders checks the fixed header, walks the typed records (types 0 and
 * 1 are checked, type 2 supplies the position index), fixes where the packets begin and learns the
 * picture size from the first frame's JPEG header. ParsePacket turns one 40-byte packet head into
 * a FrameInfo, and ScanNextFrame slides through the base class's read window under m_csCursor,
 * hands each start code to ParsePacket and steps past the packet. The width and height found in
 * ReadHeaders are copied into every FrameInfo that ParsePacket fills.
 */
#include "recording/ikdreader.h"

#include <cstring>
#include <new>

#include "recording/kdbyteorder.h"
#include "recording/jpegheader.h"
#include "recording/kdutil.h"

namespace {

bool IsPacketCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3; }

}  // namespace

int CKDIkdFileReader::ReadHeaders()
{
    uint8_t hdr[12];
    if (ReadAt(0, hdr, sizeof hdr) < sizeof hdr || std::memcmp(hdr, "OBKKDT", 6) != 0)
        return KDERR_BAD_FORMAT;
    const uint32_t L = Le32(hdr + 6);
    const uint16_t N = Le16(hdr + 10);
    // L must be at least 2 so that L - 2 below cannot wrap.
    if (L < 2 || L > 4096)
        return KDERR_BAD_FORMAT;

    IndexRecord index;
    const int r = WalkHeaderRecords(12, L - 2, N, 2, [&](uint32_t type, const uint8_t* rec, uint32_t n) {
        switch (type) {
        case 0:
            return n >= 8 && Le32(rec + 4) == 0;
        case 1:
            return n >= 8 && Le32(rec + 4) >= 1 && Le32(rec + 4) <= 9;
        case 2:
            return index.Read(rec, n);
        default:
            return true;
        }
    });
    if (r != KD_OK)
        return r;
    // The records fill L - 2 bytes after the 12-byte header, so packets start at 12 + L - 2 = L +
    // 10 (L = 100 gives 110).
    m_llDataStart = N > 0 ? static_cast<int64_t>(L) + 10 : 12;
    UsePositionIndex(index, "FOTB", 3);
    m_nWidth = m_nHeight = 0;
    m_llFirstTime = m_llLastTime = 0;
    m_bFirstTimeKnown = m_bLastTimeKnown = false;
    // The first frame is read only to size the pictures; the direction is set before and after
    // that read so the reader ends up set for a forward scan again.
    SetDirection(true);
    uint32_t len = 0;
    FrameInfo fi{};
    if (uint8_t* jpeg = ReadNextFrameData(&len, &fi, 0, true)) {
        int w = 0, h = 0;
        // When the first JPEG header cannot be read, width and height stay 0 for every frame.
        if (CKDJpgUtil::ReadJPEGHeader(jpeg, len, &w, &h)) {
            m_nWidth = w;
            m_nHeight = h;
        }
        delete[] jpeg;
    }
    SetDirection(true);
    return KD_OK;
}

bool CKDIkdFileReader::ParsePacket(const uint8_t* p, size_t nAvailable, FrameInfo* pInfo)
{
    if (!p || nAvailable < kPacketHead || !IsPacketCode(p))
        return false;
    const char* name = reinterpret_cast<const char*>(p + 4);
    std::string camera(name, strnlen(name, 24));
    std::string text;
    // The camera name fills bytes 4 to 27, cut at its first NUL, and becomes the title each time a
    // packet is parsed.
    Utf8ToAnsi(camera.c_str(), text);
    SetTitle(text);
    const uint64_t c = Le32(p + 36);
    // The JPEG length c is taken only when another start code follows the picture inside the
    // available bytes; the nAvailable >= 4 test keeps nAvailable - 4 from wrapping.
    const bool confirmed = nAvailable >= 4 && kPacketHead + c < nAvailable - 4 && IsPacketCode(p + kPacketHead + c);
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    *fi = FrameInfo{};
    fi->nStreamType = STREAM_TYPE_MJPEG;
    fi->nSubType = 4;
    fi->dwFlags = FRAME_FLAG_KEY;
    // A negative offset means the picture starts kPacketHead bytes after the packet; ScanNextFrame
    // replaces it with the file position.
    fi->llFileOffset = -static_cast<int64_t>(kPacketHead);
    fi->nSize = confirmed ? static_cast<uint32_t>(c) : 0;
    fi->nWidth = m_nWidth;
    fi->nHeight = m_nHeight;
    fi->llTime = Le64(p + 28);
    return true;
}

bool CKDIkdFileReader::ScanNextFrame(FrameInfo* pInfo, bool bKeyOnly, int64_t* pPacketPos)
{
    CAutoLock lock(m_csCursor);
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    for (;;) {
        if (!EnsureWindow(kPacketHead, kPacketHead))
            return false;
        const uint8_t* p = m_pWindow.get() + m_nScanPos;
        if (!IsPacketCode(p)) {
            ++m_nScanPos;
            continue;
        }
        // have the whole picture and the next start code in the window when it fits,
        // so that the length can be confirmed
        const uint64_t c = Le32(p + 36);
        const uint64_t want = kPacketHead + c + 4;
        // A refill is asked for only when the packet and the next code fit in kScanWindowSize,
        // fewer bytes than that remain, and the packet does not already start the window; p is
        // taken again because the window may move.
        if (want <= kScanWindowSize && m_nWindowLen - m_nScanPos < want && m_nScanPos > 0) {
            if (!EnsureWindow(static_cast<size_t>(want), kPacketHead))
                return false;
            p = m_pWindow.get() + m_nScanPos;
        }
        if (!ParsePacket(p, m_nWindowLen - m_nScanPos, fi)) {
            ++m_nScanPos;
            continue;
        }
        const int64_t packetPos = m_llWindowPos + static_cast<int64_t>(m_nScanPos);
        fi->llFileOffset = packetPos + static_cast<int64_t>(kPacketHead);
        // An unconfirmed picture (nSize 0) skips only the head, so its JPEG bytes are searched for
        // the next start code.
        m_nScanPos += kPacketHead + (fi->nSize ? fi->nSize : 0);
        if (bKeyOnly && !(fi->dwFlags & FRAME_FLAG_KEY))
            continue;
        if (pPacketPos)
            *pPacketPos = packetPos;
        return true;
    }
}
