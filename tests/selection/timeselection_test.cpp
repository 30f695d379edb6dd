// The time-selection dialog: a selection spread over the rows and pulled
// onto the recordings of the row it was dragged on, row removal, the zoom
// and the ruler following the horizontal scroll, the wheel.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <memory>

#include "platform/ui/dialog.h"
#include "selection/timebarmsgs.h"
#include "selection/timeselectiondlg.h"
#include "tests/platform/ui/uitestapp.h"
#include "tests/selection/fakefileserver.h"
#include "tests/support/screenshot.h"
#include "uikit/linklabel.h"

namespace {

// The page under the dialog: counts the selection changes it is told of.
class Page : public CDialog {
public:
    // The page is a top-level window, and its handlers record what the dialog sends it.
    Page()
    {
        setWindowFlags(Qt::Window);
        resize(560, 240);
        // The WPARAM of each selection change is the row the drag was made on, so rows keeps the
        // order of notifications.
        SetMessageHandler(WM_SEL_TIME_CHANGED, [this](WPARAM w, LPARAM) -> LRESULT {
            rows.push_back(int(w));
            return 0;
        });
        SetMessageHandler(WM_CAL_DATE_CHANGED, [this](WPARAM, LPARAM) -> LRESULT {
            ++dateChanges;
            return 0;
        });
    }
    std::vector<int> rows;
    int dateChanges = 0;
};

// There are three rows, and row i shows channel index i of one fake server: channel 1 has a
// regular and an alarm recording, channel 2 has one regular recording, and channel 3 has none.
class SelTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        page = std::make_unique<Page>();
        // The dialog is made with the page as its parent and is not deleted on its own; TearDown
        // only resets the page.
        dlg = new CSelTimeDlg(page.get());
        ASSERT_TRUE(dlg->Create());
        // The fixed geometry fixes the list width, from which the bar widths and positions in the
        // tests follow.
        dlg->setGeometry(0, 0, 540, 219);
        page->show();
        server.files[0] = {"/record_nvr/channel1/2009-05-01/2009-05-01_10-00-00_11-06-40.kd3",
                           "/record_nvr_alarm/channel1/2009-05-01/2009-05-01_13-53-20_14-26-40.ikd"};
        server.files[1] = {"/record_nvr/channel2/2009-05-01/2009-05-01_02-00-00_03-00-00.kd3"};
        for (int i = 0; i < 3; ++i)
            dlg->SetItem(i, "Camera " + std::to_string(i + 1), &server, unsigned(i), page->GetSafeHwnd());
        dlg->SetBaseTime(2009, 5, 1);
    }
    // The dialog goes with the page, so nothing else has to be freed.
    void TearDown() override { page.reset(); }
    CSelTimeBar* Bar(int i) { return dlg->GetList()->GetBar(i); }
    // Drags on row's bar between two times (the bar's own x of each).
    void Drag(int row, unsigned from, unsigned to)
    {
        CSelTimeBar* b = Bar(row);
        const int w = b->width();
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(SelTimeToX(from, w) + 1, 10));
        QTest::mouseMove(b, QPoint(SelTimeToX(to, w) + 1, 10));
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(SelTimeToX(to, w) + 1, 10));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    FakeFileServer server;
    std::unique_ptr<Page> page;
    CSelTimeDlg* dlg = nullptr;
};

}  // namespace

TEST_F(SelTime, ADragOverAGapClearsEveryRow)
{
    // The drag runs from 20000 (05:33:20) to 30000 (08:20:00) and touches no recording of channel
    // 1, which are at 36000-40000 and 50000-52000. The selection is cleared everywhere, yet the
    // page is still told of row 0.
    Drag(0, 20000, 30000);
    SYSTEMTIME s, e;
    EXPECT_FALSE(dlg->GetSelTime(&s, &e));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Bar(i)->GetSelection().IsValid()) << "row " << i;
    EXPECT_EQ(page->rows, std::vector<int>{0}) << "the page hears of the drag";
}

