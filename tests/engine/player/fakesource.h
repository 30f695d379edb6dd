// Scripted frame sources and a scripted consumer for the player tests.
//
// FakeSource plays a fixed list of frames the way a file reader does
// (indexed cursor, forward and backward, seek to the last key frame at or
// before a time); it can fail to open and can hold a read at a "gate" until
// the test releases it, so that a seek lands at a known point.
//
// QueueLog takes frames from the player the way the render's decode thread
// does, writes each one as a short text, and confirms the end of playing.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/render/fpmsg.h"
#include "engine/player/kdplayer.h"
#include "recording/kdframe.h"
#include "recording/kdmediasrc.h"

namespace playertest {

// Bytes of a fake frame (built from an array: GCC 12 warns, wrongly, that an
// initializer list in a member initializer may be used uninitialized).
inline std::vector<uint8_t> DefaultFakePayload()
{
    static const uint8_t kBytes[] = {1, 2, 3, 4};
    return std::vector<uint8_t>(std::begin(kBytes), std::end(kBytes));
}

struct FakeFrame {
    int64_t time = 0;
    bool key = false;
    uint32_t type = STREAM_TYPE_MJPEG;
    uint32_t subType = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> payload = DefaultFakePayload();
};

class FakeSource : public CKDMediaSrc {
public:
    FakeSource(std::string name, std::vector<FakeFrame> frames, int64_t fileStart = 0)
        : m_name(std::move(name)), m_frames(std::move(frames)), m_fileStart(fileStart)
    {
        if (m_fileStart == 0 && !m_frames.empty())
            m_fileStart = m_frames.front().time;
    }

    MediaInfo info{};
    bool failOpen = false;
    // Its recorder stops answering: reads from frame number unansweredAt on
    // (or the open, with failOpen) fail, and the source says no answer came.
    int unansweredAt = -1;
    // The recorder it is read from ("" = a local file), and that
    // recorder's name as the user knows it ("" = none given).
    std::string location;
    std::string locationName;
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> seeks{0};

    // Reads block before returning frame number gateAt (forward) until Release.
    void SetGate(int gateAt)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateAt = gateAt;
        m_gateOpen = false;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateOpen = true;
        m_cv.notify_all();
    }
    bool AtGate() const { return m_atGate.load(); }

