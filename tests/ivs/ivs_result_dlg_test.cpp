// The results dialog offscreen: report sequences, pause when found, the
// double-click gate, the play range and the close report.
#include "ivs/ivsfilter.h"
#include "ivs/ivsresultdlg.h"
#include "ivs/ivsstrings.h"
#include "platform/ui/stringtable.h"
#include "tests/ivs/ivs_ui_support.h"
#include "tests/support/ivs/ivsclips.h"
#include "tests/support/screenshot.h"

#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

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

// A results dialog over a test owner whose filter holds the events.
class IVSResultDlgTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(d.Create()); }

    std::vector<std::string> Column(int col)
    {
        std::vector<std::string> out;
        for (int i = 0; i < d.List()->topLevelItemCount(); ++i)
            out.push_back(d.List()->topLevelItem(i)->text(col).toStdString());
        return out;
    }

    TestSearchOwner owner;
    CIVSResultDlg d{&owner};
};

} // namespace

TEST_F(IVSResultDlgTest, ReportsOfOneEventUpdateItsRow)
{
    const CIVSFrameResult motion = Result(1);
    owner.filter.AddEvent(kStart, &motion);
    d.AddLog(0, 0);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"0.00 secs"}));
    owner.filter.ExtendEvent(0, kStart + 400);
    d.AddLog(0, 0);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"0.40 secs"}));
    owner.filter.ExtendEvent(0, kStart + 800);
    d.AddLog(0, 0);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"0.80 secs"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"Motion"}));
}

TEST_F(IVSResultDlgTest, SingleFrameEventGivesWay)
{
    const CIVSFrameResult motion = Result(1);
    owner.filter.AddEvent(kStart, &motion);
    d.AddLog(0, 0);
    owner.filter.AddEvent(kStart + 1000, &motion);
    d.AddLog(1, 0); // same kind, duration 0: waits
    EXPECT_EQ(Column(0).size(), 1u);
    EXPECT_EQ(d.GetLastEvent(), 0);
    owner.filter.ExtendEvent(1, kStart + 1100);
    d.AddLog(1, 0); // reuses the row still reading 0.00 secs
    EXPECT_EQ(Column(1), (std::vector<std::string>{"0.10 secs"}));
    EXPECT_EQ(d.List()->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1);
    // A report of an older event is ignored.
    d.AddLog(0, 0);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"0.10 secs"}));
}

TEST_F(IVSResultDlgTest, NewKindAddsARowAndNamesJoin)
{
    const CIVSFrameResult occl = Result(0x10), all = Result(0x1f);
    owner.filter.AddEvent(kStart, &occl);
    owner.filter.ExtendEvent(0, kStart + 2000);
    d.AddLog(0, 0);
    owner.filter.AddEvent(kStart + 3000, &all);
    d.AddLog(1, 0);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"2.00 secs", "0.00 secs"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"Occlusion", "Motion/Foreign/Missing/LostFocus/Occlusion"}));
    EXPECT_EQ(IsIVSOcclusionEvent(0, &owner.filter), 1);
    EXPECT_EQ(IsIVSLostFocusEvent(0, &owner.filter), 0);
    EXPECT_EQ(IsIVSLostFocusEvent(1, &owner.filter), 1);
    Screenshot(&d, "ivs-results.png");
    // Clear keeps the last event: an older report adds nothing.
    QWidget* clear = d.GetDlgItem(CIVSResultDlg::IDC_CLEAR);
    ASSERT_NE(clear, nullptr);
    static_cast<QPushButton*>(clear)->click();
    EXPECT_EQ(d.List()->topLevelItemCount(), 0);
    d.AddLog(0, 0);
    EXPECT_EQ(d.List()->topLevelItemCount(), 0);
}

// The sort comparison by the texts of one column, without regard to case:
// the kind column orders "LostFocus" before "Motion" before "occlusion"
// whatever their case; descending turns it round; an event without a row
// sorts as an empty text. The header does not sort the rows.
TEST_F(IVSResultDlgTest, LogCompareByColumnWithoutCase)
{
    const CIVSFrameResult motion = Result(1), focus = Result(8), occl = Result(0x10);
    owner.filter.AddEvent(kStart, &motion);
    owner.filter.ExtendEvent(0, kStart + 3000);
    d.AddLog(0, 0);
    owner.filter.AddEvent(kStart + 5000, &focus);
    owner.filter.ExtendEvent(1, kStart + 5500);
    d.AddLog(1, 0);
    owner.filter.AddEvent(kStart + 9000, &occl);
    owner.filter.ExtendEvent(2, kStart + 9100);
    d.AddLog(2, 0);
    ASSERT_EQ(Column(2), (std::vector<std::string>{"Motion", "LostFocus", "Occlusion"}));
    d.List()->topLevelItem(2)->setText(2, "occlusion");
    const struct {
        int column;
        bool ascending;
        int a, b, want;
    } cases[] = {
        {2, true, 1, 0, -1},  {2, true, 0, 2, -1}, {2, true, 2, 2, 0}, {2, false, 1, 0, 1},
        {1, true, 0, 1, 1},   // "3.00 secs" after "0.50 secs"
        {0, true, 0, 2, -1},  // start times in order
        {2, true, 7, 0, -1},  // no row: empty text first
    };
    for (const auto& c : cases) {
        d.SetSortState(c.column, c.ascending);
        EXPECT_EQ(d.LogCompare(c.a, c.b), c.want) << c.column << " " << c.a << " " << c.b;
    }
    d.List()->header()->sectionClicked(2);
    EXPECT_EQ(Column(2), (std::vector<std::string>{"Motion", "LostFocus", "occlusion"}));
}

