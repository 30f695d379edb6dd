// Reader of .ikd recordings: JPEG pictures in 40-byte packets.
//
// Layout (little-endian): a 12-byte header ("OBKKDT", header length L, 16-bit
// record count N), N typed records, the picture packets (00 00 01 B3, camera
// name of 24 bytes, KDTime, JPEG length c, the JPEG), and an index block
// ("FOTB", its own position, one 32-bit position per packet). Every picture
// is a key frame; a frame's data is the JPEG alone.
#pragma once

#include <vector>

#include "recording/kdmediasrc.h"

class CKDIkdFileReader : public CKDFileReader {
public:
    explicit CKDIkdFileReader(CKDFile* pFile) : CKDFileReader(pFile) {}
    explicit CKDIkdFileReader(const char* pszPath) : CKDFileReader(pszPath) {}

    int Open() override;
    int SetDirection(bool bForward) override;
    bool GetMediaInfo(MediaInfo* pInfo) override;
    bool ParsePacket(const uint8_t* pPacket, size_t nAvailable, FrameInfo* pInfo) override;
    bool ScanNextFrame(FrameInfo* pInfo, bool bKeyOnly, int64_t* pPacketPos) override;
    int64_t GetIndexPosition(int64_t i) override;

    static constexpr size_t kPacketHead = 40;

private:
    bool LoadIndex(uint32_t nWords, int64_t llPosition);

    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    std::vector<uint32_t> m_index;
};
