// The Settings dialog: how the players treat late frames, where snapshots
// go and whether they carry the time stamp, and whether snapshots and
// exported videos carry the watermark. The main window fills the members
// from the active player and hands them on after OK.
#pragma once

#include "platform/ui/dialog.h"

#include <string>

class CSettingsDlg : public CDialog
{
    Q_OBJECT
public:
    enum : int {
        IDC_PLAYALL = 601, IDC_SMOOTH = 602, IDC_REALTIME = 603, IDC_FOLDER = 604, IDC_BROWSE = 605,
        IDC_TIMESTAMP = 606, IDC_SNAPSHOT_WATERMARK = 609, IDC_EXPORT_WATERMARK = 610,
    };

    explicit CSettingsDlg(QWidget* pParent = nullptr);

    // 0 play all frames, 1 real time (every late frame dropped), 2 smooth.
    int m_nPlayMode = 2;
    std::string m_strSnapshotFolder;
    bool m_bTimestamp = true;
    bool m_bSnapshotWatermark = false;
    bool m_bExportWatermark = false;

    // The radio button of a mode, and the mode of the checked radio button.
    static int RadioForMode(int nMode);

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(WPARAM wParam, LPARAM lParam) override;
};
