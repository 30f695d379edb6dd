// The tab pages of the recording search dialog. The text page: its list of
// recording types, the range check, the divide box, Enter and Escape, and a
// preview of the simulated recorder's camera that any edit, camera change
// or tab change stops. The graphical page against the simulated recorder
// over a built recording tree: marks, stored ranges, day clicks, lanes by
// recording type, a calendar click held back while a stalled query runs,
// and a recorder that does not answer told on its bars, beside the lanes of
// its extra folder.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "platform/ui/msgbox.h"
#include "recording/tavrincgi.h"
#include "selection/graphtab.h"
#include "selection/queryrunner.h"
#include "selection/savedservers.h"
#include "selection/texttab.h"
#include "selection/timebarmsgs.h"
#include "selection/timeselectiondlg.h"
#include "servers/corvane30.h"
#include "servers/tavrin11.h"
#include "tests/platform/ui/uitestapp.h"
#include "tests/selection/barnote.h"
#include "tests/selection/dialogscript.h"
#include "tests/support/rectree/rectree.h"
#include "tests/support/screenshot.h"
#include "tests/support/simgateway/simgateway.h"
#include "tests/support/simrecorder/simrecorder.h"
#include "uikit/balloontipwnd.h"
#include "uikit/channelview.h"
#include "uikit/linklabel.h"

namespace {

namespace fs = std::filesystem;

SYSTEMTIME At(int day, int h, int mi, int s = 0)
{
    return DateToSystemTime(QDate(2009, 5, day), h, mi, s);
}

KDTime Ms(int day, int h, int mi)
{
    const SYSTEMTIME st = At(day, h, mi);
    return SystemTimeToKDTime(&st);
}

// Counts the message boxes instead of showing them.
struct BoxCounter {
    BoxCounter()
    {
        prev = SetMessageBoxHook([this](HWND, const std::string& text, const std::string& caption, UINT) {
            texts.push_back(caption + ": " + text);
            return IDOK;
        });
    }
    ~BoxCounter() { SetMessageBoxHook(prev); }
    std::vector<std::string> texts;
    MessageBoxHook prev;
};

// The search dialog under the pages: a dialog that would close on Enter or
// Escape if the keys reached it, as large as the page it holds.
class Host : public CDialog {
public:
    Host()
    {
        setWindowFlags(Qt::Window);
        resize(720, 420);
    }
};

// One recorder tree for the suite: channel 1 with a regular and an alarm
// recording on 1 May 2009 (long enough to be playing when looked at),
// channel 2 with one on 3 May, channel 3 with ten minutes from 09:10 and
// from 12:00 on 4 May (a picture a second). On 5 May channel 1 has ten
// minutes from 09:00, from 12:00 (alarm) and from 15:00, channel 2 four
// hours from 06:00 (a picture every 30 s).
class Recorder {
public:
    Recorder()
    {
        m_root = fs::path(std::getenv("NORVALE_TEST_TMP")) / ("tabs-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        auto file = [](int ch, bool alarm, KDTime start, int frames) {
            rectree::TreeFile f;
            f.channel = ch;
            f.alarm = alarm;
            f.ext = "ikd";
            f.spec.codec = testrec::Codec::Mjpeg;
            f.spec.width = 64;
            f.spec.height = 48;
            f.spec.frames = frames;
            f.spec.distinctPictures = 2;
            f.spec.startTime = start;
            return f;
        };
        auto minutes = [&](int ch, bool alarm, KDTime start, int n, int secondsPerPicture = 1) {
            rectree::TreeFile f = file(ch, alarm, start, n * 60 / secondsPerPicture);
            f.spec.frameIntervalUs = secondsPerPicture * 1000000;
            return f;
        };
        made = rectree::WriteRecorderTree(
            m_root.string(),
            {file(1, false, Ms(1, 10, 0), 250), file(1, true, Ms(1, 12, 0), 5), file(2, false, Ms(3, 8, 0), 5),
             minutes(3, false, Ms(4, 9, 10), 10), minutes(3, false, Ms(4, 12, 0), 10),
             minutes(1, false, Ms(5, 9, 0), 10), minutes(1, true, Ms(5, 12, 0), 10),
             minutes(1, false, Ms(5, 15, 0), 10), minutes(2, false, Ms(5, 6, 0), 240, 30)},
            &written);
        simrecorder::Config cfg;
        cfg.root = m_root.string();
        sim = std::make_unique<simrecorder::SimRecorder>(cfg);
        started = sim->Start();
    }
    ~Recorder()
    {
        sim.reset();
        fs::remove_all(m_root);
    }
    std::unique_ptr<CTavrin11> MakeServer() const
    {
        auto s = std::make_unique<CTavrin11>(4);
        s->SetServerType(SERVER_KIND_RECORDER);
        s->SetAddress("nvr", "127.0.0.1", sim->Port(), "admin", "1234");
        s->SetAccessMode(1);
        s->SetChannelName(0, "Entrée principale");
        s->SetChannelName(1, "Yard");
        return s;
    }

    bool made = false;
    bool started = false;
    std::vector<rectree::TreeEntry> written;
    std::unique_ptr<simrecorder::SimRecorder> sim;

private:
    fs::path m_root;
};

Recorder* g_recorder = nullptr;

// The recorder stops answering: every request waits, beyond the client's
// time-out (lowered to budgetMs for the test), so that the client gives up
// first; all as before at the end.
class Frozen {
public:
    explicit Frozen(unsigned budgetMs) : m_saved(CTavrinCgi::GetBudgetMs())
    {
        simrecorder::Faults f;
        f.holdEveryRequest = true;
        f.holdLimitMs = 120000;
        g_recorder->sim->SetFaults(f);
        g_recorder->sim->ResetCounters();
        CTavrinCgi::SetBudgetMs(budgetMs);
    }
    ~Frozen()
    {
        CTavrinCgi::SetBudgetMs(m_saved);
        g_recorder->sim->SetFaults({});
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

private:
    unsigned m_saved;
};

class Tabs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_recorder = new Recorder(); }
    static void TearDownTestSuite()
    {
        delete g_recorder;
        g_recorder = nullptr;
    }
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(g_recorder->made);
        ASSERT_TRUE(g_recorder->started) << g_recorder->sim->Error();
        g_recorder->sim->SetFaults({});
        server = g_recorder->MakeServer();
        servers = {server.get()};
        host = std::make_unique<Host>();
    }
    void TearDown() override
    {
        host.reset();
        for (CSelectedCamera* c : cameras)
            delete c;
        cameras.clear();
        server.reset();
    }
    void Select(int channel) { cameras.push_back(new CSelectedCamera("127.0.0.1", channel)); }

    std::unique_ptr<CTavrin11> server;
    std::vector<CVideoServer*> servers;
    std::vector<CSelectedCamera*> cameras;
    std::unique_ptr<Host> host;
};

