// Scanvel's main window: a frameless skinned dialog shaped by the key colour
// of its shape picture, with 42 skinned buttons, four views (each a frame,
// a player and a play list), the seek slider, and the commands, timers and
// messages that drive the players. docs/program.md lists them on one page.
#pragma once

#include "ivs/ivsresultdlg.h"
#include "selection/savedservers.h"
#include "uikit/xskindialog.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct BITMAPINFOHEADER;
class CChannelViewFrame;
class CFSPanel;
class CIVASettingsDlg;
class CIVSFilter;
class CKDPlayer;
class CLanguageSupport;
class CPlaybackListCtrl;
class CPlaybackSlider;
class CVideoServer;
class CWaitDlg;
class QMenu;

// One skinned control of the main window.
struct MainSkinControl {
    UINT nID;
    const char* pszName;
    UINT nType;   // 0 push, 3 toggle
    DWORD dwStyle;
    int x, y, cx, cy;
    UINT nToolTipId;
};

class CMainDlg : public CXSkinDialog, public IIVSSearchOwner
{
    Q_OBJECT
public:
    // Control ids.
    enum : UINT {
        IDC_HELP = 105, IDC_ABOUT = 106, IDC_SETTINGS = 107, IDC_SINGLEVIEW = 109, IDC_QUADVIEWS = 110,
        IDC_FULLSCREEN = 112, IDC_SNAPSHOT = 113, IDC_CONVERT = 114, IDC_RATE16 = 115, IDC_RATE1 = 119,
        IDC_RATE1_16 = 123, IDC_ADDFILES = 124, IDC_REMOVEFILES = 125, IDC_PLAYBYTIME = 126, IDC_VIEW1 = 127,
        IDC_VIEW4 = 130, IDC_CONTROLALL = 131, IDC_PLAYPAUSE = 132, IDC_STOP = 133, IDC_PREVIOUS = 134,
        IDC_PREVFRAME = 135, IDC_REVERSE = 136, IDC_NEXTFRAME = 137, IDC_NEXT = 138, IDC_DIGITALZOOM = 139,
        IDC_AUDIO = 140, IDC_ZOOMIN = 141, IDC_ZOOMOUT = 142, IDC_MINIMIZE = 143, IDC_CLOSE = 144,
        IDC_IVSSETTINGS = 145, IDC_RATEPANEL = 194, IDC_FOCUSLOSS = 197, IDC_OCCLUSION = 198,
        IDC_PLAYER0 = 200, IDC_FRAME0 = 250, IDC_PLAYLIST0 = 300, IDC_SEEKSLIDER = 564,
    };
    // Timers.
    enum : UINT_PTR {
        TIMER_REFRESH = 1, TIMER_LOGIN = 2, TIMER_ZOOM = 3, TIMER_FOCUSLOSS = 4, TIMER_OCCLUSION = 5,
        TIMER_IVSSLIDER = 6,
    };
    // Messages. The players report on WM_PLAYER_NOTIFY (wParam 512: an
    // export's write failed; 1024: a stream gives no pictures; 2048: a file
    // cannot be played); the start-up login has a number of its own.
    static constexpr UINT WM_PLAYER_NOTIFY = WM_USER + 201;
    static constexpr UINT WM_ZOOM_BUTTON_DOWN = WM_USER + 202;
    static constexpr UINT WM_LOGIN_DONE = WM_USER + 208;
    // The IVS run: 203 starts it (wParam stop-when-found); 204 to 207 come
    // from the results dialog (closed, pause, continue, play the selected
    // event); 209 carries a result of the decode thread's callback (wParam
    // the event, lParam its kind).
    static constexpr UINT WM_CREATE_IVS_RESULT = WM_USER + 203;
    static constexpr UINT WM_IVS_RESULT = WM_USER + 209;
    static constexpr UINT kLanguageFirstCmd = 0x6F00;
    static constexpr UINT kLanguageLastCmd = 0x6FFF;
    static constexpr uint32_t kStopTimeoutMs = 30000;
    // How long IVS Settings waits for the file's first picture (string 4746
    // says so), and for a recorder to say whether it has the file.
    static constexpr uint32_t kPreviewTimeoutMs = 10000;
    static constexpr int kViews = 4;

