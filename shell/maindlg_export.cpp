// The main window's snapshots and conversion to AVI.
#include "shell/maindlg.h"

#include "engine/player/kdplayer.h"
#include "engine/render/kdvideorender.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/stringtable.h"
#include "shell/shellseams.h"
#include "shell/shellstrings.h"
#include "uikit/generalutil.h"

#include <unistd.h>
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

// With nullptr the active render stops recording; otherwise recording starts into pszPath,
// watermarked when the player's export option asks for it.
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
    // Stored before the attempt, so a later write-failure notice can name this view's file; it
    // stays set even when creation fails.
    m_strExportPath[static_cast<size_t>(m_nActiveView)] = pszPath;
    if (r->StartRecording(pszPath, bExportMark))
        return true;
    MessageBox(this, ShellLoadString(IDS_EXPORT_CANNOT_CREATE, pszPath), LoadString(57344),
               MB_OK | MB_ICONEXCLAMATION);
    return false;
}

// Only the part after the last slash or backslash is tested, so "/tmp/a.AVI" stays as it is,
// "/tmp/d.avi/clip" becomes "/tmp/d.avi/clip.avi" and "x.avi.bak" becomes "x.avi.bak.avi".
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
    // A trailing backslash ends the loop without an empty part, so "AVI Files\*.avi\" gives
    // exactly two parts.
    while (from < text.size()) {
        const size_t end = text.find('\\', from);
        parts.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    std::string filter;
    // Even parts are descriptions and odd parts their patterns; "AVI Files\*.avi\" yields "AVI
    // Files (*.avi)". A description that already holds "(" is kept as it is, an empty one stops
    // the list, and entries are joined with ";;".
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
    // Returns true without asking when no file has that name; No, or a failed removal, returns
    // false.
    if (!IsFileFound(path))
        return true;
    // The render never writes over a file: the old one goes first.
    if (MessageBox(this, ShellLoadString(IDS_EXPORT_FILE_EXISTS, path),
                   LoadString(4633), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    if (::unlink(path.c_str()) == 0)
        return true;
    MessageBox(this, ShellLoadString(IDS_EXPORT_CANNOT_CREATE, path), LoadString(57344),
               MB_OK | MB_ICONEXCLAMATION);
    return false;
}

// Toggles the export: a running one ends, otherwise a file is asked for and the export starts.
void CMainDlg::OnBtnConvert()
{
    if (IsExporting()) {
        StartExport(nullptr);
    } else if (CKDPlayer* p = GetActivePlayer()) {
        // The view is paused while the save dialog is open and resumed afterwards, whether or not
        // the export started.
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
    // Runs on every path, so the Convert check and the rate buttons follow the export state.
    UpdateExportButtons();
}

void CMainDlg::UpdateExportButtons()
{
    const bool bExporting = IsExporting();
    // Rate buttons 115 to 123 stay hidden while an export runs.
    const bool bShowRates = !bExporting && AnyPlaylistHasFiles();
    for (UINT id = IDC_RATE16; id <= IDC_RATE1_16; ++id)
        ShowControl(id, bShowRates);
    SetButtonCheck(IDC_CONVERT, bExporting);
}
