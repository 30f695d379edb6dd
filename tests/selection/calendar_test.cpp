// The month calendar: its grid as a pure function, and the widget driven
// through QTest (clicks, spins, the month list, typing) with the messages
// it posts to its parent counted.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>
#include <QToolButton>

#include <map>
#include <memory>

#include "platform/ui/wnd.h"
#include "selection/monthcalendar.h"
#include "selection/timebarmsgs.h"
#include "tests/platform/ui/uitestapp.h"
#include "tests/support/screenshot.h"

namespace {

// The calendar's parent: counts what the calendar posts.
class CalParent : public CWnd {
public:
    // Registers one handler for each of the two calendar messages; each handler counts its own
    // message and keeps the WPARAM, which the tests compare with the id 704 passed to Create.
    CalParent()
    {
        for (UINT m : {WM_CAL_DATE_CHANGED, WM_CAL_RANGE_CHANGED})
            SetMessageHandler(m, [this, m](WPARAM w, LPARAM) -> LRESULT {
                ++posts[m];
                lastId = w;
                return 0;
            });
        resize(240, 200);
    }
    // Counts per message id; reading posts[m] for a message never posted inserts and returns 0,
    // which the tests rely on when they expect no post.
    std::map<UINT, int> posts;
    // The WPARAM of the latest post of either message.
    WPARAM lastId = 0;
};

class Calendar : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // Fixes today at 10 May 2009, so the calendar opens on that date and the tests can name
        // the days of its grid; TearDown sets a null date back.
        CCalWnd::SetTodayForTest(QDate(2009, 5, 10));
        parent = std::make_unique<CalParent>();
        cal = new CCalWnd();
        // A failed Create ends SetUp and the test body is not run; cal is not deleted in TearDown,
        // which only resets parent.
        ASSERT_TRUE(cal->Create(parent.get(), 4, 4, 704));
        parent->show();
        // Drops what creating and showing posted, so each test counts from zero.
        Settle();
    }
    void TearDown() override
    {
        parent.reset();
        CCalWnd::SetTodayForTest(QDate());
    }
    // Handles what was posted, then forgets it.
    void Settle()
    {
        // Two rounds: events posted while the first round is handled are handled by the second.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        parent->posts.clear();
    }
    void Pump()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    CCalDayCell* Cell(const QDate& d)
    {
        // A linear search over the shown cells; null when the date is not in the grid, which the
        // marks test uses to tell a date off the grid.
        for (const auto& c : cal->GetCells())
            if (c->GetDate() == d)
                return c.get();
        return nullptr;
    }
    void Click(const QDate& d)
    {
        CCalDayCell* c = Cell(d);
        // ASSERT_NE in a helper returns only from the helper; the calling test goes on after the
        // failure is recorded.
        ASSERT_NE(c, nullptr) << d.toString().toStdString();
        // The click lands on the centre of the cell's rectangle, in the calendar's own
        // coordinates.
        QTest::mouseClick(cal, Qt::LeftButton, {}, c->GetRect().center());
    }
    void SpinClick(CCalSpin* spin, bool up)
    {
        // The spin's two buttons are found by their object names "up" and "down".
        QToolButton* b = spin->findChild<QToolButton*>(up ? "up" : "down");
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
    }

    std::unique_ptr<CalParent> parent;
    CCalWnd* cal = nullptr;
};

}  // namespace

TEST(CalendarGrid, FirstDayIsTheSundayBefore)
{
    struct Case {
        QDate date;
        int day;
        QDate first;
    } cases[] = {
        // 1 February 2009 is a Sunday: the whole week before comes first.
        {QDate(2009, 2, 1), 1, QDate(2009, 1, 25)},
        // February 2008 (a leap year) begins on a Friday.
        {QDate(2008, 2, 1), 1, QDate(2008, 1, 27)},
        // February 2100 (no leap year) begins on a Monday.
        {QDate(2100, 2, 1), 1, QDate(2100, 1, 31)},
        // A Saturday.
        {QDate(2009, 8, 1), 1, QDate(2009, 7, 26)},
        // The week step: the grid begins in the week before that day.
        {QDate(2009, 5, 20), 20, QDate(2009, 5, 17)},
        {QDate(2009, 5, 17), 17, QDate(2009, 5, 10)},
        // The first limit of the calendar.
        {QDate(1900, 12, 1), 1, QDate(1900, 11, 25)},
    };
    // CalGridFirstDay gives the Sunday strictly before the given day: 20 May 2009 is a Wednesday,
    // so the grid starts on Sunday 17 May, while 17 May is itself a Sunday and the grid goes back
    // a full week to 10 May.
    for (const Case& c : cases)
        EXPECT_EQ(CalGridFirstDay(c.date, c.day), c.first) << c.date.toString().toStdString();
}

