// What the main window takes from the selection dialogs, reached through
// hooks the program fills at start-up: the saved server list (loaded when the
// window opens, freed when it goes), the CMS-mode switch of that list, and the
// Select Video File dialog behind "Add files". None of the dialogs opens
// over a window closed for good (IDCANCEL, false). Without hooks the server list
// stays empty, the switch is only remembered here, and "Add files" finds
// nothing to add.
#pragma once

#include "selection/queryrunner.h"
#include "selection/savedservers.h"

#include <functional>
#include <string>
#include <vector>

class CKDPlayer;
class CVideoServer;
class QWidget;

struct ServerListHooks {
    // Fills the array from the saved list (no network traffic).
    std::function<void(std::vector<CVideoServer*>& servers)> load;
    // Deletes every server object of the array and empties it.
    std::function<void(std::vector<CVideoServer*>& servers)> free;
};
void SetServerListHooks(ServerListHooks hooks);
void LoadSavedServerList(std::vector<CVideoServer*>& servers);
void FreeServerList(std::vector<CVideoServer*>& servers);

// CMS mode (the machine-wide server list); the hook passes it on to the
// saved-list module.
void SetCmsModeHook(std::function<void(bool)> hook);
void SetCmsMode(bool bCms);
bool IsCmsMode();

// The Select Video File dialog: runs modally over pParent with the two
// options as they stand; on OK (IDOK) they hold the new choice and files the
// selected paths.
struct AddFilesChoice {
    bool bResetPlaylist = true;
    bool bLoadSelection = true;
    std::vector<std::string> files;
};
using AddFilesDialog = std::function<int(QWidget* pParent, AddFilesChoice& choice)>;
void SetAddFilesDialog(AddFilesDialog dialog);
// IDCANCEL without a dialog.
int RunAddFilesDialog(QWidget* pParent, AddFilesChoice& choice);

// The save question of Convert: runs modally over pParent, opening in
// startFolder with the Qt name filter given, and never asks about replacing
// a file (Convert asks itself). True and the chosen path on OK. Without a
// hook it is a QFileDialog.
using SaveFileDialog = std::function<bool(QWidget* pParent, const std::string& filter,
                                          const std::string& startFolder, std::string* path)>;
void SetSaveFileDialog(SaveFileDialog dialog);
bool RunSaveFileDialog(QWidget* pParent, const std::string& filter, const std::string& startFolder,
                       std::string* path);
// The user's videos folder (XDG_VIDEOS_DIR), else the home folder.
std::string UserVideosFolder();

// The recording search dialog of "Play by time": runs modally over pParent
// with the window's servers and the last search in choice.info; on OK (IDOK)
// choice holds the new search, the dialog's current server and the selected
// cameras in order. IDCANCEL without a dialog.
struct SearchChoice {
    SELECTIONINFO info;
    CVideoServer* server = nullptr;
    std::vector<CSelectedCamera> cameras;
};
using SearchDialog = std::function<int(QWidget* pParent, std::vector<CVideoServer*>& servers, SearchChoice& choice)>;
void SetSearchDialog(SearchDialog dialog);
int RunSearchDialog(QWidget* pParent, std::vector<CVideoServer*>& servers, SearchChoice& choice);

// The query that fills a player with a camera's recordings of a range behind
// the wait dialog: how it ended (done, cancelled or refused, the server did
// not answer). Without a hook it is the selection library's
// QueryPlaybackFiles.
using PlaybackQuery = std::function<QueryEnd(CVideoServer* pServer, CKDPlayer* pPlayer, unsigned uChannel,
                                             const SYSTEMTIME& start, const SYSTEMTIME& end, int nRecordingType,
                                             QWidget* pWaitParent)>;
void SetPlaybackQuery(PlaybackQuery query);
QueryEnd RunPlaybackQuery(CVideoServer* pServer, CKDPlayer* pPlayer, unsigned uChannel, const SYSTEMTIME& start,
                          const SYSTEMTIME& end, int nRecordingType, QWidget* pWaitParent);
