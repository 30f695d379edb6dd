// Pacing arithmetic: due times by speed and direction, and the lateness
// verdicts of the play modes.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/render/kdframepacer.h"

namespace {

struct IntervalCase {
    int intervalUs;
    int speed;
    int64_t expected;  // 100-ns units
};

class ScaledIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(ScaledIntervalTest, FirstFrameAfterRebaseIsDueOneScaledInterval)
{
    const IntervalCase c = GetParam();
    CKDFramePacer pacer;
    pacer.Rebase(10000000, c.intervalUs, c.speed);
    EXPECT_EQ(pacer.GetBaseTime(), 10000000);
    EXPECT_EQ(pacer.GetWait(), c.expected);
    EXPECT_EQ(pacer.GetDueTime(), 10000000 + c.expected);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ScaledIntervalTest,
                         ::testing::Values(IntervalCase{33333, 256, 333330}, IntervalCase{33333, 16, 5333280},
                                           IntervalCase{33333, 4096, 20833}, IntervalCase{40000, 512, 200000},
                                           IntervalCase{0, 256, 0},
                                           // 2 s per frame at 1/16 speed: the 32-bit product
                                           // 2,000,000 x 2560 would wrap round.
                                           IntervalCase{2000000, 16, 320000000},
                                           IntervalCase{2000000, 256, 20000000}));

struct StepCase {
    int speed;
    int64_t expected;  // wait added by a 40 ms step
};

class FrameStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(FrameStepTest, FortyMillisecondStepScalesWithSpeed)
{
    const StepCase c = GetParam();
    CKDFramePacer forward;
    forward.SetPreviousTime(1000000);
    forward.AddFrameStep(1000040, 1, 40000, c.speed);
    EXPECT_EQ(forward.GetWait(), c.expected);

