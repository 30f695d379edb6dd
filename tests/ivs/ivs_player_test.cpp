// End to end: generated clips written as MJPEG AVIs (JPEG quality 95), played
// by a real player in fast mode with the IVS filter on its render. Each clip
// gives the row it gives through the filter alone.
#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "ivs/ivsfilter.h"
#include "tests/support/ivs/ivsclips.h"
#include "tests/support/recordings/recordings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

using namespace ivsclip;

namespace {

// Record: one result from the filter, as a time offset and its kind bits.
struct Record {
    int64_t offset; // ms after the first analysed picture
    // A bit mask of result kinds, matched against Row::firsts and Row::allowed.
    int kind;
};

// PlayWithFilter plays the file in a real player window with the filter added to its render, waits
// for playback to stop, then returns every result the filter holds, timed from its first analysed
// picture.
std::vector<Record> PlayWithFilter(const std::string& path, int occlusionIndex)
{
    RegisterIVSFilter();
    QWidget window;
    window.resize(352, 240);
    // view has window as its Qt parent, so it is freed together with window.
    QWidget* view = new QWidget(&window);
    view->setGeometry(0, 0, 352, 240);
    window.show();
    CKDPlayer player(nullptr, 0, false);
    player.SetSoundWanted(false);
    EXPECT_TRUE(player.Create(&window, view, 1, true));
    EXPECT_TRUE(player.AddFiles(path.c_str()));
    CKDVideoRender* render = player.GetVideoRender();
    auto* f = static_cast<CIVSFilter*>(render->AddFilter("IVS"));
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    // A negative occlusionIndex switches on all five detections with a first argument of 1; any
    // other value sets only occlusion detection, to that index.
    if (occlusionIndex < 0) {
        f->SetMotionDetection(1, 0, 0, nullptr);
        f->SetForeignObjectDetection(1, 0, 0, 0, nullptr);
        f->SetMissingObjectDetection(1, 0, 0, 0, nullptr);
        f->SetFocusDetection(1);
        f->SetOcclusionDetection(1);
    } else {
        f->SetOcclusionDetection(occlusionIndex);
    }
    render->SetFastMode(true);
    EXPECT_TRUE(player.Play(0, false));
    QElapsedTimer clock;
    clock.start();
    // Pumps Qt events in 20 ms slices until the player stops, giving up after 120000 ms; the check
    // below fails if the wait timed out.
    while (!player.IsStopped() && clock.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(player.IsStopped());
    player.Stop(30000);
    std::vector<Record> out;
    int64_t first = 0;
    // Only the start of the range is read; subtracting it gives offsets from the first analysed
    // picture, so a result 300 ms after it records 300.
    f->GetTimeRange(&first, nullptr);
    for (int i = 0; i < f->GetResultCount(); ++i)
        out.push_back({f->GetResultStart(i) - first, f->GetResultKind(i)});
    // The filter is removed before the player is destroyed, and f is not used after this.
    render->RemoveFilter("IVS");
    player.StopAndDestroy();
    return out;
}

// Row: one scenario with its frame count, event frame, the occlusion setting for PlayWithFilter,
// and the results it must give.
struct Row {
    Scenario s;
    int frames, eventFrame, occlusionIndex;
    std::vector<std::pair<int, int>> firsts; // kind bits, first frame (tolerance 1 frame)
    // Kind bits a result may carry; a result with any bit outside this mask fails.
    int allowed;
};

// Lets gtest print a failing parameter by its scenario name instead of its raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << ScenarioName(r.s); }

// The test counts 100 ms per frame, so {bits, n} expects the first result with all those bits near
// n x 100 ms; for example, Left expects 0x06 near 5200 ms. Rows with no firsts and allowed 0 must
// give no results at all.
const Row kRows[] = {
    {Scenario::Enter, 20, 10, -1, {{0x01, 3}}, 0x01},
    {Scenario::Left, 60, 20, -1, {{0x01, 3}, {0x06, 52}}, 0x07},
    {Scenario::Defocus1, 24, 20, -1, {{0x08, 21}}, 0x08},
    {Scenario::Cover80, 24, 20, -1, {{0x10, 21}}, 0x17},
    {Scenario::Cover50, 24, 20, 1, {}, 0x00},
    {Scenario::LightRamp, 40, 20, -1, {}, 0x00},
    {Scenario::Noise, 30, 20, -1, {}, 0x00},
};

} // namespace

class IVSPlayer : public ::testing::TestWithParam<Row> {};

TEST_P(IVSPlayer, ClipGivesItsRowThroughThePlayer)
{
    const Row& row = GetParam();
    const Clip clip = MakeClip(row.s, 352, 240, row.frames, 100, row.eventFrame);
    // An empty path means the clip was not written, and the test stops there.
    const std::string path = testrec::WriteTemp(std::string(ScenarioName(row.s)) + ".avi", MakeMjpegAvi(clip));
    ASSERT_FALSE(path.empty());
    const std::vector<Record> recs = PlayWithFilter(path, row.occlusionIndex);
    std::string seen;
    // seen lists every result as "offset:kind " for failure messages.
    for (const Record& r : recs)
        seen += std::to_string(r.offset) + ":" + std::to_string(r.kind) + " ";
    for (auto [bits, frame] : row.firsts) {
        int64_t first = -1;
        for (const Record& r : recs)
            if ((r.kind & bits) == bits) {
                first = r.offset;
                break;
            }
        EXPECT_NEAR(double(first), frame * 100.0, 100.0) << "kind " << bits << ": " << seen;
    }
    for (const Record& r : recs)
        EXPECT_EQ(r.kind & ~row.allowed, 0) << seen;
}

// Each instance is named after its scenario, so failures are easy to read.
INSTANTIATE_TEST_SUITE_P(Rows, IVSPlayer, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(ScenarioName(info.param.s)); });
