/*
 * Plays one recorder channel live. Connect asks the recorder's administration status and then
 * starts one stream thread. That thread keeps calling CTavrinCgi::GetServerStream, whose callback
 * wraps each packet in a frame and puts it on the 30-frame queue. ReadNextFrame takes frames off
 * that queue on the caller's thread. Disconnect sets m_stop, joins the thread and empties the
 * queue. The thread and the caller share m_stop, m_nState, m_bGotFrame and m_queue, so Disconnect
 * must run before the object goes away.
 */
#include "recording/kdlivesrc.h"

#include <algorithm>

#include "platform/core/trace.h"
#include "recording/tavrincgi.h"

CKDMediaSrcTavrinLive::CKDMediaSrcTavrinLive(const char* pszHost, int nPort, const char* pszUser,
                                             const char* pszPassword, int nChannel)
    : m_strHost(pszHost != nullptr ? pszHost : ""), m_nPort(nPort), m_strUser(pszUser != nullptr ? pszUser : ""),
      m_strPassword(pszPassword != nullptr ? pszPassword : ""), m_nChannel(nChannel)
{
}

CKDMediaSrcTavrinLive::~CKDMediaSrcTavrinLive()
{
    Disconnect();
    // The password's bytes are overwritten before the string itself is freed.
    std::fill(m_strPassword.begin(), m_strPassword.end(), '\0');
}

int CKDMediaSrcTavrinLive::Connect()
{
    int answer = 0;
    const bool result = CTavrinCgi::QueryAdminStatus(m_strHost.c_str(), m_nPort, m_strUser.c_str(),
                                                     m_strPassword.c_str(), &answer, m_stop.Get());
    // The stop flag from an earlier Disconnect is cleared here; without this the new thread's loop
    // would end at once.
    m_stop.Clear();
    // A second Connect while the thread runs starts nothing new but still makes the status query
    // and returns its result.
    if (!m_thread.joinable()) {
        // Set before the thread runs, which moves the state on by itself.
        m_nState = STATE_CONNECTED;
        m_thread = std::thread([this] { StreamThreadProc(); });
        TraceF("CKDMediaSrcTavrinLive::Connect() - CreateThread (%s port %d)", m_strHost.c_str(), m_nPort);
    }
    return result ? 1 : 0;
}

int CKDMediaSrcTavrinLive::Disconnect()
{
    m_queue.Sync();
    m_queue.Reset();
    TraceF("CKDMediaSrcTavrinLive::Disconnect() - Connection (%s port %d)", m_strHost.c_str(), m_nPort);
    int result = 0;
    if (m_thread.joinable()) {
        // Setting the flag ends the thread's Put retry loop and its SleepOrAbort pauses, so join
        // returns.
        m_stop.Set();
        m_thread.join();
        result = 1;
    }
    m_queue.Reset();  // frames the thread put while it was ending
    m_nState = STATE_DISCONNECTED;
    return result;
}

const char* CKDMediaSrcTavrinLive::GetName()
{
    const std::string& address = m_strCameraAddress.empty() ? m_strHost : m_strCameraAddress;
    if (m_strCameraName.empty())
        m_strName = "Camera " + std::to_string(m_nChannel + 1) + " (" + address + ").";
    else
        m_strName = m_strCameraName + " (" + address + ").";
    return m_strName.c_str();
}

CKDFrame* CKDMediaSrcTavrinLive::ReadNextFrame(int, bool)
{
    if (CKDFrame* f = m_queue.Get(static_cast<uint32_t>(m_nReadWaitMs)))
        return f;
    // When allocation fails, null is returned instead of an empty frame.
    auto* empty = new (std::nothrow) CKDFrame();
    if (empty != nullptr)
        empty->GetInfo()->nStreamType = 2;
    return empty;
}

// The callback owns pFrame. The frame takes it over through SetData, and the packet is freed when
// no frame can be made. Returning false asks GetServerStream to end the request.
bool CKDMediaSrcTavrinLive::OnTavrinStream(void* pUser, unsigned char* pFrame, int nLength)
{
    auto* self = static_cast<CKDMediaSrcTavrinLive*>(pUser);
    auto* frame = new (std::nothrow) CKDFrame();
    if (frame == nullptr) {
        delete[] pFrame;
        return !self->m_stop.IsSet();
    }
    frame->GetInfo()->nStreamType = 2;
    frame->GetInfo()->nSize = static_cast<uint32_t>(nLength);
    frame->SetData(pFrame, static_cast<uint32_t>(nLength));
    self->m_bGotFrame = true;
    self->m_nState = STATE_RECEIVING;
    // The queue holds 30 frames, so a full queue is retried every 100 ms until stop. On stop the
    // frame and its packet are deleted.
    while (!self->m_stop.IsSet()) {
        if (self->m_queue.Put(frame, 100))
            return true;
    }
    delete frame;
    return false;
}

void CKDMediaSrcTavrinLive::StreamThreadProc()
{
    int connections = 0;
    int nothingReceived = 0;
    while (!m_stop.IsSet()) {
        m_nState = STATE_REQUESTING;
        m_bGotFrame = false;
        CTavrinCgi::GetServerStream(m_strHost.c_str(), m_nPort, m_strUser.c_str(), m_strPassword.c_str(), m_nChannel,
                                    OnTavrinStream, this, m_stop.Get());
        ++connections;
        // This counts connections in a row that brought no frame. At the third one the thread
        // waits m_nIdlePauseMs (60000 by default). After the first or second it waits only 500 ms.
        nothingReceived = m_bGotFrame.load() ? 0 : nothingReceived + 1;
        if (nothingReceived >= 3) {
            m_nState = STATE_WAITING;
            SleepOrAbort(static_cast<uint32_t>(m_nIdlePauseMs), m_stop.Get());
        } else if (!m_bGotFrame.load()) {
            // A connection that failed at once is not asked again in a tight loop.
            SleepOrAbort(500, m_stop.Get());
        }
    }
    TraceF("TavrinGetLiveStreamThreadProc() - quit connection (%s port %d), count = %d.", m_strHost.c_str(), m_nPort,
           connections);
}