    // The player speeds of the rate buttons 115 to 123.
    static constexpr int kRateSpeeds[9] = {4096, 2048, 1024, 512, 256, 128, 64, 32, 16};
    // The 42 skinned controls, in creation order.
    static const std::vector<MainSkinControl>& SkinTable();

    explicit CMainDlg(CLanguageSupport* pLanguage = nullptr, QWidget* pParent = nullptr);
    ~CMainDlg() override;

    int DoModal() override;
    // Stops the players and takes the window apart (the exit order); runs
    // once, when the modal loop ends or from the destructor.
    void DestroyWindow();

    CKDPlayer* GetActivePlayer() override;
    // IIVSSearchOwner.
    HWND GetOwnerWnd() override { return this; }
    CIVSFilter* GetIVSFilter() override { return m_pIVSFilter; }
    CIVSResultDlg* GetIVSResultDlg() const { return m_pIVSResultDlg; }
    uint32_t GetIVSIndicators() const { return m_dwIVSIndicators; }
    CPlaybackListCtrl* GetActivePlaylist();
    CChannelViewFrame* GetActiveViewFrame();
    CKDPlayer* GetPlayer(int i) const { return i >= 0 && i < kViews ? m_pPlayer[i] : nullptr; }
    CPlaybackListCtrl* GetPlaylist(int i) const { return i >= 0 && i < kViews ? m_pPlaylist[i] : nullptr; }
    CChannelViewFrame* GetViewFrame(int i) const { return i >= 0 && i < kViews ? m_pViewFrame[i] : nullptr; }
    CPlaybackSlider* GetSeekSlider() const { return m_pSeekSlider; }
    CFSPanel* GetFullScreenPanel() const { return m_pFSPanel; }
    std::vector<CVideoServer*>& GetServerArray() { return m_arrServers; }
    int GetActiveView() const { return m_nActiveView; }
    int GetLayout() const { return m_nLayout; }
    bool IsControlAll() const { return m_bControlAll; }
    bool IsAudioOn() const { return m_bAudio; }
    bool IsFullScreen() const { return m_bFullScreen; }
    QColor GetColorKey() const { return m_crColorKey; }

    // Files that go into view 1's play list when the window opens; the
    // first one plays (the demo).
    void SetStartupFolder(const std::string& folder) { m_strStartupFolder = folder; }

    // Commands as the buttons give them.
    void PostCommand(UINT nID);
    void RunCommand(UINT nID);

    // Layout and visibility.
    void ArrangeViews();
    void ShowControls();
    void ShowAllControls(bool bShow);
    void UpdateLayoutButtons();
    void UpdatePlayButtons();
    void UpdateRateButtons();
    void UpdateViewButtons();
    void SetControlAllState(bool bOn);

    // Playback.
    void PlayerCommand(int nView, int nCommand, int nArg);
    void ForEachTarget(int nCommand, int nArg = 0);
    bool GetPlayerState(int nView, int* pState, bool* pForward) const;
    void PlayPause(int nArg, bool bPlay, UINT_PTR nTimer);
    void PlayFile(int nView, bool bNext);
    void StepFrame(CKDPlayer* pPlayer, bool bForward);
    // Pauses the players, each asked first, then all waited for at once.
    void PauseAll(const std::vector<CKDPlayer*>& players);
    void EnableViewDigitalZoom(int nView, bool bOn);
    void OnZoomButton(UINT nID);

    // Play lists and the seek slider.
    void FillPlaylist(int nView);
    // Greys the rows whose files the view's player could not play; their
    // balloon says why.
    void MarkUnplayableFiles(int nView);
    void HighlightPlayingFile(int nView);
    void HighlightPlayingFiles();
    void UpdateSeekSlider(bool bForce);
    int GetSeekSliderPos();
    void ResetSeekSlider();
    bool ClearView(int nView);
    void ClearViews();
    void OnPlaylistDblClk(int nView);
    // Row `row` of the list (-1: from the play window's start) plays and
    // becomes the playing row; timer 1 starts.
    void PlayRow(CKDPlayer* p, CPlaybackListCtrl* list, int row);

    // Play by time: the search dialog, then the views filled with what the
    // servers hold (divided over four views, one camera a view, or single).
    void OnBtnPlayByTime();
    bool IsAnyPlayerActive() const;
    const SELECTIONINFO& GetSelectionInfo() const { return m_selInfo; }
    bool IsSeekAll() const { return m_bSeekAll; }
    // The play window of view i of four when [llStart, llEnd] is divided:
    // quarters in whole seconds, the rest to the last view.
    static void DividedSpan(int64_t llStart, int64_t llEnd, int i, int64_t* pStart, int64_t* pEnd);

