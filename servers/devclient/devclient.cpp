/*
 * Implements the device client window in two modes. In the shared mode, CreateViews builds one
 * hidden channel view per channel, and CreatePlayer attaches a player to each view's render. In
 * the single mode, CreateSingleView builds one framed view in the caller's window, with its own
 * player. Views and the single frame and player are held through guarded pointers, and each view's
 * destroyed signal is connected back to the client, so that a view taken away with another window
 * stops and drops its player. Channel calls find the player by index and answer false or nothing
 * when it is missing; the file and playback calls go to the single player.
 */
#include "servers/devclient/devclient.h"

#include <QMessageBox>

#include "engine/render/kdvideorender.h"
#include "recording/kdmediasrc.h"

CKDDevClient::CKDDevClient()
{
    // Each render report is answered by OnRenderReport, which returns 0.
    SetMessageHandler(RENDER_REPORT_MSG, [this](WPARAM w, LPARAM l) { return OnRenderReport(w, l); });
}

CKDDevClient::~CKDDevClient()
{
    // Players stop first, then their renders are detached and freed, and only then do the views
    // that still exist go.
    StopAll();
    DestroyPlayers();
    DestroySingleView();
    for (const QPointer<CChannelView>& v : m_apViews) {
        if (v) {
            // Disconnecting first keeps OnViewGoing from running while the client itself is being
            // torn down.
            disconnect(v, nullptr, this, nullptr);
            delete v.data();
        }
    }
    m_apViews.clear();
    DetachMessages();
}

void CKDDevClient::OnViewGoing(int ch)
{
    // The slot can fire for a channel that never got a player, or after DestroyPlayers emptied the
    // list, so both the range and the entry are checked.
    if (ch >= 0 && size_t(ch) < m_apPlayers.size() && m_apPlayers[size_t(ch)]) {
        m_apPlayers[size_t(ch)]->StopAndDestroy();
        // The entry is reset rather than erased, so later channels keep their indices and
        // GetChannelPlayer answers null for this one.
        m_apPlayers[size_t(ch)].reset();
    }
}

// Only stopped here; the guarded pointer turns null by itself once the frame deletes the player.
void CKDDevClient::OnSingleViewGoing()
{
    // The player goes with the frame right after the view.
    if (m_pSinglePlayer)
        m_pSinglePlayer->StopAndDestroy();
}

// With a parent, the client becomes a zero-size child at its origin. The id is passed on to every
// view, and m_bCreated later decides the notify window of the single view.
bool CKDDevClient::Create(QWidget* parent, unsigned id)
{
    setWindowTitle(QStringLiteral("Corvane Device Client"));
    setProperty("controlId", id);
    m_nID = id;
    if (parent) {
        setParent(parent);
        setGeometry(0, 0, 0, 0);
    } else {
        // A top-level window of no size that is never shown.
        resize(0, 0);
    }
    m_bCreated = true;
    return true;
}

bool CKDDevClient::CreateViews()
{
    // Each view starts hidden at VIEW_WIDTH by VIEW_HEIGHT (352 by 240). The lambda captures ch by
    // value, so each view reports its own channel. On a failure, the views created before it stay
    // in m_apViews.
    for (int ch = 0; ch < m_nChannelCount; ++ch) {
        auto* view = new CChannelView;
        if (!view->Create(this, 0, 0, VIEW_WIDTH, VIEW_HEIGHT, m_nID, true, false)) {
            QMessageBox::critical(this, QString(), QStringLiteral("Internal Error: create ChannelView failed!"));
            delete view;
            return false;
        }
        view->SetIndex(ch);
        view->Show(false);
        connect(view, &QObject::destroyed, this, [this, ch] { OnViewGoing(ch); });
        m_apViews.push_back(view);
    }
    return true;
}

CChannelView* CKDDevClient::GetView(int ch) const
{
    // Answers null both for an index out of range and for a view that was already destroyed.
    return ch >= 0 && size_t(ch) < m_apViews.size() ? m_apViews[size_t(ch)].data() : nullptr;
}

CKDPlayer* CKDDevClient::GetChannelPlayer(int ch) const
{
    return ch >= 0 && size_t(ch) < m_apPlayers.size() ? m_apPlayers[size_t(ch)].get() : nullptr;
}

