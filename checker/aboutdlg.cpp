#include "checker/aboutdlg.h"

#include "platform/settings/inifile.h"
#include "platform/ui/languagesupport.h"
#include "uikit/generalutil.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

CCheckerAboutDlg::CCheckerAboutDlg(QWidget* pParent) : CDialog(100, pParent)
{
    setWindowTitle(QStringLiteral("Om Vindrel"));
    resize(360, 150);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    icon->setGeometry(12, 12, 36, 36);
    auto* label = new QLabel(QStringLiteral("Versjon:"), this);
    label->setGeometry(60, 12, 80, 20);
    auto* version = new QLabel(this);
    SetDlgCtrlID(version, 1001);
    version->setGeometry(60, 34, 290, 20);
    auto* legal = new QLabel(QStringLiteral("Copyright \u00a9 Norvale. All rights reserved."), this);
    legal->setGeometry(60, 60, 290, 20);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(270, 110, 80, 28);
    BindCommand(ok, IDOK);
}

std::string CCheckerAboutDlg::MakeVersionLine(const std::string& folder, const std::string& exePath)
{
    const std::string product = GetPrivateProfileString("Program", "Product", "", folder + "KDPlayer.ini");
    char buf[256] = "";
    std::string version;
    if (GetFileVersionString(exePath, "FileVersion", buf, sizeof buf))
        version = buf;
    std::string cleaned;
    for (char c : version) {
        if (c == ',')
            cleaned += '.';
        else if (c != ' ')
            cleaned += c;
    }
    return product + " " + cleaned;
}

bool CCheckerAboutDlg::OnInitDialog()
{
    const std::string folder = GetModuleFolder();
    SetDlgItemText(1001, MakeVersionLine(folder, folder + "vindrel"));
    return true;
}