    int Open() override
    {
        ++opens;
        m_unanswered = false;
        if (failOpen) {
            m_unanswered = unansweredAt >= 0;
            return 3;
        }
        m_cursor = 0;
        m_open = true;
        return 0;
    }
    int Close() override
    {
        ++closes;
        m_open = false;
        Release();
        return 0;
    }
    int SetDirection(bool bForward) override
    {
        m_cursor = bForward ? 0 : static_cast<int>(m_frames.size());
        return 0;
    }
    bool GetMediaInfo(MediaInfo* pInfo) override
    {
        if (!pInfo || info.nWidth == 0)
            return false;
        *pInfo = info;
        return true;
    }
    const char* GetName() override { return m_name.c_str(); }
    bool LastReadUnanswered() override { return m_unanswered; }
    std::string GetLocationAddress() override { return location; }
    std::string GetLocationName() override { return locationName; }
    KDTime GetFileStartTime() override { return m_fileStart; }
    CKDFrame* ReadNextFrame(int nSkip, bool bKeyOnly) override
    {
        m_cursor += nSkip;
        while (m_cursor < static_cast<int>(m_frames.size())) {
            const int i = m_cursor++;
            if (unansweredAt >= 0 && i >= unansweredAt) {
                m_unanswered = true;
                return nullptr;
            }
            if (bKeyOnly && !(m_frames[i].key && !(m_frames[i].type & 0x80000000u)))
                continue;
            WaitAtGate(i);
            return Make(m_frames[i], i);
        }
        return nullptr;
    }
    CKDFrame* ReadPrevFrame(int, bool) override
    {
        if (m_cursor <= 0)
            return nullptr;
        --m_cursor;
        return Make(m_frames[m_cursor], m_cursor);
    }
    int64_t SeekTime(KDTime t, bool bForward, bool) override
    {
        ++seeks;
        // The last video key frame at or before t (the first key frame when none is).
        int pick = -1;
        for (int i = 0; i < static_cast<int>(m_frames.size()); ++i) {
            const FakeFrame& f = m_frames[i];
            if (f.key && !(f.type & 0x80000000u) && (pick < 0 || f.time <= t))
                pick = i;
        }
        if (pick < 0)
            pick = 0;
        if (!bForward) {
            // Stand on the first video frame at or after t: the next backward read
            // returns the one before it.
            int at = static_cast<int>(m_frames.size());
            for (int i = pick; i < static_cast<int>(m_frames.size()); ++i)
                if (!(m_frames[i].type & 0x80000000u) && m_frames[i].time >= t) {
                    at = i;
                    break;
                }
            m_cursor = at;
            return at;
        }
        m_cursor = pick;
        return pick;
    }

private:
    void WaitAtGate(int i)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (i != m_gateAt || m_gateOpen)
            return;
        m_atGate = true;
        m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_gateOpen; });
        m_atGate = false;
    }
    static CKDFrame* Make(const FakeFrame& f, int index)
    {
        auto* pFrame = new CKDFrame(static_cast<uint32_t>(f.payload.size()));
        if (!f.payload.empty())
            std::memcpy(pFrame->GetData(), f.payload.data(), f.payload.size());
        FrameInfo* pInfo = pFrame->GetInfo();
        pInfo->nStreamType = f.type;
        pInfo->nSubType = f.subType;
        pInfo->dwFlags = f.key ? FRAME_FLAG_KEY : 0;
        pInfo->nSize = static_cast<uint32_t>(f.payload.size());
        pInfo->nWidth = f.width;
        pInfo->nHeight = f.height;
        pInfo->llTime = f.time;
        pInfo->nIndex = index;
        return pFrame;
    }

    std::string m_name;
    std::vector<FakeFrame> m_frames;
    int64_t m_fileStart = 0;
    int m_cursor = 0;
    std::atomic<bool> m_open{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_gateAt = -1;
    bool m_gateOpen = true;
    bool m_unanswered = false;
    std::atomic<bool> m_atGate{false};
};

// Text of one queued frame:
//   FILE:<name>|FILE:-|UNPLAYABLE:<name>:<why> (the view shows why)|ROW:<name>:<why> (the view keeps what it
//   shows, only the file's row learns why) , INFO:<w>x<h> , FMT:<type>:<w>x<h> , GOP:<dir> , END ,
//   V:<type>:<time>[k][b] (k key frame, b before the seek target) , A:<time>:<decoder type hex>
inline std::string Describe(CKDFrame* pFrame)
{
    FP_MSG msg;
    if (FP_MSG::Parse(pFrame, &msg)) {
        switch (msg.nType) {
        case FP_MSG_RESTART_RENDER_GOP: return "GOP:" + std::to_string(msg.nParam);
        case FP_MSG_SET_PLAYING_KDFILE:
            if (msg.pSource && msg.nParam2 != 0)
                return std::string(msg.bKeepView ? "ROW:" : "UNPLAYABLE:") + msg.pSource->GetName() + ":" +
                       std::to_string(msg.nParam2);
            return std::string("FILE:") + (msg.pSource ? msg.pSource->GetName() : "-");
        case FP_MSG_SET_DECODING_FORMAT:
            return "FMT:" + std::to_string(msg.nParam) + ":" + std::to_string(msg.nParam2 & 0xFFFF) + "x" +
                   std::to_string(msg.nParam2 >> 16);
        case FP_MSG_SET_MEDIA_INFO:
            return "INFO:" + std::to_string(msg.mediaInfo.nWidth) + "x" + std::to_string(msg.mediaInfo.nHeight);
        case FP_MSG_END_OF_PLAYING: return "END";
        default: return "MSG?";
        }
    }
    const FrameInfo* pInfo = pFrame->GetInfo();
    if (pInfo->nStreamType & 0x80000000u) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "A:%lld:%x", static_cast<long long>(pInfo->llTime), pInfo->nDecoderType);
        return buf;
    }
    std::string s = "V:" + std::to_string(pInfo->nStreamType) + ":" + std::to_string(pInfo->llTime);
    if (pInfo->dwFlags & FRAME_FLAG_KEY)
        s += "k";
    if (pInfo->dwFlags & FRAME_FLAG_BEFORE_SEEK)
        s += "b";
    return s;
}

