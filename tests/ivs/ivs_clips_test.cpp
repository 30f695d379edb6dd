#include "tests/ivs/ivs_clip_runner.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace ivsclip;
using namespace ivstest;

TEST(IVSProbe, Print)
{
    for (Scenario s : AllScenarios()) {
        const Clip clip = MakeClip(s, 320, 240, 60);
        const RunResult r = RunClip(clip, [](CIVSFilter& f) {
            f.SetMotionDetection(1, 0, 0, nullptr);
            f.SetForeignObjectDetection(1, 0, 0, 0, nullptr);
            f.SetFocusDetection(1);
            f.SetOcclusionDetection(1);
        });
        std::printf("%-10s N=%2d:", ScenarioName(s), clip.eventFrame);
        for (int k : r.frameKinds)
            std::printf(" %x", k);
        std::printf("\n");
    }
}
