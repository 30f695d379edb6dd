// The results dialog offscreen: report sequences, pause when found, the
// double-click gate, the play range and the close report.
#include "ivs/ivsfilter.h"
#include "ivs/ivsresultdlg.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/msgtarget.h"
#include "tests/support/ivs/ivsclips.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class FakeOwner : public CMessageTarget, public IIVSSearchOwner {
public:
    FakeOwner()
    {
        for (UINT m : {UINT(WM_IVS_SEARCH_CLOSE), UINT(WM_IVS_SEARCH_PAUSE), UINT(WM_IVS_SEARCH_RESUME),
                       UINT(WM_IVS_PLAY_EVENT)})
            SetMessageHandler(m, [this, m](WPARAM, LPARAM l) {
                got.push_back({m, l});
                return LRESULT(0);
            });
        filter.Initialize();
    }
    ~FakeOwner() override { DetachMessages(); }
    HWND GetOwnerWnd() override { return this; }
    CKDPlayer* GetActivePlayer() override { return nullptr; }
    CIVSFilter* GetIVSFilter() override { return &filter; }

    std::vector<std::pair<UINT, LPARAM>> Messages()
    {
        QCoreApplication::processEvents();
        return got;
    }

    CIVSFilter filter;
    std::vector<std::pair<UINT, LPARAM>> got;
};

CIVSFrameResult Result(int kind)
{
    CIVSFrameResult r;
    r.bMotion = (kind & 1) != 0;
    r.bObject = (kind & 6) != 0;
    r.bLostFocus = (kind & 8) != 0;
    r.bOcclusion = (kind & 16) != 0;
    return r;
}

constexpr int64_t kStart = 1700000000000;

std::vector<std::string> Column(CIVSResultDlg& d, int col)
{
    std::vector<std::string> out;
    for (int i = 0; i < d.List()->topLevelItemCount(); ++i)
        out.push_back(d.List()->topLevelItem(i)->text(col).toStdString());
    return out;
}

} // namespace

TEST(IVSResultDlg, ReportsOfOneEventUpdateItsRow)
{
    FakeOwner owner;
    CIVSResultDlg d(&owner);
    ASSERT_TRUE(d.Create());
    const CIVSFrameResult motion = Result(1);
    owner.filter.AddEvent(kStart, &motion);
    d.AddLog(0, 0);
    EXPECT_EQ(Column(d, 1), (std::vector<std::string>{"0.00 secs"}));
    owner.filter.ExtendEvent(0, kStart + 400);
    d.AddLog(0, 0);
    EXPECT_EQ(Column(d, 1), (std::vector<std::string>{"0.40 secs"}));
    owner.filter.ExtendEvent(0, kStart + 800);
    d.AddLog(0, 0);
    EXPECT_EQ(Column(d, 1), (std::vector<std::string>{"0.80 secs"}));
    EXPECT_EQ(Column(d, 2), (std::vector<std::string>{"Motion"}));
}

TEST(IVSResultDlg, SingleFrameEventGivesWay)
{
    FakeOwner owner;
    CIVSResultDlg d(&owner);
    ASSERT_TRUE(d.Create());
    const CIVSFrameResult motion = Result(1);
    owner.filter.AddEvent(kStart, &motion);
    d.AddLog(0, 0);
    owner.filter.AddEvent(kStart + 1000, &motion);
    d.AddLog(1, 0); // same kind, duration 0: waits
    EXPECT_EQ(Column(d, 0).size(), 1u);
    EXPECT_EQ(d.GetLastEvent(), 0);
    owner.filter.ExtendEvent(1, kStart + 1100);
    d.AddLog(1, 0); // reuses the row still reading 0.00 secs
    EXPECT_EQ(Column(d, 1), (std::vector<std::string>{"0.10 secs"}));
    EXPECT_EQ(d.List()->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1);
    // A report of an older event is ignored.
    d.AddLog(0, 0);
    EXPECT_EQ(Column(d, 1), (std::vector<std::string>{"0.10 secs"}));
}

