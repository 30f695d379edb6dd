// "Server List": the operator's list of recorders and gateways. Add,
// modify and delete entries, find servers with the discovery plug-ins
// ("Auto Detect"), and set the login new servers receive. Every listed
// server is verified in the background; its row shows the result.
//
// The dialog edits the caller's array in place. Cancel puts back exactly
// the servers listed at the start and deletes those made here; OK keeps the
// edited array and deletes the servers of the start that were removed or
// replaced. Both stop every verification and the search first.
//
// Each verification is numbered when it starts; the report carries that
// number, so a report of a server that was deleted or replaced meanwhile
// (still queued when its thread was joined) finds no row and is dropped.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/dialog.h"

class CDiscovery;
class CVideoServer;
class CWaitDlg;
class QPushButton;
class QTreeWidget;
struct DISCOVERY_RECORD;

class CAddDelVideoServerDlg : public CDialog {
    Q_OBJECT
public:
    static constexpr UINT IDD = 160;
    enum : int {
        IDC_LIST = 161,
        IDC_AUTO_DETECT = 162,
        IDC_ADD = 163,
        IDC_MODIFY = 164,
        IDC_DELETE = 165,
        IDC_DEFAULT_LOGIN = 166,
    };

    // nMode: 0 plain; 1 wait for the first verification of every server
    // behind the wait dialog; 2 start Auto Detect at once. bEditable FALSE:
    // a read-only list (no Auto Detect, Add, Modify, Delete, default login
    // or Cancel).
    CAddDelVideoServerDlg(QWidget* pParent, int nMode, std::vector<CVideoServer*>* pServers, bool bEditable);
    ~CAddDelVideoServerDlg() override;

    // The smallest id from 0 up, below 0xFFFF, that no listed server (of
    // the start or added since) has.
    int GetLowestFreeServerId() const;
    int GetTotalChannels() const { return m_nTotalChannels; }
    int FindServerRow(const CVideoServer* pServer) const;
    int FindInitialServer(const CVideoServer* pServer) const;
    // The image a row shows (0..3), -1 for no such row.
    int GetRowImage(int nRow) const;
    int GetRowCount() const;
    // For tests: the search, and the times it uses.
    CDiscovery* GetDiscovery() const { return m_pDiscovery.get(); }
    uint32_t m_dwDiscoveryPerPluginMs = 500;
    uint32_t m_dwDiscoveryFinalMs = 5000;

    static int CompareRows(const CVideoServer* a, const CVideoServer* b, int column, bool ascending);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build();
    void AddServerRow(CVideoServer* pServer);
    void SetRowImage(int nRow, int nImage);
    void UpdateRowTexts(int nRow);
    void StartVerification(CVideoServer* pServer);
    void StopVerification(CVideoServer* pServer);
    void StopEverything();
    LRESULT OnVideoServerVerificationNotify(WPARAM state, LPARAM verification);
    void OnAutoDetect();
    void OnAdd();
    void OnModify();
    void OnDelete();
    void OnDefaultLogin();
    void OnDiscoveryRecord();
    void OnDiscoveryEnd();
    void HandleRecord(const DISCOVERY_RECORD& record);
    void UpdateButtons();
    CVideoServer* RowServer(int nRow) const;
    bool IsInitial(const CVideoServer* p) const { return FindInitialServer(p) >= 0; }

    int m_nMode;
    bool m_bEditable;
    std::vector<CVideoServer*>* m_pServers;
    std::vector<CVideoServer*> m_arrInitial;
    CWaitDlg* m_pWaitDlg = nullptr;
    std::unique_ptr<CDiscovery> m_pDiscovery;
    bool m_bHandlingRecord = false;
    bool m_bClosed = false;
    int m_nTotalChannels = 0;
    // Running verifications by their number, and the number of each server's.
    std::map<uint32_t, CVideoServer*> m_verifications;
    uint32_t m_nNextVerification = 1;

    QTreeWidget* m_pList = nullptr;
    QPushButton* m_pButtons[5] = {};
    QPushButton* m_pCancel = nullptr;
};
