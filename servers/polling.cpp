// Pollers that keep a server's state current and tell an owner about every
// change. Notifications (posted, never sent):
//   2024 connection state   wParam id, lParam authorization state
//   2025 server name        wParam id, lParam 0
//   2026 channel name       wParam id, lParam ch
//   2027 access rights      wParam id, lParam 0
//   2028 video state        wParam id, lParam video state << 16 | ch
//   2029 recording state    wParam id, lParam flag << 16 | ch
//   2030 alarm state        wParam id, lParam flag << 16 | ch
//   2031 PTZ information    wParam id, lParam capability bits << 16 | ch
//   2032 event state        wParam id | newEvents << 16, lParam event bits
//   2033 I/O state          wParam id, lParam I/O bits
// Per-channel notifications for a channel beyond the count post nothing.

#include "platform/core/abortflag.h"
#include "platform/core/thread.h"

#include <mutex>
#include <system_error>

#include "servers/videoserver.h"

namespace {

// Guards both hook functions. Callers copy a hook under this lock and call the copy after
// releasing it, so SetAlarmSoundHooks can swap the hooks while a sound call runs; that call goes
// on with the copy it took.
std::mutex g_soundLock;
std::function<int(int, const char*)> g_playSound;
std::function<void(int)> g_stopSound;

// Returns the hook's slot, or 0 when no play hook is set. PollEvents stores the result as the
// input's slot, so a 0 leaves the input without a sound, and it is tried again the next time the
// sound loop runs while the input is on.
int PlaySoundHook(int input, const std::string& name)
{
    std::function<int(int, const char*)> play;
    {
        std::lock_guard<std::mutex> g(g_soundLock);
        play = g_playSound;
    }
    return play ? play(input, name.c_str()) : 0;
}

void StopSoundHook(int slot)
{
    std::function<void(int)> stop;
    {
        std::lock_guard<std::mutex> g(g_soundLock);
        stop = g_stopSound;
    }
    if (stop)
        stop(slot);
}

}  // namespace

// Either hook may be empty: an empty play hook makes PlaySoundHook return 0, and an empty stop
// hook makes StopSoundHook do nothing.
void CVideoServer::SetAlarmSoundHooks(std::function<int(int, const char*)> play, std::function<void(int)> stop)
{
    std::lock_guard<std::mutex> g(g_soundLock);
    g_playSound = std::move(play);
    g_stopSound = std::move(stop);
}

// Restarts from scratch: StopPollers joins any earlier threads and drops their events before new
// ones are made. The flags pick the pollers in POLL_COUNT order: status, names, channel states,
// PTZ, events.
bool CVideoServer::StartPolling(NotifySink sink, bool status, bool names, bool channelStates, bool ptz,
                                bool events)
{
    StopPollers();
    m_notify = std::move(sink);
    // A leftover abort would make every poller skip each round at its IsAborted check.
    ClearAbort();
    m_hPollStopEvent = std::make_unique<Event>(true, false);
    m_hPollRunEvent = std::make_unique<Event>(true, false);
    // The online event exists only when the status poller runs. Without it, the names, channel and
    // PTZ pollers skip their online wait.
    if (status)
        m_hOnlineEvent = std::make_unique<Event>(true, false);
    if (events)
        m_hEventRunEvent = std::make_unique<Event>(true, false);
    const bool wanted[POLL_COUNT] = {status, names, channelStates, ptz, events};
    try {
        for (int k = 0; k < POLL_COUNT; ++k) {
            if (!wanted[k])
                continue;
            // Made before the thread starts, because PollerThread waits on m_hWake[kind] from its
            // first round.
            m_hWake[k] = std::make_unique<Event>(false, false);
            // The thread holds this, so the object must outlive it; StopPollers joins it.
            m_pollThreads[k] = std::thread([this, k] { PollerThread(k); });
        }
    } catch (const std::system_error&) {
        // A thread that cannot be made ends the others again.
        StopThreads();
        return false;
    }
    return true;
}