TEST_F(SelTime, ADragAcrossRecordingsSnapsOntoThemOnEveryRow)
{
    // Begins before the regular recording, ends in the gap after it.
    Drag(0, 30000, 45000);
    SYSTEMTIME s{}, e{};
    ASSERT_TRUE(dlg->GetSelTime(&s, &e));
    EXPECT_EQ(std::make_tuple(s.wHour, s.wMinute, s.wSecond), std::make_tuple(10, 0, 0));
    EXPECT_EQ(std::make_tuple(e.wHour, e.wMinute, e.wSecond), std::make_tuple(11, 6, 40));
    for (int i = 0; i < 3; ++i) {
        // The selection found on row 0 is copied onto every row, including the rows whose cameras
        // have nothing there.
        EXPECT_EQ(Bar(i)->GetSelection().GetStart(), 36000u) << "row " << i;
        EXPECT_EQ(Bar(i)->GetSelection().GetEnd(), 40000u) << "row " << i;
    }
    // On row 1 the same drag finds nothing of that camera: cleared.
    Drag(1, 30000, 45000);
    EXPECT_FALSE(dlg->GetSelTime(&s, &e));
    // Hidden alarm lanes do not count.
    dlg->SetShowRecordings(false, true);
    Drag(0, 49000, 52000);
    EXPECT_FALSE(dlg->GetSelTime(&s, &e));
    dlg->SetShowRecordings(true, true);
    Drag(0, 49000, 52000);
    ASSERT_TRUE(dlg->GetSelTime(&s, &e));
    EXPECT_EQ(std::make_tuple(s.wHour, s.wMinute, s.wSecond), std::make_tuple(13, 53, 20));

    // A fourth camera, and recordings for the third: four bars.
    server.files[2] = {"/record_nvr/channel3/2009-05-01/2009-05-01_06-30-00_09-10-00.kd3",
                       "/record_nvr_alarm/channel3/2009-05-01/2009-05-01_09-10-00_09-40-00.ikd",
                       "/record_nvr/channel3/2009-05-01/2009-05-01_09-40-00_18-00-00.kd3"};
    server.files[3] = {"/record_nvr/channel4/2009-05-01/2009-05-01_00-00-00_23-59-59.kd3",
                       "/record_nvr_alarm/channel4/2009-05-01/2009-05-01_20-00-00_20-45-00.ikd"};
    // Bar 2 is reset before the base time is set again so that its new files are read. Its regular
    // files 06:30-09:10 and 09:40-18:00 are not checked.
    Bar(2)->Reset();
    dlg->SetItem(3, "Camera 4", &server, 3, page->GetSafeHwnd());
    dlg->SetBaseTime(2009, 5, 1);
    EXPECT_EQ(Bar(3)->GetRegularTimes()->size(), 1u);
    EXPECT_EQ(Bar(2)->GetAlarmTimes()->size(), 1u);
    Screenshot(dlg, "time-bars.png");
}

TEST_F(SelTime, AWholeDayGivenByThePageStaysOnEveryRow)
{
    // A whole day given by the page is kept as it is on every row, even on rows with no
    // recordings; a span across two days is refused.
    ASSERT_TRUE(dlg->SetSelTime(DateToSystemTime(QDate(2009, 5, 1)), DateToSystemTime(QDate(2009, 5, 1), 23, 59, 59)));
    SYSTEMTIME s{}, e{};
    ASSERT_TRUE(dlg->GetSelTime(&s, &e));
    EXPECT_EQ(std::make_tuple(s.wDay, s.wHour, s.wMinute, s.wSecond), std::make_tuple(1, 0, 0, 0));
    EXPECT_EQ(std::make_tuple(e.wDay, e.wHour, e.wMinute, e.wSecond), std::make_tuple(1, 23, 59, 59));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Bar(i)->GetSelection().IsValid());
    EXPECT_FALSE(dlg->SetSelTime(DateToSystemTime(QDate(2009, 4, 30)), DateToSystemTime(QDate(2009, 5, 1))));
}

TEST_F(SelTime, RemovingRowZeroRenumbersTheOthers)
{
    CSelTimeBar* second = Bar(1);
    CSelTimeBar* third = Bar(2);
    // After the removal the remaining bars move up a row. Their control ids become 750 plus the
    // new index, their labels 710 plus the new index, and their cameras stay with them, so row 0
    // now shows channel index 1.
    dlg->RemoveItem(0);
    ASSERT_EQ(dlg->GetItemCount(), 2);
    EXPECT_EQ(Bar(0), second);
    EXPECT_EQ(Bar(1), third);
    EXPECT_EQ(second->GetIndex(), 0);
    EXPECT_EQ(third->GetIndex(), 1);
    EXPECT_EQ(second->GetCtrlId(), 750u);
    EXPECT_EQ(third->GetCtrlId(), 751u);
    EXPECT_EQ(GetDlgCtrlID(second->GetLabel()), 710);
    EXPECT_EQ(second->y(), 0) << "moved up to the first row";
    EXPECT_EQ(dlg->GetDlgItem(750), second);
    CVideoServer* srv = nullptr;
    unsigned ch = 9;
    ASSERT_TRUE(dlg->GetItemCamera(0, &srv, &ch));
    EXPECT_EQ(ch, 1u);
    // After the removal only indexes 0 and 1 exist.
    EXPECT_FALSE(dlg->GetItemCamera(2, &srv, &ch));
}

