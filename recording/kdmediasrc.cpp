// The reader base: frame index and cursor, reading forward and backward,
// reading frame data, the scan window.
#include "recording/kdmediasrc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "recording/kdbyteorder.h"

namespace {

// A key video frame has the key flag set and a stream type that is not audio.
bool IsKeyVideo(const FrameInfo& fi)
{
    return (fi.dwFlags & FRAME_FLAG_KEY) && !IsAudioStreamType(fi.nStreamType);
}

}  // namespace

// This reader does not own the file: the destructor closes it but never deletes it.
CKDFileReader::CKDFileReader(CKDFile* pFile) : m_pFile(pFile), m_bOwnFile(false)
{
    if (m_pFile && m_pFile->GetName())
        m_strName = m_pFile->GetName();
}

// This reader owns a local file it creates. A null path becomes an empty name.
CKDFileReader::CKDFileReader(const char* pszPath) : m_pFile(new CKDLocalFile(pszPath ? pszPath : "")), m_bOwnFile(true)
{
    m_strName = pszPath ? pszPath : "";
}

CKDFileReader::~CKDFileReader()
{
    if (m_pFile && m_pFile->IsOpen())
        m_pFile->Close();
    if (m_bOwnFile)
        delete m_pFile;
}

// An already open file returns KD_OK without reading the headers again.
int CKDFileReader::Open()
{
    CAutoLock lock(m_csRead);
    if (!m_pFile)
        return KDERR_NOT_OPEN;
    if (m_pFile->IsOpen())
        return KD_OK;
    int r = m_pFile->Open();
    if (r != KD_OK)
        return r;
    r = ReadHeaders();
    // Headers that could not be read because the recorder stopped answering
    // say nothing about the file's format.
    if (r == KDERR_BAD_FORMAT && m_pFile->LastReadUnanswered())
        r = KDERR_CANNOT_OPEN;
    // The file is closed on any failure, so the next Open starts from scratch.
    if (r != KD_OK)
        m_pFile->Close();
    return r;
}

int CKDFileReader::Close()
{
    if (!m_pFile)
        return KDERR_NOT_OPEN;
    CAutoLock lock(m_csRead);
    FreeBuffers();
    return m_pFile->Close();
}

// Drops the read cache, the scan window and the packet copy. Setting m_llPacketPos to -1 makes
// CopyBuffered find nothing in m_abPacket.
void CKDFileReader::FreeBuffers()
{
    CAutoLock lock(m_csRead);
    CAutoLock lockCursor(m_csCursor);
    m_pCache.reset();
    m_nCacheLen = 0;
    m_pWindow.reset();
    m_bWindowRead = false;
    m_nWindowLen = 0;
    m_nScanPos = 0;
    m_llPacketPos = -1;
    m_nPacketLen = 0;
}

// Serves reads from one kScanWindowSize buffer. A request larger than a quarter of it bypasses the
// buffer. A miss refills the buffer from llPos. If the miss lies before the buffered range, the
// refill instead ends at the request's end, so reading backward keeps hitting. For example, with
// the cache at 10000 and a request of 100 at 9000 and a window W of 4096, the refill starts at
// 9100 - 4096 = 5004. The result may be shorter than nCount, and is 0 when llPos lies beyond what
// was read.
uint32_t CKDFileReader::CachedRead(int64_t llPos, void* pBuffer, uint32_t nCount)
{
    CAutoLock lock(m_csRead);
    if (llPos < 0 || !pBuffer)
        return 0;
    const int64_t end = llPos + nCount;
    // A hit needs the whole request inside the buffered range.
    if (m_pCache && llPos >= m_llCachePos && end <= m_llCachePos + static_cast<int64_t>(m_nCacheLen)) {
        std::memcpy(pBuffer, m_pCache.get() + (llPos - m_llCachePos), nCount);
        return nCount;
    }
    if (nCount > kScanWindowSize / 4)
        return ReadAt(llPos, pBuffer, nCount);
    if (!m_pCache) {
        m_pCache.reset(new (std::nothrow) uint8_t[kScanWindowSize]);
        if (!m_pCache)
            return ReadAt(llPos, pBuffer, nCount);
    }
    // reading backward: fill the cache so that it ends with the request
    int64_t start = llPos;
    if (m_nCacheLen && llPos < m_llCachePos)
        start = std::max<int64_t>(0, end - static_cast<int64_t>(kScanWindowSize));
    m_llCachePos = start;
    m_nCacheLen = ReadAt(start, m_pCache.get(), static_cast<uint32_t>(kScanWindowSize));
    if (llPos >= m_llCachePos + static_cast<int64_t>(m_nCacheLen))
        return 0;
    size_t n = std::min<size_t>(nCount, static_cast<size_t>(m_llCachePos + static_cast<int64_t>(m_nCacheLen) - llPos));
    std::memcpy(pBuffer, m_pCache.get() + (llPos - m_llCachePos), n);
    return static_cast<uint32_t>(n);
}