// Counts the wait dialogs shown and (bCancel) cancels each as the user
// would, once the recorder holds its request: a wait that sent none is
// never cancelled, and the test's bound ends it.
class WaitCanceller : public QObject {
public:
    explicit WaitCanceller(bool bCancel = true)
    {
        qApp->installEventFilter(this);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            CWaitDlg* w = RunningWaitDialog();
            if (w == nullptr || g_recorder->sim->TotalRequests() <= m_nCancelled)
                return;
            ++m_nCancelled;
            w->GetDlgItemAs<QPushButton>(IDCANCEL)->click();
        });
        if (bCancel)
            m_timer.start();
    }
    ~WaitCanceller() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && qobject_cast<CWaitDlg*>(o) != nullptr)
            ++shown;
        return false;
    }

private:
    QTimer m_timer;
    int m_nCancelled = 0;  // requests seen when the last wait was cancelled
};

// ---------------------------------------------------------------------------
// Text entry page

class TextTab : public Tabs {
protected:
    void SetUp() override
    {
        Tabs::SetUp();
        page = new CSelectionTabBase(host.get(), &servers, &cameras);
        page->SetSelection(At(1, 9, 59), At(1, 10, 5), TN_RECORDING_ALL);
        ASSERT_TRUE(page->Create());
        host->resize(host->size().expandedTo(page->size()));
        host->show();
    }
    QTimeEdit* FromTime() { return page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_FROM_TIME); }
    QCheckBox* PreviewBox() { return page->GetDlgItemAs<QCheckBox>(CSelectionTabPage::IDC_PREVIEW); }
    void ClickPreview() { QTest::mouseClick(PreviewBox(), Qt::LeftButton, {}, QPoint(5, PreviewBox()->height() / 2)); }
    bool Playing()
    {
        return PreviewBox()->isChecked() && page->GetPlayer()->GetFileCount() == 1 && !page->GetPlayer()->IsStopped();
    }
    bool Stopped()
    {
        return !PreviewBox()->isChecked() && page->GetPlayer()->GetFileCount() == 0 && page->GetPlayer()->IsStopped();
    }
    CSelectionTabBase* page = nullptr;
};

}  // namespace

TEST(TabPage, RecordingTypeAndListItem)
{
    const struct {
        int type, item;
    } cases[] = {{TN_RECORDING_ALL, 0}, {TN_RECORDING_ALARM, 1}, {TN_RECORDING_REGULAR, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(CSelectionTabPage::RecordingTypeToItem(c.type), c.item);
        EXPECT_EQ(CSelectionTabPage::ItemToRecordingType(c.item), c.type);
    }
    EXPECT_EQ(CSelectionTabPage::RecordingTypeToItem(7), 0) << "any other type shows item 0";
    EXPECT_EQ(CSelectionTabPage::ItemToRecordingType(-1), TN_RECORDING_ALL) << "no selection reads as 0";
}

TEST(TabPage, NamesAreCutByCharacters)
{
    EXPECT_EQ(CutToCharacters("Entrée principale", 8), "Entrée p");
    EXPECT_EQ(CutToCharacters("日本語のカメラ名前です", 8), "日本語のカメラ名");
    EXPECT_EQ(CutToCharacters("Yard", 8), "Yard");
    EXPECT_EQ(CutToCharacters("ab\xff\xfe" "cdefghij", 4), "ab\xef\xbf\xbd\xef\xbf\xbd") << "repaired, then cut";
}

TEST_F(TextTab, TheStoredTypeAndRangeAreShownAndRead)
{
    auto* list = page->GetRecordingTypeList();
    EXPECT_EQ(list->currentIndex(), 0);
    list->setCurrentIndex(1);
    emit list->activated(1);
    SYSTEMTIME s{}, e{};
    int type = -1;
    bool divide = true;
    EXPECT_FALSE(page->GetSelection(&s, &e, &type, &divide));
    EXPECT_EQ(type, TN_RECORDING_ALARM);
    EXPECT_EQ(std::make_tuple(s.wDay, s.wHour, s.wMinute, s.wSecond), std::make_tuple(1, 9, 59, 0));
    EXPECT_EQ(std::make_tuple(e.wDay, e.wHour, e.wMinute, e.wSecond), std::make_tuple(1, 10, 5, 0));

    auto other = std::make_unique<CSelectionTabBase>(host.get(), &servers, &cameras);
    other->SetSelection(At(1, 9, 59), At(1, 10, 5), TN_RECORDING_REGULAR);
    ASSERT_TRUE(other->Create());
    EXPECT_EQ(other->GetRecordingTypeList()->currentIndex(), 2);
}

TEST_F(TextTab, FromEqualToOrAfterToIsRefused)
{
    BoxCounter boxes;
    page->SetActiveCamera(server.get(), 0);
    SYSTEMTIME f{}, t{};
    EXPECT_TRUE(page->IsValidPlaybackTime(&f, &t));
    // The same minute.
    FromTime()->setTime(QTime(10, 5));
    page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_FROM_DATE)->setDate(QDate(2009, 5, 1));
    EXPECT_FALSE(page->IsValidPlaybackTime(&f, &t));
    ClickPreview();
    EXPECT_FALSE(PreviewBox()->isChecked());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Warning: No recording files were found. Stop preview.");
    // After To.
    FromTime()->setTime(QTime(11, 0));
    EXPECT_FALSE(page->IsValidPlaybackTime(&f, &t));
    FromTime()->setTime(QTime(10, 4));
    EXPECT_TRUE(page->IsValidPlaybackTime(&f, &t));
    // No active camera: the same warning.
    page->SetActiveCamera(nullptr, CSelectionTabPage::kNoChannel);
    ClickPreview();
    EXPECT_EQ(boxes.texts.size(), 2u);
    EXPECT_FALSE(PreviewBox()->isChecked());
}

TEST_F(TextTab, DivideBoxFollowsTheCameraCount)
{
    auto* divide = page->GetDlgItemAs<QCheckBox>(CSelectionTabPage::IDC_DIVIDE);
    EXPECT_TRUE(divide->isEnabled());
    divide->setChecked(true);
    Select(0);
    page->UpdateDivideCheck();
    EXPECT_TRUE(divide->isEnabled());
    EXPECT_TRUE(divide->isChecked());
    Select(1);
    page->UpdateDivideCheck();
    EXPECT_FALSE(divide->isEnabled());
    EXPECT_FALSE(divide->isChecked());
    delete cameras.back();
    cameras.pop_back();
    page->UpdateDivideCheck();
    EXPECT_TRUE(divide->isEnabled());
    EXPECT_FALSE(divide->isChecked());
}

