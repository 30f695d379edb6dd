// Holds a render's decode thread at one of its decode points
// (CKDVideoRender::SetDecodePointHook) until the test lets it go, so that a
// pause, a step or a resume of the window's thread lands exactly there, every
// run. Bounded: a thread held 20 s goes on by itself, so that a fault ends the
// test instead of hanging it.
//
// Make the gate after the render and before StartRender, and stop the render
// before the gate goes.
#pragma once

#include "engine/render/kdvideorender.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

class CDecodePointGate {
public:
    using Point = CKDVideoRender::DecodePoint;

    explicit CDecodePointGate(CKDVideoRender& render)
    {
        render.SetDecodePointHook([this](Point point) { Reached(point); });
    }
    ~CDecodePointGate() { Release(); }
    CDecodePointGate(const CDecodePointGate&) = delete;
    CDecodePointGate& operator=(const CDecodePointGate&) = delete;

    // The next time the decode thread reaches point, it waits there.
    void Arm(Point point)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bArmed = true;
        m_point = point;
        m_bOpen = false;
    }
    // The decode thread waits at the armed point.
    bool IsHeld()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bHeld;
    }
    // How often the decode thread has reached point so far.
    int Count(Point point)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_counts[point];
    }
    // Lets a held thread go on (and disarms the gate).
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bArmed = false;
        m_bOpen = true;
        m_opened.notify_all();
    }

private:
    void Reached(Point point)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_counts[point];
        if (!m_bArmed || point != m_point)
            return;
        m_bArmed = false;
        m_bHeld = true;
        m_opened.wait_for(lock, std::chrono::seconds(20), [this] { return m_bOpen; });
        m_bHeld = false;
    }

    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_bArmed = false;
    bool m_bHeld = false;
    bool m_bOpen = true;
    Point m_point = CKDVideoRender::DECODE_POINT_STEP_TAKEN;
    std::map<Point, int> m_counts;
};
