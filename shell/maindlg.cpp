#include "shell/maindlg.h"

#include "engine/player/kdplayer.h"
#include "engine/player/kdplaysettings.h"
#include "engine/render/kdvideorender.h"
#include "ivs/ivasettingsdlg.h"
#include "ivs/ivsfilter.h"
#include "platform/core/trace.h"
#include "recording/kdfile.h"
#include "recording/kdtime.h"
#include "platform/ui/languagesupport.h"
#include "platform/ui/msgbox.h"
#include "platform/settings/settings.h"
#include "servers/pwcipher.h"
#include "selection/savedservers.h"
#include "servers/videoserver.h"
#include "shell/aboutdlg.h"
#include "shell/fspanel.h"
#include "shell/playbacklistctrl.h"
#include "shell/playbackslider.h"
#include "shell/settingsdlg.h"
#include "shell/shellpaths.h"
#include "shell/shellseams.h"
#include "uikit/channelview.h"
#include "uikit/generalutil.h"
#include "uikit/skinres.h"
#include "uikit/waitdlg.h"
#include "uikit/xskinodbutton.h"

#include <QApplication>
#include <QScreen>
#include <QBitmap>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QShortcut>
#include <QWindow>

#include <unistd.h>

namespace {

constexpr DWORD V = WS_CHILD | WS_VISIBLE;
constexpr DWORD H = WS_CHILD;
constexpr DWORD HD = WS_CHILD | WS_DISABLED;
constexpr DWORD VD = WS_CHILD | WS_VISIBLE | WS_DISABLED;
constexpr WPARAM VK_RETURN_KEY = 0x0D;

// The OSD text colour of the views.
constexpr COLORREF kOsdColor = RGB(193, 138, 73);

// Passes the mouse and key messages of one view on to the main window with
// the view's index, so that a press can make that view the active one.
class CViewRelay : public CMessageTarget
{
public:
    CViewRelay(int nView, std::function<void(int, UINT, WPARAM, LPARAM)> fn) : m_nView(nView), m_fn(std::move(fn)) {}
    ~CViewRelay() override { DetachMessages(); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_TIMER)
            m_fn(m_nView, message, wParam, lParam);
        return 0;
    }

private:
    int m_nView;
    std::function<void(int, UINT, WPARAM, LPARAM)> m_fn;
};

std::string StringOr(UINT nID, const char* fallback)
{
    std::string s = LoadString(nID);
    return s.empty() ? std::string(fallback) : s;
}

// A string table text with its "%s" replaced by arg.
std::string StringWith(UINT nID, const char* fallback, const std::string& arg)
{
    std::string s = StringOr(nID, fallback);
    const size_t at = s.find("%s");
    if (at != std::string::npos)
        s.replace(at, 2, arg);
    return s;
}

} // namespace

const std::vector<MainSkinControl>& CMainDlg::SkinTable()
{
    static const std::vector<MainSkinControl> table = {
        {144, "Close", 0, V, 887, 12, 20, 18, 4500},
        {143, "Minimize", 0, V, 862, 12, 20, 18, 4501},
        {105, "Help", 0, V, 886, 60, 23, 21, 4503},
        {106, "About", 0, V, 861, 60, 23, 21, 4504},
        {107, "Settings", 0, V, 861, 89, 48, 27, 4610},
        {109, "Single view", 3, V, 861, 145, 48, 32, 4510},
        {110, "Quad views", 3, V, 861, 184, 48, 32, 4511},
        {112, "Full screen", 0, V, 862, 243, 34, 27, 4517},
        {113, "Snapshot", 0, V, 862, 296, 26, 26, 4546},
        {114, "Convert", 3, V, 862, 326, 26, 26, 4548},
        {140, "Audio", 3, V, 862, 356, 26, 26, 4559},
        {139, "Digital Zoom", 3, V, 859, 413, 51, 25, 4558},
        {142, "Zoom Out", 0, H, 859, 444, 19, 17, 4563},
        {141, "Zoom In", 0, H, 891, 444, 19, 17, 4562},
        {145, "IVS Settings", 0, V, 851, 474, 69, 50, 4564},
        {197, "", 0, HD, 11, 139, 34, 34, 0},
        {198, "", 0, HD, 11, 179, 34, 34, 0},
        {194, "", 3, VD, 15, 238, 25, 255, 0},
        {115, "Rate 16", 3, V, 15, 260, 25, 24, 4543},
        {116, "Rate 8", 3, V, 15, 284, 25, 24, 4542},
        {117, "Rate 4", 3, V, 15, 308, 25, 24, 4541},
        {118, "Rate 2", 3, V, 15, 332, 25, 24, 4540},
        {119, "Rate normal", 3, V, 15, 356, 25, 24, 4539},
        {120, "Rate 1/2", 3, V, 15, 380, 25, 24, 4538},
        {121, "Rate 1/4", 3, V, 15, 404, 25, 24, 4537},
        {122, "Rate 1/8", 3, V, 15, 428, 25, 24, 4536},
        {123, "Rate 1/16", 3, V, 15, 452, 25, 24, 4535},
        {124, "Add files", 0, V, 704, 485, 44, 35, 4530},
        {126, "Play by time", 0, V, 748, 485, 52, 35, 4532},
        {125, "Remove files", 0, V, 800, 485, 44, 35, 4531},
        {127, "Control View 1", 3, V, 546, 541, 26, 22, 4616},
        {128, "Control View 2", 3, V, 576, 541, 26, 22, 4617},
        {129, "Control View 3", 3, V, 606, 541, 26, 22, 4618},
        {130, "Control View 4", 3, V, 636, 541, 26, 22, 4619},
        {131, "Control All View", 3, V, 666, 541, 26, 22, 4615},
        {132, "Play/Pause", 3, V, 67, 538, 51, 33, 4524},
        {133, "Stop", 0, V, 118, 538, 39, 33, 4523},
        {134, "Previous", 0, V, 165, 538, 52, 33, 4526},
        {135, "Previous frame", 0, V, 217, 538, 42, 33, 4612},
        {136, "Reverse play", 3, V, 259, 538, 38, 33, 4614},
        {137, "Next frame", 0, V, 297, 538, 38, 33, 4613},
        {138, "Next", 0, V, 335, 538, 59, 33, 4527},
    };
    return table;
}

CMainDlg::CMainDlg(CLanguageSupport* pLanguage, QWidget* pParent) : CXSkinDialog(108, pParent), m_pLanguage(pLanguage)
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    SetMessageHandler(WM_PLAYER_NOTIFY, [this](WPARAM w, LPARAM l) { return OnPlayerNotify(w, l); });
    SetMessageHandler(WM_LOGIN_DONE, [this](WPARAM w, LPARAM l) { return OnLoginDone(w, l); });
    SetMessageHandler(WM_CREATE_IVS_RESULT, [this](WPARAM w, LPARAM l) { return OnCreateIVSResult(w, l); });
    SetMessageHandler(WM_IVS_RESULT, [this](WPARAM w, LPARAM l) { return OnIVSResult(w, l); });
    SetMessageHandler(WM_IVS_SEARCH_CLOSE, [this](WPARAM, LPARAM) {
        StopIVS();
        return LRESULT(0);
    });
    SetMessageHandler(WM_IVS_SEARCH_PAUSE, [this](WPARAM, LPARAM) {
        PlayPause(0, false, 0);
        return LRESULT(0);
    });
    SetMessageHandler(WM_IVS_SEARCH_RESUME, [this](WPARAM, LPARAM) {
        ResumeFromIVS(false);
        return LRESULT(0);
    });
    SetMessageHandler(WM_IVS_PLAY_EVENT, [this](WPARAM, LPARAM) { return OnIVSPlayResult(); });
    SetMessageHandler(WM_ZOOM_BUTTON_DOWN, [this](WPARAM w, LPARAM l) {
        if (w == 1)
            OnZoomButton(static_cast<UINT>(l));
        return LRESULT(0);
    });
    SetMessageHandler(WM_KEYDOWN, [this](WPARAM w, LPARAM) {
        // Keys the full-screen panel passes on: Escape leaves full screen,
        // Enter does nothing there.
        if (w == VK_ESCAPE && m_bFullScreen)
            SetFullScreen(false);
        return LRESULT(0);
    });
}

CMainDlg::~CMainDlg()
{
    DestroyWindow();
    DestroyPlayers(true);
    DetachMessages();
}

int CMainDlg::DoModal()
{
    const int result = CXSkinDialog::DoModal();
    DestroyWindow();
    return result;
}

bool CMainDlg::OnInitDialog()
{
    const UINT ids[kSkinSlots] = {311, 0, 313, 312, 314, 315, 0, 317, 316, 318, 0, 0, 0, 0, 0, 470};
    SetSkinBitmaps(ids, kSkinSlots);
    CXSkinDialog::OnInitDialog();
    // Enter and Escape are the window's before any control takes them
    // (full screen decides what they do).
    for (QKeySequence key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        const int k = key[0].key();
        connect(shortcut, &QShortcut::activated, this, [this, k] { PreTranslateKey(k); });
    }
    InitWindowShape();
    setWindowTitle(QString::fromStdString(LoadString(4480)));
    CreateSkinControls();
    CreateViews();
    CreateSeekSlider();
    ShowControls();
    if (m_strUsername.empty() || m_strSvrIPAddr.empty() || m_strPassword.empty())
        LoadSavedServerList(m_arrServers);
    else
        SetTimer(TIMER_LOGIN, 0);
    SetButtonCheck(IDC_AUDIO, m_bAudio);
    TraceF("scanvel: main window open\n");
    if (!m_strStartupFolder.empty())
        PlayStartupFolder();
    return true;
}