TEST_F(TextTab, EnterAndEscapeDoNotCloseTheDialog)
{
    QTimeEdit* picker = FromTime();
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Return);
    QTest::keyClick(picker, Qt::Key_Escape);
    QTest::keyClick(page, Qt::Key_Enter);
    QTest::keyClick(page, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(host->isVisible());
    EXPECT_TRUE(page->isVisible());
}

TEST_F(TextTab, PreviewPlaysAndStopsOnEditCameraAndTabChange)
{
    BoxCounter boxes;
    page->SetActiveCamera(server.get(), 0);
    ClickPreview();
    ASSERT_TRUE(Playing()) << "files " << page->GetPlayer()->GetFileCount();
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(page->GetPreviewFrame()->GetChannelView()->GetBackgroundColor(), RGB(0, 0, 0));
    PumpUntil([&] { return page->GetPlayer()->GetVideoRender()->GetPresentedCount() > 0; }, 10000);
    Screenshot(host.get(), "text-entry-tab.png");

    FromTime()->setTime(QTime(9, 58));
    EXPECT_TRUE(Stopped()) << "an edit of the range stops it";

    ClickPreview();
    ASSERT_TRUE(Playing());
    page->SetActiveCamera(server.get(), 1);
    EXPECT_TRUE(Stopped()) << "another camera stops it";

    page->SetActiveCamera(server.get(), 0);
    ClickPreview();
    ASSERT_TRUE(Playing());
    page->hide();
    EXPECT_TRUE(Stopped()) << "a tab change stops it";
    page->show();
    EXPECT_FALSE(PreviewBox()->isChecked());

    ClickPreview();
    ASSERT_TRUE(Playing());
    auto* list = page->GetRecordingTypeList();
    list->setCurrentIndex(2);
    emit list->activated(2);
    EXPECT_TRUE(Stopped()) << "a recording type change stops it";
    EXPECT_TRUE(boxes.texts.empty());
}

// The preview's list for ranges around one camera's recordings of ten
// minutes (09:10 to 09:20 and 12:00 to 12:10): a range inside one finds it,
// a range from a gap into the second finds that one alone (not the first,
// which ended before), a range in the gap finds nothing.
TEST_F(TextTab, PreviewOfARangeInsideOneRecording)
{
    BoxCounter boxes;
    page->SetActiveCamera(server.get(), 2);
    auto setRange = [&](QTime from, QTime to) {
        page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_FROM_DATE)->setDate(QDate(2009, 5, 4));
        page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_TO_DATE)->setDate(QDate(2009, 5, 4));
        FromTime()->setTime(from);
        page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_TO_TIME)->setTime(to);
    };
    auto listed = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < page->GetPlayer()->GetFileCount(); ++i) {
            const std::string name = page->GetPlayer()->GetFileName(i);
            names.push_back(name.substr(name.rfind('/') + 1));
        }
        return names;
    };
    const struct {
        const char* what;
        QTime from, to;
        std::vector<std::string> files;
    } cases[] = {
        {"inside one recording", QTime(9, 12), QTime(9, 18), {"2009-05-04_09-10-00_09-20-00.ikd"}},
        {"from a gap into a recording", QTime(11, 59), QTime(12, 1), {"2009-05-04_12-00-00_12-10-00.ikd"}},
        {"in the gap", QTime(9, 30), QTime(11, 30), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setRange(c.from, c.to);
        boxes.texts.clear();
        ClickPreview();
        if (c.files.empty()) {
            EXPECT_TRUE(Stopped());
            EXPECT_EQ(boxes.texts, std::vector<std::string>{"Warning: No recording files were found. Stop preview."});
            continue;
        }
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        EXPECT_TRUE(PreviewBox()->isChecked());
        EXPECT_EQ(listed(), c.files);
    }
}

// A recorder that does not answer the preview's query is named, with what
// happened: no empty result. Its first request is the only one it gets.
TEST_F(TextTab, APreviewOfARecorderThatDoesNotAnswerSaysSoByName)
{
    BoxCounter boxes;
    page->SetActiveCamera(server.get(), 0);
    const Frozen frozen(1000);
    ClickPreview();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Warning: The recordings could not be read from nvr [127.0.0.1]: "
                                                    "the recorder does not answer. Stop preview."});
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(g_recorder->sim->TotalRequests(), 1);
    // Asked for again by the user, it is asked again.
    ClickPreview();
    EXPECT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(g_recorder->sim->TotalRequests(), 2);
}

// A gateway that stops answering is named as a recorder is, with the same
// words, after its one call: never "no recording files were found".
TEST_F(TextTab, APreviewOfAGatewayThatDoesNotAnswerSaysSoByName)
{
    SimGateway gw;
    ASSERT_TRUE(gw.Start());
    gw.LoadDefaultTables();
    CCorvane30 gateway(4);
    gateway.SetServerType(SERVER_KIND_GATEWAY);
    gateway.SetAddress("gate", "127.0.0.1", gw.Port(), "admin", "secret");
    servers.push_back(&gateway);
    BoxCounter boxes;
    page->SetActiveCamera(&gateway, 0);
    const RpcBudgetScope budget(1000);
    gw.SetStall(true);
    ClickPreview();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Warning: The recordings could not be read from gate [127.0.0.1]: "
                                                    "the recorder does not answer. Stop preview."});
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(gw.Requests().size(), 1u);
    page->SetActiveCamera(nullptr, 0);
    servers.pop_back();
}

// The suite's recorder tree as an extra local folder of the server.
void AddTreeLocation(CVideoServer* s)
{
    const rectree::TreeEntry& e = g_recorder->written.at(0);
    auto loc = std::make_unique<CRecordingLocation>();
    loc->SetLocalFolder(e.path.substr(0, e.path.size() - e.relPath.size()).c_str());
    s->AddLocation(std::move(loc));
}

// A recorder that does not answer whose recordings also lie in an extra
// local folder: the preview plays the folder's file, and says nothing.
TEST_F(TextTab, APreviewReadsTheExtraLocationOfARecorderThatDoesNotAnswer)
{
    AddTreeLocation(server.get());
    BoxCounter boxes;
    page->SetActiveCamera(server.get(), 0);
    const Frozen frozen(1000);
    ClickPreview();
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_TRUE(PumpUntil([&] { return Playing(); }));
    EXPECT_EQ(g_recorder->sim->TotalRequests(), 1);
}

