// Pollers that keep a server's state current and tell an owner about every
// change. Notifications (posted, never sent):
//   2024 connection state   wParam id, lParam authorization state
//   2025 server name        wParam id, lParam 0
//   2026 channel name       wParam id, lParam ch
//   2027 access rights      wParam id, lParam 0
//   2029 recording state    wParam id, lParam flag << 16 | ch
//   2030 alarm state        wParam id, lParam flag << 16 | ch
//   2032 event state        wParam id | newEvents << 16, lParam event bits
//   2033 I/O state          wParam id, lParam I/O bits
// Per-channel notifications for a channel beyond the count post nothing.

#include "platform/core/abortflag.h"
#include "platform/core/thread.h"
#include "servers/videoserver.h"

bool CVideoServer::StartPolling(NotifySink sink, bool status, bool names, bool channelStates, bool ptz,
                                bool events)
{
    StopPollers();
    if (ptz || events)
        return false;
    m_notify = std::move(sink);
    ClearAbort();
    m_hPollStopEvent = std::make_unique<Event>(true, false);
    m_hPollRunEvent = std::make_unique<Event>(true, false);
    if (status)
        m_hOnlineEvent = std::make_unique<Event>(true, false);
    const bool wanted[POLL_COUNT] = {status, names, channelStates};
    for (int k = 0; k < POLL_COUNT; ++k) {
        if (!wanted[k])
            continue;
        m_hWake[k] = std::make_unique<Event>(false, false);
        m_pollThreads[k] = std::thread([this, k] { PollerThread(k); });
    }
    return true;
}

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

void CVideoServer::WakePolling(bool status, bool names, bool channelStates, bool, bool)
{
    const bool wanted[POLL_COUNT] = {status, names, channelStates};
    for (int k = 0; k < POLL_COUNT; ++k)
        if (wanted[k] && m_hWake[k])
            m_hWake[k]->Set();
}

void CVideoServer::StopPollers()
{
    if (m_hPollStopEvent)
        m_hPollStopEvent->Set();
    for (auto& t : m_pollThreads)
        if (t.joinable())
            t.join();
    for (auto& w : m_hWake)
        w.reset();
    m_hOnlineEvent.reset();
    m_hPollRunEvent.reset();
    m_hPollStopEvent.reset();
}

int CVideoServer::NotifyOwner(unsigned msg, uintptr_t wParam, intptr_t lParam)
{
    if (!m_notify)
        return 0;
    m_notify(msg, wParam, lParam);
    return 1;
}

void CVideoServer::PollerThread(int kind)
{
    SetCurrentThreadName(kind == POLL_STATUS ? "poll-status" : kind == POLL_NAMES ? "poll-names" : "poll-chan");
    const uint32_t period =
        kind == POLL_STATUS ? m_dwStatusPeriod : kind == POLL_NAMES ? m_dwNamePeriod : m_dwChannelStatePeriod;
    for (;;) {
        if (Waitable::WaitAny({m_hPollStopEvent.get(), m_hPollRunEvent.get()}, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        if (kind != POLL_STATUS && m_hOnlineEvent &&
            Waitable::WaitAny({m_hPollStopEvent.get(), m_hOnlineEvent.get()}, INFINITE) != WAIT_OBJECT_0 + 1)
            return;
        uint32_t w = Waitable::WaitAny({m_hPollStopEvent.get(), m_hWake[kind].get()}, period);
        if (w == WAIT_OBJECT_0)
            return;
        const bool woken = w == WAIT_OBJECT_0 + 1;
        if (IsAborted())
            continue;
        if (kind == POLL_STATUS) {
            int before = GetAuthoState();
            bool changed = false, rightsChanged = false;
            UpdateConnectionState(&changed);
            int now = GetAuthoState();
            if (now == AUTHO_ACCEPTED) {
                QueryServerNameAndVersion(nullptr);
                QueryAccessRights(&rightsChanged);
            } else {
                SetFirmwareVersion("");
            }
            // Losing the login counts; moving between the other states does not.
            changed = now != before && (now == AUTHO_ACCEPTED || before == AUTHO_ACCEPTED);
            if (IsAborted())
                continue;
            if (woken || changed)
                OnConnectionStateChanged();
            else if (rightsChanged)
                OnAccessRightsChanged();
            if (now == AUTHO_ACCEPTED)
                m_hOnlineEvent->Set();
            else
                m_hOnlineEvent->Reset();
        } else if (kind == POLL_NAMES) {
            if (GetAuthoState() != AUTHO_ACCEPTED)
                continue;
            bool changed = false;
            if (QueryServerNameAndVersion(&changed) && (woken || changed))
                OnServerNameChanged();
            for (int ch = 0; ch < GetChannelCount() && !IsAborted(); ++ch) {
                bool c = false;
                if (QueryChannelName(ch, &c) && (woken || c))
                    OnChannelNameChanged(ch);
            }
        } else {
            // No channel is shown in a window of this program: their
            // recording and alarm flags are cleared without a word.
            for (int ch = 0; ch < GetChannelCount(); ++ch) {
                SetRecordingState(ch, false);
                SetAlarmState(ch, false);
            }
        }
    }
}

void CVideoServer::OnConnectionStateChanged()
{
    int state = GetAuthoState();
    if (state != AUTHO_ACCEPTED) {
        for (int ch = 0; ch < GetChannelCount(); ++ch) {
            SetRecordingState(ch, false);
            SetAlarmState(ch, false);
            SetLiveRight(ch, false);
            SetPlaybackRight(ch, false);
        }
        SetPtzRight(false);
        SetIoRight(false);
        OnAccessRightsChanged();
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
    NotifyOwner(WM_SERVER_CONNECTION_STATE, uintptr_t(GetServerId()), state);
}

void CVideoServer::OnServerNameChanged()
{
    NotifyOwner(WM_SERVER_NAME, uintptr_t(GetServerId()), 0);
}

void CVideoServer::OnChannelNameChanged(int ch)
{
    if (ch >= 0 && ch < GetChannelCount())
        NotifyOwner(WM_SERVER_CHANNEL_NAME, uintptr_t(GetServerId()), ch & 0xFFFF);
}

void CVideoServer::OnAccessRightsChanged()
{
    NotifyOwner(WM_SERVER_ACCESS_RIGHTS, uintptr_t(GetServerId()), 0);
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

void CVideoServer::OnIoStateChanged()
{
    uint32_t bits;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        bits = m_dwIoBits;
    }
    NotifyOwner(WM_SERVER_IO_STATE, uintptr_t(GetServerId()), intptr_t(bits));
}
