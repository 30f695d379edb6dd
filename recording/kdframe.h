// Frames: the recorder's frame header, the in-memory frame descriptor, the
// frame object and the bounded blocking queue between threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/event.h"  // INFINITE
#include "recording/kdtime.h"
#include "recording/streamtypes.h"

// ---------------------------------------------------------------------------
// FrameHeader: the 56 bytes (little-endian) in front of every frame that the
// recorder streams or stores in its AVI chunks. Read and written field by
// field, never by casting over bytes.
//
//   0  4  stream tag (four ASCII characters)
//   4  4  key-frame flag (non-zero = key frame)
//   8  4  width,  12 4 height
//  16  8  time stamp (KDTime)
//  24 24  camera name, UTF-8 (NUL-padded)
//  48  4  extra bytes between the header and the media data
//  52  4  payload length after the header (0 = the header carries no frame)
// Audio frames continue with sample rate (56, 4), bits (60, 1), reserved,
// channels (62, 1), reserved; their samples start at 64.
inline constexpr size_t FRAME_HEADER_SIZE = 56;
inline constexpr size_t FRAME_HEADER_AUDIO_SIZE = 64;
inline constexpr size_t FRAME_HEADER_NAME_SIZE = 24;

struct FrameHeader {
    uint32_t dwStreamTag = 0;          // the four tag bytes as one little-endian value
    uint32_t dwKeyFrame = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    KDTime llTime = 0;
    char szCameraName[FRAME_HEADER_NAME_SIZE + 1] = {};  // raw bytes, always NUL-terminated
    uint32_t dwExtraBytes = 0;
    uint32_t dwPayloadLength = 0;
    // Audio continuation (valid only when parsed with the audio form).
    uint32_t nSampleRate = 0;
    uint8_t nBitsPerSample = 0;
    uint8_t nChannels = 0;

    bool IsKeyFrame() const { return dwKeyFrame != 0; }
    // The camera name as valid UTF-8 (repaired when the bytes are not).
    std::string GetCameraName() const;
    // Offset of the video media data from the start of the header: 56 + extra
    // bytes when that count is non-zero and smaller than the payload length,
    // else 56 (also when the sum would not fit in 32 bits). The caller still
    // checks the offset against the bytes it actually has.
    uint32_t GetVideoMediaOffset() const;
};

// Reads a header from size bytes; false when fewer than 56 bytes are there.
bool ParseFrameHeader(const uint8_t* data, size_t size, FrameHeader* out);
// Reads the audio form (64 bytes); false when fewer than 64 bytes are there.
bool ParseAudioFrameHeader(const uint8_t* data, size_t size, FrameHeader* out);
// Writes the 56-byte header (the 64-byte audio form when bAudio) into out,
// which must hold that many bytes. The camera name is cut to 24 bytes.
// Used by fixture builders and tools.
void WriteFrameHeader(const FrameHeader& header, uint8_t* out, bool bAudio = false);

// ---------------------------------------------------------------------------
// FrameInfo: the 64-byte descriptor of every frame in memory. Value data:
// copied whole, and a fresh one is all zeros.
inline constexpr uint32_t FRAME_FLAG_KEY = 0x00000001u;           // key frame
inline constexpr uint32_t FRAME_FLAG_BEFORE_SEEK = 0x80000000u;   // decode, do not show

struct FrameInfo {
    uint32_t nStreamType;     // StreamType; bit 31 marks audio
    uint32_t nSubType;        // audio: AudioCodec; video: reader-specific sub-code
    uint32_t dwFlags;         // FRAME_FLAG_*
    uint32_t nSize;           // bytes of frame data (the payload length)
    int32_t nWidth;
    int32_t nHeight;
    uint32_t nSampleRate;     // Hz (audio)
    uint16_t wBitsPerSample;  // audio
    uint16_t wChannels;       // audio
    int64_t llFileOffset;     // position of the frame data in its file
    KDTime llTime;
    int32_t nIndex;           // index entry the frame came from
    uint32_t nDecoderType;    // decoder selector set by the producer
    uint32_t nMediaOffset;    // offset of the media data inside the payload
    uint32_t dwReserved;      // always 0
};
static_assert(sizeof(FrameInfo) == 64, "FrameInfo is the 64-byte descriptor");

// ---------------------------------------------------------------------------
// CKDFrame: a FrameInfo with an owned payload. Whoever holds the pointer owns
// the frame: the reader or producer that made it, then the queue while it is
// stored, then the thread that took it out, which deletes it after use.
class CKDFrame {
public:
    // FrameInfo zeroed; a payload of nDataSize bytes (zero-filled). A size of
    // 0, or a failed allocation, leaves no payload and length 0.
    explicit CKDFrame(uint32_t nDataSize = 0);
    virtual ~CKDFrame();
    CKDFrame(const CKDFrame&) = delete;
    CKDFrame& operator=(const CKDFrame&) = delete;

