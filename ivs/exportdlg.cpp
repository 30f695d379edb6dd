/*
 * Runs an export in a small dialog: a second, silent player replays the source player's files, and
 * its video renderer records them to m_strPath while a one-second timer tracks progress.
 * OnInitDialog builds the controls and the player, then posts WM_EXPORT_START, so OnPlayerStart
 * runs once the dialog is up. OnTick ends the export when playback stops, when recording fails, or
 * when progress stands still. Progress is read through the Source interface, either from a test
 * source or from PlayerSource over the dialog's own player. Every ending posts WM_CLOSE, which
 * goes through OnCancel to Finish; m_bFailed and m_bForcedEnd stop later ticks and skip the
 * confirmation.
 */
#include "ivs/exportdlg.h"

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "ivs/ivsstrings.h"
#include "platform/core/trace.h"
#include "platform/ui/dlgunits.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

// Ticks with the same percentage before the export is ended.
constexpr int kMaxRepeats = 5;

class PlayerSource : public CExportDlg::Source {
public:
    explicit PlayerSource(CKDPlayer* p) : m_p(p) {}
    bool IsStopped() override { return m_p->IsStopped(); }
    // Without a renderer the time reads 0, which OnTick treats as not started yet.
    int64_t CurrentTime() override { return m_p->GetVideoRender() ? m_p->GetVideoRender()->GetCurrentTime() : 0; }
    bool RecordingFailed() override { return m_p->GetVideoRender() && m_p->GetVideoRender()->IsRecordingErrorSet(); }

private:
    CKDPlayer* m_p;
};

} // namespace

CExportDlg::CExportDlg(QWidget* pParent) : CDialog(IDD, pParent)
{
    // The message is posted at the end of OnInitDialog, so the export starts only once the
    // controls exist.
    SetMessageHandler(WM_EXPORT_START, [this](WPARAM, LPARAM) {
        OnPlayerStart();
        return LRESULT(0);
    });
    SetMessageHandler(WM_EXPORT_PLAYER_NOTIFY, [this](WPARAM w, LPARAM) {
        if (w == CKDVideoRender::kMsgRecordingError)
            OnTick(); // the tick sees the failure and ends the export
        return LRESULT(0);
    });
    // Closing goes through OnCancel, so an export that is still running asks before it ends.
    SetMessageHandler(WM_CLOSE, [this](WPARAM, LPARAM) {
        OnCancel();
        return LRESULT(0);
    });
}

CExportDlg::~CExportDlg()
{
    // The handlers capture this, so they are detached before the player is torn down.
    DetachMessages();
    if (m_pPlayer)
        m_pPlayer->StopAndDestroy();
    // Ownership of the player, which may be null, passes to CKDPlayer::Park.
    CKDPlayer::Park(m_pPlayer.release());
}

bool CExportDlg::OnInitDialog()
{
    // A second call returns at once, so the controls and the player are made only once.
    if (m_pProgress)
        return true;
    setWindowTitle(QStringLiteral("Export to"));
    const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);
    // The picture keeps its pixel size (160 x 120), centred over the rows
    // below it, which are in units of the template's font.
    resize(std::max(du.X(159), 160 + du.X(14)), 0);
    auto* picture = new QLabel(this);
    SetDlgCtrlID(picture, IDC_PICTURE);
    picture->setGeometry((width() - 160) / 2, du.Y(7), 160, 120);
    const int below = picture->geometry().bottom() + 1;
    auto row = [&](int x, int y, int cx, int cy) {
        const QRect r = du.Rect(x, y, cx, cy).translated(0, below);
        // Each rectangle is given in dialog units under the picture and shifted so the 159-unit
        // block sits centred in the dialog's width.
        return r.translated((width() - du.X(159)) / 2, 0);
    };
    m_pProgress = new QProgressBar(this);
    SetDlgCtrlID(m_pProgress, IDC_PROGRESS);
    m_pProgress->setGeometry(row(7, 7, 145, 12));
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    // The file being written, below the bar: its name (cut in the middle
    // when long), the whole path as the tool tip.
    if (!m_strPath.empty()) {
        auto* path = new QLabel(this);
        path->setGeometry(row(7, 21, 145, 10));
        path->setAlignment(Qt::AlignCenter);
        const QString full = QString::fromStdString(m_strPath);
        path->setText(path->fontMetrics().elidedText(QFileInfo(full).fileName(), Qt::ElideMiddle, path->width()));
        path->setToolTip(full);
    }
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(row(20, 35, 56, 15));
    BindCommand(ok, IDOK);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(row(83, 35, 56, 15));
    BindCommand(cancel, IDCANCEL);
    resize(width(), cancel->geometry().bottom() + 1 + du.Y(7));
    // With a test source no player is made. A player that cannot be created is dropped, and
    // OnPlayerStart then fails with IDS_IVS_EXPORT_NOTHING.
    if (!m_pTestSource) {
        m_pPlayer = std::make_unique<CKDPlayer>(this, WM_EXPORT_PLAYER_NOTIFY, true);
        m_pPlayer->SetSoundWanted(false);
        if (!m_pPlayer->Create(picture, picture, 0, true))
            m_pPlayer.reset();
        else
            m_pPlayerSource = std::make_unique<PlayerSource>(m_pPlayer.get());
    }
    PostMessage(WM_EXPORT_START);
    return true;
}

CExportDlg::Source* CExportDlg::ActiveSource()
{
    return m_pTestSource ? m_pTestSource : m_pPlayerSource.get();
}