// Gates only the event poller. Returns false when no event poller was asked for at StartPolling,
// or after StopPollers.
bool CVideoServer::SuspendEventPolling(bool suspend)
{
    if (!m_hEventRunEvent)
        return false;
    if (suspend)
        m_hEventRunEvent->Reset();
    else
        m_hEventRunEvent->Set();
    return true;
}

// Gates the status, names, channel-state and PTZ pollers. Each checks it at the top of a round, so
// a round already under way still finishes.
bool CVideoServer::SuspendPolling(bool suspend)
{
    if (!m_hPollRunEvent)
        return false;
    if (suspend)
        m_hPollRunEvent->Reset();
    else
        m_hPollRunEvent->Set();
    return true;
}

// Setting a wake event ends that poller's period wait at once and marks the round as woken, which
// makes it notify each state even when unchanged. Kinds that are not running have no wake event
// and are skipped.
void CVideoServer::WakePolling(bool status, bool names, bool channelStates, bool ptz, bool events)
{
    const bool wanted[POLL_COUNT] = {status, names, channelStates, ptz, events};
    for (int k = 0; k < POLL_COUNT; ++k)
        if (wanted[k] && m_hWake[k])
            m_hWake[k]->Set();
}

// The stop event is set before the joins so that every wait in PollerThread returns and the
// threads end. The events are released only after the joins, because the threads still dereference
// them until then.
void CVideoServer::StopPollers()
{
    if (m_hPollStopEvent)
        m_hPollStopEvent->Set();
    for (auto& t : m_pollThreads)
        if (t.joinable())
            t.join();
    for (auto& w : m_hWake)
        w.reset();
    // A sound started by the event poller would otherwise play on with
    // nobody left to stop it.
    StopAlarmSounds();
    m_hEventRunEvent.reset();
    m_hOnlineEvent.reset();
    m_hPollRunEvent.reset();
    m_hPollStopEvent.reset();
}

// Returns 1 when a sink is set and 0 otherwise. The sink runs on the calling poller thread.
int CVideoServer::NotifyOwner(unsigned msg, uintptr_t wParam, intptr_t lParam)
{
    if (!m_notify)
        return 0;
    m_notify(msg, wParam, lParam);
    return 1;
}

