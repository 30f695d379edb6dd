/*
 * Builds a modal settings dialog with a playing-mode radio group, a snapshot folder field with a
 * Browse button, a timestamp check box and two watermark check boxes. The caller sets the public
 * members first. OnInitDialog copies them into the controls, and OnOK copies the controls back
 * before the base closes the dialog. Browse is handled in OnCommand, and every other command goes
 * to the base.
 */
#include "shell/settingsdlg.h"

#include "platform/ui/stringtable.h"
#include "shell/shellstrings.h"
#include "recording/kdutil.h"
#include "uikit/generalutil.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Turns a string id into the QString a widget takes.
QString Text(UINT nID)
{
    return QString::fromStdString(ShellLoadString(nID));
}

} // namespace

// Every text comes from the string table (a language file translates them),
// the built-in English table filling what a language file leaves out.
CSettingsDlg::CSettingsDlg(QWidget* pParent) : CDialog(600, pParent)
{
    setWindowTitle(Text(IDS_SETTINGS_CAPTION));
    auto* top = new QVBoxLayout(this);

    auto* mode = new QGroupBox(Text(IDS_SETTINGS_PLAYING_MODE), this);
    auto* modeLayout = new QVBoxLayout(mode);
    // The radios are listed in the order shown, which differs from the mode numbers that
    // RadioForMode maps.
    const std::pair<int, UINT> radios[] = {
        {IDC_PLAYALL, IDS_SETTINGS_PLAY_ALL},
        {IDC_SMOOTH, IDS_SETTINGS_SMOOTH},
        {IDC_REALTIME, IDS_SETTINGS_REALTIME},
    };
    for (const auto& [id, text] : radios) {
        auto* r = new QRadioButton(Text(text), mode);
        SetDlgCtrlID(r, id);
        modeLayout->addWidget(r);
    }
    top->addWidget(mode);

    auto* snap = new QGroupBox(Text(IDS_SETTINGS_SNAPSHOT), this);
    auto* snapLayout = new QVBoxLayout(snap);
    snapLayout->addWidget(new QLabel(Text(IDS_SETTINGS_SNAPSHOT_FOLDER), snap));
    auto* row = new QHBoxLayout;
    auto* folder = new QLineEdit(snap);
    SetDlgCtrlID(folder, IDC_FOLDER);
    row->addWidget(folder, 1);
    auto* browse = new QPushButton(Text(IDS_SETTINGS_BROWSE), snap);
    // Browse goes out as the IDC_BROWSE command, which OnCommand handles.
    BindCommand(browse, IDC_BROWSE);
    row->addWidget(browse);
    snapLayout->addLayout(row);
    auto* stamp = new QCheckBox(Text(IDS_SETTINGS_TIMESTAMP), snap);
    SetDlgCtrlID(stamp, IDC_TIMESTAMP);
    snapLayout->addWidget(stamp);
    top->addWidget(snap);

    auto* wm = new QGroupBox(Text(IDS_SETTINGS_WATERMARK), this);
    auto* wmLayout = new QVBoxLayout(wm);
    auto* wmSnap = new QCheckBox(Text(IDS_SETTINGS_SNAPSHOT_WATERMARK), wm);
    SetDlgCtrlID(wmSnap, IDC_SNAPSHOT_WATERMARK);
    wmLayout->addWidget(wmSnap);
    auto* wmExport = new QCheckBox(Text(IDS_SETTINGS_EXPORT_WATERMARK), wm);
    SetDlgCtrlID(wmExport, IDC_EXPORT_WATERMARK);
    wmLayout->addWidget(wmExport);
    top->addWidget(wm);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(Text(IDS_SETTINGS_OK), this);
    // As the default button, OK is what Enter presses.
    ok->setDefault(true);
    BindCommand(ok, IDOK);
    buttons->addWidget(ok);
    auto* cancel = new QPushButton(Text(IDS_SETTINGS_CANCEL), this);
    BindCommand(cancel, IDCANCEL);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
}

int CSettingsDlg::RadioForMode(int nMode)
{
    // Mode 0 is play all, 1 is real time, and any other value is smooth; e.g. mode 2 checks the
    // smooth radio.
    return nMode == 0 ? IDC_PLAYALL : nMode == 1 ? IDC_REALTIME : IDC_SMOOTH;
}

bool CSettingsDlg::OnInitDialog()
{
    CheckDlgButton(RadioForMode(m_nPlayMode), 1);
    CheckDlgButton(IDC_TIMESTAMP, m_bTimestamp ? 1 : 0);
    CheckDlgButton(IDC_SNAPSHOT_WATERMARK, m_bSnapshotWatermark ? 1 : 0);
    CheckDlgButton(IDC_EXPORT_WATERMARK, m_bExportWatermark ? 1 : 0);
    // A set folder goes to CreateBackupDirectory before it is shown; an empty one leaves the field
    // blank.
    if (!m_strSnapshotFolder.empty()) {
        CreateBackupDirectory(m_strSnapshotFolder.c_str());
        SetDlgItemText(IDC_FOLDER, m_strSnapshotFolder);
    }
    return true;
}

void CSettingsDlg::OnOK()
{
    // The reverse of RadioForMode, with play all 0, real time 1, else 2; every member is read
    // before the base's OnOK runs.
    m_nPlayMode = IsDlgButtonChecked(IDC_PLAYALL) ? 0 : IsDlgButtonChecked(IDC_REALTIME) ? 1 : 2;
    m_bTimestamp = IsDlgButtonChecked(IDC_TIMESTAMP) != 0;
    m_bSnapshotWatermark = IsDlgButtonChecked(IDC_SNAPSHOT_WATERMARK) != 0;
    m_bExportWatermark = IsDlgButtonChecked(IDC_EXPORT_WATERMARK) != 0;
    m_strSnapshotFolder = GetDlgItemText(IDC_FOLDER);
    CDialog::OnOK();
}

bool CSettingsDlg::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) != IDC_BROWSE)
        return CDialog::OnCommand(wParam, lParam);
    std::string folder = GetDlgItemText(IDC_FOLDER);
    // The starting folder is cut to 260 characters.
    if (folder.size() > 260)
        folder.resize(260);
    // String 4649 is the browse prompt, with this English text when the table lacks it.
    std::string title = ShellLoadString(4649);
    if (title.empty())
        title = "Please select the folder for snapshots.";
    // A cancelled browse leaves the field as it was; returning true marks the command as handled.
    if (BrowseForFolder(this, title, folder))
        SetDlgItemText(IDC_FOLDER, folder);
    return true;
}
