#include "platform/ui/dialog.h"
#include "platform/ui/msgbox.h"
#include "uitestapp.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <thread>

namespace {

constexpr UINT WM_WORK_DONE = WM_USER + 50;

// The wait-dialog pattern: a worker ends the modal loop by posting a message
// (here its result code) or WM_TIMER 9999.
class WaitDlg : public CDialog
{
public:
    WaitDlg() : CDialog(120)
    {
        SetMessageHandler(WM_WORK_DONE, [this](WPARAM w, LPARAM) -> LRESULT {
            EndDialog(static_cast<int>(w));
            return 0;
        });
        auto* ok = new QPushButton("OK", this);
        BindCommand(ok, IDOK);
        auto* other = new QPushButton("Other", this);
        BindCommand(other, 1001);
        auto* edit = new QLineEdit(this);
        SetDlgCtrlID(edit, 1002);
        auto* check = new QCheckBox("Check", this);
        SetDlgCtrlID(check, 1003);
    }
    int initCount = 0;
    int commands = 0;
    bool endInInit = false;

protected:
    bool OnInitDialog() override
    {
        ++initCount;
        if (endInInit)
            EndDialog(IDABORT);
        return true;
    }
    void OnTimer(UINT_PTR id) override
    {
        if (id == 9999)
            EndDialog(IDOK);
    }
    bool OnCommand(WPARAM w, LPARAM) override
    {
        if (LOWORD(w) == 1001) {
            ++commands;
            return true;
        }
        return false;
    }
};

class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override { TestApp(); }
};

TEST_F(DialogTest, ModalLoopEndsWithCodeAWorkerPosts)
{
    struct Case { const char* name; bool workerFinishesFirst; UINT msg; WPARAM w; int expected; };
    const Case cases[] = {
        {"code posted while the loop runs", false, WM_WORK_DONE, 42, 42},
        {"code posted before the loop started", true, WM_WORK_DONE, 42, 42},
        {"timer 9999 while the loop runs", false, WM_TIMER, 9999, IDOK},
        {"timer 9999 before the loop started", true, WM_TIMER, 9999, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitDlg dlg;
        HWND h = dlg.GetSafeHwnd();
        std::thread worker([&] {
            if (!c.workerFinishesFirst)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            PostMessage(h, c.msg, c.w, 0);
        });
        if (c.workerFinishesFirst)
            worker.join();
        EXPECT_EQ(dlg.DoModal(), c.expected);
        if (!c.workerFinishesFirst)
            worker.join();
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.initCount, 1);
    }
}

TEST_F(DialogTest, EndDialogBeforeDoModalIsKept)
{
    WaitDlg dlg;
    dlg.EndDialog(IDRETRY);
    EXPECT_EQ(dlg.DoModal(), IDRETRY);
    // Once consumed, the next DoModal runs a loop again.
    QTimer::singleShot(20, &dlg, [&] { dlg.EndDialog(IDNO); });
    EXPECT_EQ(dlg.DoModal(), IDNO);
}

TEST_F(DialogTest, EndDialogInOnInitDialog)
{
    WaitDlg dlg;
    dlg.endInInit = true;
    EXPECT_EQ(dlg.DoModal(), IDABORT);
}