// A Preview whose wait the user cancels ends without a word: the Cancel is
// the user's own, and no empty result.
TEST_F(TextTab, ACancelledPreviewSaysNothing)
{
    BoxCounter boxes;
    page->SetActiveCamera(server.get(), 0);
    const Frozen frozen(CTavrinCgi::DEFAULT_BUDGET_MS);  // its wait ends by Cancel only
    WaitCanceller waits;
    ClickPreview();
    EXPECT_EQ(waits.shown, 1);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_TRUE(Stopped());
}

// ---------------------------------------------------------------------------
// Graphical entry page

namespace {

class GraphTab : public Tabs {
protected:
    void Open(const SYSTEMTIME& start, const SYSTEMTIME& end, int type = TN_RECORDING_ALL)
    {
        CCalWnd::SetTodayForTest(QDate(2009, 5, 20));
        page = new CSelectionTabAdv(host.get(), &servers, &cameras);
        page->SetSelection(start, end, type);
        ASSERT_TRUE(page->Create());
        host->resize(host->size().expandedTo(page->size()));
        host->show();
        ASSERT_TRUE(PumpUntil([&] { return page->GetSelTimeDlg() != nullptr && page->GetSelTimeDlg()->isVisible(); }));
        Settle();
    }
    void TearDown() override
    {
        Tabs::TearDown();
        CCalWnd::SetTodayForTest(QDate());
    }
    // Lets every posted step run.
    void Settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    CSelTimeBar* Bar(int i) { return page->GetSelTimeDlg()->GetList()->GetBar(i); }
    // The runs the bar draws of its day, in both lanes; 0 before its day.
    size_t Runs(int i)
    {
        const CSelTimeRanges* regular = Bar(i)->GetRegularTimes();
        const CSelTimeRanges* alarm = Bar(i)->GetAlarmTimes();
        return regular != nullptr && alarm != nullptr ? regular->size() + alarm->size() : 0;
    }
    void ClickDay(const QDate& d)
    {
        for (const auto& c : page->GetCalendar()->GetCells())
            if (c->GetDate() == d) {
                QTest::mouseClick(page->GetCalendar(), Qt::LeftButton, {}, c->GetRect().center());
                return;
            }
        ADD_FAILURE() << "no cell for " << d.toString().toStdString();
    }
    QPushButton* RefreshButton() { return page->GetDlgItemAs<QPushButton>(CSelectionTabAdv::IDC_REFRESH); }
    static bool ShowsNote(CSelTimeBar* bar)
    {
        const auto [back, dark] = NotePixels(bar);
        return back > 100 && dark > 10;
    }
    // A corner of the screen outside the window: the cursor there is in no
    // grab of the screen (an X server draws it into its pictures).
    QPoint AwayFromTheWindow() const
    {
        const QRect screen = host->screen()->geometry();
        for (const QPoint& p : {screen.bottomRight(), screen.topRight(), screen.bottomLeft(), screen.topLeft()})
            if (!host->frameGeometry().contains(p))
                return p;
        ADD_FAILURE() << "the window covers the screen";
        return screen.bottomRight();
    }
    static std::tuple<int, int, int, int> Dhms(const QDateTime& t)
    {
        return {t.date().day(), t.time().hour(), t.time().minute(), t.time().second()};
    }
    CSelectionTabAdv* page = nullptr;
};

}  // namespace

TEST_F(GraphTab, AStoredOneDayRangeAndTheMarkedDays)
{
    Select(0);
    Select(1);
    Open(At(1, 10, 0), At(1, 11, 30));
    CCalWnd* cal = page->GetCalendar();
    EXPECT_EQ(cal->GetSelDate(), QDate(2009, 5, 1));
    EXPECT_EQ(Dhms(page->GetFromPicker()->dateTime()), std::make_tuple(1, 10, 0, 0));
    EXPECT_EQ(Dhms(page->GetToPicker()->dateTime()), std::make_tuple(1, 11, 30, 0));
    ASSERT_EQ(page->GetSelTimeDlg()->GetItemCount(), 2);
    EXPECT_EQ(Bar(0)->GetLabel()->text().toStdString(), "Entrée p") << "eight characters, valid UTF-8";
    EXPECT_EQ(Bar(0)->GetBaseDate(), QDate(2009, 5, 1));
    ASSERT_NE(Bar(0)->GetRegularTimes(), nullptr);
    EXPECT_EQ(Bar(0)->GetRegularTimes()->size(), 1u);
    EXPECT_EQ(Bar(0)->GetAlarmTimes()->size(), 1u);
    // The days with recordings of both cameras are marked.
    EXPECT_EQ(cal->GetDateText(QDate(2009, 5, 1)), "2009/5/1");
    EXPECT_EQ(cal->GetDateText(QDate(2009, 5, 3)), "2009/5/3");
    EXPECT_EQ(cal->GetDateText(QDate(2009, 5, 2)), "");
    auto* divide = page->GetDlgItemAs<QCheckBox>(CSelectionTabPage::IDC_DIVIDE);
    EXPECT_FALSE(divide->isEnabled()) << "two cameras";
    Screenshot(host.get(), "graphical-entry-tab.png");

    SYSTEMTIME s{}, e{};
    int type = -1;
    page->GetSelection(&s, &e, &type, nullptr);
    EXPECT_EQ(std::make_tuple(s.wHour, s.wMinute, e.wHour, e.wMinute), std::make_tuple(10, 0, 11, 30));
}

TEST_F(GraphTab, AMultiDayRangeIsShownAsItsFirstDay)
{
    Select(0);
    Open(At(1, 10, 0), At(3, 11, 30));
    EXPECT_EQ(page->GetCalendar()->GetSelDate(), QDate(2009, 5, 1));
    EXPECT_EQ(Dhms(page->GetFromPicker()->dateTime()), std::make_tuple(1, 0, 0, 0));
    EXPECT_EQ(Dhms(page->GetToPicker()->dateTime()), std::make_tuple(1, 23, 59, 59));
}

