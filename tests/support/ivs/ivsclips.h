// Test clips for the intelligent video search, made at test time: a
// textured scene (levels 60-220) with noise of sigma 2 and one scripted
// change, as 24-bit pictures (B, G, R bytes, rows padded to 4 bytes) in the
// render's layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/recordings/recordings.h"

namespace ivsclip {

enum class Scenario {
    Enter,     // a square enters from the left and keeps moving
    Left,      // a square enters, stops in the middle and stays
    Removed,   // a square that was there from the start leaves at frame N
    Defocus1,  // blur of sigma 1 (working pixels) from frame N, on a 60/220 grating
    Defocus3,  // blur of sigma 3 from frame N, on the grating
    Cover80,   // the left 80 % of the lens covered in black from frame N
    Cover50,   // the left 50 % covered from frame N
    LightRamp, // the whole scene brightens by 0.1 level per frame
    LightStep, // the whole scene brightens by 40 levels at frame N
    Noise,     // nothing but the noise
};

struct Clip {
    int width = 0, height = 0, stride = 0;
    int frameMs = 100;
    int eventFrame = 0;  // N of the scenario
    // Where the change lies at the end of the clip, in picture pixels (left,
    // top, right, bottom); empty for whole-picture changes.
    int box[4] = {0, 0, 0, 0};
    std::vector<std::vector<uint8_t>> frames;
    uint32_t PictureSize() const { return static_cast<uint32_t>(stride) * static_cast<uint32_t>(height); }
};

// nFrames frames of the scenario at width x height, frameMs apart; the
// change begins at frame eventFrame (default: a third of the clip).
Clip MakeClip(Scenario s, int width, int height, int nFrames, int frameMs = 100, int eventFrame = -1,
              uint32_t seed = 7);

// The clip as an MJPEG AVI (JPEG quality 95, FourCC MJPG) from the
// recordings builder; its first picture is at the builder's start time.
std::vector<uint8_t> MakeMjpegAvi(const Clip& clip, int64_t startTime = 1236236889000);
// The recordings builder's description of that AVI (for a recorder's tree,
// tests/support/rectree).
testrec::RecordingSpec MjpegSpec(const Clip& clip, int64_t startTime);

const char* ScenarioName(Scenario s);
bool ScenarioFromName(const std::string& name, Scenario* pOut);
std::vector<Scenario> AllScenarios();

} // namespace ivsclip
