/*
 * Encodes and decodes the fixed little-endian frame header, owns frame payload buffers, and runs a
 * bounded ring of frame pointers between a producing and a consuming thread. Put and Get wait on
 * two condition variables under one mutex. A disable serial, bumped by Disable, Create and
 * Destroy, makes every current waiter give up, while WakePut's own serial releases only waiting
 * Puts. A Put that finds the ring full sleeps until the count falls to the refill mark, so a
 * producer wakes once per batch. The ring owns the frames it holds until Get hands one to its
 * caller.
 */
#include "recording/kdframe.h"

#include <algorithm>

#include <chrono>
#include <cstring>
#include <new>

#include "platform/core/utf8.h"

// ---------------------------------------------------------------------------
// FrameHeader

namespace {
// Bytes are assembled least significant first, so decoding does not depend on the host's byte
// order.
inline uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p)
{
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void Put64(uint8_t* p, uint64_t v)
{
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
}  // namespace

std::string FrameHeader::GetCameraName() const
{
    return Utf8FromField(szCameraName, FRAME_HEADER_NAME_SIZE);
}

// Media starts after the header plus dwExtraBytes only when that count is nonzero and below the
// payload length: extra 16 with payload 1000 gives FRAME_HEADER_SIZE + 16, while extra 1000 with
// payload 1000 gives FRAME_HEADER_SIZE alone.
uint32_t FrameHeader::GetVideoMediaOffset() const
{
    // A count so large that the offset would not fit in 32 bits is as bogus
    // as one beyond the payload.
    if (dwExtraBytes != 0 && dwExtraBytes < dwPayloadLength && dwExtraBytes <= UINT32_MAX - FRAME_HEADER_SIZE)
        return static_cast<uint32_t>(FRAME_HEADER_SIZE) + dwExtraBytes;
    return static_cast<uint32_t>(FRAME_HEADER_SIZE);
}

bool ParseFrameHeader(const uint8_t* data, size_t size, FrameHeader* out)
{
    if (data == nullptr || out == nullptr || size < FRAME_HEADER_SIZE)
        return false;
    // Fields are read at fixed offsets (tag 0, key 4, width 8, height 12, 8-byte time 16, name 24,
    // extra 48, payload 52) into a local copy, and *out is written only once all of it is filled.
    FrameHeader h;
    h.dwStreamTag = Le32(data + 0);
    h.dwKeyFrame = Le32(data + 4);
    h.nWidth = static_cast<int32_t>(Le32(data + 8));
    h.nHeight = static_cast<int32_t>(Le32(data + 12));
    h.llTime = static_cast<KDTime>(Le64(data + 16));
    memcpy(h.szCameraName, data + 24, FRAME_HEADER_NAME_SIZE);
    // The raw name field need not be terminated, so a terminator is put after it; szCameraName
    // holds at least FRAME_HEADER_NAME_SIZE + 1 bytes.
    h.szCameraName[FRAME_HEADER_NAME_SIZE] = '\0';
    h.dwExtraBytes = Le32(data + 48);
    h.dwPayloadLength = Le32(data + 52);
    *out = h;
    return true;
}

bool ParseAudioFrameHeader(const uint8_t* data, size_t size, FrameHeader* out)
{
    if (size < FRAME_HEADER_AUDIO_SIZE || !ParseFrameHeader(data, size, out))
        return false;
    // The audio fields follow the video header: a 32-bit sample rate at 56 and single bytes at 60
    // and 62. Bytes 61 and 63 are not read.
    out->nSampleRate = Le32(data + 56);
    out->nBitsPerSample = data[60];
    out->nChannels = data[62];
    return true;
}

void WriteFrameHeader(const FrameHeader& h, uint8_t* out, bool bAudio)
{
    if (out == nullptr)
        return;
    // Zero-filling first leaves every byte not written below at zero, including the rest of the
    // name field. A name that fills the whole field is written with no terminator.
    memset(out, 0, bAudio ? FRAME_HEADER_AUDIO_SIZE : FRAME_HEADER_SIZE);
    Put32(out + 0, h.dwStreamTag);
    Put32(out + 4, h.dwKeyFrame);
    Put32(out + 8, static_cast<uint32_t>(h.nWidth));
    Put32(out + 12, static_cast<uint32_t>(h.nHeight));
    Put64(out + 16, static_cast<uint64_t>(h.llTime));
    memcpy(out + 24, h.szCameraName, strnlen(h.szCameraName, FRAME_HEADER_NAME_SIZE));
    Put32(out + 48, h.dwExtraBytes);
    Put32(out + 52, h.dwPayloadLength);
    if (bAudio) {
        Put32(out + 56, h.nSampleRate);
        out[60] = h.nBitsPerSample;
        out[62] = h.nChannels;
    }
}

// ---------------------------------------------------------------------------
// CKDFrame

CKDFrame::CKDFrame(uint32_t nDataSize)
{
    if (nDataSize != 0) {
        // The buffer is zero-filled. If allocation fails, the frame is left with no data and size
        // 0 instead of throwing.
        m_pData.reset(new (std::nothrow) uint8_t[nDataSize]());
        if (m_pData)
            m_nDataSize = nDataSize;
    }
}

CKDFrame::~CKDFrame() = default;

void CKDFrame::SetData(std::unique_ptr<uint8_t[]> pData, uint32_t nDataSize)
{
    m_pData = std::move(pData);
    // The size is kept only together with a buffer, so a frame without data always reports 0.
    m_nDataSize = m_pData ? nDataSize : 0;
}

// ---------------------------------------------------------------------------
// CKDFrameQueue

CKDFrameQueue::CKDFrameQueue(int nCapacity)
{
    Create(nCapacity);
}

CKDFrameQueue::~CKDFrameQueue()
{
    Destroy();
}

void CKDFrameQueue::DeleteFramesLocked()
{
    // Every slot is cleared, not just the counted ones. The caller must hold m_cs.
    for (int i = 0; i < m_nCapacity; ++i) {
        delete m_ppSlots[i];
        m_ppSlots[i] = nullptr;
    }
    m_nPut = m_nGet = m_nCount = 0;
}

bool CKDFrameQueue::Create(int nCapacity)
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (m_ppSlots)
        DeleteFramesLocked();
    m_ppSlots.reset();
    m_nCapacity = 0;
    m_nPut = m_nGet = m_nCount = 0;
    m_bEnabled = false;
    // Bumping the serial makes Puts and Gets still waiting on the old ring give up. A capacity
    // below 1 or a failed allocation leaves the queue disabled with no slots.
    ++m_nDisableSerial;
    if (nCapacity >= 1) {
        m_ppSlots.reset(new (std::nothrow) CKDFrame*[nCapacity]());
        if (m_ppSlots) {
            m_nCapacity = nCapacity;
            m_bEnabled = true;
        }
    }
    m_cvFree.notify_all();
    m_cvFilled.notify_all();
    return m_bEnabled;
}

