// Numbered messages, registered messages and timers for objects that live on
// one thread with a Qt event loop (normally the GUI thread).
//
// A CMessageTarget is bound to the thread that constructs it (its owner
// thread). Any thread may post or send it a message or start and stop one of
// its timers; the message handler (WindowProc) and OnTimer always run on the
// owner thread, from its event loop:
//
//  - PostMessage queues the message and returns at once. It fails (false) when
//    the target no longer exists; messages still queued when a target is
//    destroyed are dropped with it.
//  - SendMessage runs the handler and returns its result. On the owner thread
//    it calls WindowProc directly; from another thread it queues the message
//    and waits until the owner thread has handled it. The wait ends with 0 when
//    the target is destroyed before it handled the message, or when the
//    caller's abort flag is raised; SendMessageTimeout bounds it in time.
//  - SetTimer/KillTimer by id: the timer fires as WM_TIMER (wParam = id) on
//    the owner thread, whichever thread started it. Starting an id that runs
//    already restarts it with the new period. A timer started or stopped from
//    another thread takes effect once the owner thread's loop picks the
//    request up, in the order the requests were made.
//    Periods below kMinTimerMs (0 included) run every kMinTimerMs.
//  - PostMessage(WM_TIMER, id) reaches OnTimer(id) like a real timer does.
//
// Destroy a target on its owner thread. A derived class whose handlers touch
// its own members should call DetachMessages() first in its destructor.
#pragma once

#include "platform/ui/uitypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

class QWidget;
class CMessageReceiver;

// Shortest timer period; shorter ones (0 included) are raised to it.
constexpr UINT kMinTimerMs = 10;

class CMessageTarget
{
public:
    CMessageTarget();
    virtual ~CMessageTarget();

    CMessageTarget(const CMessageTarget&) = delete;
    CMessageTarget& operator=(const CMessageTarget&) = delete;

    HWND GetSafeHwnd() { return this; }
    // The widget of this target, when it is one (dialogs, views); used as the
    // parent of message boxes and the like.
    virtual QWidget* GetTargetWidget() { return nullptr; }

    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Returns nIDEvent, or 0 when the id is 0 or the target is being destroyed.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapseMs);
    bool KillTimer(UINT_PTR nIDEvent);

    bool IsOwnerThread() const { return std::this_thread::get_id() == m_ownerThread; }

    // Handler of one message number, called from the default WindowProc.
    // Set them on the owner thread (normally in the constructor).
    using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
    void SetMessageHandler(UINT message, MessageHandler handler);

    // Handles one message on the owner thread. The default runs WM_TIMER
    // through OnTimer and every other message through its handler, if any;
    // messages without a handler go to DefWindowProc (result 0).
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    virtual void OnTimer(UINT_PTR nIDEvent);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Stops all timers and makes the target unreachable: later posts fail,
    // queued messages are dropped and waiting senders get 0. Idempotent.
    void DetachMessages();

private:
    friend class CMessageReceiver;
    friend bool IsWindow(HWND);
    friend bool PostMessage(HWND, UINT, WPARAM, LPARAM);
    friend bool SendMessageTimeout(HWND, UINT, WPARAM, LPARAM, UINT, LRESULT*);
    friend LRESULT SendMessage(HWND, UINT, WPARAM, LPARAM, const std::atomic<int>*);

    bool SendCrossThread(UINT message, WPARAM wParam, LPARAM lParam, long long timeoutMs,
                         const std::atomic<int>* abortFlag, LRESULT* result);

    std::thread::id m_ownerThread;
    CMessageReceiver* m_pReceiver = nullptr; // QObject on the owner thread
    std::unordered_map<UINT, MessageHandler> m_handlers;
};

// Free forms taking a handle, for code that holds only the handle (worker
// threads, owners named by handle). All are safe on a handle whose target has
// been destroyed.
bool IsWindow(HWND hWnd);
bool PostMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Waits until handled; ends early with 0 when the target goes away or when
// *abortFlag becomes non-zero.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                    const std::atomic<int>* abortFlag = nullptr);
// true when the message was handled within timeoutMs; *result gets the
// handler's result (0 on failure).
bool SendMessageTimeout(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs,
                        LRESULT* result);

// Message number for a name, the same for every caller of the process that
// asks with the same name (compared without regard to case). 0 for an empty
// name or when the registered range is used up.
UINT RegisterWindowMessage(const std::string& name);