// Takes frames from a player on a thread of its own.
class QueueLog {
public:
    explicit QueueLog(CKDPlayer* pPlayer, bool bConfirmEnd = true) : m_pPlayer(pPlayer), m_bConfirm(bConfirmEnd)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~QueueLog() { Finish(); }

    void Finish()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Waits until a line equal to `line` was logged (true) or the time is up.
    bool WaitFor(const std::string& line, int ms = 10000) { return WaitForCount(line, 1, ms); }
    // Waits until `line` was logged at least n times.
    bool WaitForCount(const std::string& line, int n, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            int k = 0;
            for (const auto& l : m_lines)
                k += l == line;
            return k >= n;
        });
    }
    // Frames with picture payloads kept for inspection (type 5 pictures).
    std::vector<std::vector<uint8_t>> Pictures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures;
    }
    void SetPaused(bool b)
    {
        m_nPauseAfter = 0;
        m_bPaused = b;
    }
    // Pauses by itself once n lines are logged, so the producer cannot run
    // ahead of what the caller does next, however slow its thread.
    void PauseAfter(size_t n) { m_nPauseAfter = n; }
    void SetConfirm(bool b) { m_bConfirm = b; }
    // Confirms from now on, and also the last end of playing let pass: after
    // a seek, a producer that reached the end again before the caller got
    // here would otherwise wait for it for ever (one still waiting for the
    // end before the seek goes on with the seek, which comes first).
    void ConfirmAfterSeek()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bConfirm = true;
        if (m_bEndPending) {
            FP_MSG::ConfirmEndOfPlaying(m_lastEnd);
            m_bEndPending = false;
        }
    }

private:
    void Run()
    {
        while (!m_bStop) {
            if (m_bPaused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            int nCount = 0;
            CKDFrame* pFrame = CKDPlayer::GetFrameCallback(m_pPlayer, &nCount);
            if (!pFrame)
                continue;
            FP_MSG msg;
            std::string line = Describe(pFrame);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (FP_MSG::Parse(pFrame, &msg) && msg.nType == FP_MSG_END_OF_PLAYING) {
                    if (m_bConfirm) {
                        FP_MSG::ConfirmEndOfPlaying(msg);
                    } else {
                        m_lastEnd = msg;
                        m_bEndPending = true;
                    }
                }
                m_lines.push_back(line);
                if (m_nPauseAfter != 0 && m_lines.size() >= m_nPauseAfter)
                    m_bPaused = true;
                if (pFrame->GetInfo()->nStreamType == STREAM_TYPE_YUY2) {
                    uint32_t n = 0;
                    const uint8_t* p = pFrame->GetData(&n);
                    m_pictures.emplace_back(p, p + n);
                }
            }
            m_cv.notify_all();
            delete pFrame;
        }
    }

    CKDPlayer* m_pPlayer;
    std::atomic<bool> m_bConfirm;
    FP_MSG m_lastEnd;           // the last end of playing let pass (under m_mutex)
    bool m_bEndPending = false;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bPaused{false};
    std::atomic<size_t> m_nPauseAfter{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    std::vector<std::vector<uint8_t>> m_pictures;
    std::thread m_thread;
};

// Waits until pred() holds or ms pass.
template <class Pred>
bool WaitUntil(Pred pred, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A player without a render; the test's QueueLog takes its frames.
class QueuedPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { player = std::make_unique<CKDPlayer>(nullptr, 0, false); }
    void TearDown() override
    {
        log.reset();
        player->Stop(30000);
        player.reset();
    }

    std::unique_ptr<CKDPlayer> player;
    std::unique_ptr<QueueLog> log;
};

}  // namespace playertest
