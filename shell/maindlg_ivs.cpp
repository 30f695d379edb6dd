// The main window's intelligent video search: IVS Settings, the run and its
// results, and the blinking indicators of loss of focus and camera occlusion.
#include "shell/maindlg.h"

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "ivs/ivasettingsdlg.h"
#include "ivs/ivsfilter.h"
#include "platform/core/event.h"
#include "platform/core/thread.h"
#include "platform/core/trace.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/stringtable.h"
#include "recording/kdremote.h"
#include "shell/playbacklistctrl.h"
#include "shell/shellstrings.h"

#include <QApplication>
#include <QScreen>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// --- the IVS run

namespace {

// A recorder's file asked about on a thread of its own, through a location
// of the thread's own: the thread may outlast the window's wait (a share
// call runs on to its own time-out), and then ends by itself.
struct RemoteFileCheck {
    std::unique_ptr<CKDStream> location;
    std::string name;
    alignas(std::atomic_ref<int>::required_alignment) int abort = 0;
    std::atomic<RemoteFileState> state{RemoteFileState::NoAnswer};
    Event done{true, false};
};

// Runs the window's events (under the caller's wait cursor) until done is
// set, ms have passed or the window has closed; whether it was set.
bool PumpUntil(const QWidget* pWnd, Event& done, uint32_t ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done.IsSet()) {
        if (std::chrono::steady_clock::now() >= deadline || IsWindowClosed(pWnd))
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        done.Wait(10);
    }
    return true;
}

// What the server of `where` says of the file, asked on a thread of its
// own while the window answers; a server that has not answered within ms
// does not answer. The window never waits for the thread beyond that, nor
// once it has closed.
RemoteFileState CheckRemoteFileAway(const QWidget* pWnd, const CKDStream* where, const char* pszName, uint32_t ms)
{
    auto check = std::make_shared<RemoteFileCheck>();
    check->location = CopyRecordingLocation(where);
    check->name = pszName ? pszName : "";
    if (!check->location)
        return RemoteFileState::Missing;
    std::thread worker([check] {
        SetCurrentThreadName("file check");
        check->state = CheckRemoteFile(check->location.get(), check->name.c_str(), &check->abort);
        check->location.reset();
        check->done.Set();
    });
    bool answered = PumpUntil(pWnd, check->done, ms);
    if (!answered) {
        // HTTP and FTP give up at once; a share call, or an FTP login, runs
        // on to its own time-out on the thread, which is joined later (at
        // the latest when the program ends).
        SetAbortFlag(&check->abort);
        answered = PumpUntil(pWnd, check->done, 300);
    }
    RetireThread(std::move(worker), [check] { return check->done.IsSet(); });
    return answered ? check->state.load() : RemoteFileState::NoAnswer;
}

}  // namespace

