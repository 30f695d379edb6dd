// The main window's searches for recordings: Play by time and the files added
// or removed by hand.
#include "shell/maindlg.h"

#include "engine/player/kdplayer.h"
#include "platform/core/trace.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/stringtable.h"
#include "recording/kdtime.h"
#include "selection/savedservers.h"
#include "servers/videoserver.h"
#include "shell/playbacklistctrl.h"
#include "shell/playbackslider.h"
#include "shell/shellseams.h"
#include "shell/shellstrings.h"

#include <algorithm>

// --- play by time

bool CMainDlg::IsAnyPlayerActive() const
{
    // Any player that is not stopped counts, paused ones included.
    for (CKDPlayer* p : m_pPlayer)
        if (p && !p->IsStopped())
            return true;
    return false;
}

void CMainDlg::DividedSpan(int64_t llStart, int64_t llEnd, int i, int64_t* pStart, int64_t* pEnd)
{
    // The span is split into equal whole pieces per view, and the last view ends at llEnd, so it
    // keeps the remainder. For example, 3601 over four views gives pieces of 900, and the last
    // runs from 2700 to the end.
    const int64_t quarter = (llEnd - llStart) / 1000 / kViews;
    *pStart = AddSecondsToKDTime(llStart, quarter * i);
    *pEnd = i < kViews - 1 ? AddSecondsToKDTime(llStart, quarter * (i + 1)) : llEnd;
}

void CMainDlg::OnBtnPlayByTime()
{
    // A running player is stopped only after the user agrees; a refusal ends the search.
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
    // A cancelled dialog leaves the views as they were. Only after OK are they cleared and the new
    // selection kept.
    if (RunSearchDialog(this, m_arrServers, choice) != IDOK)
        return;
    ClearViews();
    m_selInfo = choice.info;
    // A quad search turns control-all on and shows all the views.
    if (m_selInfo.m_bQuadSearch) {
        m_bControlAll = true;
        SetControlAllState(true);
        OnBtnQuadViews();
    }
    // Seeking all views together is turned on below only when more than one view got files.
    m_bSeekAll = false;
    const KDTime start = SystemTimeToKDTime(&m_selInfo.m_stStart);
    const KDTime end = SystemTimeToKDTime(&m_selInfo.m_stEnd);
    bool bAskAgain = false;
    // A query cancelled in its wait dialog (or refused) ends the search; it
    // found nothing worth a question, and the user knows why.
    bool bCancelled = false;
    // The queries of one Play by time are one search: a recorder that did
    // not answer is asked once, its further cameras told as not answered
    // with it at once instead of waiting the whole time-out again. The
    // recorders that did not answer, in the order met, are named.
    CSearchScope search;
    std::vector<CVideoServer*> unanswered;
    auto query = [&](CVideoServer* server, CKDPlayer* p, unsigned camera, const SYSTEMTIME& from,
                     const SYSTEMTIME& to) {
        const QueryEnd how = RunPlaybackQuery(server, p, camera, from, to, m_selInfo.m_nRecordingType, this);
        // Each server that did not answer is listed once, however many of its cameras were asked.
        if (how == QueryEnd::NoAnswer && std::find(unanswered.begin(), unanswered.end(), server) == unanswered.end())
            unanswered.push_back(server);
        return how;
    };
    auto ask = [&](const std::string& text) {
        // Each askAfter calls this at most once, so bAskAgain holds the answer to the one question
        // asked.
        bAskAgain = MessageBox(this, text, LoadString(4633), MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    // A failure is told as one, by the recorders' names, never as an empty
    // result; otherwise the questions about views left empty.
    auto askAfter = [&](int n, int e) {
        if (!unanswered.empty())
            ask(ShellLoadString(unanswered.size() > 1 ? IDS_SEARCH_NO_ANSWER_SEVERAL : IDS_SEARCH_NO_ANSWER,
                                ServerLabels(unanswered)));
        else if (!bCancelled && n == 0)
            ask(LoadString(4556));
        else if (!bCancelled && n < e)
            ask(LoadString(4557));
    };
    if (m_selInfo.m_bQuadSearch) {
        int n = 0, e = 0;
        // A divided search asks one server for one camera, the first chosen or 0, and gives each
        // view its own piece of the time span.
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
                // A missing player or server ends the loop, so the views after it keep the empty
                // lists ClearViews left.
                if (!p || !choice.server)
                    break;
                if (query(choice.server, p, camera, stFrom, stTo) == QueryEnd::Cancelled) {
                    bCancelled = true;
                    break;
                }
                // Each view's play range is narrowed to its own piece, so its slider scale covers
                // only that piece.
                if (p->GetFileCount() > 0) {
                    p->SetPlayRange(from, to);
                    ++n;
                }
                FillPlaylist(i);
            }
        } else {
            // At most kViews cameras are used, one per view. A camera whose server is not found by
            // IP gets no query, but its list is still refilled.
            e = static_cast<int>(std::min<size_t>(choice.cameras.size(), kViews));
            for (int i = 0; i < e; ++i) {
                const CSelectedCamera& cam = choice.cameras[static_cast<size_t>(i)];
                CKDPlayer* p = m_pPlayer[static_cast<size_t>(i)];
                CVideoServer* server = FindServerByIP(m_arrServers, cam.m_strServerIP);
                if (p && server) {
                    if (query(server, p, static_cast<unsigned>(cam.m_nCameraIndex), m_selInfo.m_stStart,
                              m_selInfo.m_stEnd) == QueryEnd::Cancelled) {
                        bCancelled = true;
                        break;
                    }
                    if (p->GetFileCount() > 0) {
                        p->SetPlayRange(start, end);
                        ++n;
                    }
                }
                FillPlaylist(i);
            }
        }
        // n counts the views that got files and e the views expected.
        askAfter(n, e);
        if (n > 1)
            m_bSeekAll = true;
    } else {
        CKDPlayer* p = GetActivePlayer();
        if (p && !choice.cameras.empty()) {
            if (choice.server)
                bCancelled = query(choice.server, p, static_cast<unsigned>(choice.cameras[0].m_nCameraIndex),
                                   m_selInfo.m_stStart, m_selInfo.m_stEnd) == QueryEnd::Cancelled;
            if (p->GetFileCount() > 0)
                p->SetPlayRange(start, end);
            // A single search counts as one view: found or not.
            askAfter(p->GetFileCount() > 0 ? 1 : 0, 1);
        }
        FillPlaylist(m_nActiveView);
    }
    if (m_pSeekSlider)
        m_pSeekSlider->SetSeekAll(m_bSeekAll);
    // Posting the command again reopens the search dialog after this one finishes.
    if (bAskAgain)
        PostCommand(IDC_PLAYBYTIME);
    // The slider range is forced to be set again for the new files.
    UpdateSeekSlider(true);
    HighlightPlayingFiles();
    ShowControls();
    int filled = 0;
    for (CKDPlayer* p : m_pPlayer)
        filled += p != nullptr && p->GetFileCount() > 0;
    // The search's queries and questions are over (scripts of the program
    // wait for this before they play).
    TraceF("scanvel: Play by time done, files in %d views\n", filled);
}

