// The About box: the program's icon, product name and version, and the
// copyright, from the program's version block; "Product" and "Copyright" in
// section [Program] of KDPlayer.ini in the data folder replace the block's.
#pragma once

#include "platform/ui/dialog.h"

#include <string>

class CAboutDlg : public CDialog
{
    Q_OBJECT
public:
    enum : int { IDC_ICON = 900, IDC_PRODUCT = 1000, IDC_COPYRIGHT = 1001 };

    explicit CAboutDlg(QWidget* pParent = nullptr);

    // The version as shown: commas become points, blanks go.
    static std::string CleanVersion(const std::string& fileVersion);
    // Product line and copyright for an executable and an INI file.
    static void MakeTexts(const std::string& exePath, const std::string& iniPath, std::string* pProduct,
                          std::string* pCopyright);

protected:
    bool OnInitDialog() override;
};