TEST_F(GraphTab, ADayClickGivesTheWholeDay)
{
    Open(At(1, 10, 0), At(1, 11, 30));
    // No camera selected: the pickers still take the day.
    ClickDay(QDate(2009, 5, 14));
    Settle();
    EXPECT_EQ(Dhms(page->GetFromPicker()->dateTime()), std::make_tuple(14, 0, 0, 0));
    EXPECT_EQ(Dhms(page->GetToPicker()->dateTime()), std::make_tuple(14, 23, 59, 59));

    Select(0);
    page->UpdateSelectedCameraInfo();
    Settle();
    ClickDay(QDate(2009, 5, 1));
    Settle();
    EXPECT_EQ(Bar(0)->GetBaseDate(), QDate(2009, 5, 1));
    EXPECT_EQ(Dhms(page->GetToPicker()->dateTime()), std::make_tuple(1, 23, 59, 59));
    // A drag over the regular recording sets the pickers to it.
    const int w = Bar(0)->width();
    QTest::mousePress(Bar(0), Qt::LeftButton, {}, QPoint(SelTimeToX(35000, w), 10));
    QTest::mouseMove(Bar(0), QPoint(SelTimeToX(37000, w), 10));
    QTest::mouseRelease(Bar(0), Qt::LeftButton, {}, QPoint(SelTimeToX(37000, w), 10));
    Settle();
    EXPECT_EQ(std::get<1>(Dhms(page->GetFromPicker()->dateTime())), 10);
    EXPECT_EQ(std::get<2>(Dhms(page->GetFromPicker()->dateTime())), 0);
    // A drag over a time without recordings leaves them.
    const auto before = page->GetFromPicker()->dateTime();
    QTest::mousePress(Bar(0), Qt::LeftButton, {}, QPoint(SelTimeToX(60000, w), 10));
    QTest::mouseRelease(Bar(0), Qt::LeftButton, {}, QPoint(SelTimeToX(70000, w), 10));
    Settle();
    EXPECT_EQ(page->GetFromPicker()->dateTime(), before);
}

TEST_F(GraphTab, LanesHiddenByRecordingType)
{
    Select(0);
    Open(At(1, 10, 0), At(1, 11, 30), TN_RECORDING_REGULAR);
    EXPECT_FALSE(Bar(0)->IsAlarmShown());
    EXPECT_TRUE(Bar(0)->IsRegularShown());
    auto* list = page->GetRecordingTypeList();
    list->setCurrentIndex(1);
    emit list->activated(1);
    EXPECT_TRUE(Bar(0)->IsAlarmShown());
    EXPECT_FALSE(Bar(0)->IsRegularShown());
    list->setCurrentIndex(0);
    emit list->activated(0);
    EXPECT_TRUE(Bar(0)->IsAlarmShown());
    EXPECT_TRUE(Bar(0)->IsRegularShown());
}

TEST_F(GraphTab, ACalendarClickDuringAStalledQueryIsAppliedAfterIt)
{
    Select(0);
    Open(At(1, 10, 0), At(1, 11, 30));
    ASSERT_EQ(Bar(0)->GetBaseDate(), QDate(2009, 5, 1));
    simrecorder::Faults held;
    held.holdListing = true;  // the query's first listing waits for Release()
    g_recorder->sim->SetFaults(held);
    g_recorder->sim->ResetCounters();

    // While the query of 3 May is held by the peer, 14 May is clicked.
    bool clickedWhileBusy = false;
    QDate seenWhileHeld;
    int listingsWhenClicked = -1;
    // Once the peer holds a listing of that query, 14 May is clicked; then
    // the peer answers.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!g_recorder->sim->WaitHeld(0))
            return;
        poll.stop();
        clickedWhileBusy = IsServerBusy(server.get());
        CCalWnd* cal = page->GetCalendar();
        for (const auto& c : cal->GetCells())
            if (c->GetDate() == QDate(2009, 5, 14)) {
                // Straight to the calendar: the wait dialog's modality would
                // keep a synthesized click away.
                QMouseEvent press(QEvent::MouseButtonPress, c->GetRect().center(), cal->mapToGlobal(c->GetRect().center()),
                                  Qt::LeftButton, Qt::LeftButton, {});
                QMouseEvent release(QEvent::MouseButtonRelease, c->GetRect().center(),
                                    cal->mapToGlobal(c->GetRect().center()), Qt::LeftButton, {}, {});
                QCoreApplication::sendEvent(cal, &press);
                QCoreApplication::sendEvent(cal, &release);
            }
        seenWhileHeld = cal->GetSelDate();
        listingsWhenClicked = g_recorder->sim->Count("rec_file.cgi");
        g_recorder->sim->Release();
    });
    poll.start();
    ClickDay(QDate(2009, 5, 3));
    ASSERT_TRUE(PumpUntil([&] { return Bar(0)->GetBaseDate() == QDate(2009, 5, 14); }, 30000));
    Settle();
    EXPECT_TRUE(clickedWhileBusy) << "the click came while the query ran";
    EXPECT_EQ(seenWhileHeld, QDate(2009, 5, 3)) << "and was not applied then";
    EXPECT_EQ(page->GetCalendar()->GetSelDate(), QDate(2009, 5, 14));
    EXPECT_EQ(Dhms(page->GetFromPicker()->dateTime()), std::make_tuple(14, 0, 0, 0));
    // The peer saw the listings of 3 May, then those of 14 May: more after
    // the click than before it, and never two queries at once (the runner
    // refuses a busy server, which would have left 14 May unknown).
    EXPECT_GT(listingsWhenClicked, 0);
    EXPECT_GT(g_recorder->sim->Count("rec_file.cgi"), listingsWhenClicked);
    EXPECT_TRUE(Bar(0)->IsDayKnown());
    g_recorder->sim->SetFaults({});
}

// The page opened on two cameras of a recorder that does not answer: its
// bars' queries of the day and of the calendar's dates follow one another.
// One Cancel ends the page's waiting on that recorder: no further wait comes,
// and the page answers a day click at once; Refresh asks it again.
TEST_F(GraphTab, OneCancelEndsThePagesWaitOnARecorderThatDoesNotAnswer)
{
    Select(0);
    Select(1);
    BoxCounter boxes;
    const Frozen frozen(CTavrinCgi::DEFAULT_BUDGET_MS);  // its waits end by Cancel only
    WaitCanceller waits;
    auto idle = [&] { return waits.shown > 0 && !CSelQueryScope::IsRunning() && RunningWaitDialog() == nullptr; };
    Open(At(1, 10, 0), At(1, 11, 30));
    ASSERT_TRUE(PumpUntil(idle));
    // What the cascade posted is handled now: another query would show its
    // wait (and be cancelled) here.
    Settle();
    ASSERT_TRUE(PumpUntil(idle));
    Settle();
    EXPECT_EQ(waits.shown, 1);
    EXPECT_EQ(g_recorder->sim->TotalRequests(), 1);

    ClickDay(QDate(2009, 5, 3));
    Settle();
    EXPECT_EQ(Bar(0)->GetBaseDate(), QDate(2009, 5, 3));
    EXPECT_EQ(Bar(1)->GetBaseDate(), QDate(2009, 5, 3));
    EXPECT_EQ(waits.shown, 1) << "the day click waited for the recorder again";
    // The bars say why they are empty, and what asks again.
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bar(i)->GetNoteText(), "nvr [127.0.0.1] was not asked. Click Refresh to ask again.");
        EXPECT_TRUE(ShowsNote(Bar(i)));
    }

    QPushButton* refresh = nullptr;
    for (QPushButton* b : page->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Refresh"))
            refresh = b;
    ASSERT_NE(refresh, nullptr);
    refresh->click();
    ASSERT_TRUE(PumpUntil([&] { return waits.shown == 2 && RunningWaitDialog() == nullptr; }));
    Settle();
    EXPECT_EQ(waits.shown, 2) << "Refresh asks it once more, and one Cancel ends that too";
    EXPECT_TRUE(boxes.texts.empty()) << "a Cancel is the user's own: nothing to tell";
}