void CMainDlg::PlayStartupFolder()
{
    CKDPlayer* p = GetActivePlayer();
    if (!p || !p->AddFiles(m_strStartupFolder.c_str()))
        return;
    FillPlaylist(m_nActiveView);
    ShowControls();
    SetButtonCheck(IDC_PLAYPAUSE, true);
    if (m_pPlaylist[0])
        m_pPlaylist[0]->SetPlayingItem(0);
    PlayPause(0, true, TIMER_REFRESH);
    UpdatePlayButtons();
    UpdateSeekSlider(true);
    TraceF("scanvel: playing %d files of %s\n", p->GetFileCount(), m_strStartupFolder.c_str());
}

void CMainDlg::InitWindowShape()
{
    const QPixmap shape = LoadSkinPicture(470);
    if (shape.isNull()) {
        MessageBox(this, "The window's shape picture is missing.", "Error", MB_OK | MB_ICONINFORMATION);
        return;
    }
    const QImage img = shape.toImage();
    m_crColorKey = img.pixelColor(0, 0);
    const QSize logical = shape.deviceIndependentSize().toSize();
    resize(logical);
    // Every pixel of the key colour is left out of the window: it is not
    // drawn and clicks there reach the window below.
    QImage scaled = img.devicePixelRatio() != 1.0 ? img.scaled(logical) : img;
    const QBitmap mask = QBitmap::fromImage(scaled.createMaskFromColor(m_crColorKey.rgb(), Qt::MaskInColor));
    setMask(mask);
}

void CMainDlg::CreateSkinControls()
{
    for (const MainSkinControl& c : SkinTable()) {
        SKINCTRLITEM item;
        item.szClass = "Button";
        item.szWindowName = c.pszName;
        item.dwStyle = c.dwStyle;
        item.x = c.x;
        item.y = c.y;
        item.cx = c.cx;
        item.cy = c.cy;
        item.nID = c.nID;
        item.bSkin = true;
        item.nType = c.nType;
        item.nToolTipId = c.nToolTipId;
        CreateSkinControl(&item);
        if (c.nID == IDC_ZOOMIN || c.nID == IDC_ZOOMOUT)
            if (CXSkinODButton* b = GetSkinButton(c.nID))
                b->SetDownNotify(true, this, WM_ZOOM_BUTTON_DOWN);
    }
}

bool CMainDlg::CreateViews()
{
    for (int i = 0; i < kViews; ++i) {
        auto* frame = new CChannelViewFrame;
        if (!frame->Create(this, m_rcLayout, IDC_FRAME0 + static_cast<UINT>(i))) {
            delete frame;
            return false;
        }
        m_pViewFrame[i] = frame;
        m_pViewRelay[i] = std::make_unique<CViewRelay>(i, [this](int view, UINT msg, WPARAM w, LPARAM l) {
            if (msg == WM_LBUTTONDOWN) {
                CChannelViewFrame* f = m_pViewFrame[view];
                const QPoint pt(static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(l))),
                                static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(l))));
                const QPoint client = f && f->GetChannelView() ? f->GetChannelView()->mapTo(this, pt) : pt;
                OnLButtonDown(client, view);
            } else if (msg == WM_LBUTTONDBLCLK) {
                if (m_bFullScreen)
                    SetFullScreen(false);
            } else if (msg == WM_KEYDOWN) {
                if (w == VK_ESCAPE && m_bFullScreen)
                    SetFullScreen(false);
            }
        });
        frame->SetNotifyWindow(m_pViewRelay[i].get());
        frame->SetViewIndex(i);
        if (CChannelView* view = frame->GetChannelView())
            view->SetNotifyWindow(m_pViewRelay[i].get());

        auto* player = new CKDPlayer(this, WM_PLAYER_NOTIFY, true);
        player->LoadSettings();
        if (!player->Create(frame, frame->GetChannelView(), IDC_PLAYER0 + static_cast<UINT>(i), false)) {
            delete player;
            return false;
        }
        m_pPlayer[i] = player;
        std::string folder;
        bool stamp = true;
        player->GetSnapshotFolder(&folder, &stamp);
        if (folder.empty())
            player->SetSnapshotFolder(CKDPlaySettings::GetDefaultSnapshotFolder().c_str(), stamp);
        if (CKDVideoRender* render = player->GetVideoRender()) {
            render->SetOSDTextColor(kOsdColor);
            frame->GetChannelView()->SetVideoRender(render);
        }

        auto* list = new CPlaybackListCtrl;
        list->Create(QRect(QPoint(704, 14), QPoint(842, 485)), this, IDC_PLAYLIST0 + static_cast<UINT>(i));
        list->HideScrollBars(1, 0);
        list->SetColors(RGB(192, 192, 192), RGB(159, 239, 66), RGB(255, 0, 25));
        list->hide();
        connect(list, &CPlaybackListCtrl::rowDoubleClicked, this, [this, i](int) { OnPlaylistDblClk(i); });
        m_pPlaylist[i] = list;
    }
    OnBtnControlView(IDC_VIEW1);
    return true;
}

void CMainDlg::CreateSeekSlider()
{
    auto* slider = new CPlaybackSlider(this);
    if (!slider->Create("Seek", WS_CHILD | WS_VISIBLE | WS_TABSTOP, QRect(QPoint(69, 490), QPoint(699, 509)), this,
                        IDC_SEEKSLIDER)) {
        delete slider;
        return;
    }
    std::array<QPixmap, 15> pics;
    for (int i = 0; i < 15; ++i)
        pics[static_cast<size_t>(i)] = GetSkinPicture(i);
    slider->SetBitmaps(pics.data(), 15, false);
    const QPoint skinPos(69, 490);
    slider->SetSkinPos(&skinPos);
    slider->installEventFilter(this);
    m_pSeekSlider = slider;
    slider->SetPlayers(m_pPlayer.data(), kViews);
    ResetSeekSlider();
    slider->SetPlayer(GetActivePlayer());
}

// --- lookups and small helpers

UINT_PTR CMainDlg::SetTimer(UINT_PTR nIDEvent, UINT nElapseMs)
{
    const UINT_PTR id = CXSkinDialog::SetTimer(nIDEvent, nElapseMs);
    if (id != 0)
        m_timers.insert(id);
    return id;
}

bool CMainDlg::KillTimer(UINT_PTR nIDEvent)
{
    m_timers.erase(nIDEvent);
    return CXSkinDialog::KillTimer(nIDEvent);
}

void CMainDlg::ClampActiveView()
{
    if (m_nActiveView < 0 || m_nActiveView >= kViews)
        m_nActiveView = 0;
}

CKDPlayer* CMainDlg::GetActivePlayer()
{
    ClampActiveView();
    return m_pPlayer[static_cast<size_t>(m_nActiveView)];
}

CPlaybackListCtrl* CMainDlg::GetActivePlaylist()
{
    ClampActiveView();
    return m_pPlaylist[static_cast<size_t>(m_nActiveView)];
}

CChannelViewFrame* CMainDlg::GetActiveViewFrame()
{
    ClampActiveView();
    return m_pViewFrame[static_cast<size_t>(m_nActiveView)];
}

bool CMainDlg::IsButtonChecked(UINT nID) const
{
    const CXSkinODButton* b = GetSkinButton(nID);
    return b && b->GetCheck() != 0;
}

void CMainDlg::SetButtonCheck(UINT nID, bool bCheck)
{
    if (CXSkinODButton* b = GetSkinButton(nID))
        b->SetCheck(bCheck ? 1 : 0);
}

void CMainDlg::ShowControl(UINT nID, bool bShow)
{
    if (QWidget* w = GetDlgItem(nID))
        w->setVisible(bShow);
}

void CMainDlg::PostCommand(UINT nID)
{
    if (QWidget* w = GetDlgItem(nID))
        PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<uint16_t>(nID), BN_CLICKED), reinterpret_cast<LPARAM>(w));
}

void CMainDlg::RunCommand(UINT nID)
{
    OnCommand(MAKEWPARAM(static_cast<uint16_t>(nID), BN_CLICKED), 0);
}

// --- layout and visibility

void CMainDlg::ArrangeViews()
{
    QRect area = m_rcLayout;
    if (m_bFullScreen && m_pFSPanel && m_pFSPanel->IsWindowValid())
        area = QRect(0, 0, m_pFSPanel->width(), m_pFSPanel->height());
    if (m_nLayout == 0) {
        for (int i = 0; i < kViews; ++i) {
            if (!m_pViewFrame[i])
                continue;
            m_pViewFrame[i]->setGeometry(area);
            m_pViewFrame[i]->setVisible(i == m_nActiveView);
        }
        return;
    }
    const int w = area.width() / 2;
    const int h = area.height() / 2;
    for (int i = 0; i < kViews; ++i) {
        if (!m_pViewFrame[i])
            continue;
        m_pViewFrame[i]->setGeometry(area.left() + (i % 2 ? w : 0), area.top() + (i / 2) * h, w, h);
        m_pViewFrame[i]->setVisible(true);
    }
}

