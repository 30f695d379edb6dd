// The recording search dialog end to end: three servers (simulated
// recorders on 127.0.0.1 and 127.0.0.12 and an unreachable one), the camera
// rules, the event page's search and range, OK, Cancel and Escape, the saved
// cameras by exact address (on the graphical page, every row named), and
// Edit through the server list dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTimeEdit>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QStyle>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/ui/msgtarget.h"
#include "recording/tavrincgi.h"
#include "platform/ui/stringtable.h"
#include "recording/tavrincgi.h"
#include "selection/eventtab.h"
#include "selection/nvreventlogrows.h"
#include "selection/graphtab.h"
#include "selection/selectiondlg.h"
#include "selection/texttab.h"
#include "selection/timeselectiondlg.h"
#include "selection/serverlistdlg.h"
#include "selection/serversettingsdlg.h"
#include "selection/defaultlogindlg.h"
#include "selection/monthcalendar.h"
#include "selection/recfolderdlg.h"
#include "selection/selectvideofiledlg.h"
#include "servers/videoserver.h"
#include "uikit/grayrowlistctrl.h"
#include "uikit/linklabel.h"
#include "tests/platform/ui/uitestapp.h"
#include "tests/selection/dialogscript.h"
#include "tests/selection/selstore.h"
#include "tests/support/peers/peerutil.h"
#include "tests/support/qtapp/dialogfont.h"
#include "tests/support/qtapp/textfit.h"
#include "tests/support/screenshot.h"
#include "tests/support/simrecorder/simrecorder.h"

namespace {

simrecorder::Config Recorder(const std::string& name, const std::string& auth)
{
    simrecorder::Config c;
    c.root = "/nonexistent";
    c.serverName = name;
    c.model = "TN-2104";
    c.version = "10.1.0";
    c.playbackAuth = auth;
    return c;
}

// The search dialog opened on its event page with these cameras chosen, its
// message boxes recorded and a script of steps to run in its modal loop.
struct EventPageDialog {
    EventPageDialog(std::vector<CVideoServer*>& servers, const std::vector<CSelectedCamera>& cameras)
        : dlg(nullptr, Saved(servers, cameras))
    {
    }
    CSelectionDlg dlg;
    BoxRecorder boxes;
    DialogScript script;

private:
    static std::vector<CVideoServer*>* Saved(std::vector<CVideoServer*>& servers,
                                             const std::vector<CSelectedCamera>& cameras)
    {
        SaveSelectedCameras(cameras);
        SaveSelTab(CSelectionDlg::PAGE_EVENT);
        return &servers;
    }
};

class SearchDialog : public SelStoreTest {
protected:
    void SetUp() override
    {
        SelStoreTest::SetUp();
        TestApp();
        simrecorder::Config a = Recorder("NVR-A", "1101");
        a.eventLog
            = { { 1, "2026-12-01 10:30:00", 12, 1, 8, "motion" }, { 4, "2026-12-01 09:00:00", 11, 1, 7, "boot" } };
        m_a = std::make_unique<simrecorder::SimRecorder>(a);
        ASSERT_TRUE(m_a->Start(0, 1)) << m_a->Error();
        simrecorder::Config b = Recorder("NVR-B", "1111");
        b.eventLog = { { 2, "2026-12-01 10:61:00", 14, 1, 9, "disk" } };
        m_b = std::make_unique<simrecorder::SimRecorder>(b);
        ASSERT_TRUE(m_b->Start(0, 12)) << m_b->Error();
        Add("127.0.0.1", m_a->Port());
        Add("127.0.0.12", m_b->Port());
        Add("127.0.0.1", peers::FreePort()); // nothing listens there
    }
    void TearDown() override
    {
        DeleteVideoServerList(&m_servers);
        SelStoreTest::TearDown();
    }
    void Add(const char* ip, int port)
    {
        CVideoServer* s = CreateVideoServer(7, 4);
        s->SetServerType(7);
        s->SetServerId(static_cast<int>(m_servers.size()));
        s->SetAddress(("server-" + std::to_string(m_servers.size())).c_str(), ip, port, "admin", "1234");
        m_servers.push_back(s);
    }
    static QTreeWidget* List(CSelectionDlg& d, int id) { return d.GetDlgItemAs<QTreeWidget>(id); }
    // The dialog as the user first reaches it: in its loop, the graphical
    // page's work of the opening done (its time-selection dialog made and
    // the saved cameras' recorders asked for their days, behind a modal
    // wait dialog that holds each recorder until it ends).
    static bool Ready(CSelectionDlg& d)
    {
        return d.IsInModalLoop() && d.GetGraphicalPage()->GetSelTimeDlg() != nullptr && RunningWaitDialog() == nullptr;
    }
    // A click on the middle of a row of the camera list, as the user does.
    static void ClickCamera(CSelectionDlg& d, int row)
    {
        QTreeWidget* list = List(d, CSelectionDlg::IDC_CAMERAS);
        const QRect r = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    static bool Checked(CSelectionDlg& d, int row)
    {
        return List(d, CSelectionDlg::IDC_CAMERAS)->topLevelItem(row)->checkState(0) == Qt::Checked;
    }
    static void SelectServer(CSelectionDlg& d, int row)
    {
        QTreeWidget* list = List(d, CSelectionDlg::IDC_SERVERS);
        list->setCurrentItem(list->topLevelItem(row));
    }
    static void SetMinutes(CSelectionTabEvent* page, const char* before, const char* after)
    {
        page->GetDlgItemAs<QLineEdit>(CSelectionTabEvent::IDC_BEFORE_MIN)->setText(before);
        page->GetDlgItemAs<QLineEdit>(CSelectionTabEvent::IDC_AFTER_MIN)->setText(after);
    }
    static void SetWindow(CSelectionTabEvent* page)
    {
        page->GetDlgItemAs<QDateEdit>(CSelectionTabEvent::IDC_FROM_DATE)->setDate(QDate(2026, 12, 1));
        page->GetDlgItemAs<QDateEdit>(CSelectionTabEvent::IDC_TO_DATE)->setDate(QDate(2026, 12, 1));
    }

    std::unique_ptr<simrecorder::SimRecorder> m_a, m_b;
    std::vector<CVideoServer*> m_servers;
};

} // namespace

TEST_F(SearchDialog, CamerasEventRangeAndOk)
{
    CSelectionDlg dlg(nullptr, &m_servers);
    BoxRecorder boxes;
    DialogScript script;
    bool checked = false;
    script.When([&] { return dlg.IsInModalLoop(); },
        [&] {
            // The logins: both recorders accepted, the third not reached.
            QTreeWidget* servers = List(dlg, CSelectionDlg::IDC_SERVERS);
            ASSERT_EQ(servers->topLevelItemCount(), 3);
            EXPECT_EQ(servers->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1);
            EXPECT_EQ(servers->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 1);
            EXPECT_NE(servers->topLevelItem(2)->data(0, Qt::UserRole).toInt(), 1);
            EXPECT_FALSE(dlg.GetDlgItem(CSelectionDlg::IDC_OK)->isEnabled());
            // Recorder A: channel 2 has no playback right.
            ClickCamera(dlg, 0);
            ClickCamera(dlg, 1);
            ClickCamera(dlg, 2);
            EXPECT_TRUE(Checked(dlg, 0));
            EXPECT_TRUE(Checked(dlg, 1));
            EXPECT_FALSE(Checked(dlg, 2));
            auto* cams = static_cast<CGrayRowListCtrl*>(List(dlg, CSelectionDlg::IDC_CAMERAS));
            EXPECT_TRUE(cams->IsRowGray(2));
            EXPECT_FALSE(cams->IsRowGray(0));
            EXPECT_TRUE(cams->selectedItems().isEmpty());
            // Recorder B: two more make four; a fifth is refused.
            SelectServer(dlg, 1);
            ClickCamera(dlg, 0);
            ClickCamera(dlg, 1);
            ClickCamera(dlg, 2);
            EXPECT_FALSE(Checked(dlg, 2));
            EXPECT_EQ(dlg.SelectedCameras().size(), 4u);
            // A click on a ticked row unticks it; then another fits.
            ClickCamera(dlg, 1);
            EXPECT_FALSE(Checked(dlg, 1));
            ClickCamera(dlg, 2);
            EXPECT_TRUE(Checked(dlg, 2));
            // The unreachable server lists no cameras.
            SelectServer(dlg, 2);
            EXPECT_EQ(List(dlg, CSelectionDlg::IDC_CAMERAS)->topLevelItemCount(), 0);
            SelectServer(dlg, 0);
            ASSERT_TRUE(dlg.SelectPageKind(CSelectionDlg::PAGE_EVENT));
            List(dlg, CSelectionDlg::IDC_SELECTED)
                ->setCurrentItem(List(dlg, CSelectionDlg::IDC_SELECTED)->topLevelItem(0));
            CSelectionTabEvent* page = dlg.GetEventPage();
            SetWindow(page);
            SetMinutes(page, "5", "7");
            page->OnSearchAll();
            ASSERT_EQ(page->GetEventCount(), 2);
            EXPECT_TRUE(dlg.GetDlgItem(CSelectionDlg::IDC_OK)->isEnabled());
            // The earliest event is at the top; choose the alarm.
            QTreeWidget* events = page->GetDlgItemAs<QTreeWidget>(CSelectionTabEvent::IDC_EVENTS);
            EXPECT_EQ(events->topLevelItem(0)->text(4), "boot");
            events->setCurrentItem(events->topLevelItem(1));
            checked = true;
            dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_OK)->click();
        });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    struct Field {
        const char* what;
        int got, want;
    } fields[] = {
        { "start hour", dlg.m_selInfo.m_stStart.wHour, 10 },
        { "start minute", dlg.m_selInfo.m_stStart.wMinute, 25 },
        { "end hour", dlg.m_selInfo.m_stEnd.wHour, 10 },
        { "end minute", dlg.m_selInfo.m_stEnd.wMinute, 37 },
        { "end day", dlg.m_selInfo.m_stEnd.wDay, 1 },
        { "recording type", dlg.m_selInfo.m_nRecordingType, 0 },
        { "divide", dlg.m_selInfo.m_bDividePlay, 0 },
        { "quad", dlg.m_selInfo.m_bQuadSearch, 1 },
        { "tab", dlg.m_selInfo.m_nSelTab, 2 },
        { "stored tab", LoadSelTab(), 2 },
    };
    for (const Field& f : fields)
        EXPECT_EQ(f.got, f.want) << f.what;
    const std::vector<CSelectedCamera> want
        = { { "127.0.0.1", 0 }, { "127.0.0.1", 1 }, { "127.0.0.12", 0 }, { "127.0.0.12", 2 } };
    EXPECT_EQ(dlg.SelectedCameras(), want);
    EXPECT_EQ(LoadSelectedCameras(), want);
    EXPECT_EQ(dlg.m_pSelectedServer, m_servers[0]);
    // Search All sends no camera filter; the stored window is the page's.
    ASSERT_FALSE(m_a->EventLogRequests().empty());
    EXPECT_NE(m_a->EventLogRequests()[0].find("stop_time=2026-12-01-23:59:59 HTTP"), std::string::npos);
    EXPECT_EQ(LoadEventSearchValues().nBeforeMin, 5);
    EXPECT_EQ(LoadEventSearchValues().nAfterMin, 7);
}