// The same page when the recorder's first query runs into the time-out:
// that one wait, then the page says which recorder did not answer, once.
TEST_F(GraphTab, ARecorderThatDoesNotAnswerIsNamedOnce)
{
    Select(0);
    Select(1);
    BoxCounter boxes;
    const Frozen frozen(1000);
    WaitCanceller waits(false);
    Open(At(1, 10, 0), At(1, 11, 30));
    ASSERT_TRUE(PumpUntil([&] { return !boxes.texts.empty(); }));
    Settle();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Warning: The recordings could not be read from nvr [127.0.0.1]: "
                                                    "the recorder does not answer."});
    EXPECT_EQ(waits.shown, 1);
    EXPECT_EQ(g_recorder->sim->TotalRequests(), 1);
    ClickDay(QDate(2009, 5, 3));
    Settle();
    EXPECT_EQ(boxes.texts.size(), 1u) << "told once";
    EXPECT_EQ(waits.shown, 1);
    // Its bars, of the day clicked too, say it where the user looks.
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Bar(i)->GetBaseDate(), QDate(2009, 5, 3));
        EXPECT_EQ(Bar(i)->GetNoteText(), "nvr [127.0.0.1] did not answer. Click Refresh to ask again.");
        EXPECT_TRUE(ShowsNote(Bar(i)));
    }
}

// The recorder answers again: Refresh brings back the bars' day and the
// calendar's marks of the days with recordings, and the notes go.
TEST_F(GraphTab, RefreshAfterTheRecorderAnswersAgainBringsBackBarsAndMarks)
{
    Select(0);
    Select(1);
    BoxCounter boxes;
    CCalWnd* cal = nullptr;
    {
        const Frozen frozen(1000);
        Open(At(1, 10, 0), At(1, 11, 30));
        ASSERT_TRUE(PumpUntil([&] { return !boxes.texts.empty(); }));
        Settle();
        cal = page->GetCalendar();
        EXPECT_FALSE(Bar(0)->IsDayKnown());
        EXPECT_EQ(cal->GetDateText(QDate(2009, 5, 1)), "");
        EXPECT_TRUE(ShowsNote(Bar(0)));
    }
    RefreshButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return cal->GetDateText(QDate(2009, 5, 3)) == "2009/5/3"; }));
    Settle();
    EXPECT_EQ(cal->GetDateText(QDate(2009, 5, 1)), "2009/5/1");
    EXPECT_EQ(cal->GetDateText(QDate(2009, 5, 2)), "");
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Bar(i)->IsDayKnown());
        EXPECT_EQ(Bar(i)->GetNoteText(), "");
        EXPECT_EQ(NotePixels(Bar(i)), std::make_pair(0, 0));
    }
    EXPECT_EQ(Bar(0)->GetRegularTimes()->size(), 1u);
    EXPECT_EQ(boxes.texts.size(), 1u) << "nothing more to tell";
}

// The same recorder with its recordings also in an extra local folder: the
// bars show the folder's recordings, for every camera and day, and the
// recorder is waited for once; it may be named (its calendar dates are its
// own), once.
TEST_F(GraphTab, TheBarsOfARecorderThatDoesNotAnswerShowItsExtraLocation)
{
    AddTreeLocation(server.get());
    Select(0);
    Select(1);
    BoxCounter boxes;
    const Frozen frozen(1000);
    WaitCanceller waits(false);
    Open(At(1, 10, 0), At(1, 11, 30));
    // The runs of the bar's day. (A file of a local folder is drawn as a
    // regular recording whichever tree it lies in: the kind is read from a
    // path's first folder.)
    EXPECT_TRUE(PumpUntil([&] { return Runs(0) == 2; })) << "camera 1 on 1 May";
    Settle();
    ClickDay(QDate(2009, 5, 3));
    EXPECT_TRUE(PumpUntil([&] { return Runs(1) == 1; })) << "camera 2 on 3 May";
    Settle();
    EXPECT_EQ(g_recorder->sim->TotalRequests(), 1);
    EXPECT_LE(boxes.texts.size(), 1u);
}