// Each round waits for the run event, then (for names, channel states and PTZ) for the online
// event, then for the period or a wake, and only then queries. The stop event ends the thread at
// any of these waits.
void CVideoServer::PollerThread(int kind)
{
    static const char* const names[POLL_COUNT] = {"poll-status", "poll-names", "poll-chan", "poll-ptz",
                                                  "poll-events"};
    SetCurrentThreadName(names[kind]);
    // Periods are read once when the thread starts, so later changes to the period fields take
    // effect only at the next StartPolling.
    const uint32_t periods[POLL_COUNT] = {m_dwStatusPeriod, m_dwNamePeriod, m_dwChannelStatePeriod, m_dwPtzPeriod,
                                          m_dwEventPeriod};
    const uint32_t period = periods[kind];
    Event* run = kind == POLL_EVENTS ? m_hEventRunEvent.get() : m_hPollRunEvent.get();
    for (;;) {
        // Any result other than the run event, including the stop event or a failed wait, ends the
        // thread.
        if (Waitable::WaitAny({m_hPollStopEvent.get(), run}, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        // These three pollers hold until the status poller has seen an accepted login.
        if (kind != POLL_STATUS && kind != POLL_EVENTS && m_hOnlineEvent &&
            Waitable::WaitAny({m_hPollStopEvent.get(), m_hOnlineEvent.get()}, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        // When the period runs out, the result is neither index, so the round runs with woken
        // false. With a period of 5000, a round starts about every 5000 units unless a wake comes
        // first.
        uint32_t w = Waitable::WaitAny({m_hPollStopEvent.get(), m_hWake[kind].get()}, period);
        if (w == WAIT_OBJECT_0)
            return;
        const bool woken = w == WAIT_OBJECT_0 + 1;
        // An abort skips the round but keeps the thread alive; only the stop event ends it.
        if (IsAborted())
            continue;
        if (kind == POLL_STATUS) {
            int before = GetAuthoState();
            bool changed = false, rightsChanged = false;
            UpdateConnectionState(&changed);
            // For example, NOT_REACHED to REFUSED leaves changed false, while ACCEPTED to REFUSED
            // sets it.
            int now = GetAuthoState();
            // With a login, the name, flag and rights are refreshed here. Name and flag are
            // queried with no change flag, so name messages come only from the names poller.
            if (now == AUTHO_ACCEPTED) {
                QueryServerNameAndVersion(nullptr);
                QueryServerFlag(nullptr);
                QueryAccessRights(&rightsChanged);
            } else {
                // The firmware version is cleared while there is no accepted login.
                SetFirmwareVersion("");
            }
            // Losing the login counts; moving between the other states does not.
            changed = now != before && (now == AUTHO_ACCEPTED || before == AUTHO_ACCEPTED);
            if (IsAborted())
                continue;
            // A woken round or a login change posts the full connection update; otherwise a
            // rights-only change posts just the access-rights message.
            if (woken || changed)
                OnConnectionStateChanged();
            else if (rightsChanged)
                OnAccessRightsChanged();
            // Set only after the notifications, so the pollers gated on it start once the owner
            // has heard of the login.
            if (now == AUTHO_ACCEPTED)
                m_hOnlineEvent->Set();
            else
                m_hOnlineEvent->Reset();
        } else if (kind == POLL_NAMES) {
            // Names are only asked with an accepted login; the round is skipped otherwise.
            if (GetAuthoState() != AUTHO_ACCEPTED)
                continue;
            bool changed = false;
            if (QueryServerNameAndVersion(&changed) && (woken || changed))
                OnServerNameChanged();
            // The channel count is read again on each pass, and an abort stops the loop between
            // channels.
            for (int ch = 0; ch < GetChannelCount() && !IsAborted(); ++ch) {
                bool c = false;
                if (QueryChannelName(ch, &c) && (woken || c))
                    OnChannelNameChanged(ch);
            }
        } else if (kind == POLL_PTZ) {
            PollPtz(woken);
        } else if (kind == POLL_EVENTS) {
            PollEvents(woken);
        } else {
            PollChannelStates(woken);
        }
    }
}

// Returns true only when the flag was set, so callers post one message per real transition. An
// out-of-range ch returns false. The lock is recursive, so a caller already holding m_lock can use
// this.
bool CVideoServer::ClearChannelFlag(std::vector<uint8_t>& flags, int ch)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (ch < 0 || size_t(ch) >= flags.size() || flags[size_t(ch)] == 0)
        return false;
    flags[size_t(ch)] = 0;
    return true;
}

void CVideoServer::PollChannelStates(bool woken)
{
    // An abort ends the pass between channels; the remaining channels wait for the next round.
    for (int ch = 0; ch < GetChannelCount() && !IsAborted(); ++ch) {
        if (!IsChannelAttached(ch)) {
            // Nobody shows the channel: its flags go without a word.
            SetRecordingState(ch, false);
            SetAlarmState(ch, false);
            continue;
        }
        if (GetAuthoState() == AUTHO_ACCEPTED) {
            // Each state is asked, then told when it moved or the owner woke us.
            static constexpr struct {
                bool (CVideoServer::*query)(int, bool*);
                void (CVideoServer::*tell)(int);
            } kStates[] = {
                {&CVideoServer::QueryChannelRecordingState, &CVideoServer::OnChannelRecordingStateChanged},
                {&CVideoServer::QueryChannelAlarmState, &CVideoServer::OnChannelAlarmStateChanged},
                {&CVideoServer::QueryChannelVideoState, &CVideoServer::OnChannelVideoStateChanged},
            };
            for (const auto& state : kStates) {
                bool changed = false;
                (this->*state.query)(ch, &changed);
                // An abort ends the whole pass, not just this channel.
                if (IsAborted())
                    return;
                if (GetAuthoState() != AUTHO_ACCEPTED) {
                    // The login went while the page was on its way: what it
                    // said is no longer known. The flags go as the status
                    // poller takes them, told again if the late page set one.
                    if (ClearChannelFlag(m_abyRecordingState, ch))
                        OnChannelRecordingStateChanged(ch);
                    if (ClearChannelFlag(m_abyAlarmState, ch))
                        OnChannelAlarmStateChanged(ch);
                    // The video state is zeroed without a message here; OnConnectionStateChanged,
                    // reached through the status poller, zeroes it as well.
                    SetVideoState(ch, 0);
                    // Returning skips the other states and channels for this round.
                    return;
                }
                // A woken round tells the state even when the query reports no change.
                if (woken || changed)
                    (this->*state.tell)(ch);
            }
        } else {
            // Not logged in: what the channel showed is no longer known.
            if (ClearChannelFlag(m_abyRecordingState, ch) || woken)
                OnChannelRecordingStateChanged(ch);
            if (ClearChannelFlag(m_abyAlarmState, ch) || woken)
                OnChannelAlarmStateChanged(ch);
        }
    }
}

// Unwatched channels are reset without a message. A watched channel with login and PTZ right is
// queried, and a failed query resets it but still posts when it changed or the round was woken.
// Without login or right, a channel with capability bits is reset and posts only in a woken round.
void CVideoServer::PollPtz(bool woken)
{
    for (int ch = 0; ch < GetChannelCount() && !IsAborted(); ++ch) {
        if (!GetPtzWatch(ch)) {
            ResetChannelPtzState(ch);
            continue;
        }
        if (GetAuthoState() == AUTHO_ACCEPTED && GetPtzRight()) {
            bool changed = false;
            if (!QueryChannelPtzInfo(ch, &changed))
                ResetChannelPtzState(ch);
            if (IsAborted())
                return;
            if (woken || changed)
                OnChannelPtzInfoChanged(ch);
        } else if (GetPtzCaps(ch) != 0) {
            ResetChannelPtzState(ch);
            if (woken)
                OnChannelPtzInfoChanged(ch);
        }
    }
}

// The old bits are read before the queries so that any difference comes from this round. Without a
// login nothing is queried, but the comparison still runs.
void CVideoServer::PollEvents(bool woken)
{
    const uint32_t oldEvents = GetEventBits();
    const uint32_t oldIo = GetIoBits();
    if (GetAuthoState() == AUTHO_ACCEPTED) {
        QueryEventState(nullptr);
        QueryIoState(nullptr);
    }
    if (IsAborted())
        return;
    uint32_t events = GetEventBits();
    const uint32_t io = GetIoBits();
    if (woken || events != oldEvents) {
        // Bits that turned on in this round; for example old 0b0101 and new 0b0110 give fresh
        // 0b0010.
        const uint32_t fresh = events & ~oldEvents;
        bool tell = true;
        bool latched;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            // The latch is read before it is set, so the round that first latches still reports
            // its own bits unmerged. In later rounds bits are ORed in: latched, old 0x11 and new
            // 0x01 give 0x11 and fresh 0, which posts only when woken.
            latched = m_bEventLatch;
            if (!latched && fresh != 0)
                m_bEventLatch = true;
        }
        if (latched) {
            // A latched event stays until the owner clears the latch.
            events |= oldEvents;
            SetEventBits(events);
            tell = woken || fresh != 0;
        }
        bool alarm = false;
        // Alarm is set as soon as any fresh bit passes IsAlarmEvent. It stays false when nothing
        // is fresh.
        for (int bit = 0; bit < 32 && fresh != 0; ++bit)
            if ((fresh >> bit & 1) && IsAlarmEvent(bit)) {
                alarm = true;
                break;
            }
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            // The alarm flag is cleared only when no event bit remains, and it is set only by a
            // fresh alarm event. Otherwise it keeps its value.
            if (events == 0)
                m_bAlarmActive = false;
            else if (alarm)
                m_bAlarmActive = true;
        }
        // newEvents travels in the high word of wParam, in OnEventStateChanged.
        if (tell)
            OnEventStateChanged(fresh != 0);
    }
    // The sound loop and the I/O message run only when the I/O bits, or event bits 4 to 7,
    // changed.
    if (io == oldIo && (events & 0xF0) == (oldEvents & 0xF0))
        return;
    for (int input = 0; input < 4; ++input) {
        // Input 0 to 3 maps to mask 0x10, 0x20, 0x40, 0x80 (16u << input).
        const bool on = (events & (16u << input)) != 0;
        const int slot = GetAlarmSoundSlot(input);
        // A sound starts when the input turns on with no slot, and it stops when the input is off
        // and a slot is held; otherwise the slot stays as it is.
        if (on && slot == 0) {
            SetAlarmSoundSlot(input, PlaySoundHook(input, GetHostName()));
        } else if (!on && slot != 0) {
            StopSoundHook(slot);
            SetAlarmSoundSlot(input, 0);
        }
    }
    // Only a change inside the mask 0xFF00FF00 posts the I/O message; changes in other io bits
    // only drive the sound loop.
    if ((io ^ oldIo) & 0xFF00FF00u)
        OnIoStateChanged();
}

// Each slot is swapped to 0 under the lock and the stop hook is called after releasing it. This
// covers 16 inputs, and slots that are already 0 are skipped.
void CVideoServer::StopAlarmSounds()
{
    for (int input = 0; input < 16; ++input) {
        int slot;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            slot = m_anAlarmSoundSlot[input];
            m_anAlarmSoundSlot[input] = 0;
        }
        if (slot != 0)
            StopSoundHook(slot);
    }
}

