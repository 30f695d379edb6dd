// The program's own dialogs as the user sees them: every label, button,
// check box and radio button shows its whole text at the font it is drawn
// with, at the template's font and at a larger one. (The search and server dialogs are walked in the selection tests;
// the main window draws on its skin's pictures.)
#include "shell_fixture.h"

#include "platform/ui/languagesupport.h"
#include "shell/aboutdlg.h"
#include "shell/settingsdlg.h"
#include "shell/shellpaths.h"
#include "shell/playerapp.h"
#include "tests/support/qtapp/dialogfont.h"
#include "tests/support/qtapp/pump.h"
#include "tests/support/qtapp/textfit.h"
#include "tests/support/screenshot.h"
#include "uikit/waitdlg.h"

#include <cstdlib>
#include <functional>
#include <unistd.h>

using namespace shelltest;

class DialogTexts : public ::testing::TestWithParam<DialogFontCase> {};

TEST_P(DialogTexts, EveryTextFitsItsControl)
{
    const ScopedDialogFont font(GetParam().nPoints);
    auto look = [](const char* where, CDialog& d) {
        ASSERT_TRUE(d.Create());
        d.show();
        PumpEventsUntil([] { return false; }, 20);
        EXPECT_TRUE(TextsFit(&d)) << where;
    };
    RegisterScanvelVersion(GetModuleFolder() + "scanvel");
    RunDialogCases({
        {"Settings",
         [&] {
             // A snapshot folder of a usual path's length, wherever the
             // checkout lies (the field scrolls a longer one, as a line
             // edit does): the dialog makes the folder, so a real one.
             char folder[] = "/tmp/Snapshots-XXXXXX";
             ASSERT_NE(::mkdtemp(folder), nullptr);
             CSettingsDlg d;
             d.m_strSnapshotFolder = folder;
             look("the settings", d);
             ::rmdir(folder);
         }},
        {"About",
         [&] {
             CAboutDlg d;
             look("the About box", d);
             if (GetParam().nPoints > 9)
                 Screenshot(&d, "program-about-12pt.png");
         }},
        {"Please wait",
         [&] {
             CWaitDlg d(nullptr);
             look("the wait dialog", d);
         }},
    });
}

INSTANTIATE_TEST_SUITE_P(DialogFonts, DialogTexts, DIALOG_FONT_CASES, DialogFontName);