    // Snapshot and Convert: the active player's picture into a JPEG file;
    // what its view shows into an AVI file until Convert is pressed again.
    bool IsExporting();
    // Starts exporting the active view into pszPath (nullptr ends the
    // export); false when the file cannot be created.
    bool StartExport(const char* pszPath);
    void UpdateExportButtons();
    // The name Convert writes: ".avi" appended unless the name (after its
    // last folder) ends in ".avi", any case.
    static std::string ExportFileName(const std::string& typed);
    // The save dialog's name filter from a "name\pattern\" string table
    // text; "Video Files (*.avi)" when it gives none.
    static std::string ExportNameFilter(const std::string& text);

    // The IVS run on the active view.
    void OnBtnIVSSetting();
    // The first picture of file nRow of pPlayer (the caller owns *ppBits,
    // delete[]); 0, or the id of the text that says why none came.
    // The recorder is asked first, on a thread of its own, while the
    // window answers; the wait is bounded by the preview's time-out.
    UINT ReadIVSPreview(CKDPlayer* pPlayer, int nRow, BITMAPINFOHEADER* pbih, uint8_t** ppBits, uint32_t* pLen);
    // For tests: IVS Settings' waits (kPreviewTimeoutMs).
    void SetPreviewTimeout(uint32_t ms) { m_dwPreviewTimeoutMs = ms; }
    // Copies the settings into the filter: the kinds, then the callback.
    bool SetIVSParameters(CIVSFilter* pFilter, const CIVASettingsDlg& dlg);
    void ResumeFromIVS(bool bStart);
    void PlayIVSResult(int64_t llStart, int64_t llEnd);
    void StopIVS();
    // The decode thread's callback: posts the result to the window.
    static void IVSResultCallback(int nEvent, void* pUser, CIVSFilter* pFilter);
    // The indicators of loss of focus (timer 4) and camera occlusion (timer 5).
    void SetFocusLossIndicator(bool bOn);
    void SetOcclusionIndicator(bool bOn);
    void ResetIVSIndicators();

    // Full screen.
    void SetFullScreen(bool bOn);
    void DestroyFullScreenPanel();

    // The language item nID was chosen (question, choice stored, restart).
    void OnLanguageCommand(UINT nID);
    // The window's context menu (language and About), built anew each time.
    QMenu* CreateContextMenu();

    // The start-up login (nothing starts it: the user name, address and
    // password it needs are never set).
    void SetStartupLogin(const std::string& name, const std::string& address, UINT port, const std::string& user,
                         const std::string& password);
    bool StartupLogin(const std::string& name, const std::string& address, UINT port, const std::string& user,
                      const std::string& password);
    // The further servers of the start-up login, from the "TavrinMonitor"
    // profile: "MultiServer\<user>@<address>:<port>" holds Count entries
    // "\00", "\01", ... with Name, IPAddr, Port, Username, the enciphered
    // Passwd and ChannelCount; every complete entry is logged in to.
    void LoadMultiServerList();