TEST_F(SearchDialog, ReopeningRestoresCamerasByExactAddress)
{
    SaveSelectedCameras({ { "127.0.0.12", 1 }, { "127.0.0.1", 0 }, { "127.0.0.13", 0 }, { "127.0.0.1", 2 } });
    CSelectionDlg dlg(nullptr, &m_servers);
    DialogScript script;
    std::vector<CSelectedCamera> seen;
    script.When([&] { return dlg.IsInModalLoop(); },
        [&] {
            seen = dlg.SelectedCameras();
            // Escape ends without saving.
            QTest::keyClick(&dlg, Qt::Key_Escape);
        });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // 127.0.0.12 stays on its own recorder; the unlisted one and the
    // channel without the right are not added.
    const std::vector<CSelectedCamera> want = { { "127.0.0.12", 1 }, { "127.0.0.1", 0 } };
    EXPECT_EQ(seen, want);
    EXPECT_EQ(LoadSelectedCameras().size(), 4u);
}

TEST_F(SearchDialog, CancelSavesAndAnUnparsedEventTimeIsAnInvalidRange)
{
    SaveSelectedCameras({ { "127.0.0.12", 0 } });
    CSelectionDlg dlg(nullptr, &m_servers);
    BoxRecorder boxes;
    DialogScript script;
    script
        .When([&] { return dlg.IsInModalLoop(); },
            [&] {
                ASSERT_TRUE(dlg.SelectPageKind(CSelectionDlg::PAGE_EVENT));
                CSelectionTabEvent* page = dlg.GetEventPage();
                SetWindow(page);
                page->OnSearch();
                ASSERT_EQ(page->GetEventCount(), 1);
                dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_OK)->click();
            })
        .When([&] { return !boxes.texts.empty(); },
            [&] {
                EXPECT_TRUE(dlg.IsInModalLoop());
                dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_CANCEL)->click();
            });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "The specified time is incorrect, please enter again.");
    EXPECT_EQ(boxes.captions[0], "Error");
    // Search sends the active camera's number from 1.
    ASSERT_EQ(m_b->EventLogRequests().size(), 1u);
    EXPECT_NE(m_b->EventLogRequests()[0].find("&camera=1 HTTP"), std::string::npos);
    const std::vector<CSelectedCamera> want = { { "127.0.0.12", 0 } };
    EXPECT_EQ(LoadSelectedCameras(), want);
}

