// "Archived Recordings Folder": one extra recording location of a server, a
// folder on this computer or a folder on a network share. The share's
// fields are handed to the location as they are typed (its reader connects
// through the share library); nothing is mounted and no command is built
// from them.
#pragma once

#include "platform/ui/dialog.h"
#include "servers/reclocation.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

class CArchivedFolderDlg : public CDialog {
    Q_OBJECT
public:
    static constexpr UINT IDD = 500;
    enum : int {
        IDC_LOCAL = 501,
        IDC_LOCAL_DIR = 502,
        IDC_BROWSE = 503,
        IDC_NETWORK = 504,
        IDC_SERVER = 505,
        IDC_SHARE = 506,
        IDC_PATH = 507,
        IDC_OPEN = 508,
        IDC_USER = 185,
        IDC_PASSWORD = 186,
    };

    explicit CArchivedFolderDlg(QWidget* pParent);
    ~CArchivedFolderDlg() override;

    // In and out: a local folder with an empty directory at construction.
    CRecordingLocation m_location;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void UpdateFolderControls();
    void OnBrowseFolder();
    QRadioButton* m_pLocal = nullptr;
    QRadioButton* m_pNetwork = nullptr;
    QLineEdit* m_pEdits[7] = {};
    QPushButton* m_pBrowse = nullptr;
};
