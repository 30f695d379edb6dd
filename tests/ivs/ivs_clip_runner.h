// Runs a generated clip through a fresh IVS filter and collects what it
// reported: the kind flags of every frame and the events with their first
// frame.
#pragma once

#include "ivs/ivsfilter.h"
#include "tests/support/ivs/ivsclips.h"

#include <functional>
#include <vector>

namespace ivstest {

struct RunResult {
    std::vector<int> frameKinds;    // per frame, of the analyser's result
    std::vector<int> callbacks;     // event index of every callback
    int eventCount = 0;
};

inline void CountCallback(int nEvent, void* pUser, CIVSFilter*)
{
    static_cast<RunResult*>(pUser)->callbacks.push_back(nEvent);
}

// configure: the settings calls on the fresh filter.
inline RunResult RunClip(const ivsclip::Clip& clip, const std::function<void(CIVSFilter&)>& configure,
                         int64_t t0 = 1000000)
{
    RunResult out;
    CIVSFilter f;
    f.Initialize();
    configure(f);
    f.SetResultCallback(&CountCallback, &out);
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        std::vector<uint8_t> pic = clip.frames[i];
        f.Process(clip.width, clip.height, t0 + int64_t(i) * clip.frameMs, clip.PictureSize(), pic.data(), 0, nullptr);
        out.frameKinds.push_back(f.GetAnalyzer() ? CIVSFilter::GetKindFlags(f.GetAnalyzer()->GetResult()) : 0);
    }
    out.eventCount = f.GetResultCount();
    f.Uninitialize();
    return out;
}

} // namespace ivstest
