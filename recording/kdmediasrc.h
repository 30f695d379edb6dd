// Frame sources: the one interface through which the player's producer reads
// every recording (CKDMediaSrc), and the reader base shared by the .kd3, .ikd
// and AVI readers (CKDFileReader).
//
// A file is read in one of two modes: indexed (the file's own index lists the
// position of every packet) or scanning (the data area is walked through a
// 256 KiB window looking for packet start codes). The subclasses supply only
// what is format-specific: opening, parsing one packet, scanning for the next
// one and turning an index entry into a file position.
//
// Every size and position read from a file is checked against the file before
// it is used: entries beyond the end are passed over, frames are cut at the
// end of the file (a frame cut short comes back with the bytes that exist).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/lock.h"
#include "recording/kdfile.h"
#include "recording/kdframe.h"
#include "recording/kdtime.h"

// Times read from damaged files can be anything: sums and differences of
// times saturate instead of overflowing.
inline int64_t KDTimeAddSat(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
inline int64_t KDTimeSubSat(int64_t a, int64_t b)
{
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}
// a + n x interval / div (interval and div positive), saturating.
inline int64_t KDTimeStep(int64_t a, int64_t n, int64_t interval, int64_t div)
{
    __int128 step = static_cast<__int128>(n) * interval / div;
    if (step > INT64_MAX)
        step = INT64_MAX;
    if (step < INT64_MIN)
        step = INT64_MIN;
    return KDTimeAddSat(a, static_cast<int64_t>(step));
}

// Video format codes of MediaInfo::nVideoFormat.
enum : uint32_t {
    VIDEO_FORMAT_UNKNOWN = 0,
    VIDEO_FORMAT_MPEG4 = 4,
    VIDEO_FORMAT_MJPEG = 8,
    VIDEO_FORMAT_H263 = 16,
    VIDEO_FORMAT_ZV3K = 32,
    VIDEO_FORMAT_ZV6K = 33,
    VIDEO_FORMAT_ZV7K = 34,
    VIDEO_FORMAT_H264 = 128,
    VIDEO_FORMAT_MXPEG = 129,
};

// What a source tells about its media; zeroed before use.
struct MediaInfo {
    char szTitle[129];              // NUL-terminated source title
    KDTime llStartTime;             // start of the recording (file's own, or first key frame)
    uint32_t nVideoFormat;          // VIDEO_FORMAT_*
    int32_t nWidth;
    int32_t nHeight;
    uint32_t nFrameInterval;        // microseconds per frame, 0 when the file does not say
    uint32_t nBufferSize;           // largest chunk announced, 0 when the file does not say
    uint32_t nAudioFormatTag;
    uint32_t nAudioChannels;
    uint32_t nAudioSampleRate;
    uint32_t nAudioBitsPerSample;
};

class CKDMediaSrc {
public:
    CKDMediaSrc() = default;
    virtual ~CKDMediaSrc() = default;
    CKDMediaSrc(const CKDMediaSrc&) = delete;
    CKDMediaSrc& operator=(const CKDMediaSrc&) = delete;

    // KD_OK when ready, else KDERR_NOT_OPEN, KDERR_CANNOT_OPEN, KDERR_NO_MEMORY,
    // KDERR_BAD_FORMAT or KDERR_NOT_SUPPORTED.
    virtual int Open() { return KDERR_NOT_SUPPORTED; }
    // KD_OK, or KDERR_NOT_OPEN when nothing was open.
    virtual int Close() { return KDERR_NOT_SUPPORTED; }
    virtual int SetDirection(bool /*bForward*/) { return KDERR_NOT_SUPPORTED; }
    virtual bool GetMediaInfo(MediaInfo* /*pInfo*/) { return false; }
    // The source's name (file path); null when none. Fixed for the life of the source.
    virtual const char* GetName() { return nullptr; }
    // The title carried in the source (a copy: it may change while reading).
    virtual std::string GetTitle() { return std::string(); }
    // KDTime of the first and last key frame.
    virtual KDTime GetStartTime() { return 0; }
    virtual KDTime GetEndTime() { return 0; }
    // End - start in ms; both also through the optional out pointers.
    virtual int64_t GetDuration(KDTime* /*pStart*/, KDTime* /*pEnd*/) { return 0; }
    // Times named by the file (set by the player).
    virtual KDTime GetFileStartTime() { return 0; }
    virtual KDTime GetFileEndTime() { return 0; }
    // A new frame (the caller owns it), or null at the end.
    virtual CKDFrame* ReadNextFrame(int /*nSkip*/, bool /*bKeyOnly*/) { return nullptr; }
    // A new frame before the last one read backward, or null at the start.
    virtual CKDFrame* ReadPrevFrame(int /*nSkip*/, bool /*bKeyOnly*/) { return nullptr; }
    // Positions the source at time t; returns the file position reached.
    virtual int64_t SeekTime(KDTime /*t*/, bool /*bForward*/, bool /*bAfter*/) { return 0; }
    // True when the open source holds video, but none of a stream type the
    // player knows (an ordinary AVI of H.264 or XVID: its frames carry stream
    // type 0, and no picture can come of them); *pfccHandler is then the
    // handler FourCC of that video.
    virtual bool GetUnknownVideo(uint32_t* /*pfccHandler*/) { return false; }
    // True when the last open or read of the source failed because the place
    // that holds it did not answer at all (a recorder that stopped
    // answering), as opposed to a file that is missing, short or damaged.
    virtual bool LastReadUnanswered() { return false; }
    // The recorder the source is read from, "scheme://host:port"; "" for a
    // local file or a source of no known place (CKDFile::GetLocationAddress).
    virtual std::string GetLocationAddress() { return std::string(); }
    // That recorder's name as the user knows it; "" when none was given
    // (CKDFile::GetLocationName).
    virtual std::string GetLocationName() { return std::string(); }
};

class CKDFileReader : public CKDMediaSrc {
public:
    static constexpr size_t kPacketBufferSize = 256;
    static constexpr size_t kScanWindowSize = 256 * 1024;
    static constexpr int64_t kSkipStep = 512 * 1024;       // bytes per skip count while scanning
    static constexpr int64_t kLastFrameWindow = 512 * 1024;
    static constexpr int64_t kSeekBackStep = 1024 * 1024;

    // Borrows the file (the caller keeps it alive and deletes it).
    explicit CKDFileReader(CKDFile* pFile);
    // Makes and owns a local file on the path.
    explicit CKDFileReader(const char* pszPath);
    ~CKDFileReader() override;

    // Opens the file and reads its headers (ReadHeaders); a file already open
    // is left as it is. Headers unread because the recorder did not answer
    // give KDERR_CANNOT_OPEN, not KDERR_BAD_FORMAT.
    int Open() override;
    int Close() override;
    // Puts the cursor at the first (forward) or past the last entry and the
    // scanner at the start of the data.
    int SetDirection(bool bForward) override;
    bool LastReadUnanswered() override { return m_pFile && m_pFile->LastReadUnanswered(); }
    std::string GetLocationAddress() override { return m_pFile ? m_pFile->GetLocationAddress() : std::string(); }
    std::string GetLocationName() override { return m_pFile ? m_pFile->GetLocationName() : std::string(); }
    // Video format, picture size, title and start time.
    bool GetMediaInfo(MediaInfo* pInfo) override;
    const char* GetName() override { return m_strName.c_str(); }
    std::string GetTitle() override;
    KDTime GetStartTime() override;
    KDTime GetEndTime() override;
    int64_t GetDuration(KDTime* pStart, KDTime* pEnd) override;
    KDTime GetFileStartTime() override { return m_llFileStartTime; }
    KDTime GetFileEndTime() override { return m_llFileEndTime; }
    CKDFrame* ReadNextFrame(int nSkip, bool bKeyOnly) override;
    CKDFrame* ReadPrevFrame(int nSkip, bool bKeyOnly) override;
    int64_t SeekTime(KDTime t, bool bForward, bool bAfter) override;

    // Next frame's bytes (new[]; the caller owns them), its size in *pnSize.
    virtual uint8_t* ReadNextFrameData(uint32_t* pnSize, FrameInfo* pInfo, int nSkip, bool bKeyOnly);
    // Next frame's first bytes into pBuffer; bytes read.
    virtual uint32_t ReadFrameData(uint8_t* pBuffer, uint32_t nCapacity, FrameInfo* pInfo);
    virtual uint32_t ReadFrameDataEx(uint8_t* pBuffer, uint32_t nCapacity, KDTime* pTime);
    // Moves to the first frame at or after the file position; position reached.
    virtual int64_t SeekPosition(int64_t llPos);
    virtual int ResetCursor();
    // Parses one packet of `available` bytes. A parsed offset <= 0 means the
    // frame data begins -offset bytes into the packet; a size of 0 means
    // "up to the next packet".
    virtual bool ParsePacket(const uint8_t* pPacket, size_t nAvailable, FrameInfo* pInfo) = 0;
    // Scans for the next packet; fills pInfo (offset = file position of the
    // frame data) and *pPacketPos (file position of the packet). False at the end.
    virtual bool ScanNextFrame(FrameInfo* pInfo, bool bKeyOnly, int64_t* pPacketPos) = 0;
    // File position of index entry i (0 = none); by default from the table of
    // packet positions (UsePositionIndex), the last entry for i beyond it.
    virtual int64_t GetIndexPosition(int64_t i);
    virtual bool GetIndexedFrameInfo(int64_t i, FrameInfo* pInfo);
    virtual int64_t SeekTimeIndexed(KDTime t, bool bKeyOnly, bool bAfter);

    int64_t GetFrameCount() const { return m_llIndexCount; }
    bool GetIndexInfo(int64_t* pCount, int64_t* pPosition) const;
    bool NextFrameInfo(FrameInfo* pInfo, bool bKeyOnly, int nSkip);
    bool PrevFrameInfo(FrameInfo* pInfo, bool bKeyOnly, int nSkip);
    uint8_t* ReadPrevFrameData(uint32_t* pnSize, FrameInfo* pInfo, int nSkip, bool bKeyOnly);
    bool ReadFirstFrameInfo(FrameInfo* pInfo, bool bKeyOnly);
    bool ReadLastFrameInfo(FrameInfo* pInfo, bool bKeyOnly);
    // Reads at a file position; bytes read (0 when not open). Loops over short reads.
    uint32_t ReadAt(int64_t llPos, void* pBuffer, uint32_t nCount);
    uint32_t ReadBytes(void* pBuffer, uint32_t nCount);
    void SetFileStartTime(KDTime t) { m_llFileStartTime = t; }
    void SetFileEndTime(KDTime t) { m_llFileEndTime = t; }

    bool IsFileOpen() { return m_pFile && m_pFile->IsOpen(); }
    int64_t GetDataStart() const { return m_llDataStart; }
    int64_t GetDataEnd() const { return m_llDataEnd; }

protected:
    // Reads the format's headers once the file is open (m_csRead is held).
    // KD_OK, or the error for Open to return; the file is closed again then.
    virtual int ReadHeaders() = 0;
    // The header record that locates the index block: 12 bytes, its type,
    // then the block's size in words (nWords) and its position (llPosition).
    struct IndexRecord {
        bool bHave = false;
        uint32_t nWords = 0;
        int64_t llPosition = 0;
        // False (nothing taken) when the record is not 12 bytes long.
        bool Read(const uint8_t* pRecord, uint32_t nLength);
    };
    // Takes the index block at llPosition as the table of packet positions:
    // nWords 32-bit words, of which the first nHeadWords precede the positions
    // and the first two are pszMagic and the block's own position. The data
    // ends at the block. Without an index (bHave false) the table stays
    // empty and the data runs to the end of the file. Needs m_llDataStart.
    void UsePositionIndex(const IndexRecord& index, const char* pszMagic, uint32_t nHeadWords);
    // Walks the header's record block: nRecords records of a length field
    // (nLengthBytes, 2 or 4, little-endian) and that many bytes, each at least
    // a 32-bit type. onRecord(type, record, length) returns false for a record
    // it refuses. KD_OK, KDERR_BAD_FORMAT (a record overruns the block or is
    // refused, or the block is short) or KDERR_NO_MEMORY.
    int WalkHeaderRecords(int64_t llBlockPos, uint32_t nBlockLen, uint32_t nRecords, uint32_t nLengthBytes,
                          const std::function<bool(uint32_t, const uint8_t*, uint32_t)>& onRecord);
    // Position of the index block (pszMagic, then its own position) within a
    // few words of llPosition, the nearest one; 0 when there is none.
    int64_t FindIndexBlock(int64_t llPosition, const char* pszMagic);
    // End of the frame data: m_llDataEnd, or the file size when that is 0.
    int64_t DataEnd();
    int64_t FileSize();
    void SetTitle(const std::string& title);
    // Forgets what the scanner and the look-ahead hold; the next scan starts at llPos.
    void ResetScan(int64_t llPos);
    // Makes sure the window holds at least nNeed bytes from the scan position,
    // moving and refilling it when needed. False when fewer than nMin bytes are
    // left before the end of the data. Needs a window (AllocWindow).
    bool EnsureWindow(size_t nNeed, size_t nMin);
    bool AllocWindow();
    // Makes the frame the reader stands on: indexed, the cursor is its entry;
    // scanning, the scanner restarts at its packet.
    void StandOn(const FrameInfo& info, int64_t llPacketPos);
    // Told when the scanner restarts at a frame it returned before, so that a
    // reader whose frame times count frames can take up the count again.
    virtual void OnStandOn(const FrameInfo& /*info*/) {}
    // True when frame times while scanning are counted from the start of the
    // data, so that a seek without index must scan from there.
    virtual bool ScanTimesCountFromStart() { return false; }
    // Reads through a read-ahead cache of kScanWindowSize bytes (allocated on
    // first use, freed by Close): reading frame after frame, forward or
    // backward, then costs one file read per cache fill.
    uint32_t CachedRead(int64_t llPos, void* pBuffer, uint32_t nCount);
    void FreeBuffers();
    // A frame cut at the end of the file: its size shrinks to what exists.
    void ClampToFile(FrameInfo* pInfo);

    CKDFile* m_pFile = nullptr;
    bool m_bOwnFile = false;
    CCriticalSection m_csRead;    // file reads and seeks
    CCriticalSection m_csCursor;  // cursor and look-ahead; taken after m_csRead
    CPlainLock m_csTitle;

    uint8_t m_abPacket[kPacketBufferSize] = {};
    int64_t m_llPacketPos = -1;
    uint32_t m_nPacketLen = 0;

    std::string m_strName;
    std::string m_strTitle;

    bool m_bHasIndex = false;
    int64_t m_llIndexCount = 0;
    int64_t m_llIndexOffset = 0;
    int64_t m_llDataStart = 0;
    int64_t m_llDataEnd = 0;

    KDTime m_llFirstTime = 0;
    KDTime m_llLastTime = 0;
    // Looked for once per opening (a file may hold no key frame at all): looking
    // moves a scanning reader, which must not happen again while it plays.
    bool m_bFirstTimeKnown = false;
    bool m_bLastTimeKnown = false;
    KDTime m_llFileStartTime = 0;
    KDTime m_llFileEndTime = 0;

    FrameInfo m_nextInfo{};        // look-ahead while scanning (stream type 0 = none)
    bool m_bHasNext = false;
    int64_t m_llNextPacketPos = 0;
    int64_t m_llCurPacketPos = 0;  // packet of the frame NextFrameInfo returned last

    int64_t m_nCursor = 0;

    uint32_t m_nVideoFormat = VIDEO_FORMAT_UNKNOWN;  // VIDEO_FORMAT_*
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    std::vector<uint32_t> m_index;  // packet positions (UsePositionIndex)

    // read cache
    std::unique_ptr<uint8_t[]> m_pCache;
    int64_t m_llCachePos = 0;
    size_t m_nCacheLen = 0;

    // scan window
    std::unique_ptr<uint8_t[]> m_pWindow;
    int64_t m_llWindowPos = 0;     // file position of the window's first byte
    size_t m_nWindowLen = 0;       // valid bytes
    size_t m_nScanPos = 0;         // scan position inside the window
    bool m_bWindowRead = false;    // a window has been read since the last reset
    int64_t m_llScanStart = 0;     // where the first window is read from

private:
    // A new frame from ReadNextFrameData or ReadPrevFrameData.
    CKDFrame* ReadFrame(bool bForward, int nSkip, bool bKeyOnly);
};
