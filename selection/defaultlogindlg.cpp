/*
 * Keeps the default login in the program's profile and edits it in a dialog. LoadDefaultLogin
 * reads "Default ID" and deciphers "Encrypted Default Password" under that name, falling back to a
 * base64 "Default Password" text. SaveDefaultLogin writes both values in one settings transaction
 * so they change together. CDefaultLoginDlg builds its controls on first init and fills them from
 * m_strUser and m_strPassword. On OK or Apply to All it copies the fields back and ends with IDOK,
 * and m_bApplyToAll tells the caller which button was used.
 */
#include "selection/defaultlogindlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/trace.h"
#include "platform/settings/ambrel.h"
#include "platform/ui/dlgunits.h"
#include "recording/httptran.h"
#include "selection/savedservers.h"
#include "selection/serverdlgutil.h"
#include "servers/pwcipher.h"

namespace {
// The cipher is "p" plus the password, so its longest form is 255 + 1 = 256 bytes.
// LoadDefaultLogin's read buffer and SaveDefaultLogin's size check both use this bound.
constexpr uint32_t kCipherMax = kDefaultPasswordMaxBytes + 1;
}

// The stored "Factory Password" wins only when it is present and non-empty; otherwise the built-in
// literal is returned.
std::string FactoryPassword()
{
    AmbrelProgramProfile profile;
    std::string value;
    if (Ambrel_GetProfileString(nullptr, "Factory Password", value) && !value.empty())
        return value;
    return "vimbo";
}

// Returns false with *pUser already replaced when the name was read but no usable password
// followed.
bool LoadDefaultLogin(std::string* pUser, std::string* pPassword)
{
    if (pUser == nullptr || pPassword == nullptr)
        return false;
    AmbrelProgramProfile profile;
    char user[256];
    if (!Ambrel_GetProfileString(nullptr, "Default ID", user, sizeof user))
        return false;
    *pUser = user;
    uint8_t cipher[kCipherMax];
    const uint32_t n = Ambrel_GetProfileByteArray(nullptr, "Encrypted Default Password", cipher, sizeof cipher);
    if (n > 0) {
        char plain[PASSWORD_CIPHER_MAX + 1];
        // The name just read is the key, so a name changed without re-enciphering makes this fail
        // and the whole load returns false.
        if (!DecryptPassword(reinterpret_cast<const char*>(cipher), int(n), user, plain, sizeof plain)) {
            TraceF("default login: the stored password does not decipher under the stored user name\n");
            return false;
        }
        *pPassword = plain;
        return true;
    }
    // The clear-text form of old programs, read only.
    char text[256];
    // Reached only when no enciphered bytes were stored (n == 0); an empty clear-text value counts
    // as nothing stored.
    if (!Ambrel_GetProfileString(nullptr, "Default Password", text, sizeof text) || text[0] == '\0')
        return false;
    std::vector<char> decoded(sizeof text);
    const unsigned len = Base64Decode(text, unsigned(std::strlen(text)), decoded.data());
    *pPassword = std::string(decoded.data(), std::min<size_t>(len, decoded.size())).c_str();
    return true;
}

// Refuses before touching the store, so a refused call leaves the previous pair intact.
bool SaveDefaultLogin(const std::string& user, const std::string& password)
{
    // A name longer than 255 bytes would not fit Load's 256-byte buffer with its terminator, and
    // an embedded NUL would cut it when written through c_str().
    if (user.size() > kDefaultUserMaxBytes || user.find('\0') != std::string::npos) {
        TraceF("default login: the user name cannot be read back whole; nothing stored\n");
        return false;
    }
    std::string cipher;
    // A cipher over 256 bytes could not be read back into Load's buffer, so it is refused here
    // rather than stored truncated.
    if (!EncryptPasswordBytes(password, user, cipher) || cipher.size() > kCipherMax) {
        TraceF("default login: the password cannot be enciphered; nothing stored\n");
        return false;
    }
    AmbrelProgramProfile profile;
    // The password is enciphered under the name: one without the other would
    // not decipher at the next start.
    Settings::Transaction t;
    if (t.Result() != ERROR_SUCCESS ||
        Ambrel_SetProfileString(nullptr, "Default ID", user.c_str()) == 0 ||
        Ambrel_SetProfileByteArray(nullptr, "Encrypted Default Password",
                                   reinterpret_cast<const uint8_t*>(cipher.data()), uint32_t(cipher.size())) == 0) {
        TraceF("default login: the store refused it; the login stored before is kept\n");
        return false;  // rolled back
    }
    // Nothing is kept unless Commit succeeds; a failing commit also returns false.
    return t.Commit() == ERROR_SUCCESS;
}

