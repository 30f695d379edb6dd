/*
 * Runs a bounded ring of slots between producer threads, a pool of encoder threads and one writer
 * thread. Push puts an item at the tail: pictures start Queued for an encoder, sound starts Ready.
 * Encoders take the oldest Queued slot, encode it without the lock and mark it Ready. The writer
 * waits until the head slot is Ready, hands it to the sink and frees it, so output keeps queue
 * order whatever order encoding finishes in. Start must come before Push, and Finish drains the
 * writer before stopping the encoders.
 */
#include "engine/render/kdrecordqueue.h"

#include "platform/core/trace.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {
// A D1 picture takes about 2 ms to stamp, encode and watermark on one core;
// beyond this many encoders the decode thread is the limit.
constexpr int kMaxEncoders = 6;
} // namespace

// At least one encoder and one slot, whatever is passed.
CKDRecordQueue::CKDRecordQueue(bool bWatermark, int encoders, int depth, Sink sink)
    : m_bWatermark(bWatermark)
    , m_nEncoders(std::max(encoders, 1))
    , m_sink(std::move(sink))
    , m_slots(static_cast<size_t>(std::max(depth, 1)))
{
}

CKDRecordQueue::~CKDRecordQueue()
{
    // Joins the threads if still running; after an earlier Finish it returns at once.
    Finish();
}

int CKDRecordQueue::DefaultEncoders()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0, which gives -1 and is raised to 1; eight cores give 7,
    // cut to 6.
    return std::clamp(static_cast<int>(cores) - 1, 1, kMaxEncoders);
}

bool CKDRecordQueue::Start()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bStarted || m_bFinishing) return false;
        // Set before any thread exists, so that Finish after a failed start joins whichever
        // threads were made.
        m_bStarted = true;
    }
    try {
        m_writer = std::thread(&CKDRecordQueue::WriterMain, this);
        for (int i = 0; i < m_nEncoders; ++i)
            m_encoders.emplace_back(&CKDRecordQueue::EncoderMain, this);
    } catch (const std::system_error&) {
        TraceF("CKDRecordQueue: cannot start its threads\n");
        Finish();
        return false;
    }
    return true;
}

bool CKDRecordQueue::HasFailed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bFailed;
}

bool CKDRecordQueue::Push(Item& item, const std::atomic<bool>* pStop)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Head and tail only grow, so their difference is the number of occupied slots: with depth 4,
    // head 10 and tail 14 is full, and the next item would go into slot 14 % 4 = 2.
    auto full = [this] { return m_nTail - m_nHead >= m_slots.size(); };
    if (full()) {
        ++m_nRoomWaits;
        const auto since = std::chrono::steady_clock::now();
        while (m_bStarted && !m_bFailed && !m_bFinishing && full() && !(pStop && pStop->load()))
            m_cvRoom.wait_for(lock, std::chrono::milliseconds(kWaitMs));
        m_roomWait += std::chrono::steady_clock::now() - since;
    }
    // Still full: the producer's stop came first.
    if (!m_bStarted || m_bFailed || m_bFinishing || full()) return false;
    Slot& slot = At(m_nTail);
    Item& to = slot.item;
    to.bVideo = item.bVideo;
    // The caller gets the slot's previous buffer back to refill, so steady pushing reuses buffers
    // instead of allocating.
    to.data.swap(item.data);
    to.t = item.t;
    to.title = std::move(item.title);
    to.width = item.width;
    to.height = item.height;
    to.bStamp = item.bStamp;
    to.channels = item.channels;
    to.rate = item.rate;
    to.bits = item.bits;
    // Sound needs no encoding and goes straight to the writer.
    slot.state = item.bVideo ? SlotState::Queued : SlotState::Ready;
    ++m_nTail;
    ++m_nPushed;
    lock.unlock();
    // Notified after unlocking, so the woken thread does not at once block on the mutex.
    if (item.bVideo)
        m_cvWork.notify_one();
    else
        m_cvReady.notify_one();
    return true;
}

void CKDRecordQueue::EncoderMain()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        Slot* slot = nullptr;
        // The oldest queued picture first, so the head is encoded as early as possible.
        for (uint64_t n = m_nHead; n < m_nTail; ++n) {
            if (At(n).state == SlotState::Queued) {
                slot = &At(n);
                break;
            }
        }
        if (!slot) {
            // Quits only with nothing left to encode.
            if (m_bQuit) return;
            m_cvWork.wait_for(lock, std::chrono::milliseconds(kWaitMs));
            continue;
        }
        slot->state = SlotState::Encoding;
        // After a failure the sink sees no more items, so encoding is skipped, but the slot still
        // becomes Ready so the writer can free it.
        const bool bSkip = m_bFailed; // nobody writes it any more
        lock.unlock();
        // The slot stays put without the lock: the writer never passes an Encoding slot, so
        // producers cannot refill it before it is written.
        Item& item = slot->item;
        if (!bSkip)
            CAviFile::PreparePicture(item.data.data(), static_cast<int>(item.data.size()), item.t, item.title,
                item.width, item.height, item.bStamp, m_bWatermark, item.picture);
        lock.lock();
        slot->state = SlotState::Ready;
        m_cvReady.notify_one();
    }
}

void CKDRecordQueue::WriterMain()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_nHead == m_nTail) {
            // Returns only with the queue empty, so Finish drains every item first.
            if (m_bFinishing) return;
            m_cvReady.wait_for(lock, std::chrono::milliseconds(kWaitMs));
            continue;
        }
        Slot& slot = At(m_nHead);
        // The head may still be encoding while later pictures are ready; output waits to keep
        // order, and the time is counted for the trace.
        if (slot.state != SlotState::Ready) {
            const auto since = std::chrono::steady_clock::now();
            m_cvReady.wait_for(lock, std::chrono::milliseconds(kWaitMs));
            m_headWait += std::chrono::steady_clock::now() - since;
            continue;
        }
        slot.state = SlotState::Writing;
        const bool bFailed = m_bFailed;
        lock.unlock();
        // Once failed, items are freed without calling the sink.
        const bool bGoOn = !bFailed && m_sink(slot.item);
        lock.lock();
        // A false from the sink stays: Push refuses further items and encoders skip encoding.
        if (!bGoOn) m_bFailed = true;
        slot.state = SlotState::Free;
        ++m_nHead;
        // Producers wait for room; after a failure they stop waiting.
        m_cvRoom.notify_all();
    }
}

void CKDRecordQueue::Finish()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bStarted) return;
        m_bFinishing = true;
    }
    m_cvReady.notify_all();
    m_cvRoom.notify_all();
    // The writer ends once everything queued went through the sink; the
    // encoders are idle by then.
    if (m_writer.joinable()) m_writer.join();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Encoders stop only after the writer has drained, since queued pictures still needed
        // them.
        m_bQuit = true;
    }
    m_cvWork.notify_all();
    for (std::thread& t : m_encoders)
        t.join();
    m_encoders.clear();
    std::lock_guard<std::mutex> guard(m_lock);
    // Cleared so a second call returns at its first check.
    m_bStarted = false;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    TraceF("CKDRecordQueue: %llu items through %d encoders; %llu found the queue full (%lld ms waited for room); "
           "the writer waited %lld ms for pictures being encoded\n",
        static_cast<unsigned long long>(m_nPushed), m_nEncoders, static_cast<unsigned long long>(m_nRoomWaits),
        static_cast<long long>(duration_cast<milliseconds>(m_roomWait).count()),
        static_cast<long long>(duration_cast<milliseconds>(m_headWait).count()));
}
