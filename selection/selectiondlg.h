// "Search Recordings by Time": the dialog that "Play by time" runs. It lists
// the main window's servers and logs in to each on opening, lets the
// operator tick up to four cameras of servers whose login was accepted, and
// hosts the tab pages that say what to search. On OK it leaves the search
// parameters in m_selInfo and the cameras in m_arrSelectedCameras.
//
// Everything runs on the UI thread; the logins block it in the wait dialog
// of the query runners, one server at a time.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/dialog.h"
#include "selection/savedservers.h"

class CGrayRowListCtrl;
class CSelectionTabAdv;
class CSelectionTabBase;
class CSelectionTabEvent;
class CSelectionTabPage;
class CVideoServer;
class QLabel;
class QPushButton;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;

class CSelectionDlg : public CDialog {
    Q_OBJECT
public:
    static constexpr UINT IDD = 472;
    enum : int {
        IDC_SERVERS = 161,
        IDC_CAMERAS = 273,
        IDC_EDIT = 275,
        IDC_SELECTED = 279,
        IDC_OK = 407,
        IDC_CANCEL = 408,
        IDC_TABS = 285,
    };
    static constexpr UINT_PTR kShowTabTimer = 472;
    static constexpr int kMaxCameras = 4;
    // The pages by kind, which is also their tab.
    enum PageKind { PAGE_TEXT = 0, PAGE_GRAPHICAL = 1, PAGE_EVENT = 2 };

    CSelectionDlg(QWidget* pParent, std::vector<CVideoServer*>* pServers);
    ~CSelectionDlg() override;

    int DoModal() override;

    // Derives the flags of m_selInfo from the number of selected cameras.
    bool GetInfoData();
    void SetServerRowPending(int nRow, CVideoServer* pServer);
    void SelectSelectedCameraRow(int nRow);
    LRESULT OnVideoServerVerificationNotify(WPARAM state, LPARAM server);

    // Read by the caller after IDOK.
    CVideoServer* m_pSelectedServer = nullptr;
    SELECTIONINFO m_selInfo;
    std::vector<CSelectedCamera*> m_arrSelectedCameras; // owned

    // For tests and tools: the pages and the current page.
    CSelectionTabBase* GetTextPage() const { return m_pTabText; }
    CSelectionTabAdv* GetGraphicalPage() const { return m_pTabGraphical; }
    CSelectionTabEvent* GetEventPage() const { return m_pTabEvent; }
    int GetCurrentPageKind() const;
    bool SelectPageKind(int nKind);
    // The selected cameras as values, in order.
    std::vector<CSelectedCamera> SelectedCameras() const;
    // What the camera list says in place of the cameras of a server that
    // cannot offer them (hidden otherwise).
    QLabel* GetCameraNote() const { return m_labelCameraNote; }

    // The text string that names a recorder whose login had no answer.
    static constexpr UINT IDS_CAMERAS_NO_ANSWER = 4935;

protected:
    bool OnInitDialog() override;
    void OnOK() override { OnButtonOK(); }
    void OnCancel() override { EndDialog(IDCANCEL); }
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR nIDEvent) override;

private:
    void BuildControls();
    void AddVideoServer(CVideoServer* pServer);
    void SetServerRow(int nRow, CVideoServer* pServer);
    void OnServerChanged(int nRow);
    void FillCameraList();
    void RefreshSelectedChecks();
    void OnCameraClicked(QTreeWidgetItem* pItem);
    bool AddSelectedCamera(CVideoServer* pServer, int nChannel);
    void RemoveSelectedCamera(int nChannel);
    void RemoveSelectedRow(int nRow);
    bool AddSelectedCameraByIP(const std::string& ip, int nChannel);
    void OnSelectedCameraChanged();
    void SelectActiveCamera();
    void SetActiveCameraOnPage(const CSelectedCamera* pEntry);
    void OnTabChanged();
    void UpdateOKButton();
    void UpdatePage();
    void OnEdit();
    void PruneSelectedCameras();
    void SaveCameraSelection();
    bool IsCameraOfSilentServer(const CSelectedCamera& camera) const;
    bool IsRowUnanswered(int nRow) const;
    void UpdateCameraNote();
    void OnButtonOK();
    void OnButtonCancel();
    CVideoServer* CurrentServer() const;
    int ServerRowImage(int nRow) const;
    void SetCameraCheck(int nChannel, bool bChecked);
    CSelectionTabPage* PageOfKind(int nKind) const;
    void AddPage(CSelectionTabPage* pPage, UINT nTitleId);
    bool IsSelected(const std::string& ip, int nChannel) const;

    std::vector<CVideoServer*>* m_pServers;
    QTabBar* m_tabSel = nullptr;
    int m_nTabRow = 24; // the height of the row of tabs
    QTreeWidget* m_listSelected = nullptr;
    QTreeWidget* m_listServers = nullptr;
    CGrayRowListCtrl* m_listCameras = nullptr;
    QLabel* m_labelCameraNote = nullptr; // over the camera list's rows
    QPushButton* m_btnEdit = nullptr;
    QPushButton* m_btnOK = nullptr;
    int m_nCurServerRow = -1;
    CSelectionTabBase* m_pTabText = nullptr;
    CSelectionTabAdv* m_pTabGraphical = nullptr;
    CSelectionTabEvent* m_pTabEvent = nullptr;
    bool m_bFilling = false;
    // "Selected Cameras" as the dialog found it.
    std::vector<CSelectedCamera> m_savedCameras;
};