TEST_F(SearchDialog, EditAddsAServerAndTheListIsSaved)
{
    simrecorder::SimRecorder extra(Recorder("NVR-C", "1111"));
    ASSERT_TRUE(extra.Start(0, 14)) << extra.Error();
    CSelectionDlg dlg(nullptr, &m_servers);
    BoxRecorder boxes;
    DialogScript script;
    auto listDlg = [] {
        return QApplication::activeModalWidget()
            ? qobject_cast<CAddDelVideoServerDlg*>(QApplication::activeModalWidget())
            : nullptr;
    };
    auto settingsDlg = [] {
        return QApplication::activeModalWidget() ? qobject_cast<CServerSettingsDlg*>(QApplication::activeModalWidget())
                                                 : nullptr;
    };
    script
        .When([&] { return dlg.IsInModalLoop(); },
            [&] { dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_EDIT)->click(); })
        .When([&] { return listDlg() != nullptr && listDlg()->IsInModalLoop(); },
            [&] { listDlg()->GetDlgItemAs<QPushButton>(CAddDelVideoServerDlg::IDC_ADD)->click(); })
        .When([&] { return settingsDlg() != nullptr && settingsDlg()->IsInModalLoop(); },
            [&] {
                CServerSettingsDlg* s = settingsDlg();
                s->GetDlgItemAs<QLineEdit>(CServerSettingsDlg::IDC_IP)->setText("127.0.0.14");
                s->GetDlgItemAs<QSpinBox>(CServerSettingsDlg::IDC_PORT)->setValue(extra.Port());
                s->GetDlgItemAs<QLineEdit>(CServerSettingsDlg::IDC_USER)->setText("admin");
                s->GetDlgItemAs<QLineEdit>(CServerSettingsDlg::IDC_PASSWORD)->setText("1234");
                // OK pressed with the mouse: the focus on the button.
                s->GetDlgItemAs<QPushButton>(IDOK)->setFocus();
                s->GetDlgItemAs<QPushButton>(IDOK)->click();
            })
        .When([&] { return listDlg() != nullptr && listDlg()->GetRowCount() == 4; },
            [&] { listDlg()->GetDlgItemAs<QPushButton>(IDOK)->click(); })
        // The new server's row comes once its login (a wait dialog of its own)
        // has ended.
        .When([&] { return List(dlg, CSelectionDlg::IDC_SERVERS)->topLevelItemCount() == 4; },
            [&] {
                EXPECT_EQ(m_servers.size(), 4u);
                EXPECT_EQ(List(dlg, CSelectionDlg::IDC_SERVERS)->topLevelItem(3)->data(0, Qt::UserRole).toInt(), 1);
                QTest::keyClick(&dlg, Qt::Key_Escape);
            });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.StepsRun();
    std::vector<CVideoServer*> saved;
    ASSERT_TRUE(LoadAddedVideoServerInfo(&saved));
    EXPECT_EQ(saved.size(), 4u);
    if (saved.size() == 4) {
        EXPECT_EQ(saved[3]->GetIPAddress(), "127.0.0.14");
    }
    DeleteVideoServerList(&saved);
}

// OK on the text page: what the dialog leaves, by the number of cameras and
// the page's entries.
TEST_F(SearchDialog, OkOnTheTextPageLeavesTheSelection)
{
    struct Case {
        const char* what;
        std::vector<CSelectedCamera> cameras;
        int typeItem;
        bool divide;
        int wantType, wantDivide, wantQuad;
    } cases[] = {
        { "one camera, alarm only, divided", { { "127.0.0.1", 0 } }, 1, true, 2, 1, 1 },
        { "one camera, regular only, not divided", { { "127.0.0.1", 0 } }, 2, false, 1, 0, 0 },
        { "two cameras: never divided", { { "127.0.0.1", 0 }, { "127.0.0.12", 3 } }, 0, true, 0, 0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveSelectedCameras(c.cameras);
        SaveSelTab(CSelectionDlg::PAGE_TEXT);
        CSelectionDlg dlg(nullptr, &m_servers);
        BoxRecorder boxes;
        DialogScript script;
        script.When([&] { return dlg.IsInModalLoop(); },
            [&] {
                CSelectionTabBase* page = dlg.GetTextPage();
                ASSERT_EQ(dlg.GetCurrentPageKind(), CSelectionDlg::PAGE_TEXT);
                page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_FROM_DATE)->setDate(QDate(2026, 12, 1));
                page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_FROM_TIME)->setTime(QTime(10, 0));
                page->GetDlgItemAs<QDateEdit>(CSelectionTabBase::IDC_TO_DATE)->setDate(QDate(2026, 12, 1));
                page->GetDlgItemAs<QTimeEdit>(CSelectionTabBase::IDC_TO_TIME)->setTime(QTime(11, 30));
                page->GetDlgItemAs<QComboBox>(CSelectionTabPage::IDC_RECORDING_TYPE)->setCurrentIndex(c.typeItem);
                page->GetDlgItemAs<QCheckBox>(CSelectionTabPage::IDC_DIVIDE)->setChecked(c.divide);
                dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_OK)->click();
            });
        ASSERT_EQ(dlg.DoModal(), IDOK);
        EXPECT_TRUE(boxes.texts.empty());
        EXPECT_EQ(dlg.SelectedCameras(), c.cameras);
        EXPECT_EQ(dlg.m_selInfo.m_nRecordingType, c.wantType);
        EXPECT_EQ(dlg.m_selInfo.m_bDividePlay, c.wantDivide);
        EXPECT_EQ(dlg.m_selInfo.m_bQuadSearch, c.wantQuad);
        EXPECT_EQ(dlg.m_selInfo.m_stStart.wHour, 10);
        EXPECT_EQ(dlg.m_selInfo.m_stEnd.wMinute, 30);
        EXPECT_EQ(LoadSelTab(), CSelectionDlg::PAGE_TEXT);
    }
}

// The dialog on each of its pages, for docs/pictures (saved only when
// NORVALE_SCREENSHOT_DIR is set), with the labels the program shows: its own
// string table is the language table, which every lookup asks first.
TEST_F(SearchDialog, Pictures)
{
    CStringTable program;
    ASSERT_TRUE(program.LoadFile(qEnvironmentVariable("NORVALE_SOURCE_DIR").toStdString() +
                                 "/shell/strings/scanvel.strings"));
    const HINSTANCE before = AfxGetResourceHandle();
    AfxSetResourceHandle(&program);
    struct Restore {
        HINSTANCE h;
        ~Restore() { AfxSetResourceHandle(h); }
    } restore{ before };

    SaveSelectedCameras({ { "127.0.0.1", 0 }, { "127.0.0.12", 1 } });
    SaveSelTab(CSelectionDlg::PAGE_TEXT);
    CSelectionDlg dlg(nullptr, &m_servers);
    BoxRecorder boxes;
    DialogScript script;
    // The labels that read other texts when the program's own messages took
    // the selection dialogs' numbers.
    auto checkLabels = [&] {
        auto* tabs = dlg.GetDlgItemAs<QTabBar>(CSelectionDlg::IDC_TABS);
        ASSERT_NE(tabs, nullptr);
        ASSERT_EQ(tabs->count(), 3);
        EXPECT_EQ(tabs->tabText(0).toStdString(), "Text entry");
        EXPECT_EQ(tabs->tabText(1).toStdString(), "Graphical entry");
        EXPECT_EQ(tabs->tabText(2).toStdString(), "Event entry");
        auto* cameras = dlg.GetDlgItemAs<QTreeWidget>(CSelectionDlg::IDC_CAMERAS);
        ASSERT_NE(cameras, nullptr);
        EXPECT_EQ(cameras->headerItem()->text(0).toStdString(), "No.");
        EXPECT_EQ(cameras->headerItem()->text(1).toStdString(), "Camera Name");
        auto* types = dlg.GetEventPage()->GetDlgItemAs<QComboBox>(CSelectionTabEvent::IDC_TYPE);
        ASSERT_NE(types, nullptr);
        ASSERT_GE(types->count(), 2);
        EXPECT_EQ(types->itemText(0).toStdString(), "All");
        EXPECT_EQ(types->itemText(1).toStdString(), "Misc");
    };
    auto settle = [] { PumpUntil([] { return false; }, 100); };
    script.When([&] { return dlg.IsInModalLoop(); },
        [&] {
            settle();
            checkLabels();
            Screenshot(&dlg, "search-dialog-text.png");
            ASSERT_TRUE(dlg.SelectPageKind(CSelectionDlg::PAGE_GRAPHICAL));
            settle();
            Screenshot(&dlg, "search-dialog-graphical.png");
            ASSERT_TRUE(dlg.SelectPageKind(CSelectionDlg::PAGE_EVENT));
            SetWindow(dlg.GetEventPage());
            dlg.GetEventPage()->OnSearchAll();
            settle();
            EXPECT_EQ(dlg.GetEventPage()->GetEventCount(), 2);
            Screenshot(&dlg, "search-dialog-event.png");
            dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_CANCEL)->click();
        });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.SelectedCameras().size(), 2u);
}