TEST_F(Calendar, FebruaryOfLeapAndCommonYears)
{
    cal->SetSelDate(QDate(2008, 2, 14));
    ASSERT_NE(Cell(QDate(2008, 2, 29)), nullptr);
    EXPECT_EQ(Cell(QDate(2008, 2, 29))->GetType(), CCalDayCell::TYPE_MONTH);
    EXPECT_EQ(Cell(QDate(2008, 3, 1))->GetType(), CCalDayCell::TYPE_OTHER);
    EXPECT_TRUE(Cell(QDate(2008, 2, 14))->IsSelected());

    cal->SetSelDate(QDate(2100, 2, 1));
    QDate first, last;
    cal->GetCrCalendarRange(&first, &last);
    EXPECT_EQ(first, QDate(2100, 1, 31));
    // The grid runs 31 January .. 13 March 2100: 1 + 28 + 13 = 42 days, six weeks.
    EXPECT_EQ(last, QDate(2100, 3, 13));
    EXPECT_EQ(Cell(QDate(2100, 2, 28))->GetType(), CCalDayCell::TYPE_MONTH);
    EXPECT_EQ(Cell(QDate(2100, 3, 1))->GetType(), CCalDayCell::TYPE_OTHER);
    EXPECT_EQ(cal->GetYearEdit()->text(), "2100");
    // The month list is zero-based: index 1 is February.
    EXPECT_EQ(cal->GetMonthList()->currentIndex(), 1);
}

TEST_F(Calendar, TodayAndSelectionAreShown)
{
    EXPECT_EQ(cal->GetSelDate(), QDate(2009, 5, 10));
    EXPECT_EQ(Cell(QDate(2009, 5, 10))->GetType(), CCalDayCell::TYPE_TODAY);
    EXPECT_TRUE(Cell(QDate(2009, 5, 10))->IsSelected());
    cal->SetSelDate(QDate(2009, 5, 3));
    Pump();
    // Posts arrive through the event loop, so they are counted only after Pump; the one post
    // carries 704, the id given to Create.
    EXPECT_EQ(parent->posts[WM_CAL_RANGE_CHANGED], 1) << "every shown range is told";
    EXPECT_EQ(parent->lastId, 704u);
    EXPECT_FALSE(Cell(QDate(2009, 5, 10))->IsSelected());
    EXPECT_EQ(Cell(QDate(2009, 5, 10))->GetType(), CCalDayCell::TYPE_TODAY);
}

TEST_F(Calendar, ClickOnAGreyDayOfTheNextMonth)
{
    ASSERT_EQ(Cell(QDate(2009, 6, 1))->GetType(), CCalDayCell::TYPE_OTHER);
    // 1 June is a grey day at the end of the May grid; clicking it selects it and moves the grid
    // to June, where 31 May is grey in turn.
    Click(QDate(2009, 6, 1));
    Pump();
    EXPECT_EQ(parent->posts[WM_CAL_DATE_CHANGED], 1);
    EXPECT_EQ(cal->GetSelDate(), QDate(2009, 6, 1));
    EXPECT_EQ(cal->GetMonthList()->currentIndex(), 5) << "June is shown";
    EXPECT_EQ(Cell(QDate(2009, 6, 1))->GetType(), CCalDayCell::TYPE_MONTH);
    EXPECT_TRUE(Cell(QDate(2009, 6, 1))->IsSelected());
    EXPECT_EQ(Cell(QDate(2009, 5, 31))->GetType(), CCalDayCell::TYPE_OTHER);

    // A day of the shown month: one change, the grid stays.
    parent->posts.clear();
    Click(QDate(2009, 6, 17));
    Pump();
    EXPECT_EQ(parent->posts[WM_CAL_DATE_CHANGED], 1);
    EXPECT_EQ(parent->posts[WM_CAL_RANGE_CHANGED], 0);
    EXPECT_FALSE(Cell(QDate(2009, 6, 1))->IsSelected());
}

TEST_F(Calendar, ClampsAtBothEndsOfTheRange)
{
    cal->SetSelDate(QDate(2200, 1, 15));
    SpinClick(cal->GetYearSpin(), true);
    EXPECT_EQ(cal->GetYearEdit()->text(), "2200");
    EXPECT_EQ(cal->GetShownDate(), QDate(2200, 1, 1));
    EXPECT_EQ(cal->GetMonthList()->currentIndex(), 0);
    // Marks only within the range.
    EXPECT_TRUE(cal->SetDateText(QDate(2200, 1, 31), "last", false));
    // These marks bound the calendar's range at 1 December 1900 .. 31 January 2200: a mark on 31
    // January 2200 is taken, one on 1 February 2200 or 30 November 1900 is refused with false.
    EXPECT_FALSE(cal->SetDateText(QDate(2200, 2, 1), "after", false));
    EXPECT_FALSE(cal->SetDateText(QDate(1900, 11, 30), "before", false));

    cal->SetSelDate(QDate(1900, 12, 10));
    SpinClick(cal->GetYearSpin(), false);
    EXPECT_EQ(cal->GetYearEdit()->text(), "1900");
    EXPECT_EQ(cal->GetShownDate(), QDate(1900, 12, 1));
    EXPECT_EQ(cal->GetMonthList()->currentIndex(), 11) << "the month list follows the clamped date";
    // January 1900 from the month list stays in December.
    cal->GetMonthList()->setCurrentIndex(0);
    emit cal->GetMonthList()->activated(0);
    EXPECT_EQ(cal->GetShownDate(), QDate(1900, 12, 1));
    EXPECT_EQ(cal->GetMonthList()->currentIndex(), 11);

    // A click on a day before the range changes nothing that is told.
    Settle();
    // 27 November 1900 lies in the December 1900 grid (it begins 25 November) but before the
    // range, so the selection stays at 1 December.
    Click(QDate(1900, 11, 27));
    Pump();
    EXPECT_EQ(parent->posts[WM_CAL_DATE_CHANGED], 0);
    EXPECT_EQ(cal->GetSelDate(), QDate(1900, 12, 1));
}

