// A live source: one camera of a recorder played live. A thread of its own
// keeps a getstream.cgi request open and queues every frame the recorder
// streams (raw packets of stream type 2: a frame header and its payload); the
// producer takes them out with ReadNextFrame like frames of a file. Nothing in
// the programs creates one yet.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "platform/core/abortflag.h"
#include "recording/kdframe.h"
#include "recording/kdmediasrc.h"

class CKDMediaSrcLive : public CKDMediaSrc {
public:
    virtual int Connect() = 0;
    virtual int Disconnect() = 0;
    int Open() override
    {
        Connect();
        return 0;
    }
    int Close() override
    {
        Disconnect();
        return 0;
    }
};

class CKDMediaSrcTavrinLive : public CKDMediaSrcLive {
public:
    enum { STATE_DISCONNECTED = 1, STATE_CONNECTED = 2, STATE_REQUESTING = 3, STATE_WAITING = 5, STATE_RECEIVING = 6 };

    CKDMediaSrcTavrinLive(const char* pszHost, int nPort, const char* pszUser, const char* pszPassword, int nChannel);
    ~CKDMediaSrcTavrinLive() override;

    // Asks the recorder's administration status (its result is returned),
    // then starts the stream thread.
    int Connect() override;
    // Stops the thread (it ends within a wait round or a 100 ms put) and
    // drops the queued frames.
    int Disconnect() override;
    virtual int GetState() const { return m_nState.load(); }
    int SetDirection(bool) override { return 0; }
    const char* GetName() override;
    std::string GetTitle() override { return m_strCameraName; }
    // The next frame, waiting up to 5000 ms; then an empty frame of stream
    // type 2 so that the producer keeps running.
    CKDFrame* ReadNextFrame(int nSkip, bool bKeyOnly) override;

    std::string m_strCameraAddress;
    std::string m_strCameraName;

    // Pause after three connections in a row brought no frame (tests shorten it).
    int m_nIdlePauseMs = 60000;
    int m_nReadWaitMs = 5000;

private:
    void StreamThreadProc();
    static bool OnTavrinStream(void* pUser, unsigned char* pFrame, int nLength);

    std::string m_strHost;
    int m_nPort;
    std::string m_strUser;
    std::string m_strPassword;
    int m_nChannel;
    std::thread m_thread;
    AbortFlag m_stop;
    CKDFrameQueue m_queue{30};
    std::atomic<int> m_nState{STATE_DISCONNECTED};
    std::atomic<bool> m_bGotFrame{false};
    std::string m_strName;
};