void CMainDlg::OnBtnIVSSetting()
{
    // The picture is read while the window answers: a second click
    // meanwhile does nothing.
    if (m_bReadingIVSPreview)
        return;
    CIVASettingsDlg dlg(this);
    CPlaybackListCtrl* list = GetActivePlaylist();
    CKDPlayer* p = GetActivePlayer();
    if (!list || !p || p->GetFileCount() == 0)
        return;
    const int row = std::max(list->GetFirstSelected(), 0);
    const char* file = p->GetFileName(row);
    if (!file)
        return;
    const std::string path = file;
    BITMAPINFOHEADER bih{};
    uint8_t* bits = nullptr;
    uint32_t len = 0;
    m_bReadingIVSPreview = true;
    const UINT why = ReadIVSPreview(p, row, &bih, &bits, &len);
    m_bReadingIVSPreview = false;
    // Closed while the picture was read: not a word more.
    if (IsWindowClosed(this) || m_bDestroyed) {
        delete[] bits;
        return;
    }
    if (why) {
        MessageBox(this, ShellLoadString(why, path.substr(path.find_last_of("/\\") + 1)), LoadString(57344),
                   MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The view may have changed while the picture was read.
    if (p != GetActivePlayer() || p->GetFileCount() == 0) {
        delete[] bits;
        return;
    }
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

UINT CMainDlg::ReadIVSPreview(CKDPlayer* pPlayer, int nRow, BITMAPINFOHEADER* pbih, uint8_t** ppBits,
                              uint32_t* pLen)
{
    // A player of its own on a hidden window reads the file's first picture
    // the way the view reads it: a recorder's file through a location of
    // the same place and login, a local file by its path.
    auto* hidden = new QWidget(this);
    hidden->setGeometry(0, 0, 1, 1);
    hidden->hide();
    auto* temp = new CKDPlayer(nullptr, 0, true);
    // It only takes a picture: no sound output (the first one opened in the
    // process starts GStreamer and probes the audio devices, seconds on a
    // busy machine, on the window's thread).
    temp->SetSoundWanted(false);
    UINT why = IDS_IVS_PREVIEW_CANNOT_READ;
    if (temp->Create(hidden, hidden, 0, true) && temp->AddFileOf(*pPlayer, nRow)) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // A recorder's file: its server is asked first, which tells a
        // recorder that does not answer from a file that is gone (and over
        // HTTP no reader could tell them from a file that is no recording).
        CKDStream* where = temp->GetFileLocation(0);
        TraceF("scanvel: IVS Settings reads the first picture of %s\n", temp->GetFileName(0));
        switch (where ? CheckRemoteFileAway(this, where, temp->GetFileName(0), m_dwPreviewTimeoutMs)
                      : RemoteFileState::Ready) {
        case RemoteFileState::NoAnswer: why = IDS_IVS_PREVIEW_NO_ANSWER; break;
        case RemoteFileState::LoginRefused: why = IDS_IVS_PREVIEW_LOGIN_REFUSED; break;
        case RemoteFileState::Missing: why = IDS_IVS_PREVIEW_MISSING; break;
        case RemoteFileState::Ready:
            if (temp->GetFrameImage(pbih, ppBits, pLen, m_dwPreviewTimeoutMs, [this] { return IsWindowClosed(this); }) &&
                *ppBits) {
                why = 0;
                break;
            }
            switch (temp->GetFileProblem(0)) {
            case FILE_PROBLEM_NOT_A_RECORDING: why = IDS_IVS_PREVIEW_NOT_A_RECORDING; break;
            case FILE_PROBLEM_DAMAGED: why = IDS_IVS_PREVIEW_DAMAGED; break;
            case FILE_PROBLEM_CANNOT_READ: why = IDS_IVS_PREVIEW_CANNOT_READ; break;
            case FILE_PROBLEM_UNKNOWN_VIDEO: why = IDS_IVS_PREVIEW_UNKNOWN_VIDEO; break;
            case FILE_PROBLEM_NO_ANSWER: why = IDS_IVS_PREVIEW_NO_ANSWER; break;
            default: why = IDS_IVS_PREVIEW_TIMED_OUT; break;
            }
            break;
        }
        QApplication::restoreOverrideCursor();
    }
    temp->StopAndDestroy();
    // Deleted once a read of a recorder that stopped answering has ended.
    CKDPlayer::Park(temp);
    delete hidden;
    return why;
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
    const int64_t llSaved = m_llSavedTime;
    m_llSavedTime = 0;
    KillTimer(TIMER_IVSSLIDER);
    if (llSaved != 0 && p->IsStopped()) {
        // The event played to its end and stopped the view: a play starts
        // at its window's start, so a seek made before it would be lost.
        // The play starts from a window that begins at the search's place,
        // and the search's own window is set back once it runs.
        p->SetPlayRange(llSaved, m_llSavedRangeEnd);
        PlayPause(0, true, TIMER_REFRESH);
        p->SetPlayRange(m_llSavedRangeStart, m_llSavedRangeEnd);
        return;
    }
    if (llSaved != 0) {
        p->SetPlayRange(m_llSavedRangeStart, m_llSavedRangeEnd);
        p->Seek(-1, llSaved);
    }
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

// --- the indicators of loss of focus and camera occlusion (timers 4 and 5)

void CMainDlg::SetFocusLossIndicator(bool bOn)
{
    SetIVSIndicator(TIMER_FOCUSLOSS, IDC_FOCUSLOSS, bOn);
}

void CMainDlg::SetOcclusionIndicator(bool bOn)
{
    SetIVSIndicator(TIMER_OCCLUSION, IDC_OCCLUSION, bOn);
}

void CMainDlg::SetIVSIndicator(UINT_PTR nTimer, UINT nID, bool bOn)
{
    // Blinks by showing and hiding; hidden when it stops.
    if (bOn) {
        SetTimer(nTimer, 500);
    } else {
        KillTimer(nTimer);
        ShowControl(nID, false);
    }
}

void CMainDlg::ResetIVSIndicators()
{
    SetFocusLossIndicator(false);
    SetOcclusionIndicator(false);
    m_dwIVSIndicators = 0;
}

void CMainDlg::BlinkIVSIndicator(UINT_PTR nIDEvent)
{
    const UINT id = nIDEvent == TIMER_FOCUSLOSS ? IDC_FOCUSLOSS : IDC_OCCLUSION;
    if (QWidget* w = GetDlgItem(id))
        w->setVisible(!w->isVisible());
}