TEST_F(Calendar, WeekStep)
{
    // Down goes a week forward: the grid starts in the week before 8 May.
    SpinClick(cal->GetWeekSpin(), false);
    // 8 May 2009 is a Friday, so its grid begins on Sunday 3 May.
    EXPECT_EQ(cal->GetShownDate(), QDate(2009, 5, 8));
    QDate first;
    cal->GetCrCalendarRange(&first, nullptr);
    EXPECT_EQ(first, QDate(2009, 5, 3));
    // Four more steps: 8 May + 28 days = 5 June, which moves the month list to June (index 5);
    // each of the five steps posts one range change.
    for (int i = 0; i < 4; ++i)
        SpinClick(cal->GetWeekSpin(), false);
    EXPECT_EQ(cal->GetShownDate(), QDate(2009, 6, 5));
    EXPECT_EQ(cal->GetMonthList()->currentIndex(), 5);
    EXPECT_EQ(Cell(QDate(2009, 6, 5))->GetType(), CCalDayCell::TYPE_MONTH);
    EXPECT_EQ(Cell(QDate(2009, 5, 31))->GetType(), CCalDayCell::TYPE_OTHER);
    Pump();
    EXPECT_EQ(parent->posts[WM_CAL_RANGE_CHANGED], 5);
    // Up goes back.
    SpinClick(cal->GetWeekSpin(), true);
    // 5 June less 7 days is 29 May.
    EXPECT_EQ(cal->GetShownDate(), QDate(2009, 5, 29));
}

TEST_F(Calendar, MarksOfDatesOutsideTheGrid)
{
    // A mark on a date outside the current grid is accepted and kept; it shows once July is chosen
    // from the month list.
    EXPECT_TRUE(cal->SetDateText(QDate(2009, 7, 4), "2009/7/4", false));
    EXPECT_EQ(Cell(QDate(2009, 7, 4)), nullptr);
    EXPECT_TRUE(cal->SetDateText(QDate(2009, 5, 12), "2009/5/12", false));
    EXPECT_EQ(Cell(QDate(2009, 5, 12))->GetMark(), "2009/5/12");
    // Without bReplace the first mark stays.
    EXPECT_FALSE(cal->SetDateText(QDate(2009, 5, 12), "other", false));
    EXPECT_EQ(cal->GetDateText(QDate(2009, 5, 12)), "2009/5/12");
    EXPECT_TRUE(cal->SetDateText(QDate(2009, 5, 12), "other", true));
    EXPECT_EQ(Cell(QDate(2009, 5, 12))->GetMark(), "other");

    cal->GetMonthList()->setCurrentIndex(6);
    emit cal->GetMonthList()->activated(6);
    ASSERT_NE(Cell(QDate(2009, 7, 4)), nullptr);
    EXPECT_EQ(Cell(QDate(2009, 7, 4))->GetMark(), "2009/7/4");
    Screenshot(cal, "calendar-marks.png");

    cal->ClearAllDateText();
    EXPECT_EQ(Cell(QDate(2009, 7, 4))->GetMark(), "");
    EXPECT_EQ(cal->GetDateText(QDate(2009, 5, 12)), "");
}

TEST_F(Calendar, TypingIntoTheYearFieldDoesNothing)
{
    CCalEdit* year = cal->GetYearEdit();
    year->setFocus();
    QTest::keyClicks(year, "1999");
    QTest::keyClick(year, Qt::Key_Backspace);
    QTest::keyClick(year, Qt::Key_Delete);
    EXPECT_EQ(year->text(), "2009");
    EXPECT_EQ(cal->GetShownDate(), QDate(2009, 5, 1));
}

TEST_F(Calendar, HotCellAfterLeavingAndComingBack)
{
    CCalDayCell* c = Cell(QDate(2009, 5, 20));
    QTest::mouseMove(cal, c->GetRect().center());
    EXPECT_TRUE(c->IsHot());
    // A Leave event sent straight to the calendar clears the hot cell without moving the mouse
    // out.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(cal, &leave);
    EXPECT_FALSE(c->IsHot());
    // One pixel off the earlier point, so the move goes to a position other than the last one
    // seen; the cell turns hot again.
    QTest::mouseMove(cal, c->GetRect().center() + QPoint(1, 0));
    EXPECT_TRUE(c->IsHot());
}
