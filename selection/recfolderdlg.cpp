/*
 * Builds and runs the dialog that picks an archived recordings folder, either local or on a
 * network share, and keeps the choice in m_location. OnInitDialog creates the controls on its
 * first call only and fills them from m_location on each call. The radio buttons' toggles drive
 * UpdateFolderControls. OnOK rebuilds m_location from the edits and closes the dialog only when
 * GetPath yields a path.
 */
#include "selection/recfolderdlg.h"

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/ui/dlgunits.h"
#include "selection/selstrings.h"
#include "selection/serverdlgutil.h"
#include "servers/pwcipher.h"
#include "uikit/generalutil.h"

namespace {
// Slots of m_pEdits: each edit is stored under its slot, so the rows table and OnOK reach edits by
// slot and not by control ID.
enum { kLocalDir, kServer, kShare, kPath, kUser, kPassword };
}

CArchivedFolderDlg::CArchivedFolderDlg(QWidget* pParent) : CDialog(IDD, pParent)
{
    // The location starts as a local folder with no directory, so a fresh dialog opens with
    // "Folder on local computer" checked and an empty edit.
    m_location.SetLocalFolder("");
}

CArchivedFolderDlg::~CArchivedFolderDlg()
{
    DetachMessages();
}

bool CArchivedFolderDlg::OnInitDialog()
{
    // The controls are created only when m_pLocal is still null, so a second OnInitDialog refills
    // the values without adding a second set of widgets.
    if (m_pLocal == nullptr) {
        setWindowTitle(QStringLiteral("Archived Recordings Folder"));
        const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);
        setFixedSize(du.Size(287, 217));
        auto* group = new QButtonGroup(this);
        m_pLocal = new QRadioButton(QStringLiteral("Folder on local computer"), this);
        m_pLocal->setGeometry(du.Rect(7, 10, 200, 10));
        SetDlgCtrlID(m_pLocal, IDC_LOCAL);
        group->addButton(m_pLocal);
        // Stores each new edit under its slot. Password edits are masked and limited to
        // PASSWORD_MAX_BYTES bytes.
        auto edit = [this](int slot, int id, QRect r, bool password) {
            auto* e = new QLineEdit(this);
            e->setGeometry(r);
            if (password) {
                e->setEchoMode(QLineEdit::Password);
                LimitTextBytes(e, PASSWORD_MAX_BYTES);
            }
            SetDlgCtrlID(e, id);
            m_pEdits[slot] = e;
        };
        edit(kLocalDir, IDC_LOCAL_DIR, du.Rect(17, 27, 187, 14), false);
        m_pBrowse = new QPushButton(QStringLiteral("Browse..."), this);
        m_pBrowse->setGeometry(du.Rect(212, 26, 50, 14));
        BindCommand(m_pBrowse, IDC_BROWSE);
        m_pNetwork = new QRadioButton(QStringLiteral("Network folder"), this);
        m_pNetwork->setGeometry(du.Rect(7, 52, 200, 10));
        SetDlgCtrlID(m_pNetwork, IDC_NETWORK);
        group->addButton(m_pNetwork);
        const struct {
            const char* label;
            int slot, id, y;
            bool password;
        } rows[] = {{"Server Name / IP Address:", kServer, IDC_SERVER, 70, false},
                    {"Share Folder:", kShare, IDC_SHARE, 91, false},
                    {"Path:", kPath, IDC_PATH, 110, false},
                    {"User Name:", kUser, IDC_USER, 132, false},
                    {"User Password:", kPassword, IDC_PASSWORD, 151, true}};
        for (const auto& r : rows) {
            (new QLabel(QString::fromUtf8(r.label), this))->setGeometry(du.Rect(17, r.y + 3, 93, 8));
            edit(r.slot, r.id, du.Rect(112, r.y, 149, 14), r.password);
        }
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setGeometry(du.Rect(7, 178, 273, 2));
        // "Open the folder" has no command, as it never had.
        auto* open = new QPushButton(QStringLiteral("Open the folder"), this);
        open->setGeometry(du.Rect(15, 188, 99, 16));
        SetDlgCtrlID(open, IDC_OPEN);
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        ok->setDefault(true);
        ok->setGeometry(du.Rect(155, 188, 50, 16));
        BindCommand(ok, IDOK);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setGeometry(du.Rect(212, 188, 50, 16));
        BindCommand(cancel, IDCANCEL);
        connect(m_pLocal, &QRadioButton::toggled, this, [this] { UpdateFolderControls(); });
        connect(m_pNetwork, &QRadioButton::toggled, this, [this] { UpdateFolderControls(); });
    }
    auto set = [this](int slot, const std::string& t) { m_pEdits[slot]->setText(QString::fromStdString(t)); };
    // A location of any other kind leaves both radio buttons unchecked and every edit empty.
    if (m_location.m_nKind == LOCATION_LOCAL) {
        m_pLocal->setChecked(true);
        set(kLocalDir, m_location.m_strDirectory);
    } else if (m_location.m_nKind == LOCATION_SHARE) {
        m_pNetwork->setChecked(true);
        set(kServer, m_location.m_strServer);
        set(kShare, m_location.m_strShareFolder);
        set(kUser, m_location.m_strUser);
        set(kPassword, m_location.m_strPassword);
        set(kPath, m_location.m_strDirectory);
    }
    UpdateFolderControls();
    return true;
}