// The bars of such a recorder tell that it did not answer beside the
// folder's recordings, never over them: at zoom 1 and at every scroll of
// zoom 3, every recording in view shows its colour on every column, and the
// note is there wherever the recordings in view leave room for it. A drag
// across the 09:00 recording sets From and To to it, also where it begins on
// the note.
TEST_F(GraphTab, TheNoteOfARecorderThatDoesNotAnswerLeavesItsLanesInSight)
{
    AddTreeLocation(server.get());
    Select(0);
    Select(1);
    BoxCounter boxes;
    const Frozen frozen(1000);
    Open(At(5, 0, 0), At(5, 23, 59, 59));
    // What the bars draw of 5 May: a local folder's files all in the
    // regular lane (rows 4-9, the alarm lane being shown), the 12:00 alarm
    // file too.
    const struct Lane {
        int bar;
        QTime from, to;
    } lanes[] = {{0, QTime(9, 0), QTime(9, 10)},
                 {0, QTime(12, 0), QTime(12, 10)},
                 {0, QTime(15, 0), QTime(15, 10)},
                 {1, QTime(6, 0), QTime(10, 0)}};
    ASSERT_TRUE(PumpUntil([&] { return Runs(0) == 3 && Runs(1) == 1; }));
    Settle();
    for (int i : {0, 1}) {
        EXPECT_EQ(Bar(i)->GetNoteText(), "nvr [127.0.0.1] did not answer. Click Refresh to ask again.");
        EXPECT_TRUE(Bar(i)->IsDayKnown());
    }

    auto seconds = [](QTime t) { return unsigned(t.msecsSinceStartOfDay() / 1000); };
    CSelTimeDlg* dlg = page->GetSelTimeDlg();
    CSelTimeListCtrl* list = dlg->GetList();
    QWidget* view = list->viewport();
    QScrollBar* scroll = list->horizontalScrollBar();
    // Room for the note: 160 columns of the day in view that no recording
    // reaches (nor comes within 2 columns of).
    constexpr int kRoom = 160;
    std::vector<int> seen(std::size(lanes), 0);
    for (int zoom : {1, 3}) {
        SCOPED_TRACE(zoom);
        dlg->SetZoom(zoom);
        Settle();
        const int w = Bar(0)->width();
        ASSERT_EQ(w, list->width() * zoom - CSelTimeListCtrl::kScrollBarWidth);
        EXPECT_EQ(scroll->maximum() > 0, zoom > 1) << "only a zoomed bar scrolls";
        // What went wrong where ("bar, recording or note, scroll"), told once
        // for all scrolls.
        std::vector<std::string> hidden, noNote;
        for (int pos = 0; pos <= scroll->maximum(); ++pos) {
            const std::string where = " at scroll " + std::to_string(pos);
            scroll->setValue(pos);  // moves the rows at once; the grab paints them
            const QImage img = view->grab().toImage();
            for (int bar : {0, 1}) {
                const QPoint origin = Bar(bar)->mapTo(view, QPoint(0, 0));
                // The day's columns in view, and those no recording reaches.
                const int margin = w * 900 / CSelTimeBar::kSpan;
                const int first = std::max(margin, -origin.x()), last = std::min(w - margin, img.width() - origin.x());
                std::vector<bool> free(size_t(std::max(last - first, 0)), true);
                for (size_t k = 0; k < std::size(lanes); ++k) {
                    const Lane& l = lanes[k];
                    if (l.bar != bar)
                        continue;
                    const LaneSight s =
                        LaneInSight(img, origin, w, seconds(l.from), seconds(l.to), 6, CSelTimeBar::kRegular, 0);
                    if (s.hidden > 0)
                        hidden.push_back("bar " + std::to_string(bar) + ", " + l.from.toString().toStdString() + where);
                    seen[k] += s.shown > 0;
                    for (int x = SelTimeToX(seconds(l.from), w) - 2; x < SelTimeToX(seconds(l.to), w) + 2; ++x)
                        if (x >= first && x < last)
                            free[size_t(x - first)] = false;
                }
                int room = 0;
                for (int x = 0, run = 0; x < int(free.size()); ++x)
                    room = std::max(room, run = free[size_t(x)] ? run + 1 : 0);
                if (room < kRoom)
                    continue;
                const auto [back, dark] = NotePixels(img, QRect(origin, Bar(bar)->size()));
                if (back <= 100 || dark <= 10)
                    noNote.push_back("bar " + std::to_string(bar) + ", room " + std::to_string(room) + where);
            }
        }
        EXPECT_TRUE(hidden.empty()) << "recordings under the note " << hidden.size() << " times, as "
                                    << hidden.front();
        EXPECT_TRUE(noNote.empty()) << "no note (box and text) where there was room " << noNote.size()
                                    << " times, as " << noNote.front();
        // A drag across the 09:00 recording, with the recording in view.
        ClickDay(QDate(2009, 5, 5));
        Settle();
        ASSERT_EQ(Dhms(page->GetToPicker()->dateTime()), std::make_tuple(5, 23, 59, 59));
        scroll->setValue(std::min(scroll->maximum(), SelTimeToX(seconds(QTime(8, 0)), w)));
        Settle();
        const int from = SelTimeToX(seconds(QTime(8, 30)), w), to = SelTimeToX(seconds(QTime(9, 15)), w);
        ASSERT_GE(Bar(0)->mapTo(view, QPoint(from, 0)).x(), 0);
        ASSERT_LT(Bar(0)->mapTo(view, QPoint(to, 0)).x(), view->width());
        if (zoom == 1) {
            const auto [left, right] = NoteColumns(Bar(0)->grab().toImage());
            EXPECT_TRUE(left < from && from < right) << "the drag begins on the note";
        }
        QTest::mousePress(Bar(0), Qt::LeftButton, {}, QPoint(from, 10));
        QTest::mouseMove(Bar(0), QPoint(to, 10));
        QTest::mouseRelease(Bar(0), Qt::LeftButton, {}, QPoint(to, 10));
        Settle();
        EXPECT_EQ(Dhms(page->GetFromPicker()->dateTime()), std::make_tuple(5, 9, 0, 0));
        EXPECT_EQ(Dhms(page->GetToPicker()->dateTime()), std::make_tuple(5, 9, 10, 0));
        if (zoom == 1)
            Screenshot(host.get(), "graphical-entry-no-answer.png");
    }
    for (size_t k = 0; k < std::size(lanes); ++k)
        EXPECT_GT(seen[k], 0) << "each recording was in view";
    EXPECT_EQ(g_recorder->sim->TotalRequests(), 1);
}