// Every dialog of the selection, walked as the user sees it: each label,
// button, check box, radio button, list item, date and time field and the
// calendar's month and year must show its whole text at its own font. The
// search dialog is looked at on each page, the graphical one showing December
// (the month with the longest name) with two cameras' bars.
class SearchDialogAtFont : public SearchDialog, public ::testing::WithParamInterface<DialogFontCase> {};

TEST_P(SearchDialogAtFont, EveryTextFitsItsControl)
{
    const ScopedDialogFont font(GetParam().nPoints);
    SaveSelectedCameras({ { "127.0.0.1", 0 }, { "127.0.0.12", 1 } });
    auto look = [](const char* where, QWidget* w) {
        PumpUntil([] { return false; }, 50);
        EXPECT_TRUE(TextsFit(w)) << where;
    };
    // Runs the dialog modally, looks at it once it is up, then cancels it.
    auto modal = [&](CDialog& dlg, const std::function<void()>& whileUp) {
        BoxRecorder boxes;
        DialogScript script;
        bool looked = false;
        script.When([&] { return dlg.IsInModalLoop(); },
            [&] {
                whileUp();
                looked = true;
                dlg.EndDialog(IDCANCEL);
            });
        dlg.DoModal();
        EXPECT_TRUE(looked);
    };
    const std::string tmp = qEnvironmentVariable("NORVALE_TEST_TMP", "/tmp").toStdString();
    RunDialogCases({
        { "Search Recordings by Time",
            [&] {
                SaveSelTab(CSelectionDlg::PAGE_TEXT);
                CSelectionDlg dlg(nullptr, &m_servers);
                modal(dlg, [&] {
                    look("the text entry page", &dlg);
                    ASSERT_TRUE(dlg.SelectPageKind(CSelectionDlg::PAGE_GRAPHICAL));
                    CSelectionTabAdv* page = dlg.GetGraphicalPage();
                    PumpUntil([&] { return page->GetSelTimeDlg() != nullptr; });
                    page->GetCalendar()->SetSelDate(QDate(2026, 12, 1));
                    look("the graphical entry page", &dlg);
                    ASSERT_TRUE(dlg.SelectPageKind(CSelectionDlg::PAGE_EVENT));
                    SetWindow(dlg.GetEventPage());
                    dlg.GetEventPage()->OnSearchAll();
                    look("the event entry page", &dlg);
                });
            } },
        { "Server List",
            [&] {
                CAddDelVideoServerDlg dlg(nullptr, 0, &m_servers, true);
                modal(dlg, [&] { look("the server list", &dlg); });
            } },
        { "Server Settings",
            [&] {
                CServerSettingsDlg dlg(nullptr, 0, &m_servers, m_servers.front(), false);
                modal(dlg, [&] { look("the server settings", &dlg); });
            } },
        { "Default User Name and Password",
            [&] {
                for (bool listed : { false, true }) {
                    CDefaultLoginDlg dlg(nullptr, listed);
                    modal(dlg, [&] { look(listed ? "the default login, servers listed" : "the default login", &dlg); });
                }
            } },
        { "Archived Recordings Folder",
            [&] {
                CArchivedFolderDlg dlg(nullptr);
                modal(dlg, [&] { look("the recording folder", &dlg); });
            } },
        { "Select Video File",
            [&] {
                CSelectVideoFileDlg dlg;
                dlg.SetRoots(tmp, tmp, {});
                dlg.SetStateFile(tmp + "/textfit-tree.rpr");
                modal(dlg, [&] { look("the file selection", &dlg); });
            } },
    });
}

// The event list as the demo's recorder fills it (tools/makedemo --tree:
// per camera and day "Information" at 09:00 and 15:00, "Warning" at 12:00),
// searched from yesterday on, for a model with the full log and one
// without: every cell shows its whole text. Measured as the style draws it
// (the cell less its margins against the text at the list's font), and as
// seen: the list drawn with its texts cut short where they do not fit is
// the same picture as the list drawn with none ever cut.
TEST_P(SearchDialogAtFont, TheDemosEventsShowWholeInTheirColumns)
{
    const ScopedDialogFont font(GetParam().nPoints);
    std::vector<simrecorder::LogEntry> demoLog;
    uint32_t id = 1;
    for (const char* day : { "2026-12-13", "2026-12-14" })
        for (int ch = 1; ch <= 4; ++ch) {
            const std::string camera = std::to_string(ch);
            demoLog.push_back({ 4, std::string(day) + " 09:00:00", 11, ch, id++,
                "Scheduled recording started on Camera " + camera });
            demoLog.push_back({ 2, std::string(day) + " 12:00:00", 12, ch, id++, "Motion detected on Camera " + camera });
            demoLog.push_back({ 4, std::string(day) + " 15:00:00", 11, ch, id++,
                "Scheduled recording started on Camera " + camera });
        }
    for (const char* model : { "TN-2104", "TN-11" }) {
        SCOPED_TRACE(model);
        simrecorder::Config c = Recorder("NVR-D", "1111");
        c.model = model;
        c.eventLog = demoLog;
        simrecorder::SimRecorder rec(c);
        ASSERT_TRUE(rec.Start(0, 31)) << rec.Error();
        Add("127.0.0.31", rec.Port());
        EventPageDialog e(m_servers, { { "127.0.0.31", 0 } });
        e.script.When([&] { return e.dlg.IsInModalLoop(); },
            [&] {
                CSelectionTabEvent* page = e.dlg.GetEventPage();
                page->GetDlgItemAs<QDateEdit>(CSelectionTabEvent::IDC_FROM_DATE)->setDate(QDate(2026, 12, 13));
                page->GetDlgItemAs<QDateEdit>(CSelectionTabEvent::IDC_TO_DATE)->setDate(QDate(2026, 12, 14));
                page->OnSearchAll();
                ASSERT_EQ(page->GetEventCount(), int(demoLog.size()));
                auto* events = page->GetDlgItemAs<QTreeWidget>(CSelectionTabEvent::IDC_EVENTS);
                PumpUntil([] { return false; }, 50);
                const QFontMetrics fm(events->font());
                const int margins = EventLogCellMargins(events);
                for (int col = 0; col < events->columnCount(); ++col) {
                    const int room = events->columnWidth(col) - margins;
                    const QString title = events->headerItem()->text(col);
                    for (int row = 0; row < events->topLevelItemCount(); ++row) {
                        const QString text = events->topLevelItem(row)->text(col);
                        EXPECT_LE(fm.horizontalAdvance(text), room)
                            << "\"" << text.toStdString() << "\" under " << title.toStdString();
                    }
                    // The title, with the header's own margins.
                    EXPECT_LE(QFontMetrics(events->header()->font()).horizontalAdvance(title),
                        events->header()->sectionSize(col)
                            - 2 * events->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, events->header()))
                        << title.toStdString();
                }
                // As seen: the rows drawn with texts cut short, then with no text
                // ever cut, give the same picture.
                events->scrollToTop();
                events->setTextElideMode(Qt::ElideRight);
                const QImage cut = events->viewport()->grab().toImage();
                events->setTextElideMode(Qt::ElideNone);
                const QImage whole = events->viewport()->grab().toImage();
                events->setTextElideMode(Qt::ElideRight);
                EXPECT_TRUE(cut == whole) << "a text of the list is cut short where it is drawn";
                if (page->IsFullLog())
                    Screenshot(&e.dlg, GetParam().nPoints == 9 ? "search-dialog-demo-events.png"
                                                              : "search-dialog-demo-events-12pt.png");
                e.dlg.EndDialog(IDCANCEL);
            });
        EXPECT_EQ(e.dlg.DoModal(), IDCANCEL);
        EXPECT_TRUE(e.boxes.texts.empty()) << e.boxes.texts.front();
        DeleteVideoServerList(&m_servers);
    }
}

