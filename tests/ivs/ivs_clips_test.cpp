// Ground truth: each generated clip through the filter gives its row: the
// kinds it must raise (first frame within a tolerance) and nothing outside
// the kinds its change can explain.
#include "tests/ivs/ivs_clip_runner.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ivsclip;
using namespace ivstest;

namespace {

// A set of kind bits that must all show on the same frame. The first such frame must lie in first
// ± tol: {0x06, 52, 3} needs both 0x02 and 0x04 together, first between frames 49 and 55.
struct Expect {
    int bits;   // all of these together
    int first;  // first frame showing them
    int tol;
};

// One clip and what it must give. allowed masks every kind any frame may raise, so 0 forbids every
// kind on every frame.
struct Row {
    Scenario s;
    int w, h, frameMs, frames, eventFrame;
    int occlusionIndex;  // -1: all modes at index 1; else occlusion only, at this index
    std::vector<Expect> expect;
    int allowed;         // kinds that may appear at all
};

// Lets gtest print a row by scenario, size and frame time instead of its raw bytes.
void PrintTo(const Row& r, std::ostream* os)
{
    *os << ScenarioName(r.s) << " " << r.w << "x" << r.h << " " << r.frameMs << " ms";
}

// Switches every detection on, each at index 1.
void AllModes(CIVSFilter& f)
{
    f.SetMotionDetection(1, 0, 0, nullptr);
    f.SetForeignObjectDetection(1, 0, 0, 0, nullptr);
    f.SetMissingObjectDetection(1, 0, 0, 0, nullptr);
    f.SetFocusDetection(1);
    f.SetOcclusionDetection(1);
}

// Frame kinds in hex, one per frame, for failure messages. For example, {1, 0x18} becomes "1 18 ".
std::string Kinds(const std::vector<int>& k)
{
    std::ostringstream o;
    for (int v : k)
        o << std::hex << v << ' ';
    return o.str();
}

// Measured once with these clips and locked: the system's own decisions.
const Row kRows[] = {
    {Scenario::Enter, 320, 240, 100, 40, 20, -1, {{0x01, 3, 1}}, 0x01},
    {Scenario::Left, 320, 240, 100, 60, 20, -1, {{0x01, 3, 1}, {0x06, 52, 3}}, 0x07},
    {Scenario::Removed, 320, 240, 100, 50, 20, -1, {{0x01, 22, 1}, {0x06, 36, 3}}, 0x07},
    {Scenario::Defocus1, 320, 240, 100, 30, 20, -1, {{0x08, 21, 0}}, 0x08},
    {Scenario::Defocus3, 320, 240, 100, 30, 20, -1, {{0x18, 21, 0}}, 0x1f},
    {Scenario::Cover80, 320, 240, 100, 30, 20, -1, {{0x10, 21, 0}}, 0x17},
    {Scenario::Cover50, 320, 240, 100, 30, 20, 1, {}, 0x00},
    {Scenario::Cover50, 320, 240, 100, 30, 20, 2, {{0x10, 21, 0}}, 0x10},
    {Scenario::LightRamp, 320, 240, 100, 60, 20, -1, {}, 0x00},
    {Scenario::LightStep, 320, 240, 100, 30, 20, -1, {{0x10, 21, 0}}, 0x17},
    {Scenario::Noise, 320, 240, 100, 40, 20, -1, {}, 0x00},
    // Other sizes and frame rates.
    {Scenario::Enter, 176, 144, 40, 20, 10, -1, {{0x01, 3, 1}}, 0x01},
    {Scenario::Left, 704, 480, 100, 60, 20, -1, {{0x01, 3, 1}, {0x06, 52, 3}}, 0x07},
    {Scenario::Removed, 352, 240, 40, 75, 20, -1, {{0x01, 22, 1}, {0x06, 45, 3}}, 0x07},
    {Scenario::Cover80, 1920, 1080, 40, 14, 10, -1, {{0x10, 11, 0}}, 0x17},
    {Scenario::Noise, 1920, 1080, 40, 10, 5, -1, {}, 0x00},
};

} // namespace

class IVSClips : public ::testing::TestWithParam<Row> {};

TEST_P(IVSClips, GivesItsRow)
{
    const Row& row = GetParam();
    const Clip clip = MakeClip(row.s, row.w, row.h, row.frames, row.frameMs, row.eventFrame);
    // Either all modes at index 1, or only occlusion at the row's index. This lets the Cover50
    // rows compare indices 1 and 2.
    const RunResult r = RunClip(clip, [&](CIVSFilter& f) {
        if (row.occlusionIndex < 0)
            AllModes(f);
        else
            f.SetOcclusionDetection(row.occlusionIndex);
    });
    const std::string seen = Kinds(r.frameKinds);
    for (const Expect& e : row.expect) {
        // Stays -1 when the bits never appear together. Every row has first - tol of at least 2,
        // so a missing kind fails the lower bound.
        int first = -1;
        for (size_t i = 0; i < r.frameKinds.size(); ++i)
            if ((r.frameKinds[i] & e.bits) == e.bits) {
                first = int(i);
                break;
            }
        EXPECT_GE(first, e.first - e.tol) << "kinds " << std::hex << e.bits << ": " << seen;
        EXPECT_LE(first, e.first + e.tol) << "kinds " << std::hex << e.bits << ": " << seen;
    }
    // Each frame's kinds must lie inside allowed. For example, 0x1f for Defocus3 admits the extra
    // motion and object bits while still asking for 0x18.
    for (size_t i = 0; i < r.frameKinds.size(); ++i)
        EXPECT_EQ(r.frameKinds[i] & ~row.allowed, 0) << "frame " << i << ": " << seen;
}

// Test names are the scenario, size and frame time, with "_occl" and the index added for
// occlusion-only rows. The two Cover50 rows therefore stay distinct.
INSTANTIATE_TEST_SUITE_P(Rows, IVSClips, ::testing::ValuesIn(kRows), [](const auto& info) {
    const Row& r = info.param;
    std::string name = std::string(ScenarioName(r.s)) + "_" + std::to_string(r.w) + "x" + std::to_string(r.h) + "_" +
                       std::to_string(r.frameMs) + "ms";
    if (r.occlusionIndex >= 0)
        name += "_occl" + std::to_string(r.occlusionIndex);
    return name;
});
