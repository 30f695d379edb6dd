#include "servers/devclient/devclient.h"

#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "engine/render/kdvideorender.h"
#include "recording/kdmediasrc.h"

CDevChannelViewFrame::CDevChannelViewFrame(const QString& title, QWidget* parent)
    : QFrame(parent), m_strTitle(title), m_pView(new CDevChannelView(this))
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(new QLabel(title, this));
    layout->addWidget(m_pView, 1);
}

CDevChannelView::~CDevChannelView()
{
    if (m_pClient)
        m_pClient->OnViewGoing(this);
}

void CDevChannelView::resizeEvent(QResizeEvent* e)
{
    if (m_pRender)
        m_pRender->SetWindowSize(this, width(), height());
    QWidget::resizeEvent(e);
}

CKDDevClient::CKDDevClient() = default;

CKDDevClient::~CKDDevClient()
{
    StopAll();
    DestroyPlayers();
    DestroySingleView();
    for (const QPointer<CDevChannelView>& v : m_apViews) {
        if (v) {
            v->SetClient(nullptr);
            delete v.data();
        }
    }
    m_apViews.clear();
}

void CKDDevClient::OnViewGoing(CDevChannelView* view)
{
    if (view == m_pSingleChannelView) {
        // The player goes with the frame right after the view.
        if (m_pSinglePlayer)
            m_pSinglePlayer->StopAndDestroy();
        view->SetVideoRender(nullptr);
        return;
    }
    for (size_t ch = 0; ch < m_apViews.size(); ++ch) {
        if (m_apViews[ch] != view)
            continue;
        if (ch < m_apPlayers.size() && m_apPlayers[ch]) {
            m_apPlayers[ch]->StopAndDestroy();
            m_apPlayers[ch].reset();
        }
        view->SetVideoRender(nullptr);
    }
}

bool CKDDevClient::Create(QWidget* parent, unsigned id)
{
    setWindowTitle(QStringLiteral("Corvane Device Client"));
    setProperty("controlId", id);
    if (parent) {
        setParent(parent);
        setGeometry(0, 0, 0, 0);
    } else {
        // A top-level window of no size that is never shown.
        resize(0, 0);
    }
    return true;
}

bool CKDDevClient::CreateViews()
{
    for (int ch = 0; ch < m_nChannelCount; ++ch) {
        auto* view = new CDevChannelView(this);
        if (!view) {
            QMessageBox::critical(this, QString(), QStringLiteral("Internal Error: create ChannelView failed!"));
            return false;
        }
        view->setGeometry(0, 0, 352, 240);
        view->setProperty("controlId", property("controlId"));
        view->SetChannelIndex(ch);
        view->SetClient(this);
        view->hide();
        m_apViews.push_back(view);
    }
    return true;
}

CDevChannelView* CKDDevClient::GetView(int ch) const
{
    return ch >= 0 && size_t(ch) < m_apViews.size() ? m_apViews[size_t(ch)].data() : nullptr;
}

CKDPlayer* CKDDevClient::GetChannelPlayer(int ch) const
{
    return ch >= 0 && size_t(ch) < m_apPlayers.size() ? m_apPlayers[size_t(ch)].get() : nullptr;
}

bool CKDDevClient::CreatePlayer(int ch, HWND notify, int)
{
    CDevChannelView* view = GetView(ch);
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
    for (const QPointer<CDevChannelView>& v : m_apViews)
        if (v)
            v->SetVideoRender(nullptr);
    m_apPlayers.clear();
}

void CKDDevClient::SetViewNotifyWindow(int ch, HWND wnd)
{
    if (CDevChannelView* v = GetView(ch))
        v->SetNotifyWindow(wnd);
}

void CKDDevClient::SetSingleViewNotifyWindow(HWND wnd)
{
    if (m_pSingleView)
        m_pSingleView->GetView()->SetNotifyWindow(wnd);
}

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
    if (CDevChannelView* v = GetView(ch))
        Reparent(v, parent, this);
}

void CKDDevClient::SetSingleViewParent(QWidget* parent)
{
    if (m_pSingleView)
        Reparent(m_pSingleView, parent, this);
}

bool CKDDevClient::ShowView(int ch, bool show)
{
    CDevChannelView* v = GetView(ch);
    if (ch >= m_nChannelCount || !v)
        return false;
    v->ShowVideo(show);
    m_nVisibleViews = 0;
    for (const QPointer<CDevChannelView>& x : m_apViews)
        m_nVisibleViews += x && x->isVisibleTo(x->parentWidget()) ? 1 : 0;
    return true;
}

bool CKDDevClient::OpenChannel(int ch, CKDMediaSrc* source)
{
    CKDPlayer* p = GetChannelPlayer(ch);
    if (!p) {
        delete source;
        return false;
    }
    p->SetSource(source);
    p->Play(0, false);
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
    for (auto& p : m_apPlayers)
        if (p)
            p->RequestStop();
    for (size_t i = 0; i < m_apPlayers.size(); ++i)
        StopChannel(int(i));
}

bool CKDDevClient::CreateSingleView(int ch, QWidget* parent)
{
    if (m_pSingleView || m_pSinglePlayer || !parent)
        return false;
    auto* frame = new CDevChannelViewFrame(QStringLiteral("Video Window"), parent);
    if (!frame) {
        QMessageBox::critical(parent, QString(), QStringLiteral("Create ChannelView Failed!"));
        return false;
    }
    frame->setProperty("controlId", SINGLE_VIEW_ID);
    frame->GetView()->SetNotifyWindow(nullptr);  // nullptr: the client
    frame->GetView()->SetChannelIndex(ch);
    frame->GetView()->SetClient(this);
    m_pSingleChannelView = frame->GetView();
    frame->show();
    m_pSingleView = frame;
    auto* player = new CKDPlayer(nullptr, PLAYER_NOTIFY_MSG, true);
    if (!player->Create(frame, frame->GetView(), PLAYER_ID, false)) {
        delete player;
        return false;
    }
    if (!player->parentWidget()) {
        // Without an owner the player leaves its window alone; it goes with the frame.
        player->setParent(frame);
        player->hide();
    }
    frame->GetView()->SetVideoRender(player->GetVideoRender());
    m_pSinglePlayer = player;
    return true;
}

void CKDDevClient::DestroySingleView()
{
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

bool CKDDevClient::Snapshot() { return IsActive() && m_pSinglePlayer->Snapshot(nullptr); }

bool CKDDevClient::SnapshotChannel(int ch)
{
    CKDPlayer* p = GetChannelPlayer(ch);
    return p && p->Snapshot(nullptr);
}

void CKDDevClient::SetRate(double factor)
{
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
    for (auto& p : m_apPlayers)
        if (p)
            p->EnableAudio(on);
}