// ch only picks the view: the player is appended, so its index matches its channel only when
// players are created for channels 0, 1, 2 and so on in order. On a failure, nothing is appended
// and the unique_ptr frees the player.
bool CKDDevClient::CreatePlayer(int ch, HWND notify, int)
{
    CChannelView* view = GetView(ch);
    if (!view)
        return false;
    auto player = std::make_unique<CKDPlayer>(notify, PLAYER_NOTIFY_MSG, true);
    if (!player->Create(this, view, PLAYER_ID, false))
        return false;
    view->SetVideoRender(player->GetVideoRender());
    m_apPlayers.push_back(std::move(player));
    return true;
}

void CKDDevClient::DestroyPlayers()
{
    // Views drop their render pointers before the players that own those renders are freed.
    for (const QPointer<CChannelView>& v : m_apViews)
        if (v)
            v->SetVideoRender(nullptr);
    m_apPlayers.clear();
}

void CKDDevClient::SetViewNotifyWindow(int ch, HWND wnd)
{
    if (CChannelView* v = GetView(ch))
        v->SetNotifyWindow(wnd ? wnd : this);
}

void CKDDevClient::SetSingleViewNotifyWindow(HWND wnd)
{
    // The frame's view tells the frame, which passes buttons and keys on.
    if (m_pSingleView)
        m_pSingleView->SetNotifyWindow(wnd ? wnd : this);
}

// The visibility is saved and restored because changing a Qt parent hides the widget. The view
// fills a new parent; it returns to the fallback without a resize.
static void Reparent(QWidget* w, QWidget* parent, QWidget* fallback)
{
    const bool visible = w->isVisible();
    w->setParent(parent ? parent : fallback);
    if (parent)
        w->resize(parent->size());
    w->setVisible(visible);
}

void CKDDevClient::SetViewParent(int ch, QWidget* parent)
{
    if (CChannelView* v = GetView(ch))
        Reparent(v, parent, this);
}

void CKDDevClient::SetSingleViewParent(QWidget* parent)
{
    if (m_pSingleView)
        Reparent(m_pSingleView, parent, this);
}

bool CKDDevClient::ShowView(int ch, bool show)
{
    CChannelView* v = GetView(ch);
    if (ch >= m_nChannelCount || !v)
        return false;
    v->Show(show);
    v->ShowVideo(show);
    // The count is rebuilt on each call rather than adjusted by one. isVisibleTo counts a view
    // that would show once its parent does.
    m_nVisibleViews = 0;
    for (const QPointer<CChannelView>& x : m_apViews)
        m_nVisibleViews += x && x->isVisibleTo(x->parentWidget()) ? 1 : 0;
    return true;
}

bool CKDDevClient::OpenChannel(int ch, CKDMediaSrc* source)
{
    CKDPlayer* p = GetChannelPlayer(ch);
    if (!p) {
        // The source is deleted here when there is no player, so the caller never keeps ownership.
        delete source;
        return false;
    }
    p->SetSource(source);
    p->Play(0, false);
    // Resume follows Play so that a player left paused also runs.
    p->Resume();
    return true;
}

void CKDDevClient::StopChannel(int ch)
{
    if (CKDPlayer* p = GetChannelPlayer(ch))
        p->Stop(STOP_TIMEOUT_MS);
}

void CKDDevClient::StopAll()
{
    // Every player gets its stop request before the first blocking Stop (STOP_TIMEOUT_MS, 30000)
    // is called on any of them.
    for (auto& p : m_apPlayers)
        if (p)
            p->RequestStop();
    for (size_t i = 0; i < m_apPlayers.size(); ++i)
        StopChannel(int(i));
}

