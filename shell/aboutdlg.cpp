#include "shell/aboutdlg.h"

#include "platform/settings/inifile.h"
#include "platform/ui/dlgunits.h"
#include "platform/ui/languagesupport.h"
#include "shell/shellpaths.h"
#include "shell/shellstrings.h"
#include "uikit/generalutil.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

CAboutDlg::CAboutDlg(QWidget* pParent) : CDialog(469, pParent)
{
    setWindowTitle(QString::fromStdString(ShellLoadString(IDS_ABOUT_CAPTION)));
    // The template's layout in its font's units ("Tahoma" 9, 251 x 84); the
    // icon keeps its picture's size, the texts start right of it.
    const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);
    resize(du.Size(251, 84));
    auto* icon = new QLabel(this);
    SetDlgCtrlID(icon, IDC_ICON);
    icon->setPixmap(QIcon(QStringLiteral(":/shell/scanvel.png")).pixmap(48, 48));
    icon->setGeometry(du.X(7), du.Y(7), 48, 48);
    // The icon sits at X(7) and is 48 pixels wide, so the texts begin at X(7) + 48 + X(7), but
    // never left of X(42).
    const int left = std::max(icon->geometry().right() + 1 + du.X(7), du.X(42));
    // A text row runs from left to X(244), starting at y units with a height of cy units.
    auto text = [&](int y, int cy) { return QRect(left, du.Y(y), du.X(244) - left, du.Y(cy)); };
    auto* product = new QLabel(this);
    SetDlgCtrlID(product, IDC_PRODUCT);
    product->setGeometry(text(7, 11));
    auto* copyright = new QLabel(this);
    SetDlgCtrlID(copyright, IDC_COPYRIGHT);
    copyright->setGeometry(text(21, 22));
    copyright->setWordWrap(true);
    auto* ok = new QPushButton(QString::fromStdString(ShellLoadString(IDS_ABOUT_OK)), this);
    ok->setDefault(true);
    ok->setGeometry(du.Rect(194, 63, 50, 14));
    BindCommand(ok, IDOK);
}

std::string CAboutDlg::CleanVersion(const std::string& fileVersion)
{
    std::string out;
    for (char c : fileVersion) {
        if (c == ',')
            out += '.';
        else if (c != ' ')
            out += c;
    }
    return out;
}

void CAboutDlg::MakeTexts(const std::string& exePath, const std::string& iniPath, std::string* pProduct,
                          std::string* pCopyright)
{
    char version[256] = "", product[256] = "", copyright[256] = "";
    GetFileVersionString(exePath, "FileVersion", version, sizeof version);
    GetFileVersionString(exePath, "ProductName", product, sizeof product);
    GetFileVersionString(exePath, "LegalCopyright", copyright, sizeof copyright);
    CIniFile ini;
    ini.Load(iniPath);
    // The version block's product name is the fallback when the INI has no "Product"; the version
    // always comes from the block.
    const std::string name = ini.GetString("Program", "Product", product);
    if (pProduct)
        *pProduct = name + " " + CleanVersion(version);
    if (pCopyright)
        *pCopyright = ini.GetString("Program", "Copyright", copyright);
}

bool CAboutDlg::OnInitDialog()
{
    std::string product, copyright;
    // The executable is named "scanvel" in the module folder, and the INI is read from the data
    // folder.
    MakeTexts(GetModuleFolder() + "scanvel", ScanvelDataFolder() + "KDPlayer.ini", &product, &copyright);
    SetDlgItemText(IDC_PRODUCT, product);
    SetDlgItemText(IDC_COPYRIGHT, copyright);
    return true;
}