// Forward puts the cursor on entry 0. Backward puts it at the count, so PrevFrameInfo's first
// decrement lands on the last entry.
int CKDFileReader::SetDirection(bool bForward)
{
    CAutoLock lock(m_csRead);
    if (!IsFileOpen())
        return KDERR_NOT_OPEN;
    if (ResetCursor() != 0)
        return KDERR_NO_MEMORY;
    {
        CAutoLock lockCursor(m_csCursor);
        m_nCursor = bForward ? 0 : m_llIndexCount;
    }
    if (!AllocWindow())
        return KDERR_NO_MEMORY;
    ResetScan(m_llDataStart);
    m_pFile->Seek64(m_llDataStart, KDFILE_BEGIN);
    return KD_OK;
}

// Open is a no-op when the file is already open. The title is cut at 128 characters.
bool CKDFileReader::GetMediaInfo(MediaInfo* pInfo)
{
    if (!pInfo || Open() != KD_OK)
        return false;
    CAutoLock lock(m_csRead);
    *pInfo = MediaInfo{};
    pInfo->nVideoFormat = m_nVideoFormat;
    pInfo->nWidth = m_nWidth;
    pInfo->nHeight = m_nHeight;
    std::string title = GetTitle();
    std::snprintf(pInfo->szTitle, sizeof pInfo->szTitle, "%.128s", title.c_str());
    pInfo->llStartTime = m_llFirstTime;
    return true;
}

std::string CKDFileReader::GetTitle()
{
    CAutoLock lock(m_csTitle);
    return m_strTitle;
}

void CKDFileReader::SetTitle(const std::string& title)
{
    CAutoLock lock(m_csTitle);
    m_strTitle = title;
}

bool CKDFileReader::GetIndexInfo(int64_t* pCount, int64_t* pPosition) const
{
    if (pCount)
        *pCount = m_llIndexCount;
    if (pPosition)
        *pPosition = m_llIndexOffset;
    return m_bHasIndex;
}

int64_t CKDFileReader::FileSize()
{
    return m_pFile ? m_pFile->GetSize() : 0;
}

int64_t CKDFileReader::DataEnd()
{
    int64_t size = FileSize();
    // m_llDataEnd (where the index block begins) wins while it is positive and inside the file, or
    // when the file size is unknown (not positive).
    if (m_llDataEnd > 0 && (size <= 0 || m_llDataEnd < size))
        return m_llDataEnd;
    return size;
}

// With a known size, a frame starting outside the file gets size 0 and one running past the end is
// cut. For example, size 1000, offset 900 and nSize 300 gives 100.
void CKDFileReader::ClampToFile(FrameInfo* pInfo)
{
    int64_t size = FileSize();
    if (size <= 0 || !pInfo)
        return;
    if (pInfo->llFileOffset >= size || pInfo->llFileOffset < 0) {
        pInfo->nSize = 0;
        return;
    }
    int64_t left = size - pInfo->llFileOffset;
    if (static_cast<int64_t>(pInfo->nSize) > left)
        pInfo->nSize = static_cast<uint32_t>(left);
}

