// The device client: a window holding the video of one server's channels,
// either one hidden view and one player per channel, or one framed single
// view with its own player. The views are the toolkit's channel views: they
// pass mouse and key input on to their notify window (the client itself
// unless one is set), zoom digitally and take the frame of the single view.
// The recorder class routes its channel operations (play, pause, stop, step,
// speed, snapshot, audio) through it. Nothing in the program creates one
// yet: the recorder creates clients only when it is given a parent window.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "engine/player/kdplayer.h"
#include "platform/ui/uitypes.h"
#include "platform/ui/wnd.h"
#include "uikit/channelview.h"

class CKDMediaSrc;

class CKDDevClient : public CWnd {
public:
    // The player's notify message.
    static constexpr unsigned PLAYER_NOTIFY_MSG = 1225;
    static constexpr unsigned PLAYER_ID = 888;
    static constexpr unsigned SINGLE_VIEW_ID = 1888;
    static constexpr uint32_t STOP_TIMEOUT_MS = 30000;
    // The render's report to the window that hosts it.
    static constexpr UINT RENDER_REPORT_MSG = 0x465;
    static constexpr int VIEW_WIDTH = 352;
    static constexpr int VIEW_HEIGHT = 240;

    CKDDevClient();
    ~CKDDevClient() override;

    bool Create(QWidget* parent, unsigned id);
    bool CreateViews();
    CChannelView* GetView(int ch) const;
    bool CreatePlayer(int ch, HWND notify, int unused = 0);
    void DestroyPlayers();
    // The window that receives the view's mouse and key messages; NULL: the
    // client itself.
    void SetViewNotifyWindow(int ch, HWND wnd);
    void SetSingleViewNotifyWindow(HWND wnd);
    void SetViewParent(int ch, QWidget* parent);
    void SetSingleViewParent(QWidget* parent);
    // Shows or hides the channel's view; its render hides or shows its
    // picture with it.
    bool ShowView(int ch, bool show);
    int GetVisibleViewCount() const { return m_nVisibleViews; }
    // Takes ownership of source.
    bool OpenChannel(int ch, CKDMediaSrc* source);
    void StopChannel(int ch);
    void StopAll();
    CKDPlayer* GetChannelPlayer(int ch) const;

    bool CreateSingleView(int ch, QWidget* parent);
    void DestroySingleView();
    CChannelViewFrame* GetSingleView() const { return m_pSingleView; }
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

private:
    // A channel's view is being destroyed (with a window it was moved into):
    // its player stops and goes, the channel answers as one without. Qt
    // tells while the picture window inside the view still exists.
    void OnViewGoing(int ch);
    void OnSingleViewGoing();

    int m_nChannelCount = 4;
    unsigned m_nID = 0;
    bool m_bCreated = false;
    // Children of this window until moved into another, which may destroy
    // them first.
    std::vector<QPointer<CChannelView>> m_apViews;
    std::vector<std::unique_ptr<CKDPlayer>> m_apPlayers;  // by channel; null once its view went
    // The frame lives in the caller's window and the player in the frame:
    // either may go with that window first.
    QPointer<CChannelViewFrame> m_pSingleView;
    QPointer<CKDPlayer> m_pSinglePlayer;
    int m_nVisibleViews = 0;
};