TEST_F(IVSResultDlgTest, PauseWhenFoundPausesOnce)
{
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
    d.AddLog(1, 0);
    EXPECT_EQ(d.PauseButton()->text(), "Play");
    msgs = owner.Messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[1].first, UINT(WM_IVS_SEARCH_RESUME));
    EXPECT_EQ(msgs[2].first, UINT(WM_IVS_SEARCH_PAUSE));
}

TEST_F(IVSResultDlgTest, DoubleClickNeedsPause)
{
    MessageBoxRecorder boxes;
    const CIVSFrameResult motion = Result(1);
    owner.filter.AddEvent(kStart, &motion);
    d.AddLog(0, 0);
    d.OnDoubleClick(d.List()->topLevelItem(0));
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Please press the Pause button first."}));
    EXPECT_EQ(boxes.captions, (std::vector<std::string>{"Search results"}));
    EXPECT_TRUE(owner.Messages().empty());
    d.PauseButton()->click();
    d.OnDoubleClick(d.List()->topLevelItem(0));
    const auto msgs = owner.Messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[1], (std::pair<UINT, LPARAM>{UINT(WM_IVS_PLAY_EVENT), 0}));
    EXPECT_EQ(boxes.texts.size(), 1u);
}

TEST_F(IVSResultDlgTest, PlayRangeStaysInTheAnalysedStretch)
{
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

TEST_F(IVSResultDlgTest, ClosingStopsTheSearch)
{
    d.close();
    const auto msgs = owner.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].first, UINT(WM_IVS_SEARCH_CLOSE));
}

// The program's language table comes first; ids it lacks keep the search's
// own English texts. The menu item "&Export to..." is command 4678, whose
// string is the size tab's title: the item keeps its own text.
TEST_F(IVSResultDlgTest, TextsFollowTheLanguage)
{
    CStringTable german;
    german.LoadText("4521\tWiedergabe\n4522\tAnhalten\n4678\tObjektgr\xC3\xB6\xC3\x9F" "e festlegen\n"
                    "4687\tBitte zuerst Anhalten dr\xC3\xBC" "cken.\n");
    const HINSTANCE old = AfxGetResourceHandle();
    AfxSetResourceHandle(&german);
    {
        TestSearchOwner owner2;
        CIVSResultDlg dlg(&owner2);
        ASSERT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.PauseButton()->text(), "Anhalten");
        EXPECT_EQ(dlg.List()->headerItem()->text(0), "Start Time");
        const QList<QAction*> items = dlg.findChild<QMenu*>()->actions();
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0]->text(), "&Export to...");

        MessageBoxRecorder boxes;
        const CIVSFrameResult motion = Result(1);
        owner2.filter.AddEvent(kStart, &motion);
        dlg.AddLog(0, 0);
        dlg.OnDoubleClick(dlg.List()->topLevelItem(0));
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Bitte zuerst Anhalten dr\xC3\xBC" "cken."}));
        dlg.PauseButton()->click();
        EXPECT_EQ(dlg.PauseButton()->text(), "Wiedergabe");
        dlg.PauseButton()->click();
        EXPECT_EQ(dlg.PauseButton()->text(), "Anhalten");
        const auto msgs = owner2.Messages();
        ASSERT_EQ(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].first, UINT(WM_IVS_SEARCH_PAUSE));
        EXPECT_EQ(msgs[1].first, UINT(WM_IVS_SEARCH_RESUME));
    }
    AfxSetResourceHandle(old);
    // Without a language table every text is the search's own.
    EXPECT_EQ(IVSLoadString(IDS_IVS_PAUSE), "Pause");
    EXPECT_EQ(IVSLoadString(IDS_IVS_EXPORT_CANNOT_WRITE), "The file cannot be written: %s");
    EXPECT_EQ(IVSLoadString(4999), "");
}