void CMainDlg::ShowPlaybackControls(bool bShow, bool bFileButtons)
{
    static const UINT ids[] = {109, 110, 112, 113, 114, 140, 139, 145, 194, 125};
    for (UINT id : ids)
        ShowControl(id, bShow);
    for (UINT id = IDC_RATE16; id <= IDC_RATE1_16; ++id)
        ShowControl(id, bShow);
    for (UINT id = IDC_VIEW1; id <= IDC_NEXT; ++id)
        ShowControl(id, bShow);
    if (bFileButtons) {
        ShowControl(IDC_ADDFILES, bShow);
        ShowControl(IDC_PLAYBYTIME, bShow);
    }
}

void CMainDlg::ShowControls()
{
    const bool any = AnyPlaylistHasFiles();
    ShowPlaybackControls(any, false);
    if (m_pSeekSlider)
        m_pSeekSlider->setVisible(any);
    UpdateLayoutButtons();
    UpdatePlayButtons();
    UpdateRateButtons();
}

void CMainDlg::ShowAllControls(bool bShow)
{
    ShowPlaybackControls(bShow, true);
    if (m_pSeekSlider)
        m_pSeekSlider->setEnabled(bShow);
}

void CMainDlg::ShowActivePlaylist()
{
    for (int i = 0; i < kViews; ++i)
        if (m_pPlaylist[i])
            m_pPlaylist[i]->setVisible(i == m_nActiveView);
}

void CMainDlg::ShowActiveView()
{
    if (m_nLayout != 0)
        return;
    for (int i = 0; i < kViews; ++i)
        if (m_pViewFrame[i])
            m_pViewFrame[i]->setVisible(i == m_nActiveView);
}

void CMainDlg::UpdateLayoutButtons()
{
    SetButtonCheck(IDC_SINGLEVIEW, m_nLayout == 0);
    SetButtonCheck(IDC_QUADVIEWS, m_nLayout == 1);
}

void CMainDlg::UpdatePlayButtons()
{
    CKDPlayer* p = GetActivePlayer();
    SetButtonCheck(IDC_PLAYPAUSE, p && p->IsPlaying());
    SetButtonCheck(IDC_REVERSE, p && p->IsBackward());
}

void CMainDlg::UpdateRateButtons()
{
    CKDPlayer* p = GetActivePlayer();
    const int speed = p ? p->GetSpeed() : 256;
    int checked = -1;
    for (int i = 0; i < 9; ++i)
        if (kRateSpeeds[i] == speed)
            checked = i;
    if (checked < 0)
        checked = IDC_RATE1 - IDC_RATE16;
    for (int i = 0; i < 9; ++i)
        SetButtonCheck(IDC_RATE16 + static_cast<UINT>(i), i == checked);
    UpdateExportButtons();
}

void CMainDlg::UpdateViewButtons()
{
    ClampActiveView();
    for (int i = 0; i < kViews; ++i) {
        CXSkinODButton* b = GetSkinButton(IDC_VIEW1 + static_cast<UINT>(i));
        if (!b)
            continue;
        b->SetCheck(i == m_nActiveView ? 1 : 0);
        b->setDown(m_bControlAll);
    }
}

void CMainDlg::SetControlAllState(bool bOn)
{
    for (UINT id = IDC_VIEW1; id <= IDC_VIEW4; ++id)
        if (CXSkinODButton* b = GetSkinButton(id))
            b->setDown(bOn);
    SetButtonCheck(IDC_CONTROLALL, bOn);
}

// --- playback

bool CMainDlg::GetPlayerState(int nView, int* pState, bool* pForward) const
{
    if (nView < 0 || nView >= kViews || !m_pPlayer[static_cast<size_t>(nView)])
        return false;
    const CKDPlayer* p = m_pPlayer[static_cast<size_t>(nView)];
    if (pState)
        *pState = p->GetState();
    if (pForward)
        *pForward = !p->IsBackward();
    return true;
}

void CMainDlg::PlayerCommand(int nView, int nCommand, int nArg)
{
    if (nView < 0 || nView >= kViews)
        return;
    CKDPlayer* p = m_pPlayer[static_cast<size_t>(nView)];
    if (!p)
        return;
    switch (nCommand) {
    case 0:
        p->Stop(kStopTimeoutMs);
        break;
    case 1:
        if (p->GetFileCount() == 0)
            break;
        if (p->IsStopped()) {
            p->Play(nArg, false);
            EnableViewDigitalZoom(nView, IsButtonChecked(IDC_DIGITALZOOM));
        } else if (p->IsPaused()) {
            p->Resume();
        }
        break;
    case 2:
        p->Pause(nArg != 0);
        break;
    case 4:
        if (!p->IsPlaying())
            break;
        p->Pause(true);
        p->SetDirection(p->IsBackward() ? 1 : 0);
        p->Resume();
        break;
    default:
        break;
    }
}

void CMainDlg::ForEachTarget(int nCommand, int nArg)
{
    if (m_bControlAll) {
        for (int i = 0; i < kViews; ++i)
            PlayerCommand(i, nCommand, nArg);
        return;
    }
    ClampActiveView();
    UpdateViewButtons();
    PlayerCommand(m_nActiveView, nCommand, nArg);
}

void CMainDlg::PlayPause(int nArg, bool bPlay, UINT_PTR nTimer)
{
    CKDPlayer* p = GetActivePlayer();
    if (!p)
        return;
    if (p->GetFileCount() == 0)
        OnBtnAddFiles();
    if (p->GetFileCount() == 0) {
        SetButtonCheck(IDC_PLAYPAUSE, false);
        return;
    }
    KillTimer(TIMER_REFRESH);
    KillTimer(TIMER_IVSSLIDER);
    if (bPlay) {
        ForEachTarget(1, nArg);
        SetTimer(nTimer, 1000);
    } else {
        ForEachTarget(2, nArg);
    }
}

void CMainDlg::OnBtnPlayPause()
{
    PlayPause(0, IsButtonChecked(IDC_PLAYPAUSE), TIMER_REFRESH);
}

void CMainDlg::OnBtnStop()
{
    ForEachTarget(0);
    UpdatePlayButtons();
    HighlightPlayingFiles();
    UpdateSeekSlider(false);
    KillPositionTimers();
}

void CMainDlg::KillPositionTimers()
{
    KillTimer(TIMER_REFRESH);
    KillTimer(TIMER_IVSSLIDER);
}

void CMainDlg::PlayFile(int nView, bool bNext)
{
    CKDPlayer* p = nullptr;
    CPlaybackListCtrl* list = nullptr;
    if (!GetViewParts(nView, &p, &list))
        return;
    if (!p->IsStopped())
        p->Stop(kStopTimeoutMs);
    const int playing = list->GetPlayingItem();
    const int n = list->GetItemCount();
    int row;
    if (bNext)
        row = playing + 1 < n ? playing + 1 : 0;
    else
        row = playing == 0 ? n - 1 : playing - 1;
    if (row < 0)
        return;
    list->SetPlayingItem(row);
    if (m_pSeekSlider)
        m_pSeekSlider->SetFileIndex(row);
    p->Play(row, false);
}

void CMainDlg::OnBtnNextPrevious(bool bNext)
{
    if (m_bControlAll) {
        for (int i = 0; i < kViews; ++i)
            PlayFile(i, bNext);
    } else {
        ClampActiveView();
        UpdateViewButtons();
        PlayFile(m_nActiveView, bNext);
    }
    UpdatePlayButtons();
}

void CMainDlg::StepFrame(CKDPlayer* pPlayer, bool bForward)
{
    if (!pPlayer || pPlayer->IsStopped())
        return;
    if (pPlayer->IsPlaying())
        pPlayer->Pause(true);
    pPlayer->StepFrame(bForward);
}

void CMainDlg::OnBtnStepFrame(bool bForward)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_bControlAll) {
        for (CKDPlayer* p : m_pPlayer)
            if (p && p->IsPlaying())
                p->Pause(true);
        for (CKDPlayer* p : m_pPlayer)
            StepFrame(p, bForward);
    } else {
        StepFrame(GetActivePlayer(), bForward);
    }
    QApplication::restoreOverrideCursor();
    UpdatePlayButtons();
}

void CMainDlg::OnBtnReverse()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ForEachTarget(4);
    QApplication::restoreOverrideCursor();
    UpdatePlayButtons();
}

void CMainDlg::OnBtnRate(UINT nID)
{
    const int speed = kRateSpeeds[nID - IDC_RATE16];
    if (m_bControlAll) {
        for (CKDPlayer* p : m_pPlayer)
            if (p)
                p->SetSpeed(speed);
    } else if (CKDPlayer* p = GetActivePlayer()) {
        p->SetSpeed(speed);
    }
    UpdateRateButtons();
}

void CMainDlg::OnBtnControlView(UINT nID)
{
    if (m_bAudio) {
        ClampActiveView();
        if (CKDPlayer* old = m_pPlayer[static_cast<size_t>(m_nActiveView)])
            old->EnableAudio(false);
    }
    m_nActiveView = static_cast<int>(nID - IDC_VIEW1);
    ClampActiveView();
    if (CKDPlayer* p = m_pPlayer[static_cast<size_t>(m_nActiveView)])
        p->EnableAudio(m_bAudio);
    UpdateViewButtons();
    if (m_pSeekSlider)
        m_pSeekSlider->SetPlayer(GetActivePlayer());
    ShowActivePlaylist();
    ShowActiveView();
    UpdatePlayButtons();
    UpdateRateButtons();
}

