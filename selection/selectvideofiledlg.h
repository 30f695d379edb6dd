// The Select Video File dialog: a check-box tree of the Desktop, the
// Documents folder and the volumes showing folders and recording files
// ("*.avi", "*.ikd", "*.kd3"), the running count of the selected files, and
// two options. The caller sets the options, runs DoModal and, after IDOK,
// reads the options and the selected files (GetSelectedFiles).
//
// The dialog remembers its selection between openings in a state file (by
// default $XDG_STATE_HOME/scanvel/tree.rpr, see DefaultStateFile): read when
// the dialog opens, written (through a temporary file and a rename) by OK,
// never by Cancel.
#pragma once

#include "platform/ui/dialog.h"
#include "selection/filetreectrl.h"
#include "selection/shellagent.h"

#include <string>
#include <vector>

class QLabel;

class CSelectVideoFileDlg : public CDialog
{
    Q_OBJECT
public:
    static constexpr UINT IDD = 400;
    static constexpr int IDC_TREE = 401;
    static constexpr int IDC_CLEAR = 402;
    static constexpr int IDC_REFRESH = 403;
    static constexpr int IDC_COUNT = 404;
    static constexpr int IDC_RESET_PLAYLIST = 405;
    static constexpr int IDC_LOAD_SELECTIONS = 406;
    // The strip of state pictures (drawn by tools/skingen).
    static constexpr UINT IDB_TREE_STATES = 466;

    explicit CSelectVideoFileDlg(QWidget* pParent = nullptr);
    ~CSelectVideoFileDlg() override;

    // "Reset the existing playlist before adding the selected files"
    bool m_bResetPlaylist = true;
    // "Load current selections when opening this dialog next time"
    bool m_bLoadSelections = true;

    // After OK: the full paths of the selected recording files, in the
    // order they are to be played. Empty after Cancel.
    int GetSelectedFiles(std::vector<std::string>& arr) const;

    // The state file; empty means none is read or written.
    void SetStateFile(std::string path) { m_strStateFile = std::move(path); }
    const std::string& GetStateFile() const { return m_strStateFile; }
    // $XDG_STATE_HOME/scanvel/tree.rpr, else ~/.local/state/scanvel/tree.rpr.
    static std::string DefaultStateFile();

    // The folders of the three branches, in place of the system's (tests and
    // tools); set before the dialog opens.
    void SetRoots(const std::string& desktop, const std::string& documents, const std::vector<std::string>& volumes);

    CShellTreeCtrl& GetTree() { return *m_pTree; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void OnSelectionCount();

    CShellTreeCtrl* m_pTree;
    QLabel* m_pCount;
    CTreeEnumerator m_enumerator;
    CRegularFileAgent m_agentRegularFile;
    CDesktopAgent m_agentDesktop;
    CMyDocumentsAgent m_agentMyDocuments;
    bool m_bRootsSet = false;
    std::string m_strDesktop, m_strDocuments;
    std::string m_strStateFile;
    std::vector<std::string> m_arrSelected;
};
