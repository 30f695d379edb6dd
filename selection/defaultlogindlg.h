// The login that new and discovered servers receive: its dialog
// ("Default User Name and Password") and where it is kept (the profile
// library, at the root of the program's key: "Default ID", plain, and
// "Encrypted Default Password", the password enciphered under the user name).
#pragma once

#include <string>

#include "platform/ui/dialog.h"

class QLineEdit;
class QPushButton;

// The longest default password: its cipher ("p" and the password) is read
// back into 256 bytes.
inline constexpr size_t kDefaultPasswordMaxBytes = 255;
// The longest default user name: it is read back into 256 bytes with its
// terminator.
inline constexpr size_t kDefaultUserMaxBytes = 255;

// FALSE when nothing usable is stored: no user name, or a password that
// does not decipher. A stored user name without any password replaces
// *pUser and leaves *pPassword (FALSE). The clear-text form "Default
// Password" of old programs is still read.
bool LoadDefaultLogin(std::string* pUser, std::string* pPassword);
// FALSE when a value cannot be written, the user name is longer than can be
// read back, or the password cannot be enciphered (it is never stored in
// clear text). Name and password are written together or not at all: a
// failure keeps the pair stored before.
bool SaveDefaultLogin(const std::string& user, const std::string& password);
// The password recorders and gateways leave the factory with, which new and
// discovered servers try when no default login is saved: the setting
// "Factory Password" at the root of the program's key, "vimbo" when none is
// stored.
std::string FactoryPassword();

class CDefaultLoginDlg : public CDialog {
    Q_OBJECT
public:
    static constexpr UINT IDD = 191;
    enum : int { IDC_USER = 185, IDC_PASSWORD = 186, IDC_APPLY_ALL = 192 };

    CDefaultLoginDlg(QWidget* pParent, bool bServersListed);
    ~CDefaultLoginDlg() override;

    std::string m_strUser = "administrator";
    std::string m_strPassword = FactoryPassword();
    bool m_bServersListed;
    bool m_bApplyToAll = false;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void UpdateButtons();
    QLineEdit* m_pUser = nullptr;
    QLineEdit* m_pPassword = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pApplyAll = nullptr;
};
