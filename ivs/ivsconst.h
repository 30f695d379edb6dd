// Constants and tables shared by the IVS sources.
#pragma once

// Base learning rate and the initial weight of a new layer.
inline constexpr float IVS_ALPHA = 1.0f / 40.0f;
inline constexpr float IVS_ONE_MINUS_ALPHA = 1.0f - 1.0f / 40.0f;
// Foreground test: a pixel whose matched layer holds less than this share of
// the weight is foreground (0.975^13 / 3: the exponent is 40/3 truncated, the
// divisor the number of layers).
extern const double IVS_FG_THRESHOLD;

inline constexpr int IVS_WORK_WIDTH = 320;
inline constexpr int IVS_WORK_HEIGHT = 240;
inline constexpr int IVS_WORK_PIXELS = IVS_WORK_WIDTH * IVS_WORK_HEIGHT;
inline constexpr int IVS_LAYERS = 3;

// Kind flags of a result.
enum : int {
    IVS_KIND_MOTION = 0x01,
    IVS_KIND_FOREIGN = 0x02,
    IVS_KIND_MISSING = 0x04,
    IVS_KIND_FOCUS = 0x08,
    IVS_KIND_OCCLUSION = 0x10,
};

// Indexed by an integer difference 0..255.
const float* IVSMatchTable();   // sqrt(2/pi) exp(-d^2/200)
const float* IVSRateTable();    // exp(-d^2/50) / (2 sqrt(2 pi))
// Variance floor of the Y, Cr and Cb channels.
inline constexpr float IVS_VAR_FLOOR[3] = {64.0f, 25.0f, 25.0f};