CDefaultLoginDlg::CDefaultLoginDlg(QWidget* pParent, bool bServersListed)
    : CDialog(IDD, pParent), m_bServersListed(bServersListed)
{
}

CDefaultLoginDlg::~CDefaultLoginDlg()
{
    DetachMessages();
}

// Controls are created only on the first call (m_pUser still null); every call then reloads the
// fields from the members and refreshes the buttons.
bool CDefaultLoginDlg::OnInitDialog()
{
    if (m_pUser == nullptr) {
        setWindowTitle(QStringLiteral("Default User Name and Password"));
        const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);
        // Sizes and positions are dialog units converted through the font set just before, so the
        // layout scales with that font.
        setFixedSize(du.Size(223, 99));
        auto* note = new QLabel(QStringLiteral("The user name and password you enter here will be used as the "
                                               "default login settings for all newly added servers."),
                                this);
        note->setWordWrap(true);
        note->setGeometry(du.Rect(10, 7, 203, 29));
        (new QLabel(QStringLiteral("User Name:"), this))->setGeometry(du.Rect(10, 41, 66, 8));
        m_pUser = new QLineEdit(this);
        m_pUser->setGeometry(du.Rect(78, 38, 135, 14));
        // These limits match what LoadDefaultLogin can read back.
        LimitTextBytes(m_pUser, kDefaultUserMaxBytes);
        SetDlgCtrlID(m_pUser, IDC_USER);
        (new QLabel(QStringLiteral("Password:"), this))->setGeometry(du.Rect(10, 57, 66, 8));
        m_pPassword = new QLineEdit(this);
        m_pPassword->setEchoMode(QLineEdit::Password);
        m_pPassword->setGeometry(du.Rect(78, 54, 135, 14));
        LimitTextBytes(m_pPassword, kDefaultPasswordMaxBytes);
        SetDlgCtrlID(m_pPassword, IDC_PASSWORD);
        // The template's OK and Cancel moved left to make room for the
        // command that gives the login to every listed server.
        m_pOk = new QPushButton(QStringLiteral("OK"), this);
        m_pOk->setDefault(true);
        m_pOk->setGeometry(du.Rect(10, 76, 50, 14));
        BindCommand(m_pOk, IDOK);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setGeometry(du.Rect(64, 76, 50, 14));
        BindCommand(cancel, IDCANCEL);
        m_pApplyAll = new QPushButton(QStringLiteral("Apply to All Servers"), this);
        m_pApplyAll->setGeometry(du.Rect(128, 76, 85, 14));
        BindCommand(m_pApplyAll, IDC_APPLY_ALL);
        // Only the user field drives the buttons, because OK and Apply depend on a name alone; the
        // password may stay empty.
        connect(m_pUser, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    }
    m_pUser->setText(QString::fromStdString(m_strUser));
    m_pPassword->setText(QString::fromStdString(m_strPassword));
    UpdateButtons();
    return true;
}

// OK needs a non-empty name; Apply to All also needs the servers to be listed.
void CDefaultLoginDlg::UpdateButtons()
{
    const bool haveUser = !m_pUser->text().isEmpty();
    m_pOk->setEnabled(haveUser);
    m_pApplyAll->setEnabled(haveUser && m_bServersListed);
}

void CDefaultLoginDlg::OnOK()
{
    // Enter in the name field moves on to the password instead of closing the dialog.
    if (m_pUser->hasFocus()) {
        m_pPassword->setFocus();
        return;
    }
    if (m_pUser->text().isEmpty())
        return;
    m_strUser = m_pUser->text().toStdString();
    m_strPassword = m_pPassword->text().toStdString();
    EndDialog(IDOK);
}

bool CDefaultLoginDlg::OnCommand(WPARAM wParam, LPARAM)
{
    // Returning false lets other commands, such as IDOK and IDCANCEL, take their usual path.
    if (LOWORD(wParam) != IDC_APPLY_ALL)
        return false;
    // Reports the command as handled even when it is ignored, so nothing else acts on it.
    if (!m_bServersListed || m_pUser->text().isEmpty())
        return true;
    m_bApplyToAll = true;
    m_strUser = m_pUser->text().toStdString();
    m_strPassword = m_pPassword->text().toStdString();
    // Ends with IDOK like OK itself; the caller tells the two apart by m_bApplyToAll.
    EndDialog(IDOK);
    return true;
}
