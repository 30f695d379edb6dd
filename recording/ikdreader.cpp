#include "recording/ikdreader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "recording/kdjpgutil.h"
#include "recording/kdutil.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int64_t Le64(const uint8_t* p) { return static_cast<int64_t>(Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32)); }

bool IsPacketCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3; }

}  // namespace

int CKDIkdFileReader::Open()
{
    CAutoLock lock(m_csRead);
    if (!m_pFile)
        return KDERR_NOT_OPEN;
    if (m_pFile->IsOpen())
        return KD_OK;
    int r = m_pFile->Open();
    if (r != KD_OK)
        return r;
    auto fail = [&](int code) {
        m_pFile->Close();
        return code;
    };
    uint8_t hdr[12];
    if (ReadAt(0, hdr, sizeof hdr) < sizeof hdr || std::memcmp(hdr, "OBKKDT", 6) != 0)
        return fail(KDERR_BAD_FORMAT);
    const uint32_t L = Le32(hdr + 6);
    const uint16_t N = Le16(hdr + 10);
    if (L < 2 || L > 4096)
        return fail(KDERR_BAD_FORMAT);

    bool haveIndex = false;
    uint32_t W = 0;
    int64_t indexPos = 0;
    if (N > 0) {
        const uint32_t blockLen = L - 2;
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockLen ? blockLen : 1]);
        if (!block)
            return fail(KDERR_NO_MEMORY);
        if (ReadAt(12, block.get(), blockLen) < blockLen)
            return fail(KDERR_BAD_FORMAT);
        size_t p = 0;
        for (uint32_t k = 0; k < N; ++k) {
            if (p + 2 > blockLen)
                return fail(KDERR_BAD_FORMAT);
            const uint32_t n = Le16(block.get() + p);
            p += 2;
            if (n < 4 || n > blockLen - p)
                return fail(KDERR_BAD_FORMAT);
            const uint8_t* rec = block.get() + p;
            switch (Le32(rec)) {
            case 0:
                if (n < 8 || Le32(rec + 4) != 0)
                    return fail(KDERR_BAD_FORMAT);
                break;
            case 1:
                if (n < 8 || Le32(rec + 4) < 1 || Le32(rec + 4) > 9)
                    return fail(KDERR_BAD_FORMAT);
                break;
            case 2:
                if (n != 12)
                    return fail(KDERR_BAD_FORMAT);
                W = Le32(rec + 4);
                indexPos = Le32(rec + 8);
                haveIndex = true;
                break;
            default:
                break;
            }
            p += n;
        }
    }
    m_llDataStart = N > 0 ? static_cast<int64_t>(L) + 10 : 12;
    m_llDataEnd = 0;
    m_bHasIndex = haveIndex;
    m_llIndexOffset = haveIndex ? indexPos : 0;
    const int64_t size = FileSize();
    if (haveIndex && indexPos > m_llDataStart)
        m_llDataEnd = (size > 0 && indexPos > size) ? size : indexPos;
    m_index.clear();
    m_llIndexCount = 0;
    if (haveIndex)
        LoadIndex(W, indexPos);
    m_nWidth = m_nHeight = 0;
    m_llFirstTime = m_llLastTime = 0;
    m_bFirstTimeKnown = m_bLastTimeKnown = false;
    SetDirection(true);
    uint32_t len = 0;
    FrameInfo fi{};
    if (uint8_t* jpeg = ReadNextFrameData(&len, &fi, 0, true)) {
        int w = 0, h = 0;
        if (CKDJpgUtil::ReadJPEGHeader(jpeg, len, &w, &h)) {
            m_nWidth = w;
            m_nHeight = h;
        }
        delete[] jpeg;
    }
    SetDirection(true);
    return KD_OK;
}

bool CKDIkdFileReader::LoadIndex(uint32_t nWords, int64_t llPosition)
{
    if (nWords < 4 || llPosition <= 0)
        return false;
    uint8_t head[8];
    if (ReadAt(llPosition, head, 8) < 8 || std::memcmp(head, "FOTB", 4) != 0 ||
        Le32(head + 4) != static_cast<uint32_t>(llPosition))
        return false;
    int64_t count = static_cast<int64_t>(nWords) - 3;
    const int64_t size = FileSize();
    const int64_t room = size > llPosition + 8 ? (size - llPosition - 8) / 4 : 0;
    if (count > room)
        count = room;
    if (count <= 0)
        return false;
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[static_cast<size_t>(count) * 4]);
    if (!raw)
        return false;
    count = ReadAt(llPosition + 8, raw.get(), static_cast<uint32_t>(count * 4)) / 4;
    if (count <= 0)
        return false;
    m_index.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        m_index[static_cast<size_t>(i)] = Le32(raw.get() + i * 4);
    m_llIndexCount = count;
    return true;
}

int CKDIkdFileReader::SetDirection(bool bForward)
{
    CAutoLock lock(m_csRead);
    if (!IsFileOpen())
        return KDERR_NOT_OPEN;
    CKDFileReader::SetDirection(bForward);
    if (!AllocWindow())
        return KDERR_NO_MEMORY;
    ResetScan(m_llDataStart);
    m_pFile->Seek64(m_llDataStart, KDFILE_BEGIN);
    return KD_OK;
}

bool CKDIkdFileReader::GetMediaInfo(MediaInfo* pInfo)
{
    if (!pInfo || Open() != KD_OK)
        return false;
    CAutoLock lock(m_csRead);
    *pInfo = MediaInfo{};
    pInfo->nVideoFormat = VIDEO_FORMAT_MJPEG;
    pInfo->nWidth = m_nWidth;
    pInfo->nHeight = m_nHeight;
    std::string title = GetTitle();
    std::snprintf(pInfo->szTitle, sizeof pInfo->szTitle, "%.128s", title.c_str());
    pInfo->llStartTime = m_llFirstTime;
    return true;
}

int64_t CKDIkdFileReader::GetIndexPosition(int64_t i)
{
    if (m_index.empty() || i < 0)
        return 0;
    if (i >= static_cast<int64_t>(m_index.size()))
        i = static_cast<int64_t>(m_index.size()) - 1;
    return m_index[static_cast<size_t>(i)];
}

bool CKDIkdFileReader::ParsePacket(const uint8_t* p, size_t nAvailable, FrameInfo* pInfo)
{
    if (!p || nAvailable < kPacketHead || !IsPacketCode(p))
        return false;
    const char* name = reinterpret_cast<const char*>(p + 4);
    std::string camera(name, strnlen(name, 24));
    std::string text;
    Utf8ToAnsi(camera.c_str(), text);
    SetTitle(text);
    const uint64_t c = Le32(p + 36);
    const bool confirmed = nAvailable >= 4 && kPacketHead + c < nAvailable - 4 && IsPacketCode(p + kPacketHead + c);
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    *fi = FrameInfo{};
    fi->nStreamType = STREAM_TYPE_MJPEG;
    fi->nSubType = 4;
    fi->dwFlags = FRAME_FLAG_KEY;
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
        m_nScanPos += kPacketHead + (fi->nSize ? fi->nSize : 0);
        if (bKeyOnly && !(fi->dwFlags & FRAME_FLAG_KEY))
            continue;
        if (pPacketPos)
            *pPacketPos = packetPos;
        return true;
    }
}
