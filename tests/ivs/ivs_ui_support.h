// Helpers of the dialog tests: an owner of the results dialog that records
// what the dialog posts to it, a recorder of message boxes, and the answer to
// the results dialog's save-file question.
#pragma once

#include "ivs/ivsfilter.h"
#include "ivs/ivsresultdlg.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/msgtarget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <string>
#include <utility>
#include <vector>

// Stands in for the main window: the filter of the search, the active
// player (none unless set), and the messages the dialog posted.
class TestSearchOwner : public CMessageTarget, public IIVSSearchOwner {
public:
    TestSearchOwner()
    {
        for (UINT m : {UINT(WM_IVS_SEARCH_CLOSE), UINT(WM_IVS_SEARCH_PAUSE), UINT(WM_IVS_SEARCH_RESUME),
                       UINT(WM_IVS_PLAY_EVENT)})
            SetMessageHandler(m, [this, m](WPARAM, LPARAM l) {
                got.push_back({m, l});
                return LRESULT(0);
            });
        filter.Initialize();
    }
    ~TestSearchOwner() override { DetachMessages(); }
    HWND GetOwnerWnd() override { return this; }
    CKDPlayer* GetActivePlayer() override { return player; }
    CIVSFilter* GetIVSFilter() override { return &filter; }

    std::vector<std::pair<UINT, LPARAM>> Messages()
    {
        QCoreApplication::processEvents();
        return got;
    }

    CIVSFilter filter;
    CKDPlayer* player = nullptr;
    std::vector<std::pair<UINT, LPARAM>> got;
};

// Answers every message box with `answer` and keeps its text and caption.
struct MessageBoxRecorder {
    MessageBoxRecorder()
    {
        old = SetMessageBoxHook([this](HWND, const std::string& t, const std::string& c, UINT) {
            texts.push_back(t);
            captions.push_back(c);
            return answer;
        });
    }
    ~MessageBoxRecorder() { SetMessageBoxHook(old); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    MessageBoxHook old;
    std::vector<std::string> texts, captions;
    int answer = IDOK;
};

// Answers the next save-file question with `name` (accept) or cancels it
// (empty name); returns the name filter and default suffix it showed.
struct SaveFileAnswer {
    explicit SaveFileAnswer(QString name) : m_name(std::move(name)) { Poll(); }
    void Poll()
    {
        QTimer::singleShot(20, qApp, [this] {
            auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dlg) {
                if (++m_polls < 500)
                    Poll();
                return;
            }
            filter = dlg->selectedNameFilter();
            suffix = dlg->defaultSuffix();
            asked = true;
            if (m_name.isEmpty()) {
                dlg->reject();
            } else {
                // Typed into the name field, as a user answers: selectFile() with a
                // path in another folder changes folder asynchronously and may
                // leave the name unset when accept() runs.
                if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    edit->setText(m_name);
                else
                    dlg->selectFile(m_name);
                static_cast<QDialog*>(dlg)->accept();
            }
        });
    }
    QString m_name;
    int m_polls = 0;
    bool asked = false;
    QString filter, suffix;
};
