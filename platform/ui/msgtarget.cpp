/*
 * Carries numbered messages and timers over Qt events. Each CMessageTarget owns a
 * CMessageReceiver, a QObject on the owner thread; posts, cross-thread sends and timer requests
 * from other threads become custom events posted to it, and its event() calls the target's
 * WindowProc. One mutex guards the set of live targets, and every cross-thread post checks
 * membership and posts under it, so DetachMessages (which erases the target under the same mutex)
 * cannot interleave with a post. A waiting sender and its event share a SendState, which is
 * completed by whichever comes first: handling the event or deleting it.
 */
#include "platform/ui/msgtarget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimerEvent>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_set>

namespace {

// Every live target, so that a handle can be checked and a post cannot reach
// a target that is being destroyed.
std::mutex g_targetsLock;
std::unordered_set<const CMessageTarget*> g_targets;

// Each registerEventType call returns a type number unused elsewhere in the process, so these
// events cannot be confused with other custom events.
const QEvent::Type kPostedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kSentEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kTimerRequestEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The first Complete wins: after event() completes with the handler's result, the event's
// destructor calls Complete(0), and that call must not overwrite the result.
struct SendState
{
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
    LRESULT result = 0;

    void Complete(LRESULT r)
    {
        std::lock_guard<std::mutex> g(lock);
        if (!done) {
            done = true;
            result = r;
        }
        cv.notify_all();
    }
};

class PostedMessageEvent : public QEvent
{
public:
    PostedMessageEvent(UINT m, WPARAM w, LPARAM l) : QEvent(kPostedEvent), message(m), wParam(w), lParam(l) {}
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A message sent from another thread. When the event is deleted unhandled
// (the target went away) the sender is released with 0.
class SentMessageEvent : public QEvent
{
public:
    SentMessageEvent(UINT m, WPARAM w, LPARAM l, std::shared_ptr<SendState> s)
        : QEvent(kSentEvent), message(m), wParam(w), lParam(l), state(std::move(s))
    {
    }
    ~SentMessageEvent() override { state->Complete(0); }
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Shared, so the state outlives a sender that gave up on a timeout until the event is deleted,
    // and the other way round.
    std::shared_ptr<SendState> state;
};

class TimerRequestEvent : public QEvent
{
public:
    // start false stops the id; elapse is then unused.
    TimerRequestEvent(bool s, UINT_PTR i, UINT ms) : QEvent(kTimerRequestEvent), start(s), id(i), elapse(ms) {}
    bool start;
    UINT_PTR id;
    UINT elapse;
};

} // namespace

// The QObject that lives on the owner thread and receives the events of one
// target. Its timer maps are touched only on the owner thread.
class CMessageReceiver : public QObject
{
public:
    explicit CMessageReceiver(CMessageTarget* target) : m_pTarget(target) {}

    // The id is stopped first, so a restart replaces the old Qt timer instead of leaving two
    // timers firing for one id.
    void StartTimer(UINT_PTR id, UINT elapseMs)
    {
        StopTimer(id);
        // As on the old platform, a period below 10 ms (0 included) runs every
        // 10 ms: a timer restarted with 0 repeats at a steady pace instead of
        // flooding the loop.
        const int ms = static_cast<int>(std::min<UINT>(std::max<UINT>(elapseMs, kMinTimerMs), 0x7FFFFFFFu));
        // ms was clamped to kMinTimerMs..INT_MAX because startTimer takes an int: 0 gives 10 and
        // 0xFFFFFFFF gives 0x7FFFFFFF. Periods under 2 s get precise timing, longer ones coarse
        // timing.
        const int qtId = startTimer(ms, ms < 2000 ? Qt::PreciseTimer : Qt::CoarseTimer);
        // When Qt returns 0 (no timer), nothing is recorded, so a later StopTimer of this id
        // returns false.
        if (qtId != 0) {
            m_byId[id] = qtId;
            m_byQtId[qtId] = id;
        }
    }

    bool StopTimer(UINT_PTR id)
    {
        auto it = m_byId.find(id);
        if (it == m_byId.end())
            return false;
        killTimer(it->second);
        m_byQtId.erase(it->second);
        m_byId.erase(it);
        return true;
    }

    void StopAllTimers()
    {
        for (auto& [id, qtId] : m_byId)
            killTimer(qtId);
        m_byId.clear();
        m_byQtId.clear();
    }