namespace {
// Waits on cv until ready() or the queue gave up (disabled since the wait
// began); INFINITE waits without a time limit, any other timeout once.
// Returns true when ready() holds (lock held).
template <typename Ready, typename GaveUp>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t dwTimeout, Ready ready,
             GaveUp gaveUp, int& nWaiting)
{
    // gaveUp is part of the predicate, so a disable ends the wait at once. A timeout of 0 only
    // polls, and a wait_for that times out is answered by the final re-check.
    const auto pred = [&] { return gaveUp() || ready(); };
    if (pred() || dwTimeout == 0)
        return !gaveUp() && ready();
    struct Count {
        int& n;
        explicit Count(int& c) : n(c) { ++n; }
        ~Count() { --n; }
    } count(nWaiting);
    if (dwTimeout == INFINITE)
        cv.wait(lock, pred);
    else
        cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), pred);
    return !gaveUp() && ready();
}
}  // namespace

bool CKDFrameQueue::Put(CKDFrame* pFrame, uint32_t dwTimeout)
{
    if (pFrame == nullptr)
        return false;
    std::unique_lock<std::mutex> lock(m_cs);
    if (!m_bEnabled || !m_ppSlots)
        return false;
    // Both serials are taken before waiting, so only a Disable, Create, Destroy or WakePut made
    // during this wait counts as giving up.
    const uint64_t serial = m_nDisableSerial;
    const uint64_t wakeSerial = m_nWakePutSerial;
    // A Put that finds the queue full waits for the refill mark, so that a
    // producer ahead of its consumer wakes once per batch, not per frame.
    const bool bFull = m_nCount >= m_nCapacity;
    const bool ready = WaitFor(
        m_cvFree, lock, dwTimeout, [&] { return m_nCount <= (bFull ? RefillMarkLocked() : m_nCapacity - 1); },
        [&] { return serial != m_nDisableSerial || wakeSerial != m_nWakePutSerial || !m_bEnabled; }, m_nWaiting);
    if (!ready)
        return false;
    // The ring keeps count < capacity here, so the slot is empty; a frame
    // found there anyway is not leaked.
    delete m_ppSlots[m_nPut];
    m_ppSlots[m_nPut] = pFrame;
    // The index wraps modulo the capacity, so the ring reuses slots in order.
    m_nPut = (m_nPut + 1) % m_nCapacity;
    ++m_nCount;
    m_cvFilled.notify_one();
    return true;
}

