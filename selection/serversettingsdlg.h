// "Server Settings": one server's address, port and login. The entry is
// refused when unchanged or when it repeats a listed server, and accepted
// only after the verification reached the server and the login was taken.
//
// The verification runs on the server's own thread while the wait dialog
// runs; its report is posted to this dialog with the registered message
// "VideoServerVerificationNotify" and a number that names this one
// verification. Whatever ends the wait (the report or Cancel), the thread
// is joined before the dialog goes on, and a report of an earlier
// verification still queued is ignored: it can never end a later wait.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class CRecordingLocation;
class CVideoServer;
class CWaitDlg;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

class CServerSettingsDlg : public CDialog {
    Q_OBJECT
public:
    static constexpr UINT IDD = 180;
    enum : int {
        IDC_HOST = 181,
        IDC_IP = 182,
        IDC_PORT = 183,  // the port with its up-down arrows (one control here)
        IDC_USER = 185,
        IDC_PASSWORD = 186,
        IDC_FOLDERS = 187,
        IDC_ADD_FOLDER = 188,
        IDC_MODIFY_FOLDER = 189,
        IDC_REMOVE_FOLDER = 190,
    };

    // pInitialServers: the servers listed when the server list opened (for
    // the duplicate check); nRow: the edited server's row when modifying.
    CServerSettingsDlg(QWidget* pParent, int nRow, const std::vector<CVideoServer*>* pInitialServers,
                       CVideoServer* pServer, bool bNew);
    ~CServerSettingsDlg() override;

    // The registered message numbers of the server dialogs.
    static UINT VerificationNotifyMessage();
    static UINT VerificationCommandMessage();

    // For tests: the wait dialog while a verification runs.
    CWaitDlg* GetWaitDialog() const { return m_pWaitDlg; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    LRESULT OnVideoServerVerificationNotify(WPARAM state, LPARAM verification);
    void OnAddFolder();
    void OnModifyFolder();
    void OnRemoveFolder();
    void AddFolderRow(std::unique_ptr<CRecordingLocation> location);
    void Build();

    CVideoServer* m_pServer;
    bool m_bNew;
    CWaitDlg* m_pWaitDlg = nullptr;
    std::string m_strIP, m_strUser, m_strPassword;
    unsigned m_uPort = 80;
    int m_nRow;
    const std::vector<CVideoServer*>* m_pInitialServers;
    uint32_t m_nVerification = 0;  // numbers the verifications; a report names its own

    QLineEdit* m_pHost = nullptr;
    QLineEdit* m_pIP = nullptr;
    QSpinBox* m_pPort = nullptr;
    QLineEdit* m_pUser = nullptr;
    QLineEdit* m_pPassword = nullptr;
    QListWidget* m_pFolders = nullptr;
    QPushButton* m_pOk = nullptr;
    std::vector<std::unique_ptr<CRecordingLocation>> m_folderCopies;  // one per row of list 187
};