uint32_t CKDFileReader::ReadAt(int64_t llPos, void* pBuffer, uint32_t nCount)
{
    CAutoLock lock(m_csRead);
    if (!m_pFile || !m_pFile->IsOpen() || llPos < 0 || !pBuffer)
        return 0;
    // A seek that does not land exactly on llPos counts as a failed read (0 bytes).
    if (m_pFile->Seek64(llPos, KDFILE_BEGIN) != llPos)
        return 0;
    return ReadBytes(pBuffer, nCount);
}

uint32_t CKDFileReader::ReadBytes(void* pBuffer, uint32_t nCount)
{
    CAutoLock lock(m_csRead);
    if (!m_pFile || !m_pFile->IsOpen() || !pBuffer)
        return 0;
    uint32_t total = 0;
    auto* dst = static_cast<uint8_t*>(pBuffer);
    // This loops over partial reads and stops at the first failed or empty read, so a short total
    // means the file ended there.
    while (total < nCount) {
        uint32_t got = 0;
        if (!m_pFile->Read(dst + total, nCount - total, &got) || got == 0)
            break;
        total += got;
    }
    return total;
}

int CKDFileReader::ResetCursor()
{
    CAutoLock lock(m_csCursor);
    m_nCursor = 0;
    return 0;
}

bool CKDFileReader::AllocWindow()
{
    if (!m_pWindow)
        m_pWindow.reset(new (std::nothrow) uint8_t[kScanWindowSize]);
    return m_pWindow != nullptr;
}

void CKDFileReader::ResetScan(int64_t llPos)
{
    CAutoLock lock(m_csCursor);
    m_bWindowRead = false;
    m_llWindowPos = llPos;
    m_nWindowLen = 0;
    m_nScanPos = 0;
    m_llScanStart = llPos;
    m_bHasNext = false;
    m_nextInfo = FrameInfo{};
}

// True when nNeed bytes lie ahead of the scan position. Near the end of the data, nMin bytes are
// enough. A refill restarts the window at the scan position, or at m_llScanStart on the first
// read. Bytes already scanned are dropped from it.
bool CKDFileReader::EnsureWindow(size_t nNeed, size_t nMin)
{
    if (!AllocWindow())
        return false;
    const int64_t end = DataEnd();
    size_t avail = m_nScanPos < m_nWindowLen ? m_nWindowLen - m_nScanPos : 0;
    if (avail >= nNeed)
        return true;
    if (m_bWindowRead && m_nScanPos <= m_nWindowLen &&
        m_llWindowPos + static_cast<int64_t>(m_nWindowLen) >= end)
        return avail >= nMin;  // the window already reaches the end of the data
    int64_t pos = m_bWindowRead ? m_llWindowPos + static_cast<int64_t>(m_nScanPos) : m_llScanStart;
    m_bWindowRead = true;
    m_llWindowPos = pos;
    m_nScanPos = 0;
    m_nWindowLen = 0;
    // Past the end of the data the window stays empty.
    if (pos >= end || pos < 0)
        return false;
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kScanWindowSize), end - pos));
    m_nWindowLen = ReadAt(pos, m_pWindow.get(), static_cast<uint32_t>(want));
    // a short read means the file ends here for now (a file still being
    // fetched may grow): the bytes read are all there is to scan this time
    const bool atEnd = m_nWindowLen < want || pos + static_cast<int64_t>(m_nWindowLen) >= end;
    return m_nWindowLen >= nNeed || (atEnd && m_nWindowLen >= nMin);
}

// ---------------------------------------------------------------- index

