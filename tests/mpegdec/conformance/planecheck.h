// The per-picture check of the conformance tests: every plane at or above
// the floor measured on the first correct build.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "tests/support/mpeg4/mpeg4_streams.h"

namespace mpeg4test {

// Expects each plane of q (picture i) at least its floor; *worst keeps the
// lowest value of each plane seen.
inline void ExpectPlanesAtLeast(const PlanePsnr& q, double minY, double minU, double minV, size_t i,
                                PlanePsnr* worst)
{
    worst->y = std::min(worst->y, q.y);
    worst->u = std::min(worst->u, q.u);
    worst->v = std::min(worst->v, q.v);
    EXPECT_GE(q.y, minY) << "picture " << i;
    EXPECT_GE(q.u, minU) << "picture " << i;
    EXPECT_GE(q.v, minV) << "picture " << i;
}

}  // namespace mpeg4test
