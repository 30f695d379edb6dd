// A render filter that holds the decoded picture of one time on the decode
// thread, before the view gets it, until the render is paused (bounded: a
// render that is never paused lets it go after 20 s): a pause or a press of
// Previous frame then comes while that picture is decoded and not shown.
// Its state is the test's (one render at a time): set s_render and
// s_holdTime, add the filter as "PauseGate", wait for s_holding.
//
// The header defines the filter and registers it: include it in one source
// file of a test program.
#pragma once

#include "engine/render/kdrenderfilter.h"
#include "engine/render/kdvideorender.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class CPauseGateFilter : public CKDRenderFilter {
    DECLARE_RENDER_FILTER(CPauseGateFilter)
public:
    static inline std::atomic<int64_t> s_holdTime{0};
    static inline std::atomic<CKDVideoRender*> s_render{nullptr};
    static inline std::atomic<bool> s_holding{false};

    bool Initialize() override { return true; }
    void Uninitialize() override {}
    int Process(int, int, int64_t time, uint32_t, uint8_t*, uint32_t, const uint8_t*) override
    {
        CKDVideoRender* render = s_render.load();
        if (!render || time != s_holdTime.load())
            return 0;
        s_holding = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (render->IsRunning() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s_holding = false;
        return 0;
    }
};
IMPLEMENT_RENDER_FILTER(CPauseGateFilter, "PauseGate")