TEST_F(DialogTest, KeysAndButtonsEndWithTheirCodes)
{
    {
        WaitDlg dlg;
        QTimer::singleShot(20, &dlg, [&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    {
        WaitDlg dlg;
        QTimer::singleShot(20, &dlg, [&] { QTest::mouseClick(dlg.GetDlgItemAs<QPushButton>(IDOK), Qt::LeftButton); });
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    {
        WaitDlg dlg;
        QTimer::singleShot(20, &dlg, [&] {
            QTest::mouseClick(dlg.GetDlgItemAs<QPushButton>(1001), Qt::LeftButton);
            dlg.close();
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(dlg.commands, 1);
    }
}

TEST_F(DialogTest, ControlsById)
{
    WaitDlg dlg;
    EXPECT_NE(dlg.GetDlgItem(1002), nullptr);
    EXPECT_EQ(dlg.GetDlgItem(4711), nullptr);
    EXPECT_EQ(GetDlgCtrlID(dlg.GetDlgItem(1002)), 1002);
    EXPECT_TRUE(dlg.SetDlgItemText(1002, "Grüße"));
    EXPECT_EQ(dlg.GetDlgItemAs<QLineEdit>(1002)->text(), QString::fromUtf8("Grüße"));
    EXPECT_EQ(dlg.GetDlgItemText(1002), "Grüße");
    EXPECT_FALSE(dlg.SetDlgItemText(4711, "x"));
    EXPECT_EQ(dlg.IsDlgButtonChecked(1003), 0);
    EXPECT_TRUE(dlg.CheckDlgButton(1003, 1));
    EXPECT_EQ(dlg.IsDlgButtonChecked(1003), 1);
    EXPECT_FALSE(dlg.CheckDlgButton(1002, 1)) << "not a button";
}

// A dialog whose OK handler asks a question and ends with OK on any answer
// but No, as the recording-folder dialog does for a folder not found.
class AskingDlg : public CDialog
{
public:
    explicit AskingDlg(QWidget* pOwner) : CDialog(121, pOwner) {}
    int answer = 0;

protected:
    void OnOK() override
    {
        answer = MessageBox(this, "The folder was not found. Use it anyway?", "Scanvel", MB_YESNO | MB_ICONQUESTION);
        if (answer == IDNO)
            return;
        EndDialog(IDOK);
    }
};

// The owner closes for good while the dialog's OK handler asks its
// question: the question ends as if no button was pressed, the handler ends
// the dialog with OK all the same, and the caller finds it cancelled. From
// then on nothing opens over the owner.
TEST_F(DialogTest, OwnerClosedForGoodDuringAQuestionCancelsTheDialog)
{
    CDialog owner(100);
    AskingDlg dlg(&owner);
    bool closed = false;
    // Enter on the dialog once its loop runs; the owner closes once the
    // question is up.
    QTimer::singleShot(0, &dlg, [&] { dlg.SendMessage(WM_COMMAND, IDOK, 0); });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!closed && qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            closed = true;
            CloseWindowForGood(&owner);
        }
    });
    watch.start(5);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    watch.stop();
    EXPECT_TRUE(closed) << "the question was asked";
    EXPECT_EQ(dlg.answer, IDCANCEL) << "the question ended without a button";
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(IsWindowClosed(&dlg));

    // Over the closed owner: neither the dialog nor a question shows.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(MessageBox(&dlg, "Still there?", "Scanvel", MB_YESNO), IDCANCEL);
    EXPECT_EQ(MessageBox(&dlg, "Done.", "Scanvel", MB_OK), IDOK);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// AfxMessageBox has no window of its caller's: it lies over the window the
// user works in, and says nothing once that has closed for good.
TEST_F(DialogTest, AfxMessageBoxLiesOverTheActiveWindow)
{
    CDialog owner(100);
    owner.show();
    owner.activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &owner; }));
    EXPECT_EQ(GetSafeOwner(), &owner);
    HWND seenOwner = nullptr;
    int calls = 0;
    SetMessageBoxHook([&](HWND hOwner, const std::string&, const std::string&, UINT) {
        seenOwner = hOwner;
        ++calls;
        return IDYES;
    });
    EXPECT_EQ(AfxMessageBox("Restart now?", MB_YESNO), IDYES);
    EXPECT_EQ(seenOwner, owner.GetSafeHwnd());
    CloseWindowForGood(&owner);
    EXPECT_EQ(AfxMessageBox("Restart now?", MB_YESNO), IDCANCEL);
    EXPECT_EQ(calls, 1) << "no box over the closed window";
    SetMessageBoxHook(nullptr);
    owner.hide();
}

TEST_F(DialogTest, MessageBoxShowsButtonsOfStyleAndReturnsCode)
{
    struct Case { UINT type; QMessageBox::StandardButton press; int expected; };
    const Case cases[] = {
        {MB_OK, QMessageBox::Ok, IDOK},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO},
        {MB_YESNOCANCEL, QMessageBox::Yes, IDYES},
        {MB_RETRYCANCEL | MB_ICONEXCLAMATION, QMessageBox::Retry, IDRETRY},
        {MB_ABORTRETRYIGNORE, QMessageBox::Ignore, IDIGNORE},
        {MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
    };
    for (const Case& c : cases) {
        QString shownText;
        QTimer::singleShot(20, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shownText = box->text();
            box->button(c.press)->click();
        });
        EXPECT_EQ(MessageBox(nullptr, "Disk full", "Scanvel", c.type), c.expected);
        EXPECT_EQ(shownText, "Disk full");
    }
}

TEST_F(DialogTest, MessageBoxHookAndStringIds)
{
    CStringTable table;
    table.LoadText("61\tCannot connect to the server.\n");
    AfxSetResourceHandle(&table);
    std::string seenText;
    UINT seenType = 0;
    int calls = 0;
    SetMessageBoxHook([&](HWND, const std::string& text, const std::string&, UINT type) {
        ++calls;
        seenText = text;
        seenType = type;
        return IDRETRY;
    });
    EXPECT_EQ(AfxMessageBox(61, MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(seenText, "Cannot connect to the server.");
    EXPECT_EQ(seenType, MB_RETRYCANCEL);
    EXPECT_EQ(AfxMessageBox(62), IDCANCEL) << "missing id: no box";
    EXPECT_EQ(calls, 1);
    // The hook also answers boxes asked for from worker threads.
    int fromWorker = 0;
    std::thread([&] { fromWorker = MessageBox(nullptr, "x", "y", MB_OK); }).join();
    EXPECT_EQ(fromWorker, IDRETRY);
    SetMessageBoxHook(nullptr);
    AfxSetResourceHandle(nullptr);
}

} // namespace