void CMainDlg::OnBtnControlAll()
{
    m_bControlAll = !m_bControlAll;
    SetControlAllState(m_bControlAll);
}

void CMainDlg::OnBtnAudio()
{
    m_bAudio = !m_bAudio;
    if (CKDPlayer* p = GetActivePlayer())
        p->EnableAudio(m_bAudio);
}

void CMainDlg::OnBtnDigitalZoom()
{
    const bool on = IsButtonChecked(IDC_DIGITALZOOM);
    for (int i = 0; i < kViews; ++i)
        EnableViewDigitalZoom(i, on);
    ShowControl(IDC_ZOOMIN, on);
    ShowControl(IDC_ZOOMOUT, on);
}

void CMainDlg::EnableViewDigitalZoom(int nView, bool bOn)
{
    if (nView < 0 || nView >= kViews || !m_pViewFrame[static_cast<size_t>(nView)])
        return;
    if (CChannelView* v = m_pViewFrame[static_cast<size_t>(nView)]->GetChannelView())
        v->EnableDigitalZoom(bOn);
}

void CMainDlg::OnZoomButton(UINT nID)
{
    if (!IsButtonChecked(IDC_DIGITALZOOM))
        return;
    CChannelViewFrame* f = GetActiveViewFrame();
    CChannelView* v = f ? f->GetChannelView() : nullptr;
    if (!v)
        return;
    v->ChangeDigitalZoomFactor(nID == IDC_ZOOMIN ? 10 : -10);
    m_nZoomButtonId = nID;
    SetTimer(TIMER_ZOOM, 100);
}

void CMainDlg::SetFocusLossIndicator(bool bOn)
{
    if (bOn) {
        SetTimer(TIMER_FOCUSLOSS, 500);
    } else {
        KillTimer(TIMER_FOCUSLOSS);
        ShowControl(IDC_FOCUSLOSS, false);
    }
}

void CMainDlg::SetOcclusionIndicator(bool bOn)
{
    if (bOn) {
        SetTimer(TIMER_OCCLUSION, 500);
    } else {
        KillTimer(TIMER_OCCLUSION);
        ShowControl(IDC_OCCLUSION, false);
    }
}

void CMainDlg::ResetIVSIndicators()
{
    SetFocusLossIndicator(false);
    SetOcclusionIndicator(false);
    m_dwIVSIndicators = 0;
}

void CMainDlg::OnTimer(UINT_PTR nIDEvent)
{
    switch (nIDEvent) {
    case TIMER_REFRESH:
        if (GetActivePlayer()) {
            UpdateViewButtons();
            UpdateSeekSlider(false);
            HighlightPlayingFiles();
            UpdatePlayButtons();
        }
        break;
    case TIMER_LOGIN:
        KillTimer(TIMER_LOGIN);
        StartupLogin(m_strDefSvrName, m_strSvrIPAddr, m_uSvrPort, m_strUsername, m_strPassword);
        LoadMultiServerList();
        LoadSavedServerList(m_arrServers);
        break;
    case TIMER_ZOOM: {
        KillTimer(TIMER_ZOOM);
        const CXSkinODButton* b = GetSkinButton(m_nZoomButtonId);
        if (b && b->IsPressed())
            OnZoomButton(m_nZoomButtonId);
        break;
    }
    case TIMER_FOCUSLOSS:
    case TIMER_OCCLUSION: {
        const UINT id = nIDEvent == TIMER_FOCUSLOSS ? IDC_FOCUSLOSS : IDC_OCCLUSION;
        if (QWidget* w = GetDlgItem(id))
            w->setVisible(!w->isVisible());
        break;
    }
    case TIMER_IVSSLIDER:
        UpdateSeekSlider(false);
        break;
    default:
        CXSkinDialog::OnTimer(nIDEvent);
        break;
    }
}

// --- play lists and the seek slider

bool CMainDlg::GetViewParts(int nView, CKDPlayer** ppPlayer, CPlaybackListCtrl** ppList) const
{
    if (nView < 0 || nView >= kViews)
        return false;
    *ppPlayer = m_pPlayer[static_cast<size_t>(nView)];
    *ppList = m_pPlaylist[static_cast<size_t>(nView)];
    return *ppPlayer && *ppList;
}

void CMainDlg::FillPlaylist(int nView)
{
    CKDPlayer* p = nullptr;
    CPlaybackListCtrl* list = nullptr;
    if (!GetViewParts(nView, &p, &list))
        return;
    list->DeleteAllItems();
    for (int i = 0; i < p->GetFileCount(); ++i) {
        const char* name = p->GetFileName(i);
        list->AddFile(i, name ? name : "");
    }
}

void CMainDlg::HighlightPlayingFile(int nView)
{
    CKDPlayer* p = nullptr;
    CPlaybackListCtrl* list = nullptr;
    if (!GetViewParts(nView, &p, &list))
        return;
    int row = 0;
    CKDVideoRender* render = p->GetVideoRender();
    if (render && !p->IsStopped()) {
        const std::string name = render->GetPlayingFileName();
        row = name.empty() ? list->GetPlayingItem() : list->FindFile(name);
    }
    list->SetPlayingItem(row);
}

void CMainDlg::HighlightPlayingFiles()
{
    if (m_bControlAll) {
        for (int i = 0; i < kViews; ++i)
            HighlightPlayingFile(i);
        return;
    }
    ClampActiveView();
    UpdateViewButtons();
    HighlightPlayingFile(m_nActiveView);
}

void CMainDlg::UpdateSeekSlider(bool bForce)
{
    CKDPlayer* p = GetActivePlayer();
    if (!m_pSeekSlider || !p)
        return;
    CPlaybackSlider& s = *m_pSeekSlider;
    if (bForce)
        s.m_llRangeSpan = -1;
    if (p->IsStopped()) {
        s.setValue(0);
        ResetIVSIndicators();
        return;
    }
    CKDVideoRender* render = p->GetVideoRender();
    if (!render)
        return;
    int64_t start = 0, end = 0;
    p->GetPlayRange(&start, &end);
    if (start == 0) {
        // Without a play window the scale is the playing file's, as its name
        // gives it. The file's reader is never asked: it is the producer's,
        // finding its first and last frame would move it, and a file the
        // producer has read ahead is closed again by the time it shows.
        start = ParseFileNameTime(render->GetPlayingFileName().c_str(), &end);
        end = std::max(end, start);
        // A press seeks in the file the scale shows.
        const int index = p->FindPlayListItem(render->GetPlayingFile());
        if (index >= 0)
            s.SetFileIndex(index);
    }
    int64_t span = end - start;
    if (span != 0) {
        int64_t units = 0;
        s.m_nShift = CPlaybackSlider::ShiftForSpan(span, &units);
        span = units;
    }
    // The next file may be just as long: its start moves the scale too.
    if (span != s.m_llRangeSpan || start != s.m_llTimeStampStart || end != s.m_llTimeStampEnd) {
        s.m_llTimeStampStart = start;
        s.m_llTimeStampEnd = end;
        s.m_llRangeSpan = span;
        s.setRange(0, static_cast<int>(std::max<int64_t>(span, 0)));
        s.update();
    }
    const int pos = GetSeekSliderPos();
    if (pos >= 0)
        s.setValue(pos);
}

int CMainDlg::GetSeekSliderPos()
{
    CKDPlayer* p = GetActivePlayer();
    if (!m_pSeekSlider || !p || !p->GetVideoRender())
        return -1;
    const int64_t now = p->GetVideoRender()->GetCurrentTime();
    if (now == 0)
        return -1;
    return m_pSeekSlider->PosFromTime(now);
}

void CMainDlg::ResetSeekSlider()
{
    if (!m_pSeekSlider)
        return;
    m_pSeekSlider->setRange(0, 0);
    m_pSeekSlider->setValue(0);
}

bool CMainDlg::ClearView(int nView)
{
    if (nView < 0 || nView >= kViews)
        return false;
    CKDPlayer* p = m_pPlayer[static_cast<size_t>(nView)];
    CPlaybackListCtrl* list = m_pPlaylist[static_cast<size_t>(nView)];
    if (p) {
        if (p->IsActive())
            PlayerCommand(nView, 0, 0);
        p->RemoveAllFiles();
        p->Stop(kStopTimeoutMs);
        p->StopRender();
        p->SetSpeed(256);
    }
    if (list)
        list->DeleteAllItems();
    return p && list;
}

void CMainDlg::ClearViews()
{
    for (int i = 0; i < kViews; ++i)
        ClearView(i);
}

void CMainDlg::OnPlaylistDblClk(int nView)
{
    if (nView != m_nActiveView)
        return;
    CPlaybackListCtrl* list = GetActivePlaylist();
    CKDPlayer* p = GetActivePlayer();
    if (!list || !p)
        return;
    const int row = list->GetFirstSelected();
    if (row < 0 || row >= list->GetItemCount())
        return;
    if (!p->IsStopped())
        p->Stop(kStopTimeoutMs);
    PlayRow(p, list, row);
}

