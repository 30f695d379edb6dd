// Reader of .kd3 recordings: the recorder's MPEG-4 files.
//
// Layout (little-endian): a 16-byte header ("IKDT", four zero bytes, header
// length L, record count N), N typed records, the packets, and an index
// block ("PFTB", its own position, one 32-bit position per packet). Packets
// start with 00 00 01 F3 (group packet: picture size, frame rate R in frames
// per 1000 s, the group's time, then the MPEG-4 configuration headers and its
// pictures; or an audio packet) or 00 00 01 B6 (an MPEG-4 picture, timed by
// its place in the group).
#pragma once

#include "recording/kdmediasrc.h"

class CKDKd3FileReader : public CKDFileReader {
public:
    explicit CKDKd3FileReader(CKDFile* pFile) : CKDFileReader(pFile) { m_nVideoFormat = VIDEO_FORMAT_MPEG4; }
    explicit CKDKd3FileReader(const char* pszPath) : CKDFileReader(pszPath) { m_nVideoFormat = VIDEO_FORMAT_MPEG4; }

    int SetDirection(bool bForward) override;
    bool ParsePacket(const uint8_t* pPacket, size_t nAvailable, FrameInfo* pInfo) override;
    bool ScanNextFrame(FrameInfo* pInfo, bool bKeyOnly, int64_t* pPacketPos) override;
    bool GetIndexedFrameInfo(int64_t i, FrameInfo* pInfo) override;

    static constexpr size_t kScanMinBytes = 36;

protected:
    int ReadHeaders() override;

private:
    void ClearTiming();

    // group timing
    uint32_t m_nRate = 0;            // R of the last group
    uint32_t m_nSecond = 0;          // second timing value of the last group
    int64_t m_llInterval = 0;        // picture interval in 0.1 us
    int64_t m_nPictures = 0;         // pictures parsed since the last group packet
    KDTime m_llGroupTime = 0;
    int64_t m_nLastEntry = -2;       // index entry parsed last
};