bool CKDFileReader::IndexRecord::Read(const uint8_t* pRecord, uint32_t nLength)
{
    // A record is exactly 12 bytes: the word count at offset 4 and the index position as 32 bits
    // at offset 8.
    if (nLength != 12) return false;
    nWords = Le32(pRecord + 4);
    llPosition = Le32(pRecord + 8);
    bHave = true;
    return true;
}

// The index block is a 4-byte magic, its own position as 32 bits, then one 4-byte file position
// per entry. The entry count is nWords minus nHeadWords. The frame data ends where the block
// begins.
void CKDFileReader::UsePositionIndex(const IndexRecord& index, const char* pszMagic, uint32_t nHeadWords)
{
    const bool bHaveIndex = index.bHave;
    const uint32_t nWords = index.nWords;
    int64_t llPosition = index.llPosition;
    m_llDataEnd = 0;
    m_bHasIndex = bHaveIndex;
    const int64_t size = FileSize();
    if (bHaveIndex && llPosition > m_llDataStart) {
        // A damaged header may point a little off the block: the block that
        // names its own position nearby is the one, and the data ends there.
        const int64_t found = FindIndexBlock(llPosition, pszMagic);
        if (found > m_llDataStart)
            llPosition = found;
        m_llDataEnd = (size > 0 && llPosition > size) ? size : llPosition;
    }
    m_llIndexOffset = bHaveIndex ? llPosition : 0;
    m_index.clear();
    m_llIndexCount = 0;
    // Without words beyond the head words the block holds no entries, and the frames are found by
    // scanning.
    if (!bHaveIndex || nWords <= nHeadWords || llPosition <= 0)
        return;
    uint8_t head[8];
    // The block must start with the magic and name its own position. For example, a block at
    // 0x5000 must carry 0x5000 after the magic.
    if (ReadAt(llPosition, head, 8) < 8 || std::memcmp(head, pszMagic, 4) != 0 ||
        Le32(head + 4) != static_cast<uint32_t>(llPosition))
        return;
    int64_t count = static_cast<int64_t>(nWords) - nHeadWords;
    // This caps the entries to the bytes left after the 8-byte head. For example, size 1000 and
    // position 900 allow (1000 - 908) / 4 = 23 entries.
    const int64_t room = size > llPosition + 8 ? (size - llPosition - 8) / 4 : 0;
    if (count > room)
        count = room;  // never more entries than the file holds
    if (count <= 0)
        return;
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[static_cast<size_t>(count) * 4]);
    if (!raw)
        return;
    // A short read keeps only the whole entries read.
    count = ReadAt(llPosition + 8, raw.get(), static_cast<uint32_t>(count * 4)) / 4;
    if (count <= 0)
        return;
    m_index.resize(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        m_index[static_cast<size_t>(i)] = Le32(raw.get() + i * 4);
    m_llIndexCount = count;
}

// Reads the whole block, then walks nRecords records. Each record is preceded by a length of 2
// bytes when nLengthBytes is 2, else 4 bytes. A length below 4 or beyond the block's rest is a bad
// format. The callback gets the record's first 4 bytes as its type, and returning false from it
// also yields KDERR_BAD_FORMAT.
int CKDFileReader::WalkHeaderRecords(int64_t llBlockPos, uint32_t nBlockLen, uint32_t nRecords, uint32_t nLengthBytes,
                                     const std::function<bool(uint32_t, const uint8_t*, uint32_t)>& onRecord)
{
    if (nRecords == 0)
        return KD_OK;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[nBlockLen ? nBlockLen : 1]);
    if (!block)
        return KDERR_NO_MEMORY;
    if (ReadAt(llBlockPos, block.get(), nBlockLen) < nBlockLen)
        return KDERR_BAD_FORMAT;
    size_t p = 0;
    for (uint32_t k = 0; k < nRecords; ++k) {
        if (p + nLengthBytes > nBlockLen)
            return KDERR_BAD_FORMAT;
        const uint32_t n = nLengthBytes == 2 ? Le16(block.get() + p) : Le32(block.get() + p);
        p += nLengthBytes;
        if (n < 4 || n > nBlockLen - p)
            return KDERR_BAD_FORMAT;
        const uint8_t* rec = block.get() + p;
        if (!onRecord(Le32(rec), rec, n))
            return KDERR_BAD_FORMAT;
        p += n;
    }
    return KD_OK;
}

