// The main window's playback: commands to the players, the timers, the play
// lists and the seek slider.
#include "shell/maindlg.h"

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "recording/kdfile.h"
#include "shell/playbacklistctrl.h"
#include "shell/playbackslider.h"
#include "shell/shellseams.h"
#include "uikit/channelview.h"
#include "uikit/xskinodbutton.h"

#include <QApplication>

#include <chrono>
#include <vector>

// --- playback

bool CMainDlg::GetPlayerState(int nView, int* pState, bool* pForward) const
{
    // Returns false for an index outside 0..kViews-1 or for a view with no player; either out
    // pointer may be null, and then only the other one is filled.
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
    // Command numbers: 0 stops, 1 plays or resumes, 2 pauses, 4 reverses. Any other value, 3
    // included, does nothing.
    switch (nCommand) {
    case 0:
        p->Stop(kStopTimeoutMs);
        break;
    case 1:
        // Play is ignored for a player with no files.
        if (p->GetFileCount() == 0)
            break;
        // A stopped player starts at file index nArg. The view's digital zoom is then set again
        // from the button's state.
        if (p->IsStopped()) {
            p->Play(nArg, false);
            EnableViewDigitalZoom(nView, IsButtonChecked(IDC_DIGITALZOOM));
        } else if (p->IsPaused()) {
            p->Resume();
        }
        break;
    case 2:
        // A nonzero nArg becomes Pause's flag. StepFrame passes true here, while PauseAll passes
        // false and waits with WaitPaused instead.
        p->Pause(nArg != 0);
        break;
    case 4:
        // Reverse acts only on a playing player: pause, SetDirection with 1 when it is backward
        // now and 0 otherwise, then resume.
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
    // In control-all mode stop and reverse are handled here rather than one view at a time, so
    // that their waits run side by side.
    if (m_bControlAll) {
        // Stop: every player is asked first, so that their waits overlap;
        // the same for the pause before Reverse.
        if (nCommand == 0)
            RequestStopAll();
        if (nCommand == 4) {
            std::vector<CKDPlayer*> playing;
            for (CKDPlayer* p : m_pPlayer)
                if (p && p->IsPlaying())
                    playing.push_back(p);
            PauseAll(playing);
            // Only the players that were playing when PauseAll began get the new direction and are
            // resumed.
            for (CKDPlayer* p : playing) {
                p->SetDirection(p->IsBackward() ? 1 : 0);
                p->Resume();
            }
            return;
        }
        for (int i = 0; i < kViews; ++i)
            PlayerCommand(i, nCommand, nArg);
        return;
    }
    // In single-view mode the active view is clamped before it is used as an index into the
    // players.
    ClampActiveView();
    UpdateViewButtons();
    PlayerCommand(m_nActiveView, nCommand, nArg);
}

void CMainDlg::PlayPause(int nArg, bool bPlay, UINT_PTR nTimer)
{
    CKDPlayer* p = GetActivePlayer();
    if (!p)
        return;
    // With nothing to play, the add-files dialog is offered first. If the player is still empty
    // afterwards, the button is unchecked again.
    if (p->GetFileCount() == 0)
        OnBtnAddFiles();
    if (p->GetFileCount() == 0) {
        SetButtonCheck(IDC_PLAYPAUSE, false);
        return;
    }
    // Both position timers are killed before the command. Only play re-arms one, nTimer at one
    // second, so the position stops updating while paused.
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
    // After the stop, the player is stopped, so UpdateSeekSlider puts the slider at 0 and resets
    // the IVS indicators.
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
    // The highlight is refreshed before the stop, because the player must still be running for
    // HighlightPlayingFile to find the current row.
    if (!p->IsStopped()) {
        // From the file the view shows now: a seek may have moved it to
        // another row since the refresh last marked one.
        HighlightPlayingFile(nView);
        p->Stop(kStopTimeoutMs);
    }
    const int playing = list->GetPlayingItem();
    const int n = list->GetItemCount();
    int row;
    // Wraps around at both ends. With 5 rows, next from row 4 gives 0 and previous from row 0
    // gives 4. Previous from row 0 of an empty list gives -1 and returns below.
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
    // A stopped player is ignored. A playing one is paused before the step. A paused one is
    // stepped as it is.
    if (pPlayer->IsPlaying())
        pPlayer->Pause(true);
    pPlayer->StepFrame(bForward);
}

void CMainDlg::PauseAll(const std::vector<CKDPlayer*>& players)
{
    // Each is asked first, then all are waited for with one deadline.
    for (CKDPlayer* p : players)
        p->Pause(false);
    // One shared deadline bounds the whole wait to kPauseWaitMs, however many players are given,
    // instead of kPauseWaitMs for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CKDPlayer::kPauseWaitMs);
    for (CKDPlayer* p : players)
        p->WaitPaused(deadline);
}

void CMainDlg::OnBtnStepFrame(bool bForward)
{
    // The wait cursor covers the pause waits. It is restored before the buttons are updated.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_bControlAll) {
        std::vector<CKDPlayer*> playing;
        for (CKDPlayer* p : m_pPlayer)
            if (p && p->IsPlaying())
                playing.push_back(p);
        PauseAll(playing);
        // Every player is stepped, not just those paused here. Players that were already paused
        // step too, stopped ones are skipped and null slots are ignored in StepFrame.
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
    // The button IDs must run in the order of kRateSpeeds starting at IDC_RATE16. The offset nID -
    // IDC_RATE16 indexes the table unchecked.
    const int speed = kRateSpeeds[nID - IDC_RATE16];
    if (m_bControlAll) {
        // In control-all mode every present player gets the speed. Otherwise only the active one
        // does.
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
    // Audio goes with the active view: the old view's player is muted before the index changes,
    // and the new one gets the current audio setting.
    if (m_bAudio) {
        ClampActiveView();
        if (CKDPlayer* old = m_pPlayer[static_cast<size_t>(m_nActiveView)])
            old->EnableAudio(false);
    }
    // The view comes from the button's offset from IDC_VIEW1 and is clamped. The slider, play
    // list, view and buttons are then switched to it.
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
    // Only the flag and its display change here. The commands that follow read m_bControlAll to
    // choose their targets.
    SetControlAllState(m_bControlAll);
}

void CMainDlg::OnBtnAudio()
{
    m_bAudio = !m_bAudio;
    // Only the active player's audio follows the toggle. Other players are left as they are.
    if (CKDPlayer* p = GetActivePlayer())
        p->EnableAudio(m_bAudio);
}

void CMainDlg::OnBtnDigitalZoom()
{
    const bool on = IsButtonChecked(IDC_DIGITALZOOM);
    // The zoom setting applies to all views at once. The zoom in and zoom out buttons are shown
    // only while it is on.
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
    // Each press changes the factor by 10, up or down. The 100 ms timer makes holding the button
    // repeat: TIMER_ZOOM calls this method again while the button stays pressed, and each call
    // arms the timer anew.
    v->ChangeDigitalZoomFactor(nID == IDC_ZOOMIN ? 10 : -10);
    m_nZoomButtonId = nID;
    SetTimer(TIMER_ZOOM, 100);
}

void CMainDlg::OnTimer(UINT_PTR nIDEvent)
{
    switch (nIDEvent) {
    case TIMER_REFRESH:
        // The refresh runs only while there is an active player. It updates the view buttons,
        // slider position, highlighted rows and play buttons.
        if (CKDPlayer* p = GetActivePlayer()) {
            UpdateViewButtons();
            UpdateSeekSlider(false);
            HighlightPlayingFiles();
            UpdatePlayButtons();
            // The search has run to its end: Pause and then Play would start
            // it all over again.
            if (m_llSavedTime == 0 && p->IsStopped() && m_pIVSResultDlg)
                m_pIVSResultDlg->DisablePause();
        }
        break;
    case TIMER_LOGIN:
        // Login is a one-shot timer: it is killed first so that it runs once.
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
    case TIMER_OCCLUSION:
        BlinkIVSIndicator(nIDEvent);
        break;
    case TIMER_IVSSLIDER:
        UpdateSeekSlider(false);
        break;
    default:
        // Timers not handled here go to the base dialog.
        CXSkinDialog::OnTimer(nIDEvent);
        break;
    }
}

// --- play lists and the seek slider

bool CMainDlg::GetViewParts(int nView, CKDPlayer** ppPlayer, CPlaybackListCtrl** ppList) const
{
    // An out-of-range view leaves both outputs untouched, so callers set them to nullptr first.
    // Otherwise both are written, and true needs both to be present.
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
    // The list is rebuilt from the player, so row i is file i. A null name becomes an empty
    // string.
    list->DeleteAllItems();
    for (int i = 0; i < p->GetFileCount(); ++i) {
        const char* name = p->GetFileName(i);
        list->AddFile(i, name ? name : "");
    }
    MarkUnplayableFiles(nView);
}

bool CMainDlg::AnyPlaylistHasFiles() const
{
    for (CPlaybackListCtrl* l : m_pPlaylist)
        if (l && l->GetItemCount() > 0)
            return true;
    return false;
}

void CMainDlg::MarkUnplayableFiles(int nView)
{
    CKDPlayer* p = nullptr;
    CPlaybackListCtrl* list = nullptr;
    if (!GetViewParts(nView, &p, &list))
        return;
    // The loop stops at the shorter of the list and the player's file list, in case they differ.
    for (int i = 0; i < list->GetItemCount() && i < p->GetFileCount(); ++i)
        list->SetProblem(i, p->GetFileProblemMessage(i));
}

void CMainDlg::HighlightPlayingFile(int nView)
{
    CKDPlayer* p = nullptr;
    CPlaybackListCtrl* list = nullptr;
    if (!GetViewParts(nView, &p, &list))
        return;
    // Row 0 is used when the player is stopped or has no renderer. An empty name keeps the row the
    // list already marks. Otherwise the row is found by the file name.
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
    // A span of -1 makes the comparison below unequal, so a forced call always sets the range
    // again.
    if (bForce)
        s.m_llRangeSpan = -1;
    // A stopped player shows 0 and leaves the range as it was.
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
    // A start of 0 stands for no play window. The scale is then taken from the playing file
    // instead of the play range.
    if (start == 0) {
        // Without a play window the scale is the playing file's, as its name
        // gives it. The file's reader is never asked: it is the producer's,
        // finding its first and last frame would move it, and a file the
        // producer has read ahead is closed again by the time it shows.
        start = ParseFileNameTime(render->GetPlayingFileName().c_str(), &end);
        // This keeps end from coming before start, so span is never negative here.
        end = std::max(end, start);
        // A press seeks in the file the scale shows.
        const int index = p->FindPlayListItem(render->GetPlayingFile());
        if (index >= 0)
            s.SetFileIndex(index);
    }
    int64_t span = end - start;
    if (span != 0) {
        int64_t units = 0;
        // The span is scaled down by a shift into units that fit the slider's int range. m_nShift
        // is kept for the position conversion.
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
    // -1 means the position is unknown, and the slider keeps its value.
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
    // A current time of 0 is treated as no position yet.
    if (now == 0)
        return -1;
    return m_pSeekSlider->PosFromTime(now);
}

void CMainDlg::ResetSeekSlider()
{
    if (!m_pSeekSlider)
        return;
    // An empty range with value 0 leaves the slider showing nothing.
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
        // An active player is stopped through the usual command first. It is then emptied, stopped
        // again, its renderer stopped and its speed set back to 256.
        if (p->IsActive())
            PlayerCommand(nView, 0, 0);
        p->RemoveAllFiles();
        p->Stop(kStopTimeoutMs);
        p->StopRender();
        p->SetSpeed(256);
    }
    if (list)
        list->DeleteAllItems();
    // True only when the view has both a player and a list, though whichever of the two is present
    // is still cleared.
    return p && list;
}

void CMainDlg::ClearViews()
{
    // All stops are requested first so that their waits overlap. Each ClearView then finds its
    // player already stopping.
    RequestStopAll();
    for (int i = 0; i < kViews; ++i)
        ClearView(i);
}

void CMainDlg::RequestStopAll()
{
    // A player whose producer is still ending is asked to stop as well, not only an active one.
    for (CKDPlayer* p : m_pPlayer)
        if (p && (p->IsActive() || p->IsProducerEnding()))
            p->RequestStop();
}

void CMainDlg::OnPlaylistDblClk(int nView)
{
    // The list does not start playback while an IVS search owns the player.
    if (m_pIVSResultDlg || nView != m_nActiveView)
        return;
    CPlaybackListCtrl* list = GetActivePlaylist();
    CKDPlayer* p = GetActivePlayer();
    if (!list || !p)
        return;
    const int row = list->GetFirstSelected();
    // The selected row is checked against the list, and nothing happens with no selection.
    if (row < 0 || row >= list->GetItemCount())
        return;
    if (!p->IsStopped())
        p->Stop(kStopTimeoutMs);
    PlayRow(p, list, row);
}

// p must not be null. The list and the slider are marked with the row before playback starts, then
// the refresh timer is armed at one second.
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
