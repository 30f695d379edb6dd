// The device client: a window holding the video of one server's channels,
// either one hidden view and one player per channel, or one framed single
// view with its own player. The recorder class routes its channel
// operations (play, pause, stop, step, speed, snapshot, audio) through it.
// Nothing in the program creates one yet: the recorder creates clients only
// when it is given a parent window.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "engine/player/kdplayer.h"
#include "platform/ui/uitypes.h"

class CKDMediaSrc;
class CKDDevClient;

// The hidden view a channel's player draws into. Mouse and key input goes
// to the notify window (the client itself when none is set).
class CDevChannelView : public QWidget {
public:
    explicit CDevChannelView(QWidget* parent) : QWidget(parent) {}
    // A view moved into another window goes with that window; its player is
    // stopped first, while the picture window inside the view still exists.
    ~CDevChannelView() override;
    void SetClient(CKDDevClient* client) { m_pClient = client; }
    void SetChannelIndex(int ch) { m_nChannel = ch; }
    int GetChannelIndex() const { return m_nChannel; }
    void SetNotifyWindow(HWND wnd) { m_hNotify = wnd; }
    HWND GetNotifyWindow() const { return m_hNotify; }
    void SetVideoRender(CKDVideoRender* render) { m_pRender = render; }
    CKDVideoRender* GetVideoRender() const { return m_pRender; }
    void ShowVideo(bool show) { setVisible(show); }

protected:
    // The picture follows the view's size (a view moved into another window
    // takes that window's size while its channel plays).
    void resizeEvent(QResizeEvent* e) override;

private:
    int m_nChannel = 0;
    HWND m_hNotify = nullptr;
    CKDVideoRender* m_pRender = nullptr;
    QPointer<CKDDevClient> m_pClient;
};

// The framed single view: a title bar line over one channel view.
class CDevChannelViewFrame : public QFrame {
public:
    CDevChannelViewFrame(const QString& title, QWidget* parent);
    CDevChannelView* GetView() const { return m_pView; }
    QString GetTitle() const { return m_strTitle; }

private:
    QString m_strTitle;
    CDevChannelView* m_pView;
};

class CKDDevClient : public QWidget {
public:
    // The player's notify message.
    static constexpr unsigned PLAYER_NOTIFY_MSG = 1225;
    static constexpr unsigned PLAYER_ID = 888;
    static constexpr unsigned SINGLE_VIEW_ID = 1888;
    static constexpr uint32_t STOP_TIMEOUT_MS = 30000;

    CKDDevClient();
    ~CKDDevClient() override;

    bool Create(QWidget* parent, unsigned id);
    bool CreateViews();
    CDevChannelView* GetView(int ch) const;
    bool CreatePlayer(int ch, HWND notify, int unused = 0);
    void DestroyPlayers();
    void SetViewNotifyWindow(int ch, HWND wnd);
    void SetSingleViewNotifyWindow(HWND wnd);
    void SetViewParent(int ch, QWidget* parent);
    void SetSingleViewParent(QWidget* parent);
    bool ShowView(int ch, bool show);
    int GetVisibleViewCount() const { return m_nVisibleViews; }
    // Takes ownership of source.
    bool OpenChannel(int ch, CKDMediaSrc* source);
    void StopChannel(int ch);
    void StopAll();
    CKDPlayer* GetChannelPlayer(int ch) const;

    bool CreateSingleView(int ch, QWidget* parent);
    void DestroySingleView();
    CDevChannelViewFrame* GetSingleView() const { return m_pSingleView; }
    CKDPlayer* GetPlayer() const { return m_pSinglePlayer.data(); }

    void SetChannelCount(int count) { m_nChannelCount = count; }
    int GetChannelCount() const { return m_nChannelCount; }
    int GetFileCount() const;
    void ClosePlayer(int unused = 0);
    int AddFiles(const char* path);
    int OpenUnsupported(int, int, int, int) { return 0; }
    bool Play();
    void Stop();
    bool StepFrame();
    bool IsActive() const;
    void PauseResume();
    bool Snapshot();
    bool SnapshotChannel(int ch);
    void SetRate(double factor);
    int StartRecord(int, const char*) { return 0; }
    int IsRecording(int) const { return 0; }
    void StopRecord(int) {}
    void SetChannelOption(int, int, int) {}
    int StubCommand(int, int) { return 0; }
    int StubQuery() const { return 0; }
    void StubSet(int) {}
    bool EnableChannelAudio(int ch, bool on);
    void EnableAllAudio(bool on);
    // The render's report (message 0x465); nothing to do here.
    intptr_t OnRenderReport(uintptr_t, intptr_t) { return 0; }
    // A view of this client is being destroyed (with a window it was moved
    // into): its player stops and goes, the channel answers as one without.
    void OnViewGoing(CDevChannelView* view);

private:
    int m_nChannelCount = 4;
    // Children of this window until moved into another, which may destroy
    // them first.
    std::vector<QPointer<CDevChannelView>> m_apViews;
    std::vector<std::unique_ptr<CKDPlayer>> m_apPlayers;  // by channel; null once its view went
    // The frame lives in the caller's window and the player in the frame:
    // either may go with that window first.
    QPointer<CDevChannelViewFrame> m_pSingleView;
    QPointer<CKDPlayer> m_pSinglePlayer;
    QPointer<CDevChannelView> m_pSingleChannelView;  // the frame's view
    int m_nVisibleViews = 0;
};