INSTANTIATE_TEST_SUITE_P(DialogFonts, SearchDialogAtFont, DIALOG_FONT_CASES, DialogFontName);

// Cancel in the wait dialog while the recorder stalls: the search returns
// within the stop bound, the thread is joined and nothing of it is shown.
TEST_F(SearchDialog, CancelDuringAStalledSearch)
{
    EventPageDialog e(m_servers, { { "127.0.0.1", 0 } });
    std::chrono::steady_clock::time_point cancelled;
    std::chrono::milliseconds took { 0 };
    e.script
        // The dialog's own start-up has ended: the logins, and the first
        // query of recording days of the (hidden) graphical page, made when
        // its timer makes the time bars; it runs behind a wait dialog of its
        // own, which keeps a user from searching until it is done. Started
        // inside it, the search's wait would be nested in that one.
        .When(
            [&] {
                return e.dlg.IsInModalLoop() && e.dlg.GetGraphicalPage()->GetSelTimeDlg() != nullptr
                    && RunningWaitDialog() == nullptr;
            },
            [&] {
                // From now on the recorder stalls.
                simrecorder::Faults f;
                f.stallMs = 20000;
                m_a->SetFaults(f);
                CSelectionTabEvent* page = e.dlg.GetEventPage();
                SetWindow(page);
                page->OnSearchAll();
                took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - cancelled);
                // A late end would arrive now: nothing may fill the list.
                PumpUntil([] { return false; }, 300);
                EXPECT_EQ(page->GetEventCount(), 0);
                EXPECT_FALSE(e.dlg.GetDlgItem(CSelectionDlg::IDC_OK)->isEnabled());
                e.dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_CANCEL)->click();
            })
        .When([&] { return RunningWaitDialog() != nullptr && !m_a->EventLogRequests().empty(); },
            [&] {
                cancelled = std::chrono::steady_clock::now();
                RunningWaitDialog()->GetDlgItemAs<QPushButton>(IDCANCEL)->click();
            });
    EXPECT_EQ(e.dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(e.script.Done());
    // The recorder holds the reply for 20 s: the Cancel ends the search within
    // a wait round; the bound leaves a loaded machine's scheduling room.
    EXPECT_LT(took.count(), 2000);
    EXPECT_FALSE(e.dlg.GetEventPage()->IsQueryRunning());
    EXPECT_TRUE(e.boxes.texts.empty());
    EXPECT_EQ(m_a->EventLogRequests().size(), 1u);
}

