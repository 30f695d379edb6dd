// The main window itself: its skin table, creation, layout and visibility of the
// controls, help, settings and about, full screen, the menus, the mouse, the
// message and command dispatch, the start-up login and the exit order. The
// other concerns live beside it: maindlg_playback.cpp (playback commands,
// timers, play lists, seek slider), maindlg_search.cpp (Play by time, adding
// and removing files), maindlg_export.cpp (snapshots and conversion) and
// maindlg_ivs.cpp (IVS Settings, the run and its indicators).
#include "shell/maindlg.h"

#include "engine/player/kdplayer.h"
#include "engine/player/kdplaysettings.h"
#include "engine/render/kdvideorender.h"
#include "platform/core/trace.h"
#include "platform/settings/settings.h"
#include "platform/ui/languagesupport.h"
#include "platform/ui/msgbox.h"
#include "servers/pwcipher.h"
#include "servers/videoserver.h"
#include "shell/aboutdlg.h"
#include "shell/fspanel.h"
#include "shell/playbacklistctrl.h"
#include "shell/playbackslider.h"
#include "shell/settingsdlg.h"
#include "shell/shellpaths.h"
#include "shell/shellseams.h"
#include "shell/shellstrings.h"
#include "uikit/channelview.h"
#include "uikit/generalutil.h"
#include "uikit/skinres.h"
#include "uikit/waitdlg.h"
#include "uikit/xskinodbutton.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QShortcut>
#include <QWindow>

namespace {

// Window-style shorthands for the skin table: V is visible, H hidden, HD hidden and disabled, VD
// visible and disabled.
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
    // WM_TIMER is filtered out, every other message reaches the callback with this relay's view
    // index, and 0 is returned whatever the callback did.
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

} // namespace

const std::vector<MainSkinControl>& CMainDlg::SkinTable()
{
    // Built once, on the first call, as a function-local static; CreateSkinControls walks it in
    // order and makes one skinned button per row.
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
    DestroyPlayers();
    DetachMessages();
}

int CMainDlg::DoModal()
{
    // Teardown follows the modal loop at once, so players and views are gone before the caller
    // goes on; the destructor's later call then returns immediately.
    const int result = CXSkinDialog::DoModal();
    DestroyWindow();
    return result;
}

void CMainDlg::OnOK()
{
    CXSkinDialog::OnOK();
    CloseWindowForGood(this);
}

void CMainDlg::OnCancel()
{
    CXSkinDialog::OnCancel();
    CloseWindowForGood(this);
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
        // key[0].key() takes the single Qt::Key of the sequence, which PreTranslateKey compares
        // with Escape, Return and Enter.
        const int k = key[0].key();
        connect(shortcut, &QShortcut::activated, this, [this, k] { PreTranslateKey(k); });
    }
    // The order matters: the shape sets the window size before controls go to their fixed skin
    // coordinates, and CreateSeekSlider hands the slider the players that CreateViews has just
    // made.
    InitWindowShape();
    setWindowTitle(QString::fromStdString(LoadString(4480)));
    CreateSkinControls();
    CreateViews();
    CreateSeekSlider();
    ShowControls();
    // If the user, address or password from SetStartupLogin is missing, only the saved server list
    // is loaded; otherwise a zero-delay TIMER_LOGIN starts the login once the event loop runs.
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
    // Files go to the active player only; FillPlaylist then shows them in that view's list.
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
    // Pixel (0,0) of the shape picture decides the key colour, so the skin must have that corner
    // in the colour to be cut out.
    const QPixmap shape = LoadSkinPicture(470);
    if (shape.isNull()) {
        MessageBox(this, "The window's shape picture is missing.", "Error", MB_OK | MB_ICONINFORMATION);
        return;
    }
    m_crColorKey = shape.toImage().pixelColor(0, 0);
    // deviceIndependentSize divides by the pixmap's device pixel ratio, so a high-density picture
    // does not enlarge the window.
    resize(shape.deviceIndependentSize().toSize());
    // Every pixel of the key colour is left out of the window: it is not
    // drawn and clicks there reach the window below. The skinned dialog
    // shapes the window from the background (this same picture) and never
    // paints the key, whatever the screen's scale.
    SetSkinColorKey(m_crColorKey);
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
        // Only the zoom in and zoom out buttons report presses; the constructor's
        // WM_ZOOM_BUTTON_DOWN handler calls OnZoomButton when wParam is 1.
        if (c.nID == IDC_ZOOMIN || c.nID == IDC_ZOOMOUT)
            if (CXSkinODButton* b = GetSkinButton(c.nID))
                b->SetDownNotify(true, this, WM_ZOOM_BUTTON_DOWN);
    }
}

