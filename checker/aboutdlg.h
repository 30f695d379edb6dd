// The About box of the checker (dialog 100): product name from KDPlayer.ini
// beside the program and the program's file version.
#pragma once

#include "platform/ui/dialog.h"

#include <string>

class CCheckerAboutDlg : public CDialog {
    Q_OBJECT
public:
    explicit CCheckerAboutDlg(QWidget* pParent = nullptr);
    bool OnInitDialog() override;
    // "%s %s": product and version (commas become points, blanks go).
    static std::string MakeVersionLine(const std::string& folder, const std::string& exePath);
};