// A model without the full log, and firmware too old for the log.
TEST_F(SearchDialog, ModelLayoutAndFirmwareGate)
{
    simrecorder::Config plain = Recorder("NVR-P", "1111");
    plain.model = "TN-11";
    plain.eventLog = { { 2, "2026-12-01 08:00:00", 13, 1, 3, "link" } };
    simrecorder::SimRecorder p(plain);
    ASSERT_TRUE(p.Start(0, 21)) << p.Error();
    simrecorder::Config old = Recorder("NVR-O", "1111");
    old.version = "2.10.0";
    simrecorder::SimRecorder o(old);
    ASSERT_TRUE(o.Start(0, 22)) << o.Error();
    Add("127.0.0.21", p.Port());
    Add("127.0.0.22", o.Port());
    EventPageDialog e(m_servers, { { "127.0.0.21", 0 }, { "127.0.0.22", 0 } });
    e.script.When([&] { return e.dlg.IsInModalLoop(); },
        [&] {
            CSelectionTabEvent* page = e.dlg.GetEventPage();
            QTreeWidget* events = page->GetDlgItemAs<QTreeWidget>(CSelectionTabEvent::IDC_EVENTS);
            EXPECT_FALSE(page->IsFullLog());
            EXPECT_EQ(events->columnCount(), 3);
            EXPECT_EQ(events->headerItem()->text(0), "Type");
            EXPECT_FALSE(page->GetDlgItem(CSelectionTabEvent::IDC_SEARCH)->isEnabled());
            EXPECT_FALSE(page->GetDlgItem(CSelectionTabEvent::IDC_TYPE)->isEnabled());
            SetWindow(page);
            page->OnSearchAll();
            ASSERT_EQ(page->GetEventCount(), 1);
            EXPECT_EQ(events->topLevelItem(0)->text(0), "Warning");
            EXPECT_EQ(events->topLevelItem(0)->text(1), "link");
            EXPECT_TRUE(e.boxes.texts.empty());
            // The second camera's recorder is too old: warned, page off.
            e.dlg.SelectSelectedCameraRow(1);
            ASSERT_EQ(e.boxes.texts.size(), 1u);
            EXPECT_EQ(e.boxes.texts[0],
                "The version of the server is too old to support this function. "
                "Please update the firmware first.");
            EXPECT_EQ(e.boxes.captions[0], "Warning");
            EXPECT_TRUE(page->IsFirmwareRefused());
            EXPECT_FALSE(page->isEnabled());
            QTest::keyClick(&e.dlg, Qt::Key_Escape);
        });
    EXPECT_EQ(e.dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(e.script.Done());
}

// The registered verification report sets a row's picture and refills the
// cameras of the current row; a server that is not listed is answered -1.
TEST_F(SearchDialog, VerificationReportSetsTheRow)
{
    CSelectionDlg dlg(nullptr, &m_servers);
    DialogScript script;
    script.When([&] { return dlg.IsInModalLoop(); },
        [&] {
            const UINT msg = RegisterWindowMessage("VideoServerVerificationNotify");
            QTreeWidget* servers = List(dlg, CSelectionDlg::IDC_SERVERS);
            EXPECT_EQ(dlg.SendMessage(msg, 2, reinterpret_cast<LPARAM>(m_servers[0])), 0);
            EXPECT_EQ(servers->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 2);
            EXPECT_EQ(dlg.SendMessage(msg, 7, reinterpret_cast<LPARAM>(m_servers[1])), 0);
            EXPECT_EQ(servers->topLevelItem(1)->data(0, Qt::UserRole).toInt(), 3);
            CVideoServer* stranger = CreateVideoServer(7, 4);
            EXPECT_EQ(dlg.SendMessage(msg, 1, reinterpret_cast<LPARAM>(stranger)), -1);
            EXPECT_EQ(dlg.SendMessage(msg, 1, 0), -1);
            delete stranger;
            EXPECT_EQ(dlg.SendMessage(msg, 1, reinterpret_cast<LPARAM>(m_servers[0])), 0);
            EXPECT_EQ(servers->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1);
            EXPECT_EQ(List(dlg, CSelectionDlg::IDC_CAMERAS)->topLevelItemCount(), 4);
            QTest::keyClick(&dlg, Qt::Key_Escape);
        });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// Stored values of another day give today's whole day; a log that cannot be
// read after six cut replies is said so, and the rows read stay.
TEST_F(SearchDialog, StoredWindowAndAnUnreadableLog)
{
    EventSearchValues v;
    v.strStoreDate = "20000101";
    v.strStartTime = "2000-01-01 08:00:00";
    v.strStopTime = "2000-01-01 09:00:00";
    v.nBeforeMin = 40;
    v.nAfterMin = 5;
    SaveEventSearchValues(v);
    EventPageDialog e(m_servers, { { "127.0.0.1", 0 } });
    e.script.When([&] { return e.dlg.IsInModalLoop(); },
        [&] {
            CSelectionTabEvent* page = e.dlg.GetEventPage();
            SYSTEMTIME now {};
            GetLocalTime(&now);
            const QDate today(now.wYear, now.wMonth, now.wDay);
            EXPECT_EQ(page->GetDlgItemAs<QDateEdit>(CSelectionTabEvent::IDC_FROM_DATE)->date(), today);
            EXPECT_EQ(page->GetDlgItemAs<QTimeEdit>(CSelectionTabEvent::IDC_FROM_TIME)->time(), QTime(0, 0));
            EXPECT_EQ(page->GetDlgItemAs<QTimeEdit>(CSelectionTabEvent::IDC_TO_TIME)->time(), QTime(23, 59, 59));
            EXPECT_EQ(page->GetDlgItemAs<QLineEdit>(CSelectionTabEvent::IDC_BEFORE_MIN)->text(), "1");
            EXPECT_EQ(page->GetDlgItemAs<QLineEdit>(CSelectionTabEvent::IDC_AFTER_MIN)->text(), "5");
            simrecorder::Faults f;
            f.logCutAfterEntries = 1;
            m_a->SetFaults(f);
            SetWindow(page);
            page->OnSearchAll();
            EXPECT_EQ(m_a->EventLogRequests().size(), 6u);
            EXPECT_EQ(page->GetEventCount(), 1);
            EXPECT_FALSE(page->GetLastResult().bOk);
            ASSERT_EQ(e.boxes.texts.size(), 1u);
            EXPECT_EQ(e.boxes.texts[0],
                "The event log could not be read from NVR-A [127.0.0.1]. The list shows only "
                "the entries read before the failure.");
            EXPECT_EQ(e.boxes.captions[0], "Error");
            // Cut before its first entry: nothing was read, and the message
            // does not claim that the list shows anything.
            f.logCutAfterEntries = 0;
            m_a->SetFaults(f);
            page->OnSearchAll();
            EXPECT_EQ(m_a->EventLogRequests().size(), 12u);
            EXPECT_EQ(page->GetEventCount(), 0);
            ASSERT_EQ(e.boxes.texts.size(), 2u);
            EXPECT_EQ(e.boxes.texts[1], "The event log could not be read from NVR-A [127.0.0.1].");
            m_a->SetFaults({});
            QTest::keyClick(&e.dlg, Qt::Key_Escape);
        });
    EXPECT_EQ(e.dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(e.script.Done());
    // The search stored the page's window with today's date.
    const EventSearchValues stored = LoadEventSearchValues();
    EXPECT_EQ(stored.strStartTime, "2026-12-01 00:00:00");
    EXPECT_EQ(stored.strStopTime, "2026-12-01 23:59:59");
    EXPECT_NE(stored.strStoreDate, "20000101");
}

// Search All on a recorder that stops answering (every request held beyond
// the wait, lowered here with the CGI client's limit): one request, then the
// recorder is named as not answering; no entry was read, so the message
// claims none.
TEST_F(SearchDialog, ARecorderThatStopsAnsweringIsNamedAfterOneRequest)
{
    EventPageDialog e(m_servers, { { "127.0.0.1", 0 } });
    const unsigned savedBudget = CTavrinCgi::GetBudgetMs();
    e.script.When(
        [&] {
            // The dialog's start-up has ended (see CancelDuringAStalledSearch).
            return e.dlg.IsInModalLoop() && e.dlg.GetGraphicalPage()->GetSelTimeDlg() != nullptr
                && RunningWaitDialog() == nullptr;
        },
        [&] {
            simrecorder::Faults frozen;
            frozen.holdEveryRequest = true;
            frozen.holdLimitMs = 120000;
            m_a->SetFaults(frozen);
            m_a->ResetCounters();
            CTavrinCgi::SetBudgetMs(500);
            CSelectionTabEvent* page = e.dlg.GetEventPage();
            SetWindow(page);
            QTest::mouseClick(page->GetDlgItemAs<QPushButton>(CSelectionTabEvent::IDC_SEARCH_ALL), Qt::LeftButton);
            CTavrinCgi::SetBudgetMs(savedBudget);
            m_a->SetFaults({});
            EXPECT_EQ(m_a->Count("nvrlog_xml.cgi"), 1);
            EXPECT_EQ(m_a->TotalRequests(), 1);
            EXPECT_TRUE(page->GetLastResult().bUnanswered);
            EXPECT_EQ(page->GetEventCount(), 0);
            EXPECT_EQ(page->GetDlgItemAs<QLabel>(CSelectionTabEvent::IDC_TOTALS)->text(), "0");
            EXPECT_FALSE(e.dlg.GetDlgItem(CSelectionDlg::IDC_OK)->isEnabled());
            EXPECT_EQ(e.boxes.texts,
                std::vector<std::string> { "The event log could not be read from NVR-A [127.0.0.1]: "
                                           "the recorder does not answer." });
            EXPECT_EQ(e.boxes.captions, std::vector<std::string> { "Error" });
            QTest::keyClick(&e.dlg, Qt::Key_Escape);
        });
    EXPECT_EQ(e.dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(e.script.Done());
    CTavrinCgi::SetBudgetMs(savedBudget);
}

// The recorder's password was changed: the operator ticks a camera, opens
// Edit, modifies that camera's server (same address, the new password), OK,
// OK. The server list has replaced the server's object and deleted the old
// one; the next Preview, Search or calendar click works on the new object.
TEST_F(SearchDialog, AfterEditEveryPageUsesTheModifiedServer)
{
    using Page = CSelectionDlg::PageKind;
    struct Case {
        const char* what;
        Page page;
        // The click after the edit, and what it must give.
        std::function<void(CSelectionDlg&, CVideoServer* now)> click;
        std::vector<std::string> boxes;
    };
    auto clickPreview = [](CSelectionDlg& d, CVideoServer* now) {
        auto* box = d.GetTextPage()->GetDlgItemAs<QCheckBox>(CSelectionTabPage::IDC_PREVIEW);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        EXPECT_EQ(d.GetTextPage()->GetActiveServer(), now);
        // The recorder let the new login list its (empty) folders.
        EXPECT_EQ(now->GetLastQueryError(), "");
    };
    auto clickSearch = [this](CSelectionDlg& d, CVideoServer* now) {
        CSelectionTabEvent* page = d.GetEventPage();
        SetWindow(page);
        QTest::mouseClick(page->GetDlgItemAs<QPushButton>(CSelectionTabEvent::IDC_SEARCH), Qt::LeftButton);
        EXPECT_EQ(page->GetActiveServer(), now);
        // Asked with the new password: the recorder answered.
        EXPECT_EQ(page->GetEventCount(), 2)
            << "search " << page->GetDlgItem(CSelectionTabEvent::IDC_SEARCH)->isEnabled() << " page "
            << page->isEnabled() << " model " << now->GetModelName() << " firmware " << now->GetFirmwareVersion();
    };
    auto clickDay = [](CSelectionDlg& d, CVideoServer* now) {
        CSelectionTabAdv* page = d.GetGraphicalPage();
        const auto& cells = page->GetCalendar()->GetCells();
        ASSERT_GT(cells.size(), 10u);
        QTest::mouseClick(page->GetCalendar(), Qt::LeftButton, {}, cells[10]->GetRect().center());
        PumpUntil([] { return false; }, 300);
        CVideoServer* server = nullptr;
        unsigned channel = 99;
        ASSERT_TRUE(page->GetSelTimeDlg()->GetItemCamera(0, &server, &channel));
        EXPECT_EQ(server, now);
        EXPECT_EQ(channel, 0u);
        EXPECT_EQ(page->GetActiveServer(), now);
    };
    const Case cases[] = {
        { "Preview on the text page", CSelectionDlg::PAGE_TEXT, clickPreview,
            { "No recording files were found. Stop preview." } },
        { "Search on the event page", CSelectionDlg::PAGE_EVENT, clickSearch, {} },
        { "a day in the calendar", CSelectionDlg::PAGE_GRAPHICAL, clickDay, {} },
    };
    auto active = [] { return QApplication::activeModalWidget(); };
    auto listDlg = [&] { return active() ? qobject_cast<CAddDelVideoServerDlg*>(active()) : nullptr; };
    auto settingsDlg = [&] { return active() ? qobject_cast<CServerSettingsDlg*>(active()) : nullptr; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_a->SetLogin("admin", "1234");
        m_servers[0]->SetPassword("1234");
        SaveSelectedCameras({});
        SaveSelTab(c.page);
        CVideoServer* const old = m_servers[0];
        CSelectionDlg dlg(nullptr, &m_servers);
        BoxRecorder boxes;
        DialogScript script;
        script
            .When(
                [&] {
                    return dlg.IsInModalLoop() && dlg.GetGraphicalPage()->GetSelTimeDlg() != nullptr
                        && RunningWaitDialog() == nullptr;
                },
                [&] {
                    ClickCamera(dlg, 0);
                    ASSERT_EQ(dlg.SelectedCameras().size(), 1u);
                    // The recorder's password changes; the list follows it.
                    m_a->SetLogin("admin", "5678");
                    dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_EDIT)->click();
                })
            .When([&] { return listDlg() != nullptr && listDlg()->IsInModalLoop(); },
                [&] {
                    QTreeWidget* rows = listDlg()->GetDlgItemAs<QTreeWidget>(CAddDelVideoServerDlg::IDC_LIST);
                    rows->setCurrentItem(rows->topLevelItem(0));
                    listDlg()->GetDlgItemAs<QPushButton>(CAddDelVideoServerDlg::IDC_MODIFY)->click();
                })
            .When([&] { return settingsDlg() != nullptr && settingsDlg()->IsInModalLoop(); },
                [&] {
                    CServerSettingsDlg* s = settingsDlg();
                    s->GetDlgItemAs<QLineEdit>(CServerSettingsDlg::IDC_PASSWORD)->setText("5678");
                    s->GetDlgItemAs<QPushButton>(IDOK)->setFocus();
                    s->GetDlgItemAs<QPushButton>(IDOK)->click();
                })
            .When([&] { return listDlg() != nullptr && m_servers[0] != old && RunningWaitDialog() == nullptr; },
                [&] { listDlg()->GetDlgItemAs<QPushButton>(IDOK)->click(); })
            .When([&] { return active() == &dlg && RunningWaitDialog() == nullptr; },
                [&] {
                    c.click(dlg, m_servers[0]);
                    QTest::keyClick(&dlg, Qt::Key_Escape);
                });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_TRUE(script.Done()) << script.StepsRun();
        EXPECT_NE(m_servers[0], old);
        EXPECT_EQ(m_servers[0]->GetPassword(), "5678");
        EXPECT_EQ(boxes.texts, c.boxes);
    }
}

// Edit ends with OK but the store cannot be written: the user is told, and
// the list saved before stays as it was.
TEST_F(SearchDialog, AFailedSaveOfTheEditedListIsShown)
{
    ASSERT_TRUE(SaveAddedVideoServerInfo(&m_servers));
    auto listDlg = [] {
        QWidget* w = QApplication::activeModalWidget();
        return w != nullptr ? qobject_cast<CAddDelVideoServerDlg*>(w) : nullptr;
    };
    CSelectionDlg dlg(nullptr, &m_servers);
    BoxRecorder boxes;
    DialogScript script;
    script
        .When([&] { return dlg.IsInModalLoop() && RunningWaitDialog() == nullptr; },
            [&] { dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_EDIT)->click(); })
        .When([&] { return listDlg() != nullptr && listDlg()->IsInModalLoop(); },
            [&] {
                // The third server goes; the disk then fails.
                QTreeWidget* rows = listDlg()->GetDlgItemAs<QTreeWidget>(CAddDelVideoServerDlg::IDC_LIST);
                rows->setCurrentItem(rows->topLevelItem(2));
                listDlg()->GetDlgItemAs<QPushButton>(CAddDelVideoServerDlg::IDC_DELETE)->click();
                BlockStore();
                listDlg()->GetDlgItemAs<QPushButton>(IDOK)->click();
            })
        // The list has closed and the search dialog has taken its edits.
        .When([&] { return QApplication::activeModalWidget() == &dlg && RunningWaitDialog() == nullptr; },
            [&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.StepsRun();
    UnblockStore();
    EXPECT_EQ(m_servers.size(), 2u);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "The server list could not be saved. The changes are kept only until the program ends.");
    EXPECT_EQ(boxes.captions[0], "Error");
    // The list saved before is still there, whole.
    OwnedServerArray saved;
    ASSERT_TRUE(LoadAddedVideoServerInfo(&saved.servers));
    EXPECT_EQ(saved.servers.size(), 3u);
}

// With no server listed nothing can be chosen: neither OK (Enter) nor
// Cancel writes over the saved selection.
TEST_F(SearchDialog, WithNoServerListedTheSavedCamerasStay)
{
    const std::vector<CSelectedCamera> kept = { { "127.0.0.12", 1 }, { "127.0.0.1", 0 } };
    for (bool enterFirst : { false, true }) {
        SCOPED_TRACE(enterFirst ? "Enter, then Cancel" : "Cancel");
        SaveSelectedCameras(kept);
        std::vector<CVideoServer*> none;
        CSelectionDlg dlg(nullptr, &none);
        BoxRecorder boxes;
        DialogScript script;
        script.When([&] { return dlg.IsInModalLoop(); },
            [&] {
                if (enterFirst) QTest::keyClick(&dlg, Qt::Key_Return);
                if (dlg.IsInModalLoop()) dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_CANCEL)->click();
            });
        dlg.DoModal();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(LoadSelectedCameras(), kept);
    }
}

// A saved camera of a recorder that does not answer (nothing listens at
// its address) cannot be listed, so no one can untick it: Cancel keeps it
// at its place among the cameras chosen. The cameras chosen in the dialog
// come first when the four places do not hold them all; a saved camera of
// a recorder that answered and was unticked goes.
TEST_F(SearchDialog, CancelKeepsTheSavedCamerasOfAServerThatDidNotAnswer)
{
    Add("127.0.0.13", peers::FreePort());
    const std::vector<CSelectedCamera> saved = { { "127.0.0.13", 2 }, { "127.0.0.1", 0 }, { "127.0.0.13", 0 } };
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> clicks; // server row, camera row
        std::vector<CSelectedCamera> want;
    } cases[] = {
        { "nothing changed", {}, saved },
        { "the answering recorder's camera unticked, another ticked", { { 0, 0 }, { 1, 3 } },
            { { "127.0.0.13", 2 }, { "127.0.0.12", 3 }, { "127.0.0.13", 0 } } },
        { "four chosen", { { 0, 1 }, { 1, 0 }, { 1, 1 } },
            { { "127.0.0.1", 0 }, { "127.0.0.1", 1 }, { "127.0.0.12", 0 }, { "127.0.0.12", 1 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveSelectedCameras(saved);
        CSelectionDlg dlg(nullptr, &m_servers);
        DialogScript script;
        script.When([&] { return dlg.IsInModalLoop() && RunningWaitDialog() == nullptr; },
            [&] {
                EXPECT_EQ(List(dlg, CSelectionDlg::IDC_SERVERS)->topLevelItem(3)->data(0, Qt::UserRole).toInt(),
                    AUTHO_UNKNOWN);
                EXPECT_EQ(dlg.SelectedCameras(), (std::vector<CSelectedCamera> { { "127.0.0.1", 0 } }));
                for (const auto& [server, camera] : c.clicks) {
                    SelectServer(dlg, server);
                    ClickCamera(dlg, camera);
                }
                dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_CANCEL)->click();
            });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(LoadSelectedCameras(), c.want);
    }
}

// Reopened on the graphical page with four cameras remembered: the rows are
// made while the page is still hidden, and every row shows its camera's
// name beside its bar as the dialog draws it, not only the first.
TEST_F(SearchDialog, ReopenedOnTheGraphicalPageEveryRowShowsItsCamera)
{
    SaveSelectedCameras({ { "127.0.0.12", 0 }, { "127.0.0.12", 1 }, { "127.0.0.12", 2 }, { "127.0.0.12", 3 } });
    SaveSelTab(CSelectionDlg::PAGE_GRAPHICAL);
    CSelectionDlg dlg(nullptr, &m_servers);
    DialogScript script;
    script.When(
        [&] {
            return dlg.IsInModalLoop() && dlg.GetGraphicalPage()->GetSelTimeDlg() != nullptr
                && RunningWaitDialog() == nullptr;
        },
        [&] {
            PumpUntil([] { return false; }, 200);
            CSelTimeDlg* rows = dlg.GetGraphicalPage()->GetSelTimeDlg();
            ASSERT_EQ(rows->GetItemCount(), 4);
            const QImage shown = rows->grab().toImage();
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(k);
                CSelTimeBar* bar = rows->GetList()->GetBar(k);
                ASSERT_NE(bar, nullptr);
                EXPECT_EQ(bar->GetLabel()->text().toStdString(), "Camera " + std::to_string(k + 1));
                EXPECT_TRUE(bar->GetLabel()->isVisibleTo(rows));
                // The dark pixels of the name left of the bar's row.
                const int top = bar->mapTo(rows, QPoint(0, 0)).y();
                int ink = 0;
                for (int y = top; y < top + CSelTimeListCtrl::kRowHeight; ++y)
                    for (int x = 0; x < CSelTimeDlg::kListLeft; ++x)
                        ink += qGray(shown.pixel(x, y)) < 96;
                EXPECT_GT(ink, 20) << "no name drawn beside row " << k;
            }
            QTest::keyClick(&dlg, Qt::Key_Escape);
        });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(script.Done()) << script.StepsRun();
}

// A recorder that stopped answering is asked once as the dialog opens (its
// login ends at its first request left unanswered, not after four
// time-outs), and where its cameras would stand the camera list names it as
// not answering; so for a server where nothing listens. The cameras of the
// recorders that answer show as before, and nothing of the silent ones can
// be chosen.
TEST_F(SearchDialog, ARecorderThatDoesNotAnswerIsNamedInPlaceOfItsCameras)
{
    simrecorder::SimRecorder frozen(Recorder("NVR-C", "1111"));
    ASSERT_TRUE(frozen.Start(0, 13)) << frozen.Error();
    Add("127.0.0.13", frozen.Port());
    simrecorder::Faults hold;
    hold.holdEveryRequest = true;
    hold.holdLimitMs = 60000;
    frozen.SetFaults(hold);
    const unsigned savedBudget = CTavrinCgi::GetBudgetMs();
    CTavrinCgi::SetBudgetMs(1000);
    SaveSelectedCameras({ { "127.0.0.13", 0 } });
    CSelectionDlg dlg(nullptr, &m_servers);
    DialogScript script;
    script.When([&] { return dlg.IsInModalLoop() && RunningWaitDialog() == nullptr; },
        [&] {
            EXPECT_EQ(frozen.TotalRequests(), 1) << "one wait for the recorder, not one per request of its login";
            QLabel* note = dlg.GetCameraNote();
            QTreeWidget* cameras = List(dlg, CSelectionDlg::IDC_CAMERAS);
            const struct {
                int row;
                const char* told; // null: the cameras are listed
            } rows[] = {
                { 3, "The cameras of server-3 [127.0.0.13] cannot be chosen: the recorder does not answer." },
                { 0, nullptr },
                { 2, "The cameras of server-2 [127.0.0.1] cannot be chosen: the recorder does not answer." },
                { 1, nullptr },
            };
            for (const auto& r : rows) {
                SCOPED_TRACE(r.row);
                SelectServer(dlg, r.row);
                PumpUntil([] { return false; }, 50); // the list lays its note out
                if (r.told != nullptr) {
                    EXPECT_TRUE(note->isVisible());
                    EXPECT_EQ(note->text().toStdString(), r.told);
                    EXPECT_EQ(cameras->topLevelItemCount(), 0);
                    EXPECT_TRUE(cameras->viewport()->rect().contains(note->geometry()));
                    EXPECT_TRUE(TextsFit(&dlg));
                    if (r.row == 3)
                        Screenshot(&dlg, "search-dialog-no-answer.png");
                } else {
                    EXPECT_FALSE(note->isVisible());
                    EXPECT_EQ(cameras->topLevelItemCount(), 4);
                }
            }
            EXPECT_TRUE(dlg.SelectedCameras().empty()) << "the silent recorder's saved camera is not chosen";
            EXPECT_FALSE(dlg.GetDlgItem(CSelectionDlg::IDC_OK)->isEnabled());
            dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_CANCEL)->click();
        });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(script.Done());
    CTavrinCgi::SetBudgetMs(savedBudget);
    frozen.SetFaults({});
    DeleteVideoServerList(&m_servers);
}

// The event page's Preview of an entry whose recorder holds the query: a
// Cancel in its wait is the user's own, and is told nothing (no "No
// recording files were found"). The clicks come once the dialog is ready:
// inside the wait of the graphical page's query of the days, which a user
// cannot reach, the recorder is still that query's and the preview's is
// refused without a wait.
TEST_F(SearchDialog, ACancelledPreviewOnTheEventPageSaysNothing)
{
    EventPageDialog d(m_servers, { { "127.0.0.1", 0 } });
    QTimer canceller;
    int waits = 0;
    bool previewed = false, checkedAfter = true;
    canceller.setInterval(10);
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        // Once the recorder holds the preview's request, as a user would.
        CWaitDlg* w = RunningWaitDialog();
        if (w == nullptr || m_a->TotalRequests() == 0)
            return;
        ++waits;
        w->GetDlgItemAs<QPushButton>(IDCANCEL)->click();
    });
    d.script.When([&] { return Ready(d.dlg); },
        [&] {
            CSelectionTabEvent* page = d.dlg.GetEventPage();
            ASSERT_NE(page, nullptr);
            SetWindow(page);
            page->OnSearchAll();
            ASSERT_EQ(page->GetEventCount(), 2);
            simrecorder::Faults held;
            held.holdEveryRequest = true;
            held.holdLimitMs = 120000;
            m_a->SetFaults(held);
            m_a->ResetCounters();
            canceller.start();
            auto* box = page->GetDlgItemAs<QCheckBox>(CSelectionTabPage::IDC_PREVIEW);
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
            canceller.stop();
            m_a->SetFaults({});
            previewed = true;
            checkedAfter = box->isChecked();
            d.dlg.GetDlgItemAs<QPushButton>(CSelectionDlg::IDC_CANCEL)->click();
        });
    EXPECT_EQ(d.dlg.DoModal(), IDCANCEL);
    ASSERT_TRUE(previewed);
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(checkedAfter);
    EXPECT_TRUE(d.boxes.texts.empty()) << d.boxes.texts.front();
}