bool CMainDlg::CreateViews()
{
    // A failure returns false part way and leaves the earlier frames, players and lists in their
    // slots, where DestroyWindow removes them.
    for (int i = 0; i < kViews; ++i) {
        auto* frame = new CChannelViewFrame;
        // Each frame starts at m_rcLayout; ArrangeViews later gives it its real rectangle.
        if (!frame->Create(this, m_rcLayout, IDC_FRAME0 + static_cast<UINT>(i))) {
            delete frame;
            return false;
        }
        m_pViewFrame[i] = frame;
        m_pViewRelay[i] = std::make_unique<CViewRelay>(i, [this](int view, UINT msg, WPARAM w, LPARAM l) {
            if (msg == WM_LBUTTONDOWN) {
                CChannelViewFrame* f = m_pViewFrame[view];
                // lParam packs x in the low word and y in the high word; the cast through int16_t
                // keeps points left of or above the view negative.
                const QPoint pt(static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(l))),
                                static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(l))));
                // Through the screen: in full screen the view lies in the
                // panel, outside this window's children.
                const QPoint client =
                    f && f->GetChannelView() ? mapFromGlobal(f->GetChannelView()->mapToGlobal(pt)) : pt;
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
        // An empty stored snapshot folder is replaced by the default, keeping the stored timestamp
        // flag.
        if (folder.empty())
            player->SetSnapshotFolder(CKDPlaySettings::GetDefaultSnapshotFolder().c_str(), stamp);
        if (CKDVideoRender* render = player->GetVideoRender()) {
            render->SetOSDTextColor(kOsdColor);
            frame->GetChannelView()->SetVideoRender(render);
        }

        auto* list = new CPlaybackListCtrl;
        // All four lists share one rectangle; ShowActivePlaylist shows only the active view's
        // list.
        list->Create(QRect(QPoint(704, 14), QPoint(842, 485)), this, IDC_PLAYLIST0 + static_cast<UINT>(i));
        list->HideScrollBars(1, 0);
        list->SetColors(RGB(192, 192, 192), RGB(159, 239, 66), RGB(255, 0, 25));
        list->hide();
        connect(list, &CPlaybackListCtrl::rowDoubleClicked, this, [this, i](int) { OnPlaylistDblClk(i); });
        m_pPlaylist[i] = list;
    }
    // Runs only after every frame, player and list exists.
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
    // The slider's pictures are the skin's first 15 pictures, indices 0 to 14.
    std::array<QPixmap, 15> pics;
    for (int i = 0; i < 15; ++i)
        pics[static_cast<size_t>(i)] = GetSkinPicture(i);
    slider->SetBitmaps(pics.data(), 15, false);
    const QPoint skinPos(69, 490);
    slider->SetSkinPos(&skinPos);
    // The slider's events pass through this window's eventFilter first.
    slider->installEventFilter(this);
    m_pSeekSlider = slider;
    // The slider gets every player slot and then the active player; DestroyPlayers passes the
    // array again once the slots are null.
    slider->SetPlayers(m_pPlayer.data(), kViews);
    ResetSeekSlider();
    slider->SetPlayer(GetActivePlayer());
}

// --- lookups and small helpers

UINT_PTR CMainDlg::SetTimer(UINT_PTR nIDEvent, UINT nElapseMs)
{
    // Only a non-zero returned ID is recorded in m_timers; KillTimer forgets the ID even when the
    // base reports a failure.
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
    // Any index out of range, negative or kViews and above, falls back to view 0; each active-view
    // getter clamps first, so none of them indexes outside the arrays.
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
    // A missing button counts as unchecked.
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
    // Posted, so the command runs after the current handler returns; nothing is posted when the
    // control does not exist.
    if (QWidget* w = GetDlgItem(nID))
        PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<uint16_t>(nID), BN_CLICKED), reinterpret_cast<LPARAM>(w));
}

void CMainDlg::RunCommand(UINT nID)
{
    // Runs the command at once, with lParam 0 in place of the control's widget.
    OnCommand(MAKEWPARAM(static_cast<uint16_t>(nID), BN_CLICKED), 0);
}

// --- layout and visibility