TEST(IVSResultDlg, NewKindAddsARowAndNamesJoin)
{
    FakeOwner owner;
    CIVSResultDlg d(&owner);
    ASSERT_TRUE(d.Create());
    const CIVSFrameResult occl = Result(0x10), all = Result(0x1f);
    owner.filter.AddEvent(kStart, &occl);
    owner.filter.ExtendEvent(0, kStart + 2000);
    d.AddLog(0, 0);
    owner.filter.AddEvent(kStart + 3000, &all);
    d.AddLog(1, 0);
    EXPECT_EQ(Column(d, 1), (std::vector<std::string>{"2.00 secs", "0.00 secs"}));
    EXPECT_EQ(Column(d, 2), (std::vector<std::string>{"Occlusion", "Motion/Foreign/Missing/LostFocus/Occlusion"}));
    EXPECT_EQ(IsIVSOcclusionEvent(0, &owner.filter), 1);
    EXPECT_EQ(IsIVSLostFocusEvent(0, &owner.filter), 0);
    EXPECT_EQ(IsIVSLostFocusEvent(1, &owner.filter), 1);
    // Clear keeps the last event: an older report adds nothing.
    QWidget* clear = d.GetDlgItem(CIVSResultDlg::IDC_CLEAR);
    ASSERT_NE(clear, nullptr);
    static_cast<QPushButton*>(clear)->click();
    EXPECT_EQ(d.List()->topLevelItemCount(), 0);
    d.AddLog(0, 0);
    EXPECT_EQ(d.List()->topLevelItemCount(), 0);
}

TEST(IVSResultDlg, PauseWhenFoundPausesOnce)
{
    FakeOwner owner;
    CIVSResultDlg d(&owner);
    ASSERT_TRUE(d.Create());
    d.m_bPauseWhenFound = true;
    const CIVSFrameResult motion = Result(1), occl = Result(0x10);
    owner.filter.AddEvent(kStart, &motion);
    d.AddLog(0, 0);
    for (int i = 1; i <= 3; ++i) {
        owner.filter.ExtendEvent(0, kStart + 100 * i);
        d.AddLog(0, 0);
    }
    EXPECT_EQ(d.PauseButton()->text(), "Play");
    auto msgs = owner.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].first, UINT(WM_IVS_SEARCH_PAUSE));
    // The operator resumes; the next event pauses again.
    d.PauseButton()->click();
    owner.filter.AddEvent(kStart + 5000, &occl);
    d.AddLog(4, 0);
    EXPECT_EQ(d.PauseButton()->text(), "Play");
    msgs = owner.Messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[1].first, UINT(WM_IVS_SEARCH_RESUME));
    EXPECT_EQ(msgs[2].first, UINT(WM_IVS_SEARCH_PAUSE));
}

TEST(IVSResultDlg, DoubleClickNeedsPause)
{
    FakeOwner owner;
    CIVSResultDlg d(&owner);
    ASSERT_TRUE(d.Create());
    int boxes = 0;
    std::string text;
    MessageBoxHook old = SetMessageBoxHook([&](HWND, const std::string& t, const std::string&, UINT) {
        ++boxes;
        text = t;
        return IDOK;
    });
    const CIVSFrameResult motion = Result(1);
    owner.filter.AddEvent(kStart, &motion);
    d.AddLog(0, 0);
    d.OnDoubleClick(d.List()->topLevelItem(0));
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(text, "Please press the Pause button first.");
    EXPECT_TRUE(owner.Messages().empty());
    d.PauseButton()->click();
    d.OnDoubleClick(d.List()->topLevelItem(0));
    const auto msgs = owner.Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[1], (std::pair<UINT, LPARAM>{UINT(WM_IVS_PLAY_EVENT), 0}));
    EXPECT_EQ(boxes, 1);
    SetMessageBoxHook(old);
}

TEST(IVSResultDlg, PlayRangeStaysInTheAnalysedStretch)
{
    FakeOwner owner;
    CIVSResultDlg d(&owner);
    ASSERT_TRUE(d.Create());
    // Analysed from kStart to kStart + 60000.
    owner.filter.SetMotionDetection(1, 0, 0, nullptr);
    const ivsclip::Clip clip = ivsclip::MakeClip(ivsclip::Scenario::Noise, 64, 48, 1);
    for (int64_t t : {kStart, kStart + 60000}) {
        std::vector<uint8_t> pic = clip.frames[0];
        owner.filter.Process(64, 48, t, clip.PictureSize(), pic.data(), 0, nullptr);
    }
    const CIVSFrameResult motion = Result(1);
    owner.filter.AddEvent(kStart + 5000, &motion);
    owner.filter.ExtendEvent(0, kStart + 6000);
    d.AddLog(0, 0);
    d.List()->topLevelItem(0)->setSelected(true);
    int64_t s = 0, e = 0;
    ASSERT_TRUE(d.GetSelectedEventTime(&s, &e));
    EXPECT_EQ(s, kStart); // not 10000 ms before the analysed stretch
    EXPECT_EQ(e, kStart + 21000);
    d.List()->clearSelection();
    EXPECT_FALSE(d.GetSelectedEventTime(&s, &e));
}

TEST(IVSResultDlg, ClosingStopsTheSearch)
{
    FakeOwner owner;
    CIVSResultDlg d(&owner);
    ASSERT_TRUE(d.Create());
    d.close();
    const auto msgs = owner.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].first, UINT(WM_IVS_SEARCH_CLOSE));
}