bool CKDDevClient::CreateSingleView(int ch, QWidget* parent)
{
    // Only one single view at a time, and only inside a given parent.
    if (m_pSingleView || m_pSinglePlayer || !parent)
        return false;
    auto* frame = new CChannelViewFrame;
    frame->setWindowTitle(QStringLiteral("Video Window"));
    if (!frame->Create(parent, QRect(), SINGLE_VIEW_ID)) {
        delete frame;
        QMessageBox::critical(parent, QString(), QStringLiteral("Create ChannelView Failed!"));
        return false;
    }
    // Buttons and keys go to the client, or to the parent while the client
    // has no window of its own.
    frame->SetNotifyWindow(m_bCreated ? this : dynamic_cast<CMessageTarget*>(parent));
    frame->SetViewIndex(ch);
    // The destroyed signal of the inner channel view, not of the frame, stops the player.
    connect(frame->GetChannelView(), &QObject::destroyed, this, [this] { OnSingleViewGoing(); });
    frame->show();
    m_pSingleView = frame;
    auto* player = new CKDPlayer(nullptr, PLAYER_NOTIFY_MSG, true);
    if (!player->Create(frame, frame->GetChannelView(), PLAYER_ID, false)) {
        delete player;
        return false;
    }
    if (!player->parentWidget()) {
        // Without an owner the player leaves its window alone; it goes with the frame.
        player->setParent(frame);
        player->hide();
    }
    // The frame's view shows what the single player renders.
    frame->GetChannelView()->SetVideoRender(player->GetVideoRender());
    m_pSinglePlayer = player;
    return true;
}

void CKDDevClient::DestroySingleView()
{
    // The player is stopped and deleted before the frame. Both deletes do nothing when the parent
    // window already destroyed them, because the guarded pointers are then null.
    if (m_pSinglePlayer) {
        m_pSinglePlayer->Stop(STOP_TIMEOUT_MS);
        m_pSinglePlayer->StopAndDestroy();
        delete m_pSinglePlayer.data();
    }
    delete m_pSingleView.data();
}

int CKDDevClient::GetFileCount() const { return m_pSinglePlayer ? m_pSinglePlayer->GetFileCount() : 0; }

void CKDDevClient::ClosePlayer(int)
{
    if (m_pSinglePlayer)
        m_pSinglePlayer->RemoveAllFiles();
}

int CKDDevClient::AddFiles(const char* path)
{
    if (!m_pSinglePlayer || !path)
        return 0;
    const int before = m_pSinglePlayer->GetFileCount();
    m_pSinglePlayer->AddFiles(path);
    // The result is the growth of the file list, for example 3 files before and 7 after gives 4.
    return m_pSinglePlayer->GetFileCount() - before;
}

bool CKDDevClient::Play() { return m_pSinglePlayer && m_pSinglePlayer->Play(0, false); }

void CKDDevClient::Stop()
{
    if (m_pSinglePlayer)
        m_pSinglePlayer->Stop(STOP_TIMEOUT_MS);
}

bool CKDDevClient::StepFrame() { return m_pSinglePlayer && m_pSinglePlayer->StepFrame(true); }

bool CKDDevClient::IsActive() const { return m_pSinglePlayer && m_pSinglePlayer->IsActive(); }

void CKDDevClient::PauseResume()
{
    if (!m_pSinglePlayer)
        return;
    if (m_pSinglePlayer->IsPaused())
        m_pSinglePlayer->Resume();
    else
        m_pSinglePlayer->Pause(true);
}

// Unlike SnapshotChannel, this takes a picture only while the player is active.
bool CKDDevClient::Snapshot() { return IsActive() && m_pSinglePlayer->Snapshot(nullptr); }

bool CKDDevClient::SnapshotChannel(int ch)
{
    CKDPlayer* p = GetChannelPlayer(ch);
    return p && p->Snapshot(nullptr);
}

void CKDDevClient::SetRate(double factor)
{
    // Speed goes in units of 1/256: 1.0 gives 256, 0.5 gives 128, and 0.3 gives 76 after
    // truncation. A negative factor is ignored.
    if (m_pSinglePlayer && factor >= 0)
        m_pSinglePlayer->SetSpeed(int(factor * 256));
}

bool CKDDevClient::EnableChannelAudio(int ch, bool on)
{
    CKDPlayer* p = GetChannelPlayer(ch);
    return p && p->EnableAudio(on);
}

void CKDDevClient::EnableAllAudio(bool on)
{
    // Channels whose view went hold null entries and are skipped.
    for (auto& p : m_apPlayers)
        if (p)
            p->EnableAudio(on);
}
