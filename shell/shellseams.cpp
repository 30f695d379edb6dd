/*
 * Keeps each hook in a file-level variable, where an empty function means none was set, and sends
 * every Run, Load and Free call through it. The setters replace a hook outright. The dialog
 * runners first refuse over a closed parent window. When no hook is set they fall back: IDCANCEL
 * for Add files and Search, a Qt save dialog for Convert, and the selection library's query for
 * playback.
 */
#include "shell/shellseams.h"

#include "platform/ui/dialog.h"
#include "platform/ui/uitypes.h"
#include "selection/queryrunner.h"
#include "servers/videoserver.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace {
ServerListHooks g_serverHooks;
std::function<void(bool)> g_cmsHook;
bool g_bCms = false;
AddFilesDialog g_addFiles;
SaveFileDialog g_saveFile;
SearchDialog g_search;
PlaybackQuery g_query;
} // namespace

void SetServerListHooks(ServerListHooks hooks)
{
    g_serverHooks = std::move(hooks);
}

void LoadSavedServerList(std::vector<CVideoServer*>& servers)
{
    if (g_serverHooks.load)
        g_serverHooks.load(servers);
}

void FreeServerList(std::vector<CVideoServer*>& servers)
{
    // After the hook runs, any pointers left in the array are deleted here and the array is
    // emptied, so the servers are still freed when no hook is set.
    if (g_serverHooks.free)
        g_serverHooks.free(servers);
    for (CVideoServer* s : servers)
        delete s;
    servers.clear();
}

void SetCmsModeHook(std::function<void(bool)> hook)
{
    g_cmsHook = std::move(hook);
}

void SetCmsMode(bool bCms)
{
    // The value is stored before the hook runs, so IsCmsMode already returns the new value inside
    // the hook.
    g_bCms = bCms;
    if (g_cmsHook)
        g_cmsHook(bCms);
}

bool IsCmsMode()
{
    return g_bCms;
}

void SetAddFilesDialog(AddFilesDialog dialog)
{
    g_addFiles = std::move(dialog);
}

int RunAddFilesDialog(QWidget* pParent, AddFilesChoice& choice)
{
    if (IsWindowClosed(pParent))
        return IDCANCEL;
    return g_addFiles ? g_addFiles(pParent, choice) : IDCANCEL;
}

void SetSaveFileDialog(SaveFileDialog dialog)
{
    g_saveFile = std::move(dialog);
}

bool RunSaveFileDialog(QWidget* pParent, const std::string& filter, const std::string& startFolder,
                       std::string* path)
{
    if (IsWindowClosed(pParent))
        return false;
    if (g_saveFile)
        return g_saveFile(pParent, filter, startFolder, path);
    QFileDialog dlg(pParent, QString(), QString::fromStdString(startFolder), QString::fromStdString(filter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    // On Cancel or an empty selection, *path is left as it was.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    *path = dlg.selectedFiles().first().toStdString();
    return true;
}

std::string UserVideosFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // The Movies location is used only when Qt names one and the folder exists; otherwise the home
    // folder is returned.
    if (!videos.isEmpty() && QDir(videos).exists())
        return videos.toStdString();
    return QDir::homePath().toStdString();
}

void SetSearchDialog(SearchDialog dialog)
{
    g_search = std::move(dialog);
}

int RunSearchDialog(QWidget* pParent, std::vector<CVideoServer*>& servers, SearchChoice& choice)
{
    if (IsWindowClosed(pParent))
        return IDCANCEL;
    return g_search ? g_search(pParent, servers, choice) : IDCANCEL;
}

void SetPlaybackQuery(PlaybackQuery query)
{
    g_query = std::move(query);
}

QueryEnd RunPlaybackQuery(CVideoServer* pServer, CKDPlayer* pPlayer, unsigned uChannel, const SYSTEMTIME& start,
                          const SYSTEMTIME& end, int nRecordingType, QWidget* pWaitParent)
{
    if (g_query)
        return g_query(pServer, pPlayer, uChannel, start, end, nRecordingType, pWaitParent);
    // This stays Cancelled unless QueryPlaybackFiles writes another end through the pointer.
    QueryEnd how = QueryEnd::Cancelled;
    QueryPlaybackFiles(pServer, pPlayer, uChannel, &start, &end, nRecordingType, pWaitParent, &how);
    return how;
}