    // Atomic because any thread may clear it while the owner thread reads it in event() or
    // timerEvent().
    void Detach() { m_pTarget.store(nullptr); }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == kPostedEvent) {
            auto* pe = static_cast<PostedMessageEvent*>(e);
            // A posted message for a detached target is consumed and dropped.
            if (CMessageTarget* t = m_pTarget.load())
                t->WindowProc(pe->message, pe->wParam, pe->lParam);
            return true;
        }
        if (e->type() == kSentEvent) {
            auto* se = static_cast<SentMessageEvent*>(e);
            LRESULT r = 0;
            if (CMessageTarget* t = m_pTarget.load())
                r = t->WindowProc(se->message, se->wParam, se->lParam);
            // Completed even when detached, so the waiting sender is released with 0.
            se->state->Complete(r);
            return true;
        }
        if (e->type() == kTimerRequestEvent) {
            auto* te = static_cast<TimerRequestEvent*>(e);
            // A request that arrives after detaching starts no timer on a dead target.
            if (m_pTarget.load()) {
                if (te->start)
                    StartTimer(te->id, te->elapse);
                else
                    StopTimer(te->id);
            }
            return true;
        }
        return QObject::event(e);
    }

    void timerEvent(QTimerEvent* e) override
    {
        // Qt timer ids that are not in the map are ignored.
        auto it = m_byQtId.find(e->timerId());
        CMessageTarget* t = m_pTarget.load();
        if (it == m_byQtId.end() || !t)
            return;
        t->WindowProc(WM_TIMER, static_cast<WPARAM>(it->second), 0);
    }

private:
    std::atomic<CMessageTarget*> m_pTarget; // cleared from whichever thread destroys the target
    std::map<UINT_PTR, int> m_byId;
    std::map<int, UINT_PTR> m_byQtId;
};

CMessageTarget::CMessageTarget() : m_ownerThread(std::this_thread::get_id())
{
    // A QObject belongs to the thread that creates it, so the receiver's events are delivered on
    // the owner thread.
    m_pReceiver = new CMessageReceiver(this);
    std::lock_guard<std::mutex> g(g_targetsLock);
    // Inserted only after the receiver exists, so any post that finds the target in the set has a
    // receiver to post to.
    g_targets.insert(this);
}

CMessageTarget::~CMessageTarget()
{
    // Runs again here (it is idempotent) for derived classes that did not call it.
    DetachMessages();
    // The receiver belongs to the owner thread: deleted there, now or by that
    // thread's loop. Detached, it no longer reaches this object either way.
    if (IsOwnerThread())
        delete m_pReceiver; // drops the events still queued for it
    else
        m_pReceiver->deleteLater();
    m_pReceiver = nullptr;
}

void CMessageTarget::DetachMessages()
{
    {
        // After this erase no thread can queue a new event, because every post checks membership
        // under this lock.
        std::lock_guard<std::mutex> g(g_targetsLock);
        g_targets.erase(this);
    }
    if (m_pReceiver) {
        m_pReceiver->Detach();
        // killTimer must run on the receiver's thread; on another thread, the timers end when the
        // receiver is deleted.
        if (IsOwnerThread())
            m_pReceiver->StopAllTimers();
        // Messages already queued are dropped now: their senders are released.
        QCoreApplication::removePostedEvents(m_pReceiver);
    }
}

bool CMessageTarget::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessage(this, message, wParam, lParam);
}

LRESULT CMessageTarget::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessage(this, message, wParam, lParam);
}

UINT_PTR CMessageTarget::SetTimer(UINT_PTR nIDEvent, UINT nElapseMs)
{
    // Id 0 is the failure value, so it cannot name a timer.
    if (nIDEvent == 0 || !IsWindow(this))
        return 0;
    if (IsOwnerThread()) {
        m_pReceiver->StartTimer(nIDEvent, nElapseMs);
        return nIDEvent;
    }
    // The check and the post are made under one lock, so a target detached in between gets no
    // request.
    std::lock_guard<std::mutex> g(g_targetsLock);
    if (!g_targets.count(this))
        return 0;
    QCoreApplication::postEvent(m_pReceiver, new TimerRequestEvent(true, nIDEvent, nElapseMs));
    return nIDEvent;
}

bool CMessageTarget::KillTimer(UINT_PTR nIDEvent)
{
    // On the owner thread the result says whether the id was running; from another thread true
    // only means the request was queued.
    if (IsOwnerThread())
        return m_pReceiver && m_pReceiver->StopTimer(nIDEvent);
    std::lock_guard<std::mutex> g(g_targetsLock);
    if (!g_targets.count(this))
        return false;
    QCoreApplication::postEvent(m_pReceiver, new TimerRequestEvent(false, nIDEvent, 0));
    return true;
}