void CMainDlg::ArrangeViews()
{
    QRect area = m_rcLayout;
    // In full screen the frames are children of the panel, so the area is the panel's whole client
    // rectangle, starting at 0,0.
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
    // Quad layout halves each side: for a 1920x1080 area, w=960 and h=540, so view 0 goes to
    // (0,0), view 1 to (960,0), view 2 to (0,540) and view 3 to (960,540); an odd size loses its
    // last pixel row or column.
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
    // These range loops rely on the IDs running consecutively from the first constant to the last.
    for (UINT id = IDC_RATE16; id <= IDC_RATE1_16; ++id)
        ShowControl(id, bShow);
    for (UINT id = IDC_VIEW1; id <= IDC_NEXT; ++id)
        ShowControl(id, bShow);
    // Add files and Play by time change only when bFileButtons is set.
    if (bFileButtons) {
        ShowControl(IDC_ADDFILES, bShow);
        ShowControl(IDC_PLAYBYTIME, bShow);
    }
}

void CMainDlg::ShowControls()
{
    // Playback controls and the seek slider show only while some playlist holds files; the file
    // buttons keep their state.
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
    // Here the slider is only enabled or disabled, never hidden.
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
    // In the quad layout every frame stays visible, so only the single layout hides the inactive
    // ones.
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
    // Without a player, a speed of 256 is searched for; if several entries match, the last wins,
    // and if none matches, the check falls on the button at offset IDC_RATE1 - IDC_RATE16, which
    // is IDC_RATE1.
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
        // setDown draws all four view buttons pressed while control-all is on, on top of the check
        // on the active one.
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

// --- help, settings, about

void CMainDlg::OnBtnHelp()
{
    const std::string path = ScanvelDataFolder() + "help/" + LoadString(4655);
    // An empty file name from string 4655, or a missing file, does nothing.
    if (LoadString(4655).empty() || !IsFileFound(path))
        return;
    RunProgram(path);
}

void CMainDlg::OnBtnSettings()
{
    CKDPlayer* active = GetActivePlayer();
    if (!active)
        return;
    // The dialog is filled from the active player; after OK every setting goes to that player and
    // is saved, while the others take only the play mode and snapshot folder, unsaved.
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
    CAboutDlg dlg(this);
    dlg.DoModal();
}

// --- full screen

void CMainDlg::SetFullScreen(bool bOn)
{
    if (!bOn) {
        // The panel gives the frames back before m_bFullScreen clears, so ArrangeViews lays them
        // out in m_rcLayout again.
        DestroyFullScreenPanel();
        m_bFullScreen = false;
        ArrangeViews();
        return;
    }
    // A second request while the panel is up does nothing; an old panel whose window is gone is
    // deleted below before a new one is made.
    if (m_pFSPanel && m_pFSPanel->IsWindowValid())
        return;
    delete m_pFSPanel;
    m_pFSPanel = new CFSPanel;
    for (int i = 0; i < kViews; ++i)
        if (m_pViewFrame[i])
            m_pFSPanel->AddView(m_pViewFrame[i], static_cast<UINT>(m_pViewFrame[i]->GetViewIndex()));
    // The panel is given this window, so it covers this window's screen; m_bFullScreen is set
    // before ArrangeViews, so the frames fill the panel.
    m_pFSPanel->Create(this);
    m_pFSPanel->SetKeyTarget(this);
    m_bFullScreen = true;
    ArrangeViews();
}

void CMainDlg::DestroyFullScreenPanel()
{
    if (!m_pFSPanel)
        return;
    // Restore runs only for a panel whose window is up; deleting a panel that still holds entries
    // gives them back through its destructor.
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
    // In full screen, Enter is swallowed and Escape leaves full screen; true reports the key as
    // used in both cases.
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
            // The language submenu is reparented into this menu, so the WA_DeleteOnClose set in
            // contextMenuEvent frees both when the popup closes.
            langs->setParent(menu, langs->windowFlags());
            langs->setTitle(QString::fromStdString(ShellLoadString(4656)));
            menu->addMenu(langs);
            separated = true;
            // Each language action carries its command ID in data(), which OnLanguageCommand
            // range-checks.
            connect(langs, &QMenu::triggered, this,
                    [this](QAction* a) { OnLanguageCommand(static_cast<UINT>(a->data().toUInt())); });
        }
    }
    const std::string about = LoadString(4504);
    if (!about.empty()) {
        // The separator appears only between a language submenu and the About item.
        if (separated)
            menu->addSeparator();
        QAction* a = menu->addAction(QString::fromStdString(about));
        // Posted, so About opens after the menu's signal has returned.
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
    // nID - GetFirstCmd() is the language's position in the list; with three languages and a first
    // command F, F+3 is refused below.
    if (nID < kLanguageFirstCmd || nID > kLanguageLastCmd || !m_pLanguage)
        return;
    // An item that names no language asks nothing (nothing would be stored).
    if (nID - m_pLanguage->GetFirstCmd() >= m_pLanguage->GetLangIds().size())
        return;
    // Yes applies the language and closes the window when RestartApplication succeeds; No applies
    // it without a restart; Cancel changes nothing.
    const int answer = MessageBox(this, ShellLoadString(4657),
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
    // A click picks a view only in the quad layout or in full screen, and outside full screen only
    // inside the views' area.
    if (m_nLayout != 1 && !m_bFullScreen)
        return;
    if (!m_bFullScreen && !m_rcLayout.contains(clientPt))
        return;
    int view = nFromView;
    // A click on the window itself (nFromView is -1) is matched against the rectangles of the
    // visible frames.
    if (view < 0) {
        for (int i = 0; i < kViews; ++i)
            if (m_pViewFrame[i] && m_pViewFrame[i]->isVisible() && m_pViewFrame[i]->geometry().contains(clientPt))
                view = i;
    }
    // Posted, so the view switch runs after the mouse handling returns.
    if (view >= 0 && view != m_nActiveView)
        PostCommand(IDC_VIEW1 + static_cast<UINT>(view));
}

void CMainDlg::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonDown(e->position().toPoint(), -1);
    // The base class still gets the press afterwards.
    CXSkinDialog::mousePressEvent(e);
}

