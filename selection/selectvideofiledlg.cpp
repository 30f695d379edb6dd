/*
 * A file picker dialog for recordings. The constructor builds the widgets. OnInitDialog registers
 * the tree's agents, populates the tree and restores the saved selection. While the dialog runs,
 * the tree's WM_SELECTION_COUNT messages keep the count label current. OK copies the selected
 * paths into m_arrSelected, stops the tree's count thread and saves the selection to the state
 * file before ending. Cancel only clears the list and stops the thread. Callers read the results
 * with GetSelectedFiles after DoModal returns.
 */
#include "selection/selectvideofiledlg.h"

#include "selection/selstrings.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// Looks the id up through SelLoadString and uses the built-in English text when the tables give an
// empty string.
QString Text(UINT id, const char* fallback)
{
    const std::string s = SelLoadString(id);
    return QString::fromStdString(s.empty() ? std::string(fallback) : s);
}

// Auto-default is turned off on every button made here, so Enter reaches only the OK button that
// the constructor marks as default. The id is bound so that a click arrives in OnCommand, or in
// OnOK or OnCancel.
QPushButton* Button(CDialog* dlg, UINT textId, const char* fallback, int id)
{
    auto* b = new QPushButton(Text(textId, fallback), dlg);
    b->setAutoDefault(false);
    dlg->BindCommand(b, id);
    return b;
}

} // namespace

CSelectVideoFileDlg::CSelectVideoFileDlg(QWidget* pParent) : CDialog(IDD, pParent)
{
    setObjectName("CSelectVideoFileDlg");
    setWindowTitle(Text(4908, "Select Video File"));
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(Text(4909, "Please select the files to play."), this));
    m_pTree = new CShellTreeCtrl(this);
    SetDlgCtrlID(m_pTree, IDC_TREE);
    lay->addWidget(m_pTree, 1);

    auto* row = new QHBoxLayout;
    row->addWidget(Button(this, 4910, "Clear", IDC_CLEAR));
    row->addWidget(Button(this, 4901, "Refresh", IDC_REFRESH));
    // The label starts with the raw "%d" text. OnSelectionCount puts in the number once the tree
    // reports a count.
    m_pCount = new QLabel(Text(4624, "Total %d file(s) selected."), this);
    m_pCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetDlgCtrlID(m_pCount, IDC_COUNT);
    row->addWidget(m_pCount, 1);
    lay->addLayout(row);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    lay->addWidget(line);
    auto* reset = new QCheckBox(Text(4911, "Reset the existing playlist before adding the selected files"), this);
    SetDlgCtrlID(reset, IDC_RESET_PLAYLIST);
    lay->addWidget(reset);
    auto* load = new QCheckBox(Text(4912, "Load current selections when opening this dialog next time"), this);
    SetDlgCtrlID(load, IDC_LOAD_SELECTIONS);
    lay->addWidget(load);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = Button(this, 4915, "OK", IDOK);
    ok->setDefault(true);
    buttons->addWidget(ok);
    buttons->addWidget(Button(this, 4916, "Cancel", IDCANCEL));
    lay->addLayout(buttons);
    resize(580, 600);

    // The default state file is set here, before any caller runs, so SetStateFile can replace it
    // or clear it.
    m_strStateFile = DefaultStateFile();
    // The tree posts this message when a selection count is ready. The handler only redraws the
    // label.
    SetMessageHandler(CShellTreeCtrl::WM_SELECTION_COUNT, [this](WPARAM, LPARAM) -> LRESULT {
        OnSelectionCount();
        return 0;
    });
}

CSelectVideoFileDlg::~CSelectVideoFileDlg()
{
    // Message handlers are detached first, so no posted count can reach a dialog that is being
    // destroyed.
    DetachMessages();
    // The tree goes before the agents its items name.
    delete m_pTree;
    // m_pTree is cleared once it is freed, so nothing further down can use the deleted tree.
    m_pTree = nullptr;
}

std::string CSelectVideoFileDlg::DefaultStateFile()
{
    // XDG_STATE_HOME counts only when it holds an absolute path. Otherwise HOME must be absolute,
    // and if it isn't, the empty result means no state file. Example: with XDG_STATE_HOME unset
    // and HOME=/home/u, the result is /home/u/.local/state/scanvel/tree.rpr.
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        base = std::string(home) + "/.local/state";
    }
    return base + "/scanvel/tree.rpr";
}

void CSelectVideoFileDlg::SetRoots(const std::string& desktop, const std::string& documents,
                                   const std::vector<std::string>& volumes)
{
    // Setting this flag changes the meaning of an empty folder in OnInitDialog: the branch is
    // dropped instead of being looked up from the system.
    m_bRootsSet = true;
    m_strDesktop = desktop;
    m_strDocuments = documents;
    m_agentRegularFile.SetVolumes(volumes);
}

