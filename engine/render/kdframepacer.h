// Pacing arithmetic of the decode thread, apart from the thread so that it
// can be checked on its own: when is a frame due, and is a late frame shown
// or dropped. All times of the clock are 100-ns units in 64 bits; frame
// times are KDTime milliseconds.
#pragma once

#include <cstdint>

class CKDFramePacer {
public:
    // What the lateness check decided for one frame.
    enum Verdict {
        kShow = 0,      // on time, or late but within the play mode's grace
        kDrop = 1,      // too late for the play mode
    };

    // Re-bases the clock: the next frame is due one frame interval (scaled by
    // the speed) after now.
    void Rebase(int64_t llNow, int nFrameIntervalUs, int nSpeed);

    // Adds the step from the previous frame time to t (scaled by the speed)
    // to the offset from the base. Playing forward, only a later time adds;
    // backward, only an earlier one; a time of 0 adds one frame interval.
    void AddFrameStep(int64_t t, int nDirection, int nFrameIntervalUs, int nSpeed);

    // No pacing for this frame: it is due now, and the next frame's step
    // counts from now. (Keeping the old base with the offset dropped would
    // make the next frame due long ago, so that it and its group were
    // dropped as late.)
    void ShowNow(int64_t llNow)
    {
        m_llBaseTime = llNow;
        m_llWait = 0;
    }

    // Remembers t as the previous frame time.
    void SetPreviousTime(int64_t t) { m_llPrevTime = t; }

    // Lateness of the current frame at now (0 when on time or not paced).
    int64_t Lateness(int64_t llNow) const;

    // Play mode 2: later than 1 s re-bases at the next frame, later than
    // 100 ms drops; play mode 1 drops every late frame; other modes none.
    static Verdict Judge(int nPlayMode, int64_t llLate, bool* pRebase);

    // A higher speed during a long wait: the offset is divided by the integer
    // quotient of new and old speed. Returns true when the wait changed.
    bool SpeedUp(int nNewSpeed, int* pnWaitSpeed);

    int64_t GetBaseTime() const { return m_llBaseTime; }
    int64_t GetWait() const { return m_llWait; }
    int64_t GetDueTime() const { return m_llBaseTime + m_llWait; }
    int64_t GetPreviousTime() const { return m_llPrevTime; }

    // Frame interval in microseconds scaled by the speed, in 100-ns units.
    static int64_t ScaledInterval(int nFrameIntervalUs, int nSpeed);

    static constexpr int64_t kDropLate = 1000000;     // 100 ms
    static constexpr int64_t kRebaseLate = 10000000;  // 1 s
    static constexpr int64_t kVeryLargeWait = 1000000000000LL;
    // One step between frame times counts at most a day; the offset from the
    // base stays below kMaxWait (about 29 years), so base + offset cannot
    // overflow whatever times a damaged file gives.
    static constexpr int64_t kMaxStepMs = 24LL * 3600 * 1000;
    static constexpr int64_t kMaxWait = 1LL << 53;

private:
    int64_t m_llBaseTime = 0;
    int64_t m_llWait = 0;
    int64_t m_llPrevTime = 0;
};
