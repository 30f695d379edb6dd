// The pictures and sound of a recording on their way into the file.
//
// The decode thread queues pictures and the audio thread sound, in the order
// they come; a small pool of encoder threads makes the JPEG of each picture
// (copy, stamp, encode, watermark: CAviFile::PreparePicture) several at
// once; one writer thread hands every item to the sink strictly in the order
// it was queued, so the file gets the same chunks in the same order as if
// each had been written at once.
//
// Memory is bounded by the depth: a producer waits for room while the queue
// is full (until its stop flag is set). Buffers go round: a queued picture's
// buffer is swapped with the spare one of its slot, and the slot's JPEG and
// kept copy are reused.
//
// Threads and lock: the queue's own mutex guards the slots and the counters;
// no item is worked on under it. The sink runs on the writer thread without
// the lock. Every wait is bounded (100 ms) and looks at the flags again.
#pragma once

#include "engine/render/kdavifile.h"
#include "recording/kdtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CKDRecordQueue {
public:
    struct Item {
        bool bVideo = true;
        std::vector<uint8_t> data; // video: 24-bit BGR rows, top row first; audio: the samples
        KDTime t = 0;
        // video
        std::string title;
        int width = 0;
        int height = 0;
        bool bStamp = true;
        CAviFile::Picture picture; // made by an encoder before the sink sees it
        // audio
        int channels = 0;
        int rate = 0;
        int bits = 0;
    };
    // Runs on the writer thread, once for every item, in queue order. false:
    // the recording has ended (an error); items still queued are dropped
    // unseen and Push takes no more.
    using Sink = std::function<bool(Item&)>;

    // Pictures are watermarked when bWatermark; encoders >= 1, depth >= 1
    // (items queued or being written at most).
    CKDRecordQueue(bool bWatermark, int encoders, int depth, Sink sink);
    ~CKDRecordQueue();
    CKDRecordQueue(const CKDRecordQueue&) = delete;
    CKDRecordQueue& operator=(const CKDRecordQueue&) = delete;

    // Starts the threads; false when they cannot be made (none runs then).
    bool Start();
    // Queues the item, waiting for room while the queue is full until pStop
    // (may be null) is set. item.data is swapped with a buffer of the queue
    // (the caller gets one back to fill again); the rest is moved. false when
    // not taken: stopped meanwhile, the sink ended the recording, or the
    // queue is finishing.
    bool Push(Item& item, const std::atomic<bool>* pStop);
    // Everything queued goes through the sink (unless it ended the
    // recording), then the threads end and are joined. Called once more it
    // does nothing.
    void Finish();
    // Whether the sink ended the recording.
    bool HasFailed() const;

    // Encoders for a recording: one core stays for the decode thread.
    static int DefaultEncoders();
    static int DefaultDepth(int encoders) { return encoders * 2 + 2; }

private:
    enum class SlotState { Free, Queued, Encoding, Ready, Writing };
    struct Slot {
        SlotState state = SlotState::Free;
        Item item;
    };
    static constexpr int kWaitMs = 100;

    void EncoderMain();
    void WriterMain();
    Slot& At(uint64_t n) { return m_slots[static_cast<size_t>(n % m_slots.size())]; }

    const bool m_bWatermark;
    const int m_nEncoders;
    Sink m_sink;

    mutable std::mutex m_lock;
    std::condition_variable m_cvWork; // encoders: a picture to encode, or quit
    std::condition_variable m_cvReady; // writer: the head is ready, or finishing
    std::condition_variable m_cvRoom; // producers: a slot freed, or failed
    std::vector<Slot> m_slots;
    uint64_t m_nHead = 0; // next to write
    uint64_t m_nTail = 0; // next to fill
    bool m_bFinishing = false;
    bool m_bQuit = false;
    bool m_bFailed = false;
    bool m_bStarted = false;
    // For the trace at Finish: where the time went.
    uint64_t m_nPushed = 0;
    uint64_t m_nRoomWaits = 0; // pushes that found the queue full
    std::chrono::steady_clock::duration m_roomWait {};
    std::chrono::steady_clock::duration m_headWait {}; // the writer, the head not encoded yet

    std::vector<std::thread> m_encoders;
    std::thread m_writer;
};