TEST_F(SelTime, ZoomLimitsAndTheRulerFollowsAScroll)
{
    CSelTimeListCtrl* list = dlg->GetList();
    const int listWidth = list->width();
    // At zoom factor z the column is z times the list width less 17 pixels; at factor 2 it is
    // listWidth * 2 - 17.
    EXPECT_EQ(list->GetColumnWidth(), listWidth - 17);
    auto* label = dlg->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    (void)label;
    // The zoom stays between 1 and 9: zooming out at 1 and twelve zoom-ins end at 1 and 9.
    // SetZoom(0) followed by SetZoom(10) leaves it at 9.
    dlg->SendMessage(WM_COMMAND, CSelTimeDlg::IDC_ZOOM_OUT, 0);
    EXPECT_EQ(dlg->GetZoom(), 1) << "'-' at factor 1";
    for (int i = 0; i < 12; ++i)
        dlg->SendMessage(WM_COMMAND, CSelTimeDlg::IDC_ZOOM_IN, 0);
    EXPECT_EQ(dlg->GetZoom(), 9) << "'+' at factor 9";
    EXPECT_EQ(dlg->GetDlgItemText(CSelTimeDlg::IDC_ZOOM), "9");
    dlg->SetZoom(0);
    dlg->SetZoom(10);
    EXPECT_EQ(dlg->GetZoom(), 9);
    dlg->SetZoom(2);
    EXPECT_EQ(dlg->GetDlgItemText(CSelTimeDlg::IDC_ZOOM), "2");
    EXPECT_EQ(list->GetColumnWidth(), listWidth * 2 - 17);
    EXPECT_EQ(Bar(0)->width(), listWidth * 2 - 17);

    QCoreApplication::processEvents();
    std::vector<int> before, after;
    ASSERT_TRUE(list->GetGridPoints(&before));
    const QImage rulerBefore = dlg->GetRuler()->grab().toImage();
    list->horizontalScrollBar()->setValue(200);
    QCoreApplication::processEvents();
    ASSERT_TRUE(list->GetGridPoints(&after));
    // There are 97 grid points, one per quarter hour from 00:00 to 24:00 (24 * 4 + 1), so point 40
    // is 10:00. Scrolling by 200 moves each point 200 pixels to the left.
    ASSERT_EQ(before.size(), 97u);
    EXPECT_EQ(before[40] - after[40], 200) << "the grid moved with the scroll";
    const QImage rulerAfter = dlg->GetRuler()->grab().toImage();
    EXPECT_NE(rulerBefore, rulerAfter) << "the ruler follows";
    // The tick of 10:00 (point 40) is drawn where the bar's grid line now is.
    const int x = dlg->GetRuler()->mapFromGlobal(QPoint(after[40], 0)).x();
    ASSERT_GT(x, 0);
    EXPECT_EQ(rulerAfter.pixelColor(x, 4), ToQColor(CSelTimeRuler::kTick));
    Screenshot(dlg, "time-bars-zoom.png");
}

TEST_F(SelTime, TheWheelDoesNotScroll)
{
    // Rows 3 to 11 reuse the four channels, making twelve rows, which is more than the list can
    // show at once.
    for (int i = 3; i < 12; ++i)
        dlg->SetItem(i, "Camera", &server, unsigned(i % 4), page->GetSafeHwnd());
    CSelTimeListCtrl* list = dlg->GetList();
    QCoreApplication::processEvents();
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "more rows than fit";
    // A wheel step of 120 down is sent to the viewport, and the list is expected to leave its
    // vertical scroll at 0.
    QWheelEvent wheel(QPointF(50, 50), list->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(0, -120),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(list->viewport(), &wheel);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    // A scroll by the bar moves the labels with their rows.
    list->verticalScrollBar()->setValue(40);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Bar(0)->GetLabel()->isVisible());
    EXPECT_EQ(Bar(2)->GetLabel()->y(), Bar(2)->mapTo(dlg, QPoint(0, 0)).y());
}

TEST_F(SelTime, RefreshEmptiesTheCachesAndAsksThePageToReload)
{
    // Refresh sends the page one date-change message. The next SetBaseTime then queries the files
    // again, once per row, which shows the caches were emptied.
    const int asked = server.fileQueries.load();
    dlg->Refresh();
    QCoreApplication::processEvents();
    EXPECT_EQ(page->dateChanges, 1);
    dlg->SetBaseTime(2009, 5, 1);
    EXPECT_EQ(server.fileQueries.load(), asked + 3);
}

// A recorder that does not answer its bar's recording dates leaves the
// other recorders' bars asked: their marks do not depend on it.
TEST_F(SelTime, EveryBarsDatesAreAskedWhenOneRecorderDoesNotAnswer)
{
    // The second server knows one date for its channel 0. The first server fails its date queries
    // without answering, so the query returns false. Bar 3 still gets its date and no note, while
    // rows 0 to 2 carry the not-answered note.
    FakeFileServer other;
    other.dates[0] = {QDate(2009, 5, 3)};
    dlg->SetItem(3, "Other", &other, 0, page->GetSafeHwnd());
    ASSERT_NE(Bar(3), nullptr);
    server.failDates = true;
    server.unanswered = true;
    // The range runs 42 days, from 26 April to 6 June.
    EXPECT_FALSE(dlg->QueryRecordingDates(QDate(2009, 4, 26), QDate(2009, 6, 6)));
    EXPECT_EQ(Bar(3)->GetRecordingDates(), std::vector<QDate>{QDate(2009, 5, 3)});
    EXPECT_EQ(Bar(3)->GetNoteText(), "");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Bar(i)->GetNoteText(), "fake [127.0.0.9] did not answer. Click Refresh to ask again.") << i;
    // Row 3 is removed so that no bar still points at other when the test returns, before TearDown
    // runs.
    dlg->RemoveItem(3);
}