// Runs on the status poller after a login change or a woken round, and posts the connection
// message last, after any channel and rights messages it causes.
void CVideoServer::OnConnectionStateChanged()
{
    const int state = GetAuthoState();
    if (state == AUTHO_ACCEPTED) {
        // Back online: the shown and the watched channels are asked at once.
        bool shown = false, watched = false;
        // Any shown channel wakes the channel-state poller, and any watched channel wakes the PTZ
        // poller, so fresh values follow the login without waiting a full period.
        for (int ch = 0; ch < GetChannelCount(); ++ch) {
            shown = shown || IsChannelAttached(ch);
            watched = watched || GetPtzWatch(ch);
        }
        WakePolling(false, false, shown, watched, false);
    } else {
        // Each channel's video state and live and playback rights are cleared without a
        // per-channel message; the single access-rights message below covers the rights.
        for (int ch = 0; ch < GetChannelCount(); ++ch) {
            if (IsChannelAttached(ch)) {
                // The owner shows these flags: it hears that they went.
                if (ClearChannelFlag(m_abyAlarmState, ch))
                    OnChannelAlarmStateChanged(ch);
                if (ClearChannelFlag(m_abyRecordingState, ch))
                    OnChannelRecordingStateChanged(ch);
                if (GetPtzWatch(ch) && GetPtzCaps(ch) != 0) {
                    ResetChannelPtzState(ch);
                    OnChannelPtzInfoChanged(ch);
                }
            } else {
                // Flags of channels nobody shows are cleared silently.
                SetAlarmState(ch, false);
                SetRecordingState(ch, false);
                ResetChannelPtzState(ch);
            }
            SetVideoState(ch, 0);
            SetLiveRight(ch, false);
            SetPlaybackRight(ch, false);
        }
        SetPtzRight(false);
        SetIoRight(false);
        OnAccessRightsChanged();
        // Event bits are dropped only for NOT_REACHED and REFUSED; other states without a login
        // keep them. The latch and the alarm flag are left as they are.
        if (state == AUTHO_NOT_REACHED || state == AUTHO_REFUSED) {
            bool had;
            {
                std::lock_guard<std::recursive_mutex> g(m_lock);
                had = m_dwEventBits != 0;
                m_dwEventBits = 0;
            }
            if (had)
                OnEventStateChanged(false);
        }
    }
    // lParam carries the authorization state read at entry.
    NotifyOwner(WM_SERVER_CONNECTION_STATE, uintptr_t(GetServerId()), state);
}

