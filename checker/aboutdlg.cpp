/*
 * Lays out the checker's About box in dialog units of a Tahoma 9 font: an information icon kept at
 * 32 by 32 pixels, three text lines to its right, and an OK button bound to IDOK. The version
 * label carries control id 1001, which OnInitDialog fills with MakeVersionLine's result. That line
 * is the product name read from KDPlayer.ini in the program's folder, a space, then the file
 * version of the "vindrel" executable.
 */
#include "checker/aboutdlg.h"

#include "platform/settings/inifile.h"
#include "platform/ui/dlgunits.h"
#include "platform/ui/languagesupport.h"
#include "uikit/generalutil.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

CCheckerAboutDlg::CCheckerAboutDlg(QWidget* pParent) : CDialog(100, pParent)
{
    setWindowTitle(QStringLiteral("Om Vindrel"));
    // In units of the checker's font ("Tahoma" 9); the icon keeps its size.
    const CDialogUnits du = SetDialogFont(this, "Tahoma", 9);
    resize(du.Size(232, 82));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    icon->setGeometry(du.X(7), du.Y(7), 32, 32);
    // The texts start right of the icon, and end at the dialog's margin.
    const int left = std::max(icon->geometry().right() + 1 + du.X(7), du.X(34));
    // Each text line ends at x = 225 units, 7 units short of the dialog's 232-unit width.
    auto text = [&](int y, int cy) { return QRect(left, du.Y(y), du.X(225) - left, du.Y(cy)); };
    auto* label = new QLabel(QStringLiteral("Versjon:"), this);
    label->setGeometry(text(7, 10));
    auto* version = new QLabel(this);
    SetDlgCtrlID(version, 1001);
    version->setGeometry(text(19, 10));
    auto* legal = new QLabel(QStringLiteral("Copyright \u00a9 Norvale. All rights reserved."), this);
    legal->setGeometry(text(33, 10));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(du.Rect(175, 61, 50, 14));
    BindCommand(ok, IDOK);
}

std::string CCheckerAboutDlg::MakeVersionLine(const std::string& folder, const std::string& exePath)
{
    const std::string product = GetPrivateProfileString("Program", "Product", "", folder + "KDPlayer.ini");
    char buf[256] = "";
    std::string version;
    // If no version is found, version stays empty and the result is the product followed by a
    // single space.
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