// A small scroll of the same bars (the scroll bar's arrow, a short drag of
// its thumb) moves the pixels already on screen and paints only the strip it
// uncovers, while a note lies in the part of its bar in view. What the screen
// shows of the list (its backing store, not a fresh paint) has at most one
// note on each bar, where a fresh paint puts it: nothing of an earlier one.
TEST_F(GraphTab, ASmallScrollLeavesNoPieceOfAnEarlierNote)
{
    AddTreeLocation(server.get());
    Select(0);
    Select(1);
    BoxCounter boxes;
    const Frozen frozen(1000);
    Open(At(5, 0, 0), At(5, 23, 59, 59));
    ASSERT_TRUE(PumpUntil([&] { return Runs(0) == 3 && Runs(1) == 1; }));
    Settle();
    CSelTimeDlg* dlg = page->GetSelTimeDlg();
    dlg->SetZoom(3);
    Settle();
    CSelTimeListCtrl* list = dlg->GetList();
    QWidget* view = list->viewport();
    QScrollBar* scroll = list->horizontalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    ASSERT_FALSE(Bar(0)->GetNoteText().empty());
    QCursor::setPos(AwayFromTheWindow());

    auto onScreen = [&] {
        const QPoint at = view->mapTo(view->window(), QPoint(0, 0));
        return view->screen()
            ->grabWindow(view->window()->winId(), at.x(), at.y(), view->width(), view->height())
            .toImage();
    };
    // A short drag of the thumb: pressed in its middle, moved by px pixels.
    auto dragThumb = [&](int px) {
        QStyleOptionSlider opt;
        opt.initFrom(scroll);
        opt.orientation = Qt::Horizontal;
        opt.state |= QStyle::State_Horizontal;
        opt.minimum = scroll->minimum();
        opt.maximum = scroll->maximum();
        opt.sliderPosition = opt.sliderValue = scroll->value();
        opt.singleStep = scroll->singleStep();
        opt.pageStep = scroll->pageStep();
        opt.subControls = QStyle::SC_All;
        const QPoint from =
            scroll->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, scroll).center();
        QTest::mousePress(scroll, Qt::LeftButton, {}, from);
        QTest::mouseMove(scroll, from + QPoint(px, 0));
        QTest::mouseRelease(scroll, Qt::LeftButton, {}, from + QPoint(px, 0));
    };
    // Over the whole width by the arrow's step, back by short thumb drags
    // and a few pixels at a time, then by the arrow again.
    std::vector<std::pair<std::string, std::function<void()>>> steps;
    const int arrowSteps = scroll->maximum() / scroll->singleStep() + 1;
    for (int i = 0; i < arrowSteps; ++i)
        steps.emplace_back("arrow right", [&] { scroll->triggerAction(QAbstractSlider::SliderSingleStepAdd); });
    for (int i = 0; i < 6; ++i)
        steps.emplace_back("thumb dragged 3 px left", [&] { dragThumb(-3); });
    for (int i = 0; i < 6; ++i)
        steps.emplace_back("5 px left", [&] { scroll->setValue(scroll->value() - 5); });
    for (int i = 0; i < arrowSteps; ++i)
        steps.emplace_back("arrow left", [&] { scroll->triggerAction(QAbstractSlider::SliderSingleStepSub); });

    std::vector<std::string> stuck, twice, pieces;
    int notes = 0;
    for (const auto& [what, act] : steps) {
        const int before = scroll->value();
        act();
        Settle();  // the window's pending paint is done
        if (scroll->value() == before && before != scroll->minimum() && before != scroll->maximum())
            stuck.push_back(what + " at " + std::to_string(before));
        const std::string where = what + " to " + std::to_string(scroll->value());
        const QImage shown = onScreen(), fresh = view->grab().toImage();
        for (int bar : {0, 1}) {
            const QRect area(Bar(bar)->mapTo(view, QPoint(0, 0)), Bar(bar)->size());
            const auto seen = NoteBoxes(shown, area);
            notes += !seen.empty();
            if (seen.size() > 1)
                twice.push_back("bar " + std::to_string(bar) + ", " + std::to_string(seen.size()) + " notes, " + where);
            if (NoteMask(shown, area) != NoteMask(fresh, area))
                pieces.push_back("bar " + std::to_string(bar) + ", " + where);
        }
    }
    EXPECT_TRUE(stuck.empty()) << "a step did not scroll: " << stuck.front();
    EXPECT_GT(notes, 0) << "the bars showed their notes";
    EXPECT_TRUE(twice.empty()) << "more than one note on a bar " << twice.size() << " times, as " << twice.front();
    EXPECT_TRUE(pieces.empty()) << "the screen differs from a fresh paint " << pieces.size() << " times, as "
                                << pieces.front();
}

// At zoom 1 the recordings of the first bar leave its note room for a part
// of it only, which does not say what to do: resting the cursor on that bar
// brings up the tip with the time and below it the whole note. The second
// bar draws its note whole, and its tip gives the time alone.
TEST_F(GraphTab, TheTipGivesAShortenedNoteWhole)
{
    AddTreeLocation(server.get());
    Select(0);
    Select(1);
    BoxCounter boxes;
    const Frozen frozen(1000);
    Open(At(5, 0, 0), At(5, 23, 59, 59));
    ASSERT_TRUE(PumpUntil([&] { return Runs(0) == 3 && Runs(1) == 1; }));
    Settle();
    ASSERT_EQ(page->GetSelTimeDlg()->GetZoom(), 1);
    const std::string whole = "nvr [127.0.0.1] did not answer. Click Refresh to ask again.";
    const struct {
        int bar;
        bool shortened;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bar);
        CSelTimeBar* bar = Bar(c.bar);
        ASSERT_EQ(bar->GetNoteText(), whole);
        const CSelTimeBar::NoteLayout drawn = bar->LayOutNote();
        ASSERT_FALSE(drawn.box.isEmpty());
        EXPECT_EQ(drawn.text != drawn.full, c.shortened) << drawn.text.toStdString();
        // The cursor rests on the bar at 18:00 (a part without recordings).
        const QPoint at(SelTimeToX(18 * 3600, bar->width()), bar->height() / 2);
        std::string time;
        ASSERT_TRUE(bar->TimeStringAt(at.x(), time));
        QCursor::setPos(bar->mapToGlobal(at));
        ASSERT_TRUE(PumpUntil([&] { return bar->GetTip()->isVisible(); }, 10000)) << "the tip came up";
        EXPECT_EQ(bar->GetTip()->GetText(), c.shortened ? time + "\n" + whole : time);
        QCursor::setPos(AwayFromTheWindow());
        ASSERT_TRUE(PumpUntil([&] { return !bar->GetTip()->isVisible(); }, 10000)) << "and went";
    }
}

TEST_F(GraphTab, ADateChosenWhileHiddenIsAppliedOnceShown)
{
    Select(0);
    Open(At(1, 10, 0), At(1, 11, 30));
    page->hide();
    page->GetCalendar()->SetSelDate(QDate(2009, 5, 3));
    page->PostMessage(WM_CAL_DATE_CHANGED, CSelectionTabAdv::IDC_CALENDAR, 0);
    Settle();
    EXPECT_EQ(Bar(0)->GetBaseDate(), QDate(2009, 5, 1)) << "not while hidden";
    page->show();
    ASSERT_TRUE(PumpUntil([&] { return Bar(0)->GetBaseDate() == QDate(2009, 5, 3); }, 5000)) << "retried once a second";
    EXPECT_EQ(Dhms(page->GetFromPicker()->dateTime()), std::make_tuple(3, 0, 0, 0));
}

TEST_F(GraphTab, PreviewWithoutACameraTurnsItselfOffSilently)
{
    BoxCounter boxes;
    Open(At(1, 10, 0), At(1, 11, 30));
    auto* box = page->GetDlgItemAs<QCheckBox>(CSelectionTabPage::IDC_PREVIEW);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(GraphTab, RefreshAsksTheDayAgain)
{
    Select(0);
    Open(At(1, 10, 0), At(1, 11, 30));
    const int before = Bar(0)->GetFileQueryCount();
    QTest::mouseClick(page->GetDlgItemAs<QPushButton>(CSelectionTabAdv::IDC_REFRESH), Qt::LeftButton);
    Settle();
    EXPECT_EQ(Bar(0)->GetFileQueryCount(), before + 1);
    EXPECT_TRUE(Bar(0)->IsDayKnown());
    EXPECT_EQ(Bar(0)->GetRegularTimes()->size(), 1u);
}