void CVideoServer::OnServerNameChanged()
{
    NotifyOwner(WM_SERVER_NAME, uintptr_t(GetServerId()), 0);
}

// Channels outside 0 to count-1 post nothing.
void CVideoServer::OnChannelNameChanged(int ch)
{
    if (ch >= 0 && ch < GetChannelCount())
        NotifyOwner(WM_SERVER_CHANNEL_NAME, uintptr_t(GetServerId()), ch & 0xFFFF);
}

void CVideoServer::OnAccessRightsChanged()
{
    NotifyOwner(WM_SERVER_ACCESS_RIGHTS, uintptr_t(GetServerId()), 0);
}

// For example, video state 3 on channel 2 gives lParam 0x00030002.
void CVideoServer::OnChannelVideoStateChanged(int ch)
{
    if (ch >= 0 && ch < GetChannelCount())
        NotifyOwner(WM_SERVER_CHANNEL_VIDEO_STATE, uintptr_t(GetServerId()),
                    intptr_t(GetVideoState(ch) & 0xFFFF) << 16 | (ch & 0xFFFF));
}

void CVideoServer::OnChannelRecordingStateChanged(int ch)
{
    if (ch >= 0 && ch < GetChannelCount())
        NotifyOwner(WM_SERVER_CHANNEL_RECORDING_STATE, uintptr_t(GetServerId()),
                    intptr_t(GetRecordingState(ch) ? 1 : 0) << 16 | (ch & 0xFFFF));
}

