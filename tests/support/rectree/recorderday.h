// The recorder's day the end-to-end tests play over every access path: files
// of kFrames pictures of kW x kH, 25 a second, from 2009-05-01 10:00:00 on the
// wall clock, and the password the recorder's accounts share.
#pragma once

#include <cstdint>

#include "platform/core/systime.h"
#include "tests/support/rectree/rectree.h"

namespace recday {

constexpr int kW = 176;
constexpr int kH = 144;
constexpr int kFrames = 12;
constexpr const char* kPassword = "nvr-Secret1";
// 2009-05-01 10:00:00 on the wall clock.
constexpr int64_t kTen = 1241172000000LL;

// h:mi on that day.
inline SYSTEMTIME At(int h, int mi)
{
    return SYSTEMTIME{2009, 5, 0, 1, uint16_t(h), uint16_t(mi), 0, 0};
}

// A file of that day beginning at `start` (KDTime): a key picture every five,
// 25 pictures a second; fourcc picks an AVI's codec (nullptr: the default).
inline rectree::TreeFile DayFile(const char* ext, testrec::Codec codec, const char* fourcc, int64_t start,
                                 int width = kW, int height = kH, int frames = kFrames)
{
    rectree::TreeFile f;
    f.ext = ext;
    f.spec.codec = codec;
    f.spec.width = width;
    f.spec.height = height;
    f.spec.frames = frames;
    f.spec.gop = 5;
    f.spec.startTime = start;
    f.spec.frameIntervalUs = 40000;
    f.spec.kd3Rate = 25000;
    if (fourcc != nullptr)
        f.spec.fourcc = fourcc;
    return f;
}

}  // namespace recday