CKDFrame* CKDFrameQueue::Get(uint32_t dwTimeout)
{
    std::unique_lock<std::mutex> lock(m_cs);
    if (!m_bEnabled || !m_ppSlots)
        return nullptr;
    const uint64_t serial = m_nDisableSerial;
    const bool ready = WaitFor(
        m_cvFilled, lock, dwTimeout, [&] { return m_nCount > 0; },
        [&] { return serial != m_nDisableSerial || !m_bEnabled; }, m_nWaiting);
    if (!ready)
        return nullptr;
    // The oldest frame leaves the ring, and from here the caller owns it.
    CKDFrame* pFrame = m_ppSlots[m_nGet];
    m_ppSlots[m_nGet] = nullptr;
    m_nGet = (m_nGet + 1) % m_nCapacity;
    --m_nCount;
    // Only a Put that found the ring full can be waiting, and it needs the count at or below the
    // mark. Notifying above the mark would wake it only to sleep again.
    if (m_nCount <= RefillMarkLocked())
        m_cvFree.notify_one();
    return pFrame;
}

void CKDFrameQueue::SetRefillBatch(int nFrames)
{
    std::lock_guard<std::mutex> lock(m_cs);
    // A batch of at least 1 keeps the mark at or below capacity - 1. Waiting Puts are woken so
    // they check against the new mark.
    m_nRefillBatch = std::max(nFrames, 1);
    m_cvFree.notify_all();
}

int CKDFrameQueue::RefillMarkLocked() const
{
    return std::max(m_nCapacity - m_nRefillBatch, 0);
}

int CKDFrameQueue::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_nCount;
}

int CKDFrameQueue::GetCapacity() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_nCapacity;
}

bool CKDFrameQueue::IsEnabled() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_bEnabled;
}

int CKDFrameQueue::GetWaitingCount() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return m_nWaiting;
}

// Taking and releasing the mutex returns only after whichever thread held it at that moment has
// released it; nothing in the queue changes.
void CKDFrameQueue::Sync()
{
    std::lock_guard<std::mutex> lock(m_cs);
}

void CKDFrameQueue::Reset()
{
    std::lock_guard<std::mutex> lock(m_cs);
    if (!m_ppSlots)
        return;
    DeleteFramesLocked();
    // The serial is not bumped here, so waiters keep waiting. This re-enables a disabled queue,
    // but waiters from before the Disable have already given up.
    m_bEnabled = true;
    // Waiting Puts find room and waiting Gets keep waiting on the empty queue.
    m_cvFree.notify_all();
    m_cvFilled.notify_all();
}

void CKDFrameQueue::Disable()
{
    std::lock_guard<std::mutex> lock(m_cs);
    // Frames stay in the ring until Reset, Create or Destroy. Later Puts and Gets fail at once
    // while the queue is disabled.
    m_bEnabled = false;
    ++m_nDisableSerial;
    m_cvFree.notify_all();
    m_cvFilled.notify_all();
}

void CKDFrameQueue::WakePut()
{
    std::lock_guard<std::mutex> lock(m_cs);
    // Only Puts waiting at this moment give up and return false; Gets and later Puts are not
    // affected.
    ++m_nWakePutSerial;
    m_cvFree.notify_all();
}

void CKDFrameQueue::Destroy()
{
    std::lock_guard<std::mutex> lock(m_cs);
    m_bEnabled = false;
    ++m_nDisableSerial;
    if (m_ppSlots)
        DeleteFramesLocked();
    // Once the ring is freed, the queue refuses every Put and Get until Create allocates a new
    // one.
    m_ppSlots.reset();
    m_nCapacity = 0;
    m_cvFree.notify_all();
    m_cvFilled.notify_all();
}