void CMainDlg::PlayRow(CKDPlayer* p, CPlaybackListCtrl* list, int row)
{
    if (list)
        list->SetPlayingItem(row);
    if (m_pSeekSlider)
        m_pSeekSlider->SetFileIndex(row);
    p->Play(row, false);
    UpdatePlayButtons();
    SetTimer(TIMER_REFRESH, 1000);
}

// --- play by time

bool CMainDlg::IsAnyPlayerActive() const
{
    for (CKDPlayer* p : m_pPlayer)
        if (p && !p->IsStopped())
            return true;
    return false;
}

void CMainDlg::DividedSpan(int64_t llStart, int64_t llEnd, int i, int64_t* pStart, int64_t* pEnd)
{
    const int64_t quarter = (llEnd - llStart) / 1000 / kViews;
    *pStart = AddSecondsToKDTime(llStart, quarter * i);
    *pEnd = i < kViews - 1 ? AddSecondsToKDTime(llStart, quarter * (i + 1)) : llEnd;
}

void CMainDlg::OnBtnPlayByTime()
{
    if (IsAnyPlayerActive()) {
        if (MessageBox(this, LoadString(4555), LoadString(4633), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        OnBtnStop();
    }
    // The first search: today from midnight until now.
    if (m_selInfo.m_stStart.wYear == 0) {
        GetLocalTime(&m_selInfo.m_stEnd);
        m_selInfo.m_stStart = m_selInfo.m_stEnd;
        m_selInfo.m_stStart.wHour = m_selInfo.m_stStart.wMinute = m_selInfo.m_stStart.wSecond = 0;
        m_selInfo.m_stStart.wMilliseconds = 0;
    }
    SearchChoice choice;
    choice.info = m_selInfo;
    if (RunSearchDialog(this, m_arrServers, choice) != IDOK)
        return;
    ClearViews();
    m_selInfo = choice.info;
    if (m_selInfo.m_bQuadSearch) {
        m_bControlAll = true;
        SetControlAllState(true);
        OnBtnQuadViews();
    }
    m_bSeekAll = false;
    const KDTime start = SystemTimeToKDTime(&m_selInfo.m_stStart);
    const KDTime end = SystemTimeToKDTime(&m_selInfo.m_stEnd);
    bool bAskAgain = false;
    auto ask = [&](UINT nId) {
        bAskAgain = MessageBox(this, LoadString(nId), LoadString(4633), MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    if (m_selInfo.m_bQuadSearch) {
        int n = 0, e = 0;
        if (m_selInfo.m_bDividePlay) {
            e = kViews;
            const unsigned camera = choice.cameras.empty() ? 0 : static_cast<unsigned>(choice.cameras[0].m_nCameraIndex);
            for (int i = 0; i < kViews; ++i) {
                CKDPlayer* p = m_pPlayer[static_cast<size_t>(i)];
                int64_t from = 0, to = 0;
                DividedSpan(start, end, i, &from, &to);
                SYSTEMTIME stFrom{}, stTo{};
                KDTimeToSystemTime(from, &stFrom);
                KDTimeToSystemTime(to, &stTo);
                if (!p || !choice.server ||
                    !RunPlaybackQuery(choice.server, p, camera, stFrom, stTo, m_selInfo.m_nRecordingType, this))
                    break;
                if (p->GetFileCount() > 0) {
                    p->SetPlayRange(from, to);
                    ++n;
                }
                FillPlaylist(i);
            }
        } else {
            e = static_cast<int>(std::min<size_t>(choice.cameras.size(), kViews));
            for (int i = 0; i < e; ++i) {
                const CSelectedCamera& cam = choice.cameras[static_cast<size_t>(i)];
                CKDPlayer* p = m_pPlayer[static_cast<size_t>(i)];
                CVideoServer* server = FindServerByIP(m_arrServers, cam.m_strServerIP);
                if (p && server) {
                    if (!RunPlaybackQuery(server, p, static_cast<unsigned>(cam.m_nCameraIndex), m_selInfo.m_stStart,
                                          m_selInfo.m_stEnd, m_selInfo.m_nRecordingType, this))
                        break;
                    if (p->GetFileCount() > 0) {
                        p->SetPlayRange(start, end);
                        ++n;
                    }
                }
                FillPlaylist(i);
            }
        }
        if (n == 0)
            ask(4556);
        else if (n < e)
            ask(4557);
        if (n > 1)
            m_bSeekAll = true;
    } else {
        CKDPlayer* p = GetActivePlayer();
        if (p && !choice.cameras.empty()) {
            if (choice.server)
                RunPlaybackQuery(choice.server, p, static_cast<unsigned>(choice.cameras[0].m_nCameraIndex),
                                 m_selInfo.m_stStart, m_selInfo.m_stEnd, m_selInfo.m_nRecordingType, this);
            if (p->GetFileCount() > 0)
                p->SetPlayRange(start, end);
            else
                ask(4556);
        }
        FillPlaylist(m_nActiveView);
    }
    if (m_pSeekSlider)
        m_pSeekSlider->SetSeekAll(m_bSeekAll);
    if (bAskAgain)
        PostCommand(IDC_PLAYBYTIME);
    UpdateSeekSlider(true);
    HighlightPlayingFiles();
    ShowControls();
}

// --- snapshot and convert

void CMainDlg::OnBtnSnapshot()
{
    if (CKDPlayer* p = GetActivePlayer())
        p->Snapshot(nullptr);
}

bool CMainDlg::IsExporting()
{
    CKDPlayer* p = GetActivePlayer();
    CKDVideoRender* r = p ? p->GetVideoRender() : nullptr;
    return r && r->IsRecording();
}

bool CMainDlg::StartExport(const char* pszPath)
{
    CKDPlayer* p = GetActivePlayer();
    CKDVideoRender* r = p ? p->GetVideoRender() : nullptr;
    if (!r)
        return false;
    if (!pszPath)
        return r->StartRecording(nullptr, false);
    bool bSnapshotMark = false, bExportMark = false;
    p->GetWatermarkOptions(&bSnapshotMark, &bExportMark);
    m_strExportPath[static_cast<size_t>(m_nActiveView)] = pszPath;
    if (r->StartRecording(pszPath, bExportMark))
        return true;
    MessageBox(this, StringWith(4660, "The exported video file %s cannot be created.", pszPath), LoadString(57344),
               MB_OK | MB_ICONEXCLAMATION);
    return false;
}

std::string CMainDlg::ExportFileName(const std::string& typed)
{
    const size_t sep = typed.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? typed : typed.substr(sep + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && QString::fromStdString(name.substr(dot + 1)).compare("avi", Qt::CaseInsensitive) == 0)
        return typed;
    return typed + ".avi";
}

std::string CMainDlg::ExportNameFilter(const std::string& text)
{
    // Pairs of a description and its pattern, each ended by a backslash.
    std::vector<std::string> parts;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\\', from);
        parts.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    std::string filter;
    for (size_t i = 0; i < parts.size(); i += 2) {
        if (parts[i].empty())
            break;
        std::string one = parts[i];
        if (one.find('(') == std::string::npos && i + 1 < parts.size() && !parts[i + 1].empty())
            one += " (" + parts[i + 1] + ")";
        filter += (filter.empty() ? "" : ";;") + one;
    }
    return filter.empty() ? std::string("Video Files (*.avi)") : filter;
}

bool CMainDlg::ConfirmReplaceExportFile(const std::string& path)
{
    if (!IsFileFound(path))
        return true;
    // The render never writes over a file: the old one goes first.
    if (MessageBox(this, StringWith(4659, "The file %s already exists. Do you want to replace it?", path),
                   LoadString(4633), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    if (::unlink(path.c_str()) == 0)
        return true;
    MessageBox(this, StringWith(4660, "The exported video file %s cannot be created.", path), LoadString(57344),
               MB_OK | MB_ICONEXCLAMATION);
    return false;
}

void CMainDlg::OnBtnConvert()
{
    if (IsExporting()) {
        StartExport(nullptr);
    } else if (CKDPlayer* p = GetActivePlayer()) {
        const bool bWasPlaying = p->IsPlaying();
        if (bWasPlaying)
            p->Pause(true);
        std::string path;
        if (RunSaveFileDialog(this, ExportNameFilter(LoadString(4547)), UserVideosFolder(), &path) && !path.empty()) {
            path = ExportFileName(path);
            if (ConfirmReplaceExportFile(path))
                StartExport(path.c_str());
        }
        if (bWasPlaying)
            p->Resume();
    }
    UpdateExportButtons();
}

bool CMainDlg::AnyPlaylistHasFiles() const
{
    for (CPlaybackListCtrl* l : m_pPlaylist)
        if (l && l->GetItemCount() > 0)
            return true;
    return false;
}

void CMainDlg::UpdateExportButtons()
{
    const bool bExporting = IsExporting();
    const bool bShowRates = !bExporting && AnyPlaylistHasFiles();
    for (UINT id = IDC_RATE16; id <= IDC_RATE1_16; ++id)
        ShowControl(id, bShowRates);
    SetButtonCheck(IDC_CONVERT, bExporting);
}

// --- the IVS run

void CMainDlg::OnBtnIVSSetting()
{
    CIVASettingsDlg dlg(this);
    CPlaybackListCtrl* list = GetActivePlaylist();
    CKDPlayer* p = GetActivePlayer();
    if (!list || !p || p->GetFileCount() == 0)
        return;
    const int row = std::max(list->GetFirstSelected(), 0);
    const char* file = p->GetFileName(row);
    if (!file)
        return;
    // The first picture of that file, from a player of its own on a hidden
    // window.
    auto* hidden = new QWidget(this);
    hidden->setGeometry(0, 0, 1, 1);
    hidden->hide();
    auto* temp = new CKDPlayer(nullptr, 0, true);
    BITMAPINFOHEADER bih{};
    uint8_t* bits = nullptr;
    uint32_t len = 0;
    bool bPicture = false;
    if (temp->Create(hidden, hidden, 0, true)) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        bPicture = temp->GetFrameImage(file, &bih, &bits, &len);
        QApplication::restoreOverrideCursor();
    }
    temp->StopAndDestroy();
    delete temp;
    delete hidden;
    if (!bPicture || !bits)
        return;
    dlg.SetPreviewImage(&bih, bits, static_cast<int>(len));
    delete[] bits;
    if (dlg.DoModal() != IDOK)
        return;
    CKDVideoRender* r = p->GetVideoRender();
    if (!r || m_pIVSFilter)
        return;
    // The filter joins a stopped render with its kinds already set, so no
    // picture passes a filter that searches for nothing; the run starts the
    // view again from the selected row.
    if (p->IsActive())
        PlayerCommand(m_nActiveView, 0, 0);
    auto* filter = static_cast<CIVSFilter*>(r->AddFilter("IVS"));
    if (!filter)
        return;
    SetIVSParameters(filter, dlg);
    if (filter->GetModes() == 0) {
        r->RemoveFilter("IVS");
        return;
    }
    m_pIVSFilter = filter;
    PostMessage(WM_CREATE_IVS_RESULT, dlg.m_bStopWhenFound ? 1 : 0, 0);
}

bool CMainDlg::SetIVSParameters(CIVSFilter* pFilter, const CIVASettingsDlg& dlg)
{
    int width = 0, height = 0;
    if (dlg.m_bIgnoredRect) {
        const IVSRect ignored = dlg.GetIgnoredRect();
        width = ignored.right - ignored.left;
        height = ignored.bottom - ignored.top;
    }
    const int s = dlg.m_nSensitivity;
    const int t = dlg.m_nInterval;
    const IVSRect area = dlg.GetDetectedRect();
    if (!dlg.m_bShowTrace)
        pFilter->SetShowTrace(false);
    if (dlg.m_bMotion)
        pFilter->SetMotionDetection(s, width, height, &area);
    if (dlg.m_bMissing)
        pFilter->SetMissingObjectDetection(s, t, width, height, &area);
    if (dlg.m_bForeign)
        pFilter->SetForeignObjectDetection(s, t, width, height, &area);
    if (dlg.m_bLostFocus)
        pFilter->SetFocusDetection(s);
    if (dlg.m_bCamOcclusion)
        pFilter->SetOcclusionDetection(s);
    pFilter->SetResultCallback(&CMainDlg::IVSResultCallback, this);
    return true;
}

void CMainDlg::IVSResultCallback(int nEvent, void* pUser, CIVSFilter* pFilter)
{
    // The decode thread: only a post, never a wait for the GUI thread (which
    // may be waiting for this thread in a player's stop).
    auto* self = static_cast<CMainDlg*>(pUser);
    const LPARAM kind = (IsIVSLostFocusEvent(nEvent, pFilter) ? 1 : 0) | (IsIVSOcclusionEvent(nEvent, pFilter) ? 2 : 0);
    self->PostMessage(WM_IVS_RESULT, static_cast<WPARAM>(nEvent), kind);
}

LRESULT CMainDlg::OnIVSResult(WPARAM wParam, LPARAM lParam)
{
    if (!m_pIVSResultDlg)
        return 0;
    const bool bFocus = (lParam & 1) != 0;
    const bool bOcclusion = (lParam & 2) != 0;
    if (bFocus != ((m_dwIVSIndicators & 1) != 0)) {
        m_dwIVSIndicators ^= 1;
        SetFocusLossIndicator(bFocus);
    }
    if (bOcclusion != ((m_dwIVSIndicators & 2) != 0)) {
        m_dwIVSIndicators ^= 2;
        SetOcclusionIndicator(bOcclusion);
    }
    m_pIVSResultDlg->AddLog(wParam, 0);
    return 0;
}

LRESULT CMainDlg::OnCreateIVSResult(WPARAM wParam, LPARAM)
{
    if (!m_pIVSResultDlg) {
        auto* dlg = new CIVSResultDlg(this, this);
        if (!dlg->Create()) {
            delete dlg;
            return 0;
        }
        m_pIVSResultDlg = dlg;
        ResetIVSIndicators();
        PlaceIVSResultDlg();
        dlg->m_bPauseWhenFound = wParam != 0;
    }
    ResumeFromIVS(true);
    return 0;
}

void CMainDlg::PlaceIVSResultDlg()
{
    // Its top-left corner at the main window's bottom-right corner, moved
    // back as far as it reaches beyond the screen that holds the main window.
    QScreen* screen = this->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect main = frameGeometry();
    QRect r = m_pIVSResultDlg->frameGeometry();
    r.moveTopLeft(main.bottomRight() + QPoint(1, 1));
    if (r.right() > area.right())
        r.moveRight(area.right());
    if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    r.moveTopLeft(QPoint(std::max(r.left(), area.left()), std::max(r.top(), area.top())));
    m_pIVSResultDlg->move(r.topLeft());
}

void CMainDlg::ResumeFromIVS(bool bStart)
{
    CKDPlayer* p = GetActivePlayer();
    CKDVideoRender* r = p ? p->GetVideoRender() : nullptr;
    CPlaybackListCtrl* list = GetActivePlaylist();
    if (!r)
        return;
    r->SetFastMode(true);
    if (bStart) {
        m_llSavedTime = 0;
        p->GetPlayRange(&m_llIVSRangeStart, &m_llIVSRangeEnd);
        PlayRow(p, list, list ? list->GetFirstSelected() : -1);
        if (m_pIVSResultDlg)
            m_pIVSResultDlg->show();
        ShowAllControls(false);
        return;
    }
    // Continue: back to the play window and the place the search had
    // reached before an event played.
    if (m_llSavedTime != 0) {
        p->SetPlayRange(m_llSavedRangeStart, m_llSavedRangeEnd);
        p->Seek(-1, m_llSavedTime);
        m_llSavedTime = 0;
    }
    KillTimer(TIMER_IVSSLIDER);
    PlayPause(0, true, TIMER_REFRESH);
}

LRESULT CMainDlg::OnIVSPlayResult()
{
    int64_t start = 0, end = 0;
    if (m_pIVSResultDlg && m_pIVSResultDlg->GetSelectedEventTime(&start, &end))
        PlayIVSResult(start, end);
    return 0;
}

void CMainDlg::PlayIVSResult(int64_t llStart, int64_t llEnd)
{
    CKDPlayer* p = GetActivePlayer();
    CKDVideoRender* r = p ? p->GetVideoRender() : nullptr;
    if (!r)
        return;
    // Only the first event played after the search keeps the search's place.
    if (m_llSavedTime == 0) {
        m_llSavedTime = r->GetCurrentTime();
        p->GetPlayRange(&m_llSavedRangeStart, &m_llSavedRangeEnd);
    }
    r->SetFastMode(false);
    p->SetPlayRange(llStart, llEnd);
    p->Seek(-1, llStart);
    KillTimer(TIMER_REFRESH);
    PlayPause(0, true, TIMER_IVSSLIDER);
}

void CMainDlg::StopIVS()
{
    if (CKDPlayer* p = GetActivePlayer()) {
        OnBtnStop();
        if (CKDVideoRender* r = p->GetVideoRender()) {
            r->SetFastMode(false);
            p->SetPlayRange(m_llIVSRangeStart, m_llIVSRangeEnd);
            m_pIVSFilter = nullptr;
            r->RemoveFilter("IVS");
        }
    }
    m_pIVSFilter = nullptr;
    m_llSavedTime = 0;
    ResetIVSIndicators();
    ShowAllControls(true);
    ShowControls();
    if (m_pIVSResultDlg) {
        m_pIVSResultDlg->hide();
        m_pIVSResultDlg->deleteLater();
        m_pIVSResultDlg = nullptr;
    }
}

// --- files, help, settings, about

void CMainDlg::OnBtnAddFiles()
{
    CKDPlayer* p = GetActivePlayer();
    if (p && !p->IsStopped()) {
        if (MessageBox(this, LoadString(4555), LoadString(57344), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        p->Stop(kStopTimeoutMs);
        UpdatePlayButtons();
    }
    AddFilesChoice choice;
    choice.bResetPlaylist = m_bResetPlaylist;
    choice.bLoadSelection = m_bLoadSelection;
    if (RunAddFilesDialog(this, choice) == IDOK) {
        m_bResetPlaylist = choice.bResetPlaylist;
        m_bLoadSelection = choice.bLoadSelection;
        if (m_bResetPlaylist)
            ClearView(m_nActiveView);
        if (p) {
            p->SetPlayRange(0, 0);
            for (std::string f : choice.files) {
                while (f.size() > 1 && (f.back() == '\\' || f.back() == '/'))
                    f.pop_back();
                p->AddFiles(f.c_str());
            }
        }
        FillPlaylist(m_nActiveView);
        UpdateSeekSlider(true);
        HighlightPlayingFiles();
        m_bSeekAll = false;
        if (m_pSeekSlider)
            m_pSeekSlider->SetSeekAll(false);
    }
    ShowControls();
}

void CMainDlg::OnBtnRemoveFiles()
{
    CPlaybackListCtrl* list = GetActivePlaylist();
    CKDPlayer* p = GetActivePlayer();
    if (!list || !p)
        return;
    if (list->HasSelection() && p->IsPlaying()) {
        if (MessageBox(this, LoadString(4555), LoadString(57344), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        OnBtnStop();
    }
    for (int row = list->GetFirstSelected(); row >= 0; row = list->GetFirstSelected()) {
        p->RemoveFile(row);
        list->RemoveFile(row);
    }
    ShowControls();
}

void CMainDlg::OnBtnHelp()
{
    const std::string path = ScanvelDataFolder() + "help/" + LoadString(4655);
    if (LoadString(4655).empty() || !IsFileFound(path))
        return;
    RunProgram(path);
}

void CMainDlg::OnBtnSettings()
{
    CKDPlayer* active = GetActivePlayer();
    if (!active)
        return;
    CSettingsDlg dlg(this);
    dlg.m_nPlayMode = active->GetPlayMode();
    active->GetSnapshotFolder(&dlg.m_strSnapshotFolder, &dlg.m_bTimestamp);
    active->GetWatermarkOptions(&dlg.m_bSnapshotWatermark, &dlg.m_bExportWatermark);
    if (dlg.DoModal() != IDOK)
        return;
    active->SetPlayMode(dlg.m_nPlayMode);
    active->SetSnapshotFolder(dlg.m_strSnapshotFolder.c_str(), dlg.m_bTimestamp);
    active->SetWatermarkOptions(dlg.m_bSnapshotWatermark, dlg.m_bExportWatermark);
    active->SaveSettings();
    for (CKDPlayer* p : m_pPlayer) {
        if (!p)
            continue;
        p->SetPlayMode(dlg.m_nPlayMode);
        p->SetSnapshotFolder(dlg.m_strSnapshotFolder.c_str(), dlg.m_bTimestamp);
    }
}

void CMainDlg::OnBtnAbout()
{
    CAboutDlg dlg;
    dlg.DoModal();
}

// --- full screen

void CMainDlg::SetFullScreen(bool bOn)
{
    if (!bOn) {
        DestroyFullScreenPanel();
        m_bFullScreen = false;
        ArrangeViews();
        return;
    }
    if (m_pFSPanel && m_pFSPanel->IsWindowValid())
        return;
    delete m_pFSPanel;
    m_pFSPanel = new CFSPanel;
    for (int i = 0; i < kViews; ++i)
        if (m_pViewFrame[i])
            m_pFSPanel->AddView(m_pViewFrame[i], static_cast<UINT>(m_pViewFrame[i]->GetViewIndex()));
    m_pFSPanel->Create(this);
    m_pFSPanel->SetKeyTarget(this);
    m_bFullScreen = true;
    ArrangeViews();
}

void CMainDlg::DestroyFullScreenPanel()
{
    if (!m_pFSPanel)
        return;
    if (m_pFSPanel->IsWindowValid())
        m_pFSPanel->Restore();
    delete m_pFSPanel;
    m_pFSPanel = nullptr;
}

bool CMainDlg::PreTranslateKey(int nKey)
{
    const bool esc = nKey == Qt::Key_Escape;
    const bool enter = nKey == Qt::Key_Return || nKey == Qt::Key_Enter;
    if (!esc && !enter)
        return false;
    if (m_bFullScreen) {
        if (esc)
            SetFullScreen(false);
        return true;
    }
    // Outside full screen Enter and Escape end the window like OK and
    // Cancel, and so the program.
    if (enter)
        OnOK();
    else
        OnCancel();
    return true;
}

// --- language and the context menu

QMenu* CMainDlg::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    bool separated = false;
    if (m_pLanguage) {
        if (QMenu* langs = m_pLanguage->CreateLanguageMenu()) {
            langs->setParent(menu, langs->windowFlags());
            langs->setTitle(QString::fromStdString(StringOr(4656, "Language")));
            menu->addMenu(langs);
            separated = true;
            connect(langs, &QMenu::triggered, this,
                    [this](QAction* a) { OnLanguageCommand(static_cast<UINT>(a->data().toUInt())); });
        }
    }
    const std::string about = LoadString(4504);
    if (!about.empty()) {
        if (separated)
            menu->addSeparator();
        QAction* a = menu->addAction(QString::fromStdString(about));
        connect(a, &QAction::triggered, this, [this] { PostCommand(IDC_ABOUT); });
    }
    return menu;
}

void CMainDlg::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void CMainDlg::OnLanguageCommand(UINT nID)
{
    if (nID < kLanguageFirstCmd || nID > kLanguageLastCmd || !m_pLanguage)
        return;
    // An item that names no language asks nothing (nothing would be stored).
    if (nID - m_pLanguage->GetFirstCmd() >= m_pLanguage->GetLangIds().size())
        return;
    const int answer = MessageBox(this, StringOr(4657, "You need to restart the application to make the changes "
                                                       "effective. Do you want to restart it now?"),
                                  LoadString(57344), MB_YESNOCANCEL);
    if (answer == IDCANCEL)
        return;
    m_pLanguage->OnLanguageCommand(nID, false);
    if (answer == IDYES && RestartApplication())
        PostMessage(WM_CLOSE);
}

// --- mouse

void CMainDlg::OnLButtonDown(const QPoint& clientPt, int nFromView)
{
    // The shaped window moves with the mouse; not from a view whose digital
    // zoom pans the picture with the same drag, and not in full screen,
    // where the window lies behind the panel.
    const bool zoomDrag = nFromView >= 0 && m_pViewFrame[static_cast<size_t>(nFromView)] &&
                          m_pViewFrame[static_cast<size_t>(nFromView)]->GetChannelView() &&
                          m_pViewFrame[static_cast<size_t>(nFromView)]->GetChannelView()->IsDigitalZoomEnabled();
    if (!m_bFullScreen && !zoomDrag)
        if (QWindow* wnd = windowHandle())
            wnd->startSystemMove();
    if (m_nLayout != 1 && !m_bFullScreen)
        return;
    if (!m_bFullScreen && !m_rcLayout.contains(clientPt))
        return;
    int view = nFromView;
    if (view < 0) {
        for (int i = 0; i < kViews; ++i)
            if (m_pViewFrame[i] && m_pViewFrame[i]->isVisible() && m_pViewFrame[i]->geometry().contains(clientPt))
                view = i;
    }
    if (view >= 0 && view != m_nActiveView)
        PostCommand(IDC_VIEW1 + static_cast<UINT>(view));
}

void CMainDlg::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonDown(e->position().toPoint(), -1);
    CXSkinDialog::mousePressEvent(e);
}

// --- messages

LRESULT CMainDlg::OnPlayerNotify(WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    // A failed write of an exported file: the render has closed the part it
    // wrote (readable as it stands) and ended the recording; its error flag
    // is cleared, Convert goes up and the user learns which file failed. The
    // view plays on.
    if (wParam != RENDER_MSG_RECORDING_ERROR)
        return 0;
    std::string failed;
    for (size_t i = 0; i < m_pPlayer.size(); ++i) {
        CKDVideoRender* r = m_pPlayer[i] ? m_pPlayer[i]->GetVideoRender() : nullptr;
        if (!r || !r->IsRecordingErrorSet())
            continue;
        const std::string name = r->GetRecordingPart() == 0 ? m_strExportPath[i] : r->GetNextRecordingPartName();
        failed += (failed.empty() ? "" : ", ") + name;
        r->SetRecordingError(false);
        r->StartRecording(nullptr, false);
    }
    UpdateExportButtons();
    // A report whose render has been dealt with already still says that a
    // write failed.
    const std::string text =
        failed.empty()
            ? StringOr(4661, "Writing the exported video file failed. The export has been stopped.")
            : StringWith(4658, "Writing the exported video file %s failed. The export has been stopped.", failed);
    MessageBox(this, text, LoadString(57344), MB_OK | MB_ICONEXCLAMATION);
    return 0;
}

LRESULT CMainDlg::OnLoginDone(WPARAM wParam, LPARAM lParam)
{
    auto* server = reinterpret_cast<CVideoServer*>(lParam);
    if (!server)
        return -1;
    server->StopThreads();
    if (m_pWaitDlg)
        m_pWaitDlg->Close(wParam == 1 ? IDOK : IDCANCEL);
    return 0;
}

LRESULT CMainDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam);
        if (id >= kLanguageFirstCmd && id <= kLanguageLastCmd) {
            OnLanguageCommand(id);
            return 0;
        }
    }
    return CXSkinDialog::WindowProc(message, wParam, lParam);
}

bool CMainDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    if (id >= IDC_RATE16 && id <= IDC_RATE1_16) {
        OnBtnRate(id);
        return true;
    }
    if (id >= IDC_VIEW1 && id <= IDC_VIEW4) {
        OnBtnControlView(id);
        return true;
    }
    switch (id) {
    case IDC_PLAYPAUSE: OnBtnPlayPause(); return true;
    case IDC_STOP: OnBtnStop(); return true;
    case IDC_PREVIOUS: OnBtnNextPrevious(false); return true;
    case IDC_NEXT: OnBtnNextPrevious(true); return true;
    case IDC_PREVFRAME: OnBtnStepFrame(false); return true;
    case IDC_NEXTFRAME: OnBtnStepFrame(true); return true;
    case IDC_REVERSE: OnBtnReverse(); return true;
    case IDC_CONTROLALL: OnBtnControlAll(); return true;
    case IDC_AUDIO: OnBtnAudio(); return true;
    case IDC_DIGITALZOOM: OnBtnDigitalZoom(); return true;
    case IDC_SINGLEVIEW: OnBtnSingleView(); return true;
    case IDC_QUADVIEWS: OnBtnQuadViews(); return true;
    case IDC_FULLSCREEN: SetFullScreen(true); return true;
    case IDC_ADDFILES: OnBtnAddFiles(); return true;
    case IDC_REMOVEFILES: OnBtnRemoveFiles(); return true;
    case IDC_HELP: OnBtnHelp(); return true;
    case IDC_CLOSE: PostMessage(WM_CLOSE); return true;
    case IDC_MINIMIZE: showMinimized(); return true;
    case IDC_ABOUT: OnBtnAbout(); return true;
    case IDC_SETTINGS: OnBtnSettings(); return true;
    case IDC_SNAPSHOT: OnBtnSnapshot(); return true;
    case IDC_CONVERT: OnBtnConvert(); return true;
    case IDC_IVSSETTINGS: OnBtnIVSSetting(); return true;
    case IDC_PLAYBYTIME: OnBtnPlayByTime(); return true;
    default: break;
    }
    return CXSkinDialog::OnCommand(wParam, lParam);
}

void CMainDlg::OnBtnSingleView()
{
    m_nLayout = 0;
    UpdateLayoutButtons();
    ArrangeViews();
}

void CMainDlg::OnBtnQuadViews()
{
    m_nLayout = 1;
    SetControlAllState(m_bControlAll);
    UpdateLayoutButtons();
    ArrangeViews();
}

bool CMainDlg::OnSkinToolTipNeedTextNotify(QWidget* hCtrl, std::string& text)
{
    const int id = hCtrl ? GetDlgCtrlID(hCtrl) : 0;
    if (id >= 300 && id <= 307)
        return false; // the list shows its own balloon
    if (id == IDC_DIGITALZOOM) {
        text = LoadString(IsButtonChecked(IDC_DIGITALZOOM) ? 4653 : 4654);
        return !text.empty();
    }
    if (id == IDC_AUDIO) {
        text = LoadString(m_bAudio ? 4560 : 4561);
        return !text.empty();
    }
    if (id == IDC_SEEKSLIDER)
        return false;
    return CXSkinDialog::OnSkinToolTipNeedTextNotify(hCtrl, text);
}

// --- the start-up login

void CMainDlg::SetStartupLogin(const std::string& name, const std::string& address, UINT port, const std::string& user,
                               const std::string& password)
{
    m_strDefSvrName = name;
    m_strSvrIPAddr = address;
    m_uSvrPort = port;
    m_strUsername = user;
    m_strPassword = password;
}

bool CMainDlg::StartupLogin(const std::string& name, const std::string& address, UINT port, const std::string& user,
                            const std::string& password)
{
    CVideoServer* server = nullptr;
    int index = -1;
    for (size_t i = 0; i < m_arrServers.size(); ++i) {
        CVideoServer* s = m_arrServers[i];
        if (s && s->GetIPAddress() == address && s->GetPort() == static_cast<int>(port)) {
            server = s;
            index = static_cast<int>(i);
        }
    }
    std::unique_ptr<CVideoServer> fresh;
    if (!server) {
        fresh = std::make_unique<CGenericVideoServer>();
        server = fresh.get();
        server->SetServerId(LowestFreeServerId(m_arrServers));
    }
    server->SetAddress(name.c_str(), address.c_str(), static_cast<int>(port), user.c_str(), password.c_str());
    server->ClearAbort();
    CWaitDlg wait(this);
    m_pWaitDlg = &wait;
    HWND self = this;
    server->StartVerification(
        [self, server](int, int state) {
            ::PostMessage(self, WM_LOGIN_DONE, static_cast<WPARAM>(state), reinterpret_cast<LPARAM>(server));
        },
        false);
    const int result = wait.DoModal();
    m_pWaitDlg = nullptr;
    server->StopThreads();
    if (result != IDOK) {
        server->Abort();
        return false;
    }
    if (fresh) {
        // Identified by the login: kept as an object of its kind.
        if (CVideoServer* real = CreateServerOfProbedKind(fresh.get()))
            fresh.reset(real);
        m_arrServers.push_back(fresh.release());
        return true;
    }
    (void)index;
    return false;
}

void CMainDlg::LoadMultiServerList()
{
    if (m_arrServers.empty())
        return;
    const CVideoServer* first = m_arrServers[0];
    char key[512];
    std::snprintf(key, sizeof key, "%s@%s:%u", first->GetUserName().c_str(), first->GetIPAddress().c_str(),
                  static_cast<unsigned>(first->GetPort()));
    const std::string saved = AppProfile::GetProfileName();
    AppProfile::SetProfileName("TavrinMonitor");
    const std::string base = std::string("MultiServer\\") + key;
    struct Entry {
        std::string name, address, user, password;
        UINT port;
    };
    std::vector<Entry> entries;
    const uint32_t count = AppProfile::GetProfileInt(base, "Count", 0);
    for (uint32_t i = 0; i < count && i < 100; ++i) {
        char sub[16];
        std::snprintf(sub, sizeof sub, "\\%02u", static_cast<unsigned>(i));
        const std::string section = base + sub;
        Entry e;
        e.name = AppProfile::GetProfileString(section, "Name", "");
        e.address = AppProfile::GetProfileString(section, "IPAddr", "");
        e.port = AppProfile::GetProfileInt(section, "Port", 80);
        e.user = AppProfile::GetProfileString(section, "Username", "");
        ReadEncryptedProfileString(section.c_str(), "Passwd", e.user, &e.password);
        if (!e.name.empty() && !e.address.empty() && !e.user.empty() && !e.password.empty())
            entries.push_back(std::move(e));
    }
    // The profile is the program's own again before any dialog shows.
    AppProfile::SetProfileName(saved);
    for (const Entry& e : entries)
        StartupLogin(e.name, e.address, e.port, e.user, e.password);
}

// --- the exit order

void CMainDlg::DestroyPlayers(bool bFinal)
{
    for (int pass = 0; pass < (bFinal ? 4 : 1); ++pass) {
        bool left = false;
        for (int i = 0; i < kViews; ++i) {
            CKDPlayer*& p = m_pPlayer[static_cast<size_t>(i)];
            if (!p)
                continue;
            if (!p->IsStopped())
                p->Stop(kStopTimeoutMs);
            if (!p->IsStopped()) {
                left = true;
                continue;
            }
            p->StopAndDestroy();
            TraceF("scanvel: player %d stopped and destroyed\n", i + 1);
            if (m_pViewFrame[static_cast<size_t>(i)] && m_pViewFrame[static_cast<size_t>(i)]->GetChannelView())
                m_pViewFrame[static_cast<size_t>(i)]->GetChannelView()->SetVideoRender(nullptr);
            delete p;
            p = nullptr;
        }
        if (!left)
            break;
    }
    if (m_pSeekSlider)
        m_pSeekSlider->SetPlayers(m_pPlayer.data(), kViews);
}

void CMainDlg::DestroyPlaylists()
{
    for (CPlaybackListCtrl*& l : m_pPlaylist) {
        delete l;
        l = nullptr;
    }
}

void CMainDlg::DestroyViews()
{
    for (int i = 0; i < kViews; ++i) {
        // A player that would not stop is the destructor's to try again:
        // it leaves its frame (a Qt parent deletes its children) and view.
        if (CKDPlayer* p = m_pPlayer[static_cast<size_t>(i)]) {
            if (CChannelViewFrame* f = m_pViewFrame[static_cast<size_t>(i)]; f && f->GetChannelView())
                f->GetChannelView()->SetVideoRender(nullptr);
            p->setParent(nullptr);
        }
        delete m_pViewFrame[static_cast<size_t>(i)];
        m_pViewFrame[static_cast<size_t>(i)] = nullptr;
        m_pViewRelay[static_cast<size_t>(i)].reset();
    }
}

void CMainDlg::DestroyWindow()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    if (m_pIVSResultDlg) {
        delete m_pIVSResultDlg;
        m_pIVSResultDlg = nullptr;
    }
    KillPositionTimers();
    KillTimer(TIMER_ZOOM);
    KillTimer(TIMER_FOCUSLOSS);
    KillTimer(TIMER_OCCLUSION);
    DestroyPlayers(false);
    DestroyPlaylists();
    DestroyFullScreenPanel();
    delete m_pSeekSlider;
    m_pSeekSlider = nullptr;
    // What the window's WM_DESTROY did: the views and the servers.
    DestroyViews();
    FreeServerList(m_arrServers);
}