void CMessageTarget::SetMessageHandler(UINT message, MessageHandler handler)
{
    // An empty handler removes the entry, so the message falls back to OnTimer or DefWindowProc.
    if (handler)
        m_handlers[message] = std::move(handler);
    else
        m_handlers.erase(message);
}

LRESULT CMessageTarget::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A handler set for WM_TIMER takes precedence over OnTimer.
    auto it = m_handlers.find(message);
    if (it != m_handlers.end())
        return it->second(wParam, lParam);
    if (message == WM_TIMER) {
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    }
    return DefWindowProc(message, wParam, lParam);
}

void CMessageTarget::OnTimer(UINT_PTR)
{
}

LRESULT CMessageTarget::DefWindowProc(UINT, WPARAM, LPARAM)
{
    return 0;
}

bool CMessageTarget::SendCrossThread(UINT message, WPARAM wParam, LPARAM lParam, long long timeoutMs,
                                     const std::atomic<int>* abortFlag, LRESULT* result)
{
    auto state = std::make_shared<SendState>();
    {
        std::lock_guard<std::mutex> g(g_targetsLock);
        if (!g_targets.count(this)) {
            if (result)
                *result = 0;
            return false;
        }
        QCoreApplication::postEvent(m_pReceiver, new SentMessageEvent(message, wParam, lParam, state));
    }
    // Wait in slices so that an abort flag is seen within 250 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock<std::mutex> lk(state->lock);
    while (!state->done) {
        if (abortFlag && abortFlag->load() != 0)
            break;
        // A negative timeout means no deadline (SendMessage passes -1). With 600 ms the waits are
        // 250, 250, then 100 ms, clipped to the deadline.
        auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        if (timeoutMs >= 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            slice = std::min(slice, deadline);
        }
        // wait_until releases state->lock so that Complete can set done. Spurious wakes only loop
        // again.
        state->cv.wait_until(lk, slice);
    }
    // Read under lk. If the handler finishes after the caller gave up, the state is still
    // completed, but this call has already reported 0.
    const bool handled = state->done;
    if (result)
        *result = handled ? state->result : 0;
    return handled;
}

bool IsWindow(HWND hWnd)
{
    if (!hWnd)
        return false;
    std::lock_guard<std::mutex> g(g_targetsLock);
    return g_targets.count(hWnd) != 0;
}

bool PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!hWnd)
        return false;
    std::lock_guard<std::mutex> g(g_targetsLock);
    if (!g_targets.count(hWnd))
        return false;
    QCoreApplication::postEvent(hWnd->m_pReceiver, new PostedMessageEvent(message, wParam, lParam));
    return true;
}

LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, const std::atomic<int>* abortFlag)
{
    if (!IsWindow(hWnd))
        return 0;
    // On the same thread the handler is called directly, so a send made from inside a handler does
    // not wait on its own blocked loop.
    if (hWnd->IsOwnerThread())
        return hWnd->WindowProc(message, wParam, lParam);
    LRESULT r = 0;
    hWnd->SendCrossThread(message, wParam, lParam, -1, abortFlag, &r);
    return r;
}

bool SendMessageTimeout(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result)
{
    // Set to 0 first, so every failure path leaves 0.
    if (result)
        *result = 0;
    if (!IsWindow(hWnd))
        return false;
    if (hWnd->IsOwnerThread()) {
        LRESULT r = hWnd->WindowProc(message, wParam, lParam);
        if (result)
            *result = r;
        return true;
    }
    // A UINT never converts to a negative value, so a deadline always applies; with 0 the wait
    // gives up at the first check that finds the message unhandled.
    return hWnd->SendCrossThread(message, wParam, lParam, static_cast<long long>(timeoutMs), nullptr, result);
}

UINT RegisterWindowMessage(const std::string& name)
{
    if (name.empty())
        return 0;
    std::string key(name);
    // Each byte is folded with tolower, so "Foo" and "FOO" share one number.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static std::mutex lock;
    static std::map<std::string, UINT> registered;
    std::lock_guard<std::mutex> g(lock);
    auto it = registered.find(key);
    if (it != registered.end())
        return it->second;
    // Numbers are handed out in order of first registration: the first name gets
    // WM_REGISTERED_FIRST, the second WM_REGISTERED_FIRST + 1.
    const UINT next = WM_REGISTERED_FIRST + static_cast<UINT>(registered.size());
    // Once the range is used up, nothing is recorded, so every new name, and every later request
    // for it, gets 0.
    if (next > WM_REGISTERED_LAST)
        return 0;
    registered.emplace(key, next);
    return next;
}