void CArchivedFolderDlg::UpdateFolderControls()
{
    // The local edit and Browse follow the local button, and the path edit follows the network
    // button. With neither button checked, all three are disabled.
    const bool local = m_pLocal->isChecked();
    m_pEdits[kLocalDir]->setEnabled(local);
    m_pBrowse->setEnabled(local);
    m_pEdits[kPath]->setEnabled(m_pNetwork->isChecked());
}

void CArchivedFolderDlg::OnBrowseFolder()
{
    // Takes its title from string 4645 and falls back to built-in text when that string is empty.
    std::string title = SelLoadString(4645);
    if (title.empty())
        title = "Please select the folder from the list";
    std::string path = m_pEdits[kLocalDir]->text().toStdString();
    // The edit keeps its text unless BrowseForFolder returns true; the browse starts from the
    // edit's current text.
    if (BrowseForFolder(this, title, path))
        m_pEdits[kLocalDir]->setText(QString::fromStdString(path));
}

bool CArchivedFolderDlg::OnCommand(WPARAM wParam, LPARAM)
{
    if (LOWORD(wParam) == IDC_BROWSE) {
        OnBrowseFolder();
        return true;
    }
    // Every other command returns false, so it is left to other handling.
    return false;
}

void CArchivedFolderDlg::OnOK()
{
    auto text = [this](int slot) { return m_pEdits[slot]->text().toStdString(); };
    // m_location is reset before it is rebuilt. A "No" below therefore leaves it as the new local
    // folder while the dialog stays open.
    m_location.Reset();
    if (m_pLocal->isChecked()) {
        const std::string dir = text(kLocalDir);
        m_location.SetLocalFolder(dir.c_str());
        // Asks only when the folder is not found and string 4646 is not empty. Answering No keeps
        // the dialog open.
        if (!IsFileFound(dir) && !SelLoadString(4646).empty() &&
            SelMessageBoxIds(this, 4646, 0, MB_YESNO | MB_ICONQUESTION) == IDNO)
            return;
    }
    if (m_pNetwork->isChecked())
        m_location.SetNetworkShare(text(kServer).c_str(), text(kUser).c_str(), text(kPassword).c_str(),
                                   text(kShare).c_str(), text(kPath).c_str());
    std::string path;
    // Only a location that yields a path ends the dialog with IDOK. Otherwise message 4647 is
    // shown and the dialog stays open for correction.
    if (m_location.GetPath(path) != nullptr) {
        EndDialog(IDOK);
        return;
    }
    SelMessageBoxIds(this, 4647, 4638, MB_OK);
}