    FrameInfo* GetInfo() { return &m_info; }
    const FrameInfo* GetInfo() const { return &m_info; }
    // Payload pointer (null when none); stores its length when pnSize is given.
    uint8_t* GetData(uint32_t* pnSize = nullptr) const
    {
        if (pnSize)
            *pnSize = m_nDataSize;
        return m_pData.get();
    }
    // Frees the current payload and takes the given one. A null buffer
    // leaves no payload and length 0.
    void SetData(std::unique_ptr<uint8_t[]> pData, uint32_t nDataSize);
    // Takes ownership of a buffer allocated with new uint8_t[].
    void SetData(uint8_t* pData, uint32_t nDataSize) { SetData(std::unique_ptr<uint8_t[]>(pData), nDataSize); }
    uint32_t GetDataSize() const { return m_nDataSize; }

    FrameInfo m_info{};
    std::unique_ptr<uint8_t[]> m_pData;
    uint32_t m_nDataSize = 0;
};

// ---------------------------------------------------------------------------
// CKDFrameQueue: a fixed ring of frame pointers between one producing and one
// consuming thread; a controlling thread may Reset, Disable and Sync at any
// time. Waits happen outside the store/take; the slot array is allocated
// once at creation.
//
// Disable makes every waiting Put or Get give up at once and every later call
// fail until Reset enables the queue again. A Put or Get that is waiting while
// the queue is reset (without a Disable) continues on the renewed, empty
// queue. Timeouts are in ms; INFINITE waits until there is room (or a frame)
// or the queue is disabled.
inline constexpr int KDFRAMEQUEUE_DEFAULT_CAPACITY = 150;

class CKDFrameQueue {
public:
    explicit CKDFrameQueue(int nCapacity = KDFRAMEQUEUE_DEFAULT_CAPACITY);
    ~CKDFrameQueue();
    CKDFrameQueue(const CKDFrameQueue&) = delete;
    CKDFrameQueue& operator=(const CKDFrameQueue&) = delete;

    // (Re)creates an empty, enabled queue of nCapacity slots (frames of an
    // earlier queue are deleted). False for a capacity below 1 or when memory
    // is short; the queue is then not created and every call fails.
    bool Create(int nCapacity);
    // True when the queue took ownership of pFrame; on false the caller
    // still owns it (null frame, disabled, not created, timed out).
    bool Put(CKDFrame* pFrame, uint32_t dwTimeout);
    // The oldest frame (the caller owns it), or null (disabled, not created,
    // timed out).
    CKDFrame* Get(uint32_t dwTimeout);
    // A Put that finds the queue full waits until nFrames slots are free
    // (default 1: until one is). Larger batches let a producer that is ahead
    // of its consumer sleep through many frames instead of waking for each.
    void SetRefillBatch(int nFrames);
    int GetCount() const;
    int GetCapacity() const;
    bool IsEnabled() const;
    // Number of threads waiting in Put or Get right now (diagnostics, tests).
    int GetWaitingCount() const;
    // Returns once a Put or Get that is storing or taking a frame has finished.
    void Sync();
    // Deletes every queued frame; the queue starts over empty and enabled.
    void Reset();
    // Waiting and later calls give up until Reset.
    void Disable();
    // A Put waiting for room gives up now (returns false, the caller keeps
    // its frame); later calls are not affected. A producer told to pause
    // while blocked on a full queue notices at once instead of after its
    // slice.
    void WakePut();
    // Deletes every queued frame and releases the slots; the queue is then
    // not created (Create makes it usable again). The destructor calls it.
    void Destroy();

private:
    void DeleteFramesLocked();
    // Most frames a full queue may hold before a waiting Put goes on.
    int RefillMarkLocked() const;

    mutable std::mutex m_cs;
    std::condition_variable m_cvFree;    // a slot became free, or the state changed
    std::condition_variable m_cvFilled;  // a frame was stored, or the state changed
    std::unique_ptr<CKDFrame*[]> m_ppSlots;
    int m_nCapacity = 0;
    int m_nPut = 0;
    int m_nGet = 0;
    int m_nCount = 0;
    bool m_bEnabled = false;
    int m_nWaiting = 0;
    int m_nRefillBatch = 1;
    // Counts Disable and Destroy calls: a waiter gives up when it changed
    // during its wait, also when a Reset followed at once.
    uint64_t m_nDisableSerial = 0;
    // Counts WakePut calls: a waiting Put gives up when it changed.
    uint64_t m_nWakePutSerial = 0;
};
