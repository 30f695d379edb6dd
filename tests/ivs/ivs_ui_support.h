// Helpers of the dialog tests: an owner of the results dialog that records
// what the dialog posts to it, and a recorder of message boxes.
#pragma once

#include "ivs/ivsfilter.h"
#include "ivs/ivsresultdlg.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/msgtarget.h"

#include <QCoreApplication>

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