    // The window's timers, as the base runs them, with a record of which
    // run (the refresh timers' states are part of each command's result).
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapseMs);
    bool KillTimer(UINT_PTR nIDEvent);
    bool IsTimerRunning(UINT_PTR nIDEvent) const { return m_timers.count(nIDEvent) != 0; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool OnSkinToolTipNeedTextNotify(QWidget* hCtrl, std::string& text) override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    // Close (its button, the window manager's close, Enter and Escape, and
    // SIGTERM's WM_CLOSE): the window ends for good, and with it every
    // dialog and wait opened over it; a command that was waiting returns
    // without a word.
    void OnOK() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void mousePressEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    void InitWindowShape();
    void PlayStartupFolder();
    void CreateSkinControls();
    bool CreateViews();
    void CreateSeekSlider();
    void OnBtnControlView(UINT nID);
    void OnBtnRate(UINT nID);
    void OnBtnSingleView();
    void OnBtnQuadViews();
    void OnBtnPlayPause();
    void OnBtnStop();
    // Asks every active player to stop without waiting (several stop at once).
    void RequestStopAll();
    void OnBtnNextPrevious(bool bNext);
    void OnBtnStepFrame(bool bForward);
    void OnBtnReverse();
    void OnBtnControlAll();
    void OnBtnAudio();
    void OnBtnDigitalZoom();
    void OnBtnAddFiles();
    void OnBtnRemoveFiles();
    void OnBtnHelp();
    void OnBtnSettings();
    void OnBtnAbout();
    void OnBtnSnapshot();
    void OnBtnConvert();
    // Asks before replacing an existing file and removes it on Yes; false
    // when the export must not start.
    bool ConfirmReplaceExportFile(const std::string& path);
    void OnLButtonDown(const QPoint& clientPt, int nFromView);
    LRESULT OnPlayerNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnLoginDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnCreateIVSResult(WPARAM wParam, LPARAM lParam);
    LRESULT OnIVSResult(WPARAM wParam, LPARAM lParam);
    LRESULT OnIVSPlayResult();
    void PlaceIVSResultDlg();
    // Indicator nID blinks on timer nTimer (every 500 ms) while bOn.
    void SetIVSIndicator(UINT_PTR nTimer, UINT nID, bool bOn);
    void BlinkIVSIndicator(UINT_PTR nIDEvent);
    // The controls that need a file: layout, full screen, snapshot, convert,
    // audio, zoom, IVS, rates, views, transport and Remove files; with
    // bFileButtons also Add files and Play by time.
    void ShowPlaybackControls(bool bShow, bool bFileButtons);
    void ShowActivePlaylist();
    bool AnyPlaylistHasFiles() const;
    // The player and play list of a view; false when either is missing.
    bool GetViewParts(int nView, CKDPlayer** ppPlayer, CPlaybackListCtrl** ppList) const;
    void ShowActiveView();
    void ClampActiveView();
    bool IsButtonChecked(UINT nID) const;
    void SetButtonCheck(UINT nID, bool bCheck);
    void ShowControl(UINT nID, bool bShow);
    void KillPositionTimers();
    void DestroyPlayers();
    void DestroyPlaylists();
    void DestroyViews();
    // Handles a key before the window's own processing; true when taken.
    bool PreTranslateKey(int nKey);

    CLanguageSupport* m_pLanguage;
    bool m_bControlAll = false;
    bool m_bResetPlaylist = true;
    bool m_bLoadSelection = true;
    std::array<CPlaybackListCtrl*, kViews> m_pPlaylist{};
    std::array<CKDPlayer*, kViews> m_pPlayer{};
    std::array<CChannelViewFrame*, kViews> m_pViewFrame{};
    std::array<std::unique_ptr<CMessageTarget>, kViews> m_pViewRelay;
    int m_nActiveView = 0;
    QRect m_rcLayout{60, 6, 640, 480};
    int m_nLayout = 0;
    std::vector<CVideoServer*> m_arrServers;
    SELECTIONINFO m_selInfo;
    CPlaybackSlider* m_pSeekSlider = nullptr;
    CFSPanel* m_pFSPanel = nullptr;
    bool m_bFullScreen = false;
    std::string m_strDefSvrName, m_strSvrIPAddr;
    UINT m_uSvrPort = 0;
    std::string m_strUsername, m_strPassword;
    CWaitDlg* m_pWaitDlg = nullptr;
    QColor m_crColorKey;
    bool m_bAudio = true;
    UINT m_nZoomButtonId = 0;
    bool m_bSeekAll = false;
    uint32_t m_dwIVSIndicators = 0;
    int64_t m_llSavedTime = 0;
    // The play window before an event played (restored by Continue) and the
    // one in force when the search started (restored when it ends).
    int64_t m_llSavedRangeStart = 0, m_llSavedRangeEnd = 0;
    int64_t m_llIVSRangeStart = 0, m_llIVSRangeEnd = 0;
    CIVSResultDlg* m_pIVSResultDlg = nullptr;
    CIVSFilter* m_pIVSFilter = nullptr;
    bool m_bDestroyed = false;
    bool m_bReadingIVSPreview = false;
    uint32_t m_dwPreviewTimeoutMs = kPreviewTimeoutMs;
    std::string m_strStartupFolder;
    // The file each view exports into (to name it when a write fails).
    std::array<std::string, kViews> m_strExportPath;
    std::set<UINT_PTR> m_timers;
};