// Looks for the block within 64 bytes either side of llPosition, never before the data start. It
// steps 4 bytes from the window's start. A candidate must carry the magic and its own offset, and
// the one closest to llPosition wins. Returns 0 when none is found.
int64_t CKDFileReader::FindIndexBlock(int64_t llPosition, const char* pszMagic)
{
    constexpr int64_t kReach = 64;  // bytes either side of the recorded position
    const int64_t from = std::max<int64_t>(m_llDataStart, llPosition - kReach);
    uint8_t buf[2 * kReach + 8];
    const uint32_t got = ReadAt(from, buf, static_cast<uint32_t>(sizeof buf));
    int64_t best = 0;
    for (uint32_t k = 0; k + 8 <= got; k += 4) {
        const int64_t at = from + k;
        if (std::memcmp(buf + k, pszMagic, 4) != 0 || Le32(buf + k + 4) != static_cast<uint32_t>(at))
            continue;
        if (best == 0 || std::llabs(at - llPosition) < std::llabs(best - llPosition))
            best = at;
    }
    return best;
}

// An empty index or a negative i gives 0. An i past the end gives the last entry.
int64_t CKDFileReader::GetIndexPosition(int64_t i)
{
    if (m_index.empty() || i < 0)
        return 0;
    if (i >= static_cast<int64_t>(m_index.size()))
        i = static_cast<int64_t>(m_index.size()) - 1;
    return m_index[static_cast<size_t>(i)];
}

// An entry spans to the next entry among the following 16 that names a position. Otherwise it
// spans to DataEnd, and it is cut to the file size. Its packet is read and copied into m_abPacket,
// so that ReadNextFrameData can take the bytes from there.
bool CKDFileReader::GetIndexedFrameInfo(int64_t i, FrameInfo* pInfo)
{
    if (m_llIndexCount <= 0 || i < 0 || i >= m_llIndexCount)
        return false;
    const int64_t pos = GetIndexPosition(i);
    const int64_t size = FileSize();
    if (pos <= 0 || (size > 0 && pos >= size))
        return false;
    // the entry spans to the next entry that names a position
    int64_t end = 0;
    for (int64_t j = i + 1; j < m_llIndexCount && j <= i + 16; ++j) {
        int64_t next = GetIndexPosition(j);
        if (next != 0) {
            end = next;
            break;
        }
    }
    if (end == 0)
        end = DataEnd();
    if (size > 0 && end > size)
        end = size;
    int64_t span = end - pos;
    if (span <= 0)
        return false;

    uint8_t packet[kPacketBufferSize];
    uint32_t got = CachedRead(pos, packet, static_cast<uint32_t>(kPacketBufferSize));
    {
        CAutoLock lock(m_csCursor);
        std::memcpy(m_abPacket, packet, got);
        m_llPacketPos = pos;
        m_nPacketLen = got;
    }
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    *fi = FrameInfo{};
    // The parse is trusted only when the buffer came back full or the whole span was read. A short
    // read ending inside the span means bytes are missing, and the span is then handed out as one
    // raw frame.
    bool parsed = got > 0 && !(got < kPacketBufferSize && span > got) && ParsePacket(packet, got, fi);
    // A null pInfo only asks whether the entry is usable, parsed or not.
    if (!pInfo)
        return true;
    if (!parsed) {
        *fi = FrameInfo{};
        fi->llFileOffset = pos;
        fi->nSize = static_cast<uint32_t>(std::min<int64_t>(span, UINT32_MAX));
        fi->nIndex = static_cast<int32_t>(i);
        return true;
    }
    // A non-positive offset from ParsePacket is taken as a distance into the packet. For example,
    // pos 5000 and -40 give 5040, and a span of 1000 shrinks to 960.
    if (fi->llFileOffset <= 0) {
        int64_t rel = -fi->llFileOffset;
        fi->llFileOffset = pos + rel;
        span -= rel;
    }
    // a frame never runs into the next entry's packet, whatever its size field says
    if (fi->nSize == 0 || static_cast<int64_t>(fi->nSize) > span)
        fi->nSize = span > 0 ? static_cast<uint32_t>(std::min<int64_t>(span, UINT32_MAX)) : 0;
    ClampToFile(fi);
    fi->nIndex = static_cast<int32_t>(i);
    return true;
}