void CExportDlg::OnPlayerStart()
{
    // A second WM_EXPORT_START does nothing.
    if (m_bStarted)
        return;
    m_bStarted = true;
    // Without a range the percentage has no denominator: a busy bar.
    if (m_llStart == 0 || m_llEnd <= m_llStart)
        m_pProgress->setRange(0, 0);
    // A test source needs only the timer.
    if (m_pTestSource) {
        SetTimer(kTimerProgress, 1000);
        return;
    }
    if (!m_pSourcePlayer || !m_pPlayer) {
        Fail(IDS_IVS_EXPORT_NOTHING);
        return;
    }
    bool wmSnapshot = false, wmExport = false;
    m_pSourcePlayer->GetWatermarkOptions(&wmSnapshot, &wmExport);
    // Each file read the way the source reads it (a recorder's file through
    // a location of the same place and login).
    for (int i = 0; i < m_pSourcePlayer->GetFileCount(); ++i)
        m_pPlayer->AddFileOf(*m_pSourcePlayer, i);
    CKDVideoRender* render = m_pPlayer->GetVideoRender();
    // With a path, the renderer must start recording before playback; an empty path plays without
    // writing anything.
    if (!m_strPath.empty() && (!render || !render->StartRecording(m_strPath.c_str(), wmExport))) {
        Fail(IDS_IVS_EXPORT_CANNOT_WRITE);
        return;
    }
    // The range is applied only when both ends are set; otherwise the files play whole.
    if (m_llStart != 0 && m_llEnd != 0)
        m_pPlayer->SetPlayRange(m_llStart, m_llEnd);
    SetTimer(kTimerProgress, 1000);
    if (!m_pPlayer->Play(0, false))
        TraceF("OnPlayerStart:ERROR!!");
}

void CExportDlg::OnTimer(UINT_PTR nIDEvent)
{
    if (nIDEvent == kTimerProgress)
        OnTick();
    else
        CDialog::OnTimer(nIDEvent);
}

void CExportDlg::OnTick()
{
    // Ticks after a failure or a forced end are ignored, since a posted WM_CLOSE may still be
    // pending.
    Source* src = ActiveSource();
    if (!src || m_bFailed || m_bForcedEnd)
        return;
    // The recording error is checked before the stop, so a stopped player with a failed file
    // reports a failure rather than success.
    if (src->RecordingFailed()) {
        Fail(IDS_IVS_EXPORT_CANNOT_WRITE);
        return;
    }
    if (src->IsStopped()) {
        m_pProgress->setRange(0, 100);
        m_pProgress->setValue(100);
        KillTimer(kTimerProgress);
        PostMessage(WM_CLOSE);
        return;
    }
    const int64_t pos = src->CurrentTime();
    // Stalls count from the first picture on: opening the files may take a
    // while.
    if (pos <= 0)
        return;
    int percent = 0;
    const bool ranged = m_llStart != 0 && m_llEnd > m_llStart;
    if (ranged) {
        // For start 1000, end 5000 and pos 3000: 2000 x 100 / 4000 = 50. The arithmetic stays in
        // 64 bits until the cast.
        percent = int((pos - m_llStart) * 100 / (m_llEnd - m_llStart));
        percent = std::clamp(percent, 0, 100);
        m_pProgress->setValue(percent);
    } else {
        percent = int(pos / 1000); // a busy bar; a stall is a time that stands
    }
    // Six ticks in a row with the same value, that is more than kMaxRepeats repeats, end the
    // export, about six seconds at the one-second timer.
    if (percent == m_nLastPercent) {
        ++m_nRepeats;
    } else {
        m_nLastPercent = percent;
        m_nRepeats = 0;
    }
    // Reaching 100 while the player still runs also ends the export, but without the warning.
    if ((ranged && percent >= 100) || m_nRepeats > kMaxRepeats) {
        TraceF("OnTimer: player doesn't stop, force to terminate");
        m_pProgress->setRange(0, 100);
        m_pProgress->setValue(100);
        m_bForcedEnd = true;
        KillTimer(kTimerProgress);
        if (!(ranged && percent >= 100))
            IVSMessageBox(this, IDS_IVS_EXPORT_INCOMPLETE, MB_OK | MB_ICONWARNING);
        PostMessage(WM_CLOSE);
    } else {
        TraceF("OnTimer: player doesn't stop, pos = %d", percent);
    }
}

void CExportDlg::Fail(UINT nTextId)
{
    m_bFailed = true;
    KillTimer(kTimerProgress);
    // The dialog's own player is stopped before the warning shows.
    if (m_pPlayer)
        m_pPlayer->Stop(30000);
    IVSMessageBox(this, nTextId, MB_OK | MB_ICONWARNING, &m_strPath);
    PostMessage(WM_CLOSE);
}

int CExportDlg::GetProgress() const
{
    return m_pProgress ? m_pProgress->value() : 0;
}

bool CExportDlg::IsBusyBar() const
{
    // A maximum of 0 is the busy bar set in OnPlayerStart.
    return m_pProgress && m_pProgress->maximum() == 0;
}

void CExportDlg::OnCancel()
{
    Source* src = ActiveSource();
    // Only an export that is still running asks for confirmation; refusing keeps the dialog open
    // and the export going.
    const bool done = m_bForcedEnd || m_bFailed || !src || src->IsStopped();
    if (!done) {
        if (IVSMessageBox(this, IDS_IVS_EXPORT_TERMINATE, MB_OKCANCEL) != IDOK)
            return;
    }
    Finish(IDCANCEL);
}

void CExportDlg::Finish(int code)
{
    KillTimer(kTimerProgress);
    // Ending the own player ends the recording and closes the file.
    if (m_pPlayer)
        m_pPlayer->StopAndDestroy();
    EndDialog(code);
}