// --- files added and removed by hand

void CMainDlg::OnBtnAddFiles()
{
    CKDPlayer* p = GetActivePlayer();
    // Adding files to a running player first needs the user's consent to stop it.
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
        // The reset option empties the active view before the new files are added.
        if (m_bResetPlaylist)
            ClearView(m_nActiveView);
        if (p) {
            // The play range is cleared, so the slider scale comes from the playing file's name.
            p->SetPlayRange(0, 0);
            for (std::string f : choice.files) {
                // Trailing slashes are trimmed, but a lone slash is kept because the size must
                // stay above 1.
                while (f.size() > 1 && (f.back() == '\\' || f.back() == '/'))
                    f.pop_back();
                p->AddFiles(f.c_str());
            }
        }
        FillPlaylist(m_nActiveView);
        UpdateSeekSlider(true);
        HighlightPlayingFiles();
        // Seeking all views together is turned off after files are added by hand.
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
    // Consent is asked only when something is selected and playing. Stop applies to every view in
    // control-all mode.
    if (list->HasSelection() && p->IsPlaying()) {
        if (MessageBox(this, LoadString(4555), LoadString(57344), MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        OnBtnStop();
    }
    // The first selected row is read again after each removal, because the rows below it move up.
    // Removing the same index from player and list keeps the two aligned.
    for (int row = list->GetFirstSelected(); row >= 0; row = list->GetFirstSelected()) {
        p->RemoveFile(row);
        list->RemoveFile(row);
    }
    ShowControls();
}