void CVideoServer::OnChannelAlarmStateChanged(int ch)
{
    if (ch >= 0 && ch < GetChannelCount())
        NotifyOwner(WM_SERVER_CHANNEL_ALARM_STATE, uintptr_t(GetServerId()),
                    intptr_t(GetAlarmState(ch) ? 1 : 0) << 16 | (ch & 0xFFFF));
}

void CVideoServer::OnChannelPtzInfoChanged(int ch)
{
    if (ch >= 0 && ch < GetChannelCount())
        NotifyOwner(WM_SERVER_CHANNEL_PTZ_INFO, uintptr_t(GetServerId()),
                    intptr_t(GetPtzCaps(ch) & 0xFFFF) << 16 | (ch & 0xFFFF));
}

// wParam holds the low 16 bits of the server id, with bit 16 set for new events; for example id 5
// with new events gives 0x10005.
void CVideoServer::OnEventStateChanged(bool newEvents)
{
    uint32_t bits;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        bits = m_dwEventBits;
    }
    NotifyOwner(WM_SERVER_EVENT_STATE, (uintptr_t(GetServerId()) & 0xFFFF) | uintptr_t(newEvents ? 1 : 0) << 16,
                intptr_t(bits));
}

// The I/O bits are read under m_lock so that a poller's update is not seen half done.
void CVideoServer::OnIoStateChanged()
{
    uint32_t bits;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        bits = m_dwIoBits;
    }
    NotifyOwner(WM_SERVER_IO_STATE, uintptr_t(GetServerId()), intptr_t(bits));
}