// --- messages

LRESULT CMainDlg::OnPlayerNotify(WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    // A file that cannot be played: its view says why while it is the one
    // played, and its row stays greyed with the reason in its balloon (no
    // message box: a long list may hold many such files). A file that
    // could not be played and now plays loses both.
    if (wParam == RENDER_MSG_FILE_UNPLAYABLE || wParam == RENDER_MSG_STREAM_UNDECODABLE ||
        wParam == RENDER_MSG_FILE_PLAYING) {
        // lParam is ignored, so every view's list is marked again, not only the sender's.
        for (int i = 0; i < kViews; ++i)
            MarkUnplayableFiles(i);
        return 0;
    }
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
        // Part 0 is the first file, named by that view's export path; for later parts the render
        // gives the name, and two failed views give "first, second".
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
            ? ShellLoadString(IDS_EXPORT_WRITE_FAILED)
            : ShellLoadString(IDS_EXPORT_WRITE_FAILED_FILE, failed);
    MessageBox(this, text, LoadString(57344), MB_OK | MB_ICONEXCLAMATION);
    return 0;
}

LRESULT CMainDlg::OnLoginDone(WPARAM wParam, LPARAM lParam)
{
    // lParam carries the server posted by StartupLogin's callback, and wParam its state; state 1
    // closes the wait with IDOK, any other with IDCANCEL, and a null server returns -1 and leaves
    // the wait open.
    auto* server = reinterpret_cast<CVideoServer*>(lParam);
    if (!server)
        return -1;
    server->StopThreads();
    // m_pWaitDlg is set only while StartupLogin's modal wait runs, so a late message closes
    // nothing.
    if (m_pWaitDlg)
        m_pWaitDlg->Close(wParam == 1 ? IDOK : IDCANCEL);
    return 0;
}

