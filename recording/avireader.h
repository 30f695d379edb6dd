// Reader of AVI recordings (RIFF "AVI "): the recorder's exports with their
// own FourCCs, the 56-byte frame header in front of the chunks of the
// recorder's stream types, the recording's name and start time in the INFO
// chunks KDN0 and KDT0, and the idx1 index (offsets relative to the "movi"
// list type or absolute). Frame times count frames of the first stream from
// the start time at the main header's frame interval; chunks of the types
// ZIKD, ZKD3, Z263 and the VIVOTEK types take time and key flag from their
// frame header while scanning.
#pragma once

#include <vector>

#include "recording/kdmediasrc.h"

class CKDAviFileReader : public CKDFileReader {
public:
    explicit CKDAviFileReader(CKDFile* pFile) : CKDFileReader(pFile) {}
    explicit CKDAviFileReader(const char* pszPath) : CKDFileReader(pszPath) {}

    int ResetCursor() override;
    bool GetMediaInfo(MediaInfo* pInfo) override;
    bool ParsePacket(const uint8_t* pPacket, size_t nAvailable, FrameInfo* pInfo) override;
    bool ScanNextFrame(FrameInfo* pInfo, bool bKeyOnly, int64_t* pPacketPos) override;
    int64_t GetIndexPosition(int64_t i) override;
    bool GetIndexedFrameInfo(int64_t i, FrameInfo* pInfo) override;
    // Stream type of the video stream (the first stream list that is video).
    uint32_t GetVideoStreamType() const;
    // Video streams were listed, and none has a stream type the player knows.
    bool GetUnknownVideo(uint32_t* pfccHandler) override;
    // Stream number of sorted index entry i; 0 without an index.
    int GetIndexStream(int64_t i);
    // Time and key flag from the frame header of a chunk of the recorder's types.
    bool ReadFrameHeaderTime(const uint8_t* pHeader, size_t nAvailable, uint32_t nChunkSize, FrameInfo* pInfo);

    struct StreamRecord {
        uint32_t nStreamType = 0;
        uint32_t nAudioCodec = 0;
        uint8_t strh[56] = {};
        uint32_t fccType = 0;
        uint32_t fccHandler = 0;
        // BITMAPINFOHEADER fields used
        int32_t biWidth = 0;
        int32_t biHeight = 0;
        // WAVEFORMATEX fields used
        uint16_t wFormatTag = 0;
        uint16_t nChannels = 0;
        uint32_t nSamplesPerSec = 0;
        uint16_t wBitsPerSample = 0;
        // The stream's picture size or sound format into a frame of the
        // stream type pInfo already holds.
        void DescribeFrame(FrameInfo* pInfo) const;
    };
    struct IndexEntry {
        uint32_t dwChunkId;
        uint32_t dwFlags;
        uint32_t dwOffset;
        uint32_t dwSize;
    };

protected:
    int ReadHeaders() override;
    void OnStandOn(const FrameInfo& info) override;
    bool ScanTimesCountFromStart() override;

private:
    bool ParseHdrl(const uint8_t* p, size_t len);
    void ParseStrl(const uint8_t* p, size_t len);
    void ParseInfo(const uint8_t* p, size_t len);
    bool LoadIndex(int64_t llPosition);
    bool ChunkHeadAt(int64_t llPos);
    static bool TimeFromHeader(uint32_t streamType);

    // main header
    uint32_t m_dwMicroSecPerFrame = 0;
    uint32_t m_dwFlags = 0;
    uint32_t m_dwSuggestedBufferSize = 0;
    uint32_t m_dwStreams = 0;

    StreamRecord m_streams[2];
    int m_nStreamNumber = 0;
    bool m_bHaveKdt0 = false;
    KDTime m_llStart = 0;         // time of the first frame
    int64_t m_llInterval = 33333; // microseconds per frame used for timing

    std::vector<IndexEntry> m_entries;
    std::vector<uint32_t> m_sorted;       // entry numbers in chunk-offset order
    std::vector<uint32_t> m_videoCount;   // stream-0 entries among sorted 0..i
    int64_t m_llIndexBase = 0;

    // frame timing while scanning
    int64_t m_nScanFrames = 0;
    KDTime m_llLastVideoTime = 0;
};