    CKDFramePacer backward;
    backward.SetPreviousTime(1000040);
    backward.AddFrameStep(1000000, 0, 40000, c.speed);
    EXPECT_EQ(backward.GetWait(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Speeds16To4096, FrameStepTest,
                         ::testing::Values(StepCase{16, 6400000}, StepCase{32, 3200000}, StepCase{64, 1600000},
                                           StepCase{128, 800000}, StepCase{256, 400000}, StepCase{512, 200000},
                                           StepCase{1024, 100000}, StepCase{2048, 50000}, StepCase{4096, 25000}));

TEST(FramePacer, StepsAgainstTheDirectionAddNothing)
{
    CKDFramePacer p;
    p.SetPreviousTime(5000);
    p.AddFrameStep(4960, 1, 40000, 256);  // earlier while forward
    EXPECT_EQ(p.GetWait(), 0);
    p.AddFrameStep(5040, 0, 40000, 256);  // later while backward
    EXPECT_EQ(p.GetWait(), 0);
    p.SetPreviousTime(0);
    p.AddFrameStep(5040, 1, 40000, 256);  // no previous time
    EXPECT_EQ(p.GetWait(), 0);
}

TEST(FramePacer, FrameWithoutTimeAddsOneInterval)
{
    CKDFramePacer p;
    p.SetPreviousTime(5000);
    p.AddFrameStep(0, 1, 40000, 512);
    EXPECT_EQ(p.GetWait(), 200000);
}

TEST(FramePacer, OffsetsAccumulateFromOneBaseWithoutDrift)
{
    CKDFramePacer p;
    p.Rebase(1000, 33333, 256);
    p.SetPreviousTime(100);
    for (int i = 1; i <= 300; ++i) {
        p.AddFrameStep(100 + i * 33, 1, 33333, 256);
        p.SetPreviousTime(100 + i * 33);
    }
    EXPECT_EQ(p.GetDueTime(), 1000 + 333330 + 300LL * 33 * 10000);
}

TEST(FramePacer, AFrameShownWithoutPacingStartsTheScheduleAfresh)
{
    CKDFramePacer p;
    p.Rebase(1000, 40000, 256);
    p.SetPreviousTime(100);
    p.AddFrameStep(140, 1, 40000, 256);
    p.SetPreviousTime(140);
    // Shown at once at 5,000,000 (same time as the picture on screen, a step,
    // fast mode): the next frame is due one step after that, not one step
    // after the old base, which would make it late by seconds.
    p.ShowNow(5000000);
    EXPECT_EQ(p.GetDueTime(), 5000000);
    EXPECT_EQ(p.Lateness(5000000 + 1), 0);  // not paced, never late
    p.AddFrameStep(180, 1, 40000, 256);
    EXPECT_EQ(p.GetDueTime(), 5000000 + 400000);
    EXPECT_EQ(p.Lateness(5000000 + 400000), 0);
}

struct JudgeCase {
    int mode;
    int64_t late;
    CKDFramePacer::Verdict verdict;
    bool rebase;
};

class JudgeTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTest, PlayModeDecides)
{
    const JudgeCase c = GetParam();
    bool rebase = !c.rebase;
    EXPECT_EQ(CKDFramePacer::Judge(c.mode, c.late, &rebase), c.verdict);
    EXPECT_EQ(rebase, c.rebase);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, JudgeTest,
    ::testing::Values(JudgeCase{2, 0, CKDFramePacer::kShow, false},
                      JudgeCase{2, 500000, CKDFramePacer::kShow, false},      // 50 ms: shown at once
                      JudgeCase{2, 1000000, CKDFramePacer::kShow, false},     // exactly 100 ms: shown
                      JudgeCase{2, 1000001, CKDFramePacer::kDrop, false},
                      JudgeCase{2, 1500000, CKDFramePacer::kDrop, false},     // 150 ms: dropped
                      JudgeCase{2, 10000000, CKDFramePacer::kDrop, false},    // exactly 1 s: no re-base
                      JudgeCase{2, 15000000, CKDFramePacer::kDrop, true},     // 1.5 s: dropped, re-based
                      JudgeCase{1, 10000, CKDFramePacer::kDrop, false},       // 1 ms late: dropped
                      JudgeCase{1, 0, CKDFramePacer::kShow, false},
                      JudgeCase{1, 20000000, CKDFramePacer::kDrop, false},
                      JudgeCase{0, 20000000, CKDFramePacer::kShow, false},
                      JudgeCase{3, 20000000, CKDFramePacer::kShow, false}));

TEST(FramePacer, LatenessIsMeasuredFromTheAccumulatedDueTime)
{
    CKDFramePacer p;
    p.Rebase(10000000, 40000, 256);  // due 10,400,000
    EXPECT_EQ(p.Lateness(10400000), 0);
    EXPECT_EQ(p.Lateness(10900000), 500000);
}

TEST(FramePacer, RaisingTheSpeedDividesTheWaitByTheIntegerQuotient)
{
    CKDFramePacer p;
    p.Rebase(1000, 400000, 256);  // wait 4,000,000
    int speed = 256;
    EXPECT_TRUE(p.SpeedUp(1024, &speed));
    EXPECT_EQ(p.GetWait(), 1000000);
    EXPECT_EQ(speed, 1024);
    EXPECT_FALSE(p.SpeedUp(512, &speed));  // lower speeds wait for the next frame
    EXPECT_EQ(p.GetWait(), 1000000);
    EXPECT_TRUE(p.SpeedUp(3000, &speed));  // 3000 / 1024 = 2
    EXPECT_EQ(p.GetWait(), 500000);
}

// Damaged files give saturated times; the arithmetic must neither overflow
// (UBSan watches the signed products) nor move the due time backwards.
struct SaturatedCase {
    int64_t previous;
    int64_t t;
    int direction;
};

class SaturatedTimeTest : public ::testing::TestWithParam<SaturatedCase> {};

TEST_P(SaturatedTimeTest, StepIsClampedAndTheDueTimeStaysAheadOfTheBase)
{
    const SaturatedCase c = GetParam();
    for (int speed : {16, 256, 4096}) {
        CKDFramePacer p;
        p.Rebase(1000, 40000, speed);
        int64_t due = p.GetDueTime();
        for (int i = 0; i < 200; ++i) {  // many huge steps in a row
            p.SetPreviousTime(c.previous);
            p.AddFrameStep(c.t, c.direction, 40000, speed);
            ASSERT_GE(p.GetDueTime(), due) << "speed " << speed << " step " << i;
            due = p.GetDueTime();
        }
        EXPECT_GT(p.GetWait(), 0);
        EXPECT_LE(p.GetWait(), CKDFramePacer::kMaxWait);
        EXPECT_GT(p.Lateness(INT64_MAX), 0);
        EXPECT_EQ(p.Lateness(1000), 0);
        int ws = speed;
        p.SpeedUp(4096, &ws);
        EXPECT_GE(p.GetWait(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Times, SaturatedTimeTest,
    ::testing::Values(SaturatedCase{INT64_MIN + 1, INT64_MAX, 1}, SaturatedCase{1, INT64_MAX, 1},
                      SaturatedCase{-5, INT64_MAX - 1, 1}, SaturatedCase{INT64_MAX, INT64_MIN, 0},
                      SaturatedCase{INT64_MAX, 1, 0}, SaturatedCase{0x7FFFFFFFFFFFLL, -0x7FFFFFFFFFFFLL, 0}));

TEST(FramePacer, AStepOfADayOrMoreCountsOneDay)
{
    CKDFramePacer p;
    p.Rebase(0, 0, 256);
    p.SetPreviousTime(1000);
    p.AddFrameStep(1000 + CKDFramePacer::kMaxStepMs * 5, 1, 0, 256);
    EXPECT_EQ(p.GetWait(), CKDFramePacer::kMaxStepMs * 10000);
    p.SetPreviousTime(1000);
    p.AddFrameStep(1040, 1, 0, 256);  // ordinary steps are exact
    EXPECT_EQ(p.GetWait(), CKDFramePacer::kMaxStepMs * 10000 + 400000);
}

}  // namespace