LRESULT CMainDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        const UINT id = LOWORD(wParam);
        // Language commands are caught here before the base dispatch reaches OnCommand, which has
        // no case for them.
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
    // Rates and views are matched as ranges before the switch; any ID without a case goes to the
    // base class.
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
    // Quad layout reapplies the control-all look to the view buttons.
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
        // The zoom and audio tooltips follow the current state; an empty string shows no tooltip.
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
    // Only stores the values; OnInitDialog decides from them whether TIMER_LOGIN runs.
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
    // A known server with the same address and port is reused; with several matches, the last one
    // is taken.
    for (size_t i = 0; i < m_arrServers.size(); ++i) {
        CVideoServer* s = m_arrServers[i];
        if (s && s->GetIPAddress() == address && s->GetPort() == static_cast<int>(port)) {
            server = s;
            index = static_cast<int>(i);
        }
    }
    // A new server is owned by fresh until the login succeeds, so a failed or cancelled login
    // deletes it on return.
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
    // The callback only posts WM_LOGIN_DONE; the modal wait below keeps the event loop running to
    // receive it.
    HWND self = this;
    server->StartVerification(
        [self, server](int, int state) {
            ::PostMessage(self, WM_LOGIN_DONE, static_cast<WPARAM>(state), reinterpret_cast<LPARAM>(server));
        },
        false);
    const int result = wait.DoModal();
    // m_pWaitDlg points to a stack object, so it is cleared as soon as the wait ends.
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
    // The profile key is built from the first saved server as user@address:port.
    std::snprintf(key, sizeof key, "%s@%s:%u", first->GetUserName().c_str(), first->GetIPAddress().c_str(),
                  static_cast<unsigned>(first->GetPort()));
    const std::string saved = AppProfile::GetProfileName();
    // The profile is switched to another program's name while the entries are read, then set back
    // below.
    AppProfile::SetProfileName("TavrinMonitor");
    const std::string base = std::string("MultiServer\\") + key;
    struct Entry {
        std::string name, address, user, password;
        UINT port;
    };
    std::vector<Entry> entries;
    const uint32_t count = AppProfile::GetProfileInt(base, "Count", 0);
    // At most 100 entries are read, whatever Count says; sub-sections are numbered with two
    // digits, \00 to \99.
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
        // An entry is kept only when its name, address, user and password are all present; a
        // missing port reads as 80.
        if (!e.name.empty() && !e.address.empty() && !e.user.empty() && !e.password.empty())
            entries.push_back(std::move(e));
    }
    // The profile is the program's own again before any dialog shows.
    AppProfile::SetProfileName(saved);
    // Each entry logs in in turn, each showing its own modal wait.
    for (const Entry& e : entries)
        StartupLogin(e.name, e.address, e.port, e.user, e.password);
}

// --- the exit order

void CMainDlg::DestroyPlayers()
{
    // Every producer is asked to stop first, so that their waits overlap.
    RequestStopAll();
    for (int i = 0; i < kViews; ++i) {
        CKDPlayer*& p = m_pPlayer[static_cast<size_t>(i)];
        if (!p)
            continue;
        // Each running player gets kStopTimeoutMs to stop; its render is then detached from the
        // view, so the view draws nothing from a player that is going.
        if (!p->IsStopped())
            p->Stop(kStopTimeoutMs);
        if (m_pViewFrame[static_cast<size_t>(i)] && m_pViewFrame[static_cast<size_t>(i)]->GetChannelView())
            m_pViewFrame[static_cast<size_t>(i)]->GetChannelView()->SetVideoRender(nullptr);
        // A player whose producer is still inside a read of a recorder that
        // does not answer goes once that read has ended: the window does
        // not wait for it.
        if (p->IsProducerEnding())
            TraceF("scanvel: player %d parked until its read ends\n", i + 1);
        else
            TraceF("scanvel: player %d stopped and destroyed\n", i + 1);
        p->StopAndDestroy();
        // Park is handed the player, and the slot is nulled so no later step touches it.
        CKDPlayer::Park(p);
        p = nullptr;
    }
    // The slider gets the now-null array, so it holds no pointer to a parked player.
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
        // Deleting the frame deletes its channel view with it as a Qt child; the relay goes last,
        // as both had it as their notify target.
        delete m_pViewFrame[static_cast<size_t>(i)];
        m_pViewFrame[static_cast<size_t>(i)] = nullptr;
        m_pViewRelay[static_cast<size_t>(i)].reset();
    }
}

void CMainDlg::DestroyWindow()
{
    // m_bDestroyed makes this run once, though DoModal and the destructor both call it.
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    if (m_pIVSResultDlg) {
        delete m_pIVSResultDlg;
        m_pIVSResultDlg = nullptr;
    }
    // Timers stop first, so no tick reaches a player being destroyed; the players then go before
    // their lists, the panel and the slider.
    KillPositionTimers();
    KillTimer(TIMER_ZOOM);
    KillTimer(TIMER_FOCUSLOSS);
    KillTimer(TIMER_OCCLUSION);
    DestroyPlayers();
    DestroyPlaylists();
    // The panel goes after the players, so its Restore gives the frames back to this window before
    // DestroyViews deletes them.
    DestroyFullScreenPanel();
    delete m_pSeekSlider;
    m_pSeekSlider = nullptr;
    // What the window's WM_DESTROY did: the views and the servers.
    DestroyViews();
    FreeServerList(m_arrServers);
}
