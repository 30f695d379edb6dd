// Reader of .ikd recordings: JPEG pictures in 40-byte packets.
//
// Layout (little-endian): a 12-byte header ("OBKKDT", header length L, 16-bit
// record count N), N typed records, the picture packets (00 00 01 B3, camera
// name of 24 bytes, KDTime, JPEG length c, the JPEG), and an index block
// ("FOTB", its own position, one 32-bit position per packet). Every picture
// is a key frame; a frame's data is the JPEG alone.
#pragma once

#include "recording/kdmediasrc.h"

class CKDIkdFileReader : public CKDFileReader {
public:
    explicit CKDIkdFileReader(CKDFile* pFile) : CKDFileReader(pFile) { m_nVideoFormat = VIDEO_FORMAT_MJPEG; }
    explicit CKDIkdFileReader(const char* pszPath) : CKDFileReader(pszPath) { m_nVideoFormat = VIDEO_FORMAT_MJPEG; }

    bool ParsePacket(const uint8_t* pPacket, size_t nAvailable, FrameInfo* pInfo) override;
    bool ScanNextFrame(FrameInfo* pInfo, bool bKeyOnly, int64_t* pPacketPos) override;

    static constexpr size_t kPacketHead = 40;

protected:
    int ReadHeaders() override;
};