// With an index, the cursor walks the entries and steps over those that cannot be read or are not
// key frames. At the end the cursor stays at the count and false is returned. nSkip moves the
// cursor forward by that many entries.
bool CKDFileReader::NextFrameInfo(FrameInfo* pInfo, bool bKeyOnly, int nSkip)
{
    CAutoLock lockRead(m_csRead);
    CAutoLock lock(m_csCursor);
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    if (m_llIndexCount > 0) {
        if (nSkip > 0)
            m_nCursor += nSkip;
        if (m_nCursor < 0)
            m_nCursor = 0;
        while (m_nCursor < m_llIndexCount) {
            int64_t i = m_nCursor++;
            if (!GetIndexedFrameInfo(i, fi))
                continue;
            if (bKeyOnly && !IsKeyVideo(*fi))
                continue;
            return true;
        }
        m_nCursor = m_llIndexCount;
        return false;
    }

    // scanning
    if (nSkip > 0) {
        // jump ahead nSkip x 512 KiB from where the scan stands
        int64_t from = m_bHasNext ? m_llNextPacketPos
                                  : (m_bWindowRead ? m_llWindowPos + static_cast<int64_t>(m_nScanPos) : m_llScanStart);
        // Without an index, nSkip jumps kSkipStep times nSkip from the packet read ahead, or else
        // from the current scan position.
        ResetScan(from + kSkipStep * nSkip);
    }
    int64_t packetPos = 0;
    // The frame read ahead at the last call is handed out first when it qualifies.
    if (m_bHasNext && (!bKeyOnly || IsKeyVideo(m_nextInfo))) {
        *fi = m_nextInfo;
        packetPos = m_llNextPacketPos;
    } else if (!ScanNextFrame(fi, bKeyOnly, &packetPos)) {
        m_bHasNext = false;
        return false;
    }
    m_bHasNext = false;
    m_nextInfo = FrameInfo{};
    m_llCurPacketPos = packetPos;
    // A scanned frame without a size runs up to the next packet, which is scanned now and kept for
    // the next call. If there is no next packet, it runs up to DataEnd. For example, offset 2000
    // and a next packet at 2600 give 600.
    if (fi->nSize == 0) {
        FrameInfo next{};
        int64_t nextPacket = 0;
        if (ScanNextFrame(&next, false, &nextPacket)) {
            m_nextInfo = next;
            m_llNextPacketPos = nextPacket;
            m_bHasNext = true;
            int64_t d = nextPacket - fi->llFileOffset;
            fi->nSize = d > 0 ? static_cast<uint32_t>(std::min<int64_t>(d, UINT32_MAX)) : 0;
        } else {
            int64_t d = DataEnd() - fi->llFileOffset;
            fi->nSize = d > 0 ? static_cast<uint32_t>(std::min<int64_t>(d, UINT32_MAX)) : 0;
        }
    }
    ClampToFile(fi);
    return true;
}