bool CSelectVideoFileDlg::OnInitDialog()
{
    // The agents are cleared first, so reopening the dialog does not register the same agents
    // twice.
    m_enumerator.RemoveAllAgents();
    // An injected branch that is empty is left out; the system's are looked up.
    if (!m_bRootsSet || !m_strDesktop.empty())
        m_agentDesktop.Init(m_strDesktop);
    if (!m_bRootsSet || !m_strDocuments.empty())
        m_agentMyDocuments.Init(m_strDocuments);
    if (!m_bRootsSet || !m_strDesktop.empty())
        m_enumerator.RegisterAgent(&m_agentDesktop);
    if (!m_bRootsSet || !m_strDocuments.empty())
        m_enumerator.RegisterAgent(&m_agentMyDocuments);
    // The regular-file agent, which is given the volumes, is always registered, whatever SetRoots
    // received.
    m_enumerator.RegisterAgent(&m_agentRegularFile);
    m_pTree->SetEnumerator(&m_enumerator);

    m_pTree->Init(IDB_TREE_STATES, this);
    m_pTree->SetFileFilter("*.avi\t*.ikd\t*.kd3", 0);
    m_pTree->Populate();
    // The saved selection is read only when a state file is set and exists. When the load option
    // is off, the loaded selection is cleared again just below.
    if (!m_strStateFile.empty() && QFileInfo::exists(QString::fromStdString(m_strStateFile)))
        m_pTree->LoadSelection(m_strStateFile);
    CheckDlgButton(IDC_RESET_PLAYLIST, m_bResetPlaylist);
    CheckDlgButton(IDC_LOAD_SELECTIONS, m_bLoadSelections);
    if (!m_bLoadSelections)
        m_pTree->UnselectAll();
    // Results left over from an earlier run are dropped, so GetSelectedFiles shows nothing until
    // OK.
    m_arrSelected.clear();
    return true;
}

void CSelectVideoFileDlg::OnOK()
{
    // The check boxes are read back into the public flags, so the caller sees them and the next
    // opening starts with them.
    m_bResetPlaylist = IsDlgButtonChecked(IDC_RESET_PLAYLIST) != 0;
    m_bLoadSelections = IsDlgButtonChecked(IDC_LOAD_SELECTIONS) != 0;
    // Taken while the tree is still there: a finished count's list, else a
    // count made now, so a quick OK never hands over an empty list.
    m_arrSelected = m_pTree->CollectSelectedFiles();
    // The count thread is stopped only after the list has been taken, since the collection may use
    // the thread's finished count.
    m_pTree->StopCountThread();
    if (!m_strStateFile.empty()) {
        // The state folder is created if needed. Its mode is narrowed to 0700 only when mkpath
        // reports success, which also covers a folder that already exists.
        const QString folder = QFileInfo(QString::fromStdString(m_strStateFile)).absolutePath();
        if (QDir().mkpath(folder))
            ::chmod(folder.toLocal8Bit().constData(), 0700);
        m_pTree->SaveSelecton(m_strStateFile);
    }
    EndDialog(IDOK);
}

void CSelectVideoFileDlg::OnCancel()
{
    // A cancelled run hands back an empty list.
    m_arrSelected.clear();
    m_pTree->StopCountThread();
    EndDialog(IDCANCEL);
}

bool CSelectVideoFileDlg::OnCommand(WPARAM wParam, LPARAM)
{
    switch (LOWORD(wParam)) {
    case IDC_CLEAR:
        m_pTree->UnselectAll();
        return true;
    case IDC_REFRESH:
        // Each of these buttons runs a tree action and reports the command as handled. Any other
        // id returns false.
        m_pTree->RefreshAll(false);
        return true;
    default:
        return false;
    }
}

void CSelectVideoFileDlg::OnSelectionCount()
{
    int files = 0;
    // Only the file count is asked for. The null pointer skips the second count.
    m_pTree->GetCounts(&files, nullptr);
    QString text = Text(4624, "Total %d file(s) selected.");
    // The number is put in by text replacement, not by format, so a table text without "%d" is
    // shown unchanged. Example: 12 files gives "Total 12 file(s) selected."
    text.replace("%d", QString::number(files));
    m_pCount->setText(text);
}

int CSelectVideoFileDlg::GetSelectedFiles(std::vector<std::string>& arr) const
{
    // The caller's vector is overwritten, not appended to. The return value is the number of
    // paths.
    arr = m_arrSelected;
    return static_cast<int>(arr.size());
}
