// "Search results": the modeless list of the events of a running IVS search.
// It lists one row per event, pauses and resumes the search, plays an event
// (15 s before to 15 s after it) and exports one to an AVI file. It reaches
// its owner only through posted messages and the owner's two look-ups.
#pragma once

#include "platform/ui/dialog.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CIVSFilter;
class CKDPlayer;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Messages between the results dialog and its owner.
enum : UINT {
    WM_IVS_ADD_LOG = WM_USER + 100,      // owner -> dialog: wParam event index
    WM_IVS_SEARCH_CLOSE = WM_USER + 204, // dialog -> owner: stop the search
    WM_IVS_SEARCH_PAUSE = WM_USER + 205,
    WM_IVS_SEARCH_RESUME = WM_USER + 206,
    WM_IVS_PLAY_EVENT = WM_USER + 207,   // lParam event index
};

// What the results dialog needs of the window that runs the search.
class IIVSSearchOwner {
public:
    virtual ~IIVSSearchOwner() = default;
    virtual HWND GetOwnerWnd() = 0;           // receives the dialog's messages
    virtual CKDPlayer* GetActivePlayer() = 0; // nullptr when none
    virtual CIVSFilter* GetIVSFilter() = 0;   // nullptr when no search runs
};

class CIVSResultDlg : public CDialog
{
    Q_OBJECT
public:
    enum { IDD = 476 };
    enum : int { IDC_PAUSE = 296, IDC_CLEAR = 3, IDC_LIST = 294 };

    explicit CIVSResultDlg(IIVSSearchOwner* pOwner, QWidget* pParent = nullptr);
    ~CIVSResultDlg() override;

    // Handler of WM_IVS_ADD_LOG. The filter is always the owner's current
    // one; the message's lParam is not trusted.
    void AddLog(WPARAM nEvent, LPARAM);
    bool GetSelectedEventTime(int64_t* pStart, int64_t* pEnd);
    void DisablePause();
    // Asks for the target file (and, while playing, whether to pause);
    // empty when declined.
    std::string ExportToAvi(bool bPlaying);
    void OnExport();
    void OnDoubleClick(QTreeWidgetItem* item);

    bool m_bPauseWhenFound = false;


    // Order of the rows of two events by the texts of the sort column,
    // without regard to case (negated when not ascending): -1, 0 or 1. An
    // event without a row sorts as an empty text. The column headers do not
    // sort: the rows stay in the order of arrival.
    int LogCompare(int nEvent1, int nEvent2) const;
    void SetSortState(int nColumn, bool bAscending)
    {
        m_nSortColumn = nColumn;
        m_bSortAscending = bAscending;
    }

    QTreeWidget* List() { return m_pList; }
    QPushButton* PauseButton() { return m_pPause; }
    int GetLastEvent() const { return m_nLastEvent; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    void closeEvent(QCloseEvent* e) override;
    void OnCancel() override;

private:
    int AddRow(int nEvent, const std::string& start, const std::string& elapsed, const std::string& type);
    void TogglePause();
    void Pause();
    void Post(UINT msg, LPARAM lParam = 0);

    IIVSSearchOwner* m_pOwner;
    QTreeWidget* m_pList = nullptr;
    QPushButton* m_pPause = nullptr;
    QMenu* m_pMenu = nullptr;
    int m_nLastEvent = -1;
    std::map<int, int> m_mapEventToRow;
    int m_nSortColumn = 0;
    bool m_bSortAscending = true;
};

// Bits 0x08 and 0x10 of the event's kind, as 1 or 0.
int IsIVSLostFocusEvent(int nEvent, CIVSFilter* pFilter);
int IsIVSOcclusionEvent(int nEvent, CIVSFilter* pFilter);
// "Motion/Foreign/Missing/LostFocus/Occlusion" style names of kind flags.
std::string IVSKindText(int kind);
// A duration as "mm:ss:f.ff": whole minutes, the seconds left over, and the
// milliseconds left over as a fraction of a second ("%02d:%02d:%0.2f").
std::string FormatIVSDuration(int64_t ms);