// Only an indexed file reads backward. The cursor is decremented before each look, and frames of
// size 0 are passed over. At the start false is returned with the cursor at 0.
bool CKDFileReader::PrevFrameInfo(FrameInfo* pInfo, bool bKeyOnly, int nSkip)
{
    CAutoLock lockRead(m_csRead);
    CAutoLock lock(m_csCursor);
    if (m_llIndexCount <= 0)
        return false;
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    if (nSkip > 0)
        m_nCursor -= nSkip;
    if (m_nCursor > m_llIndexCount)
        m_nCursor = m_llIndexCount;
    for (;;) {
        --m_nCursor;
        if (m_nCursor < 0) {
            m_nCursor = 0;
            return false;
        }
        if (!GetIndexedFrameInfo(m_nCursor, fi))
            continue;
        if (bKeyOnly && !IsKeyVideo(*fi))
            continue;
        if (fi->nSize == 0)
            continue;
        return true;
    }
}

// ---------------------------------------------------------------- frame data

namespace {

// Copies what of [pos, pos + size) lies in a buffered range; returns the bytes copied
// from the start of the frame (0 when the frame does not start inside the range).
uint32_t CopyBuffered(const uint8_t* buf, int64_t bufPos, size_t bufLen, int64_t pos, uint32_t size, uint8_t* dst)
{
    // For example, a buffer at 1000 of 500 bytes and a frame at 1200 of 400 bytes copies 300
    // bytes. A frame at 900 copies nothing, because only the frame's start is matched.
    if (!buf || bufPos < 0 || pos < bufPos || pos >= bufPos + static_cast<int64_t>(bufLen))
        return 0;
    size_t off = static_cast<size_t>(pos - bufPos);
    size_t n = std::min<size_t>(size, bufLen - off);
    std::memcpy(dst, buf + off, n);
    return static_cast<uint32_t>(n);
}

}  // namespace

// Frames of size 0 are passed over. The bytes come first from the packet copy, then from the scan
// window, then the rest through CachedRead and ReadAt. The caller owns the returned buffer and
// frees it with delete[].
uint8_t* CKDFileReader::ReadNextFrameData(uint32_t* pnSize, FrameInfo* pInfo, int nSkip, bool bKeyOnly)
{
    CAutoLock lock(m_csRead);
    if (pnSize)
        *pnSize = 0;
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    do {
        if (!NextFrameInfo(fi, bKeyOnly, nSkip))
            return nullptr;
    } while (fi->nSize == 0);

    uint8_t* buf = new (std::nothrow) uint8_t[fi->nSize];
    if (!buf)
        return nullptr;
    uint32_t have = 0;
    {
        CAutoLock lockCursor(m_csCursor);
        have = CopyBuffered(m_abPacket, m_llPacketPos, m_nPacketLen, fi->llFileOffset, fi->nSize, buf);
        if (have == 0 && m_bWindowRead && m_pWindow)
            have = CopyBuffered(m_pWindow.get(), m_llWindowPos, m_nWindowLen, fi->llFileOffset, fi->nSize, buf);
    }
    if (have < fi->nSize) {
        uint32_t got = CachedRead(fi->llFileOffset + have, buf + have, fi->nSize - have);
        if (got == 0)
            got = ReadAt(fi->llFileOffset + have, buf + have, fi->nSize - have);
        // Null is returned only when not a single byte could be had. A partial frame is returned
        // with its size cut.
        if (got == 0 && have == 0) {
            delete[] buf;
            return nullptr;
        }
        have += got;
    }
    // a frame cut short by the end of the file keeps the bytes that exist
    fi->nSize = have;
    if (pnSize)
        *pnSize = have;
    return buf;
}

uint8_t* CKDFileReader::ReadPrevFrameData(uint32_t* pnSize, FrameInfo* pInfo, int nSkip, bool bKeyOnly)
{
    CAutoLock lock(m_csRead);
    if (pnSize)
        *pnSize = 0;
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    if (!PrevFrameInfo(fi, bKeyOnly, nSkip))
        return nullptr;
    uint8_t* buf = new (std::nothrow) uint8_t[fi->nSize];
    if (!buf)
        return nullptr;
    // This tries the cache first and falls back to a direct read when the cache yields nothing.
    uint32_t got = CachedRead(fi->llFileOffset, buf, fi->nSize);
    if (got == 0)
        got = ReadAt(fi->llFileOffset, buf, fi->nSize);
    if (got == 0) {
        delete[] buf;
        return nullptr;
    }
    fi->nSize = got;
    if (pnSize)
        *pnSize = got;
    return buf;
}

