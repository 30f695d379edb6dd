// Driving modal dialogs from a test: a script of steps, each run once its
// condition holds, polled from the event loop the dialog runs; and message
// boxes answered by a hook that records their texts.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/msgbox.h"
#include "uikit/waitdlg.h"

class DialogScript {
public:
    using Cond = std::function<bool()>;
    using Step = std::function<void()>;
    DialogScript()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start();
    }
    // c only looks at the state (it is asked when polled and again when
    // the step runs); s acts.
    DialogScript& When(Cond c, Step s)
    {
        m_steps.emplace_back(std::move(c), std::move(s));
        return *this;
    }
    bool Done() const { return m_next == m_steps.size(); }
    size_t StepsRun() const { return m_next; }

private:
    void Poll()
    {
        // A step may run a modal loop of its own (OK that opens the wait
        // dialog), and a timer does not fire again while its handler runs:
        // the step runs from a timer of its own, so that this one goes on
        // polling inside that loop.
        if (m_bPosted || m_next >= m_steps.size() || !m_steps[m_next].first())
            return;
        m_bPosted = true;
        QTimer::singleShot(0, &m_timer, [this, i = m_next] {
            m_bPosted = false;
            // Asked again: the state may have moved on since the poll. A
            // dialog that ended in the poll's round hands over to its
            // caller, which may open the next loop (a query's wait) before
            // this runs; the step then waits until its condition holds
            // there, as a user's click would.
            if (m_next != i || !m_steps[i].first())
                return;
            ++m_next;
            Step s = m_steps[i].second;
            s();
        });
    }
    QTimer m_timer;
    std::vector<std::pair<Cond, Step>> m_steps;
    size_t m_next = 0;
    bool m_bPosted = false;  // a step waits in the event queue
};

// The wait dialog in its modal loop, or null. When wait dialogs run nested
// (a step that ran inside another query's wait), the one on top of the modal
// stack: the only one a user can reach.
inline CWaitDlg* RunningWaitDialog()
{
    if (auto* d = qobject_cast<CWaitDlg*>(QApplication::activeModalWidget()); d != nullptr && d->IsInModalLoop())
        return d;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CWaitDlg*>(w); d != nullptr && d->IsInModalLoop())
            return d;
    return nullptr;
}

// Records every message box and answers it.
class BoxRecorder {
public:
    explicit BoxRecorder(int answer = IDOK)
        : m_answer(answer)
    {
        m_previous = SetMessageBoxHook([this](HWND, const std::string& text, const std::string& caption, UINT) {
            texts.push_back(text);
            captions.push_back(caption);
            return m_answer;
        });
    }
    ~BoxRecorder() { SetMessageBoxHook(m_previous); }
    void Answer(int a) { m_answer = a; }
    std::vector<std::string> texts;
    std::vector<std::string> captions;

private:
    int m_answer;
    MessageBoxHook m_previous;
};