uint32_t CKDFileReader::ReadFrameData(uint8_t* pBuffer, uint32_t nCapacity, FrameInfo* pInfo)
{
    CAutoLock lock(m_csRead);
    FrameInfo local{};
    FrameInfo* fi = pInfo ? pInfo : &local;
    if (!NextFrameInfo(fi, false, 0))
        return 0;
    // At most nCapacity bytes are copied, and the cursor still moves past the whole frame.
    uint32_t n = std::min(fi->nSize, nCapacity);
    uint32_t got = ReadAt(fi->llFileOffset, pBuffer, n);
    if (got == 0)
        got = ReadAt(fi->llFileOffset, pBuffer, n);
    return got;
}

uint32_t CKDFileReader::ReadFrameDataEx(uint8_t* pBuffer, uint32_t nCapacity, KDTime* pTime)
{
    FrameInfo fi{};
    uint32_t n = ReadFrameData(pBuffer, nCapacity, &fi);
    if (pTime)
        *pTime = fi.llTime;
    return n;
}

// The frame takes over the data buffer through SetData. On a failed read the empty frame is
// deleted and null returned.
CKDFrame* CKDFileReader::ReadFrame(bool bForward, int nSkip, bool bKeyOnly)
{
    auto* frame = new (std::nothrow) CKDFrame(0);
    if (!frame)
        return nullptr;
    uint32_t size = 0;
    uint8_t* data = bForward ? ReadNextFrameData(&size, frame->GetInfo(), nSkip, bKeyOnly)
                             : ReadPrevFrameData(&size, frame->GetInfo(), nSkip, bKeyOnly);
    if (!data) {
        delete frame;
        return nullptr;
    }
    frame->SetData(data, size);
    return frame;
}

CKDFrame* CKDFileReader::ReadNextFrame(int nSkip, bool bKeyOnly)
{
    return ReadFrame(true, nSkip, bKeyOnly);
}

CKDFrame* CKDFileReader::ReadPrevFrame(int nSkip, bool bKeyOnly)
{
    return ReadFrame(false, nSkip, bKeyOnly);
}

// Returns the reached position, a negative Seek64 result, or 0 when not open. With an index, the
// cursor goes to the first entry at or after that position, found by a linear search.
int64_t CKDFileReader::SeekPosition(int64_t llPos)
{
    CAutoLock lock(m_csRead);
    if (!IsFileOpen())
        return 0;
    ResetCursor();
    int64_t reached = m_pFile->Seek64(llPos, KDFILE_BEGIN);
    if (reached < 0)
        return reached;
    ResetScan(reached);
    if (m_llIndexCount > 0) {
        CAutoLock lockCursor(m_csCursor);
        int64_t i = 0;
        while (i < m_llIndexCount && GetIndexPosition(i) < reached)
            ++i;
        m_nCursor = i;
    }
    return reached;
}

void CKDFileReader::StandOn(const FrameInfo& info, int64_t llPacketPos)
{
    CAutoLock lock(m_csCursor);
    if (m_llIndexCount > 0) {
        // NextFrameInfo reads the entry under the cursor, so the next forward read returns this
        // frame again.
        m_nCursor = info.nIndex;
        if (m_pFile && m_pFile->IsOpen())
            m_pFile->Seek64(llPacketPos > 0 ? llPacketPos : info.llFileOffset, KDFILE_BEGIN);
    } else {
        // Without an index, the scan restarts at the frame's packet, and OnStandOn receives the
        // frame.
        ResetScan(llPacketPos);
        OnStandOn(info);
    }
}
