// The IVS dialogs as the user sees them: every label, button, check box and
// tab page shows its whole text at the font it is drawn with, at the
// template's font and at a larger one.
#include "ivs/exportdlg.h"
#include "ivs/ivasettingsdlg.h"
#include "ivs/ivsresultdlg.h"
#include "tests/ivs/ivs_ui_support.h"
#include "tests/platform/settings/store_fixture.h"
#include "tests/support/qtapp/dialogfont.h"
#include "tests/support/qtapp/pump.h"
#include "tests/support/qtapp/textfit.h"
#include "tests/support/screenshot.h"

#include <QTabWidget>

#include <functional>

#include <gtest/gtest.h>

namespace {

class IVSDialogTexts : public StoreTest, public ::testing::WithParamInterface<DialogFontCase> {};

class StoppedSource : public CExportDlg::Source {
public:
    bool IsStopped() override { return false; }
    int64_t CurrentTime() override { return 0; }
    bool RecordingFailed() override { return false; }
};

// Looks at a dialog; at the larger font its picture is kept for the docs
// (with NORVALE_SCREENSHOT_DIR set) as shot.
void Look(const std::string& where, QWidget* w, const char* shot = nullptr)
{
    w->show();
    PumpEventsUntil([] { return false; }, 20);
    EXPECT_TRUE(TextsFit(w)) << where;
    if (shot != nullptr && GetDialogFontScale() > 1.0)
        Screenshot(w, shot);
}

} // namespace

TEST_P(IVSDialogTexts, EveryTextFitsItsControl)
{
    const ScopedDialogFont font(GetParam().nPoints);
    RunDialogCases({
        {"IVA Settings",
         [] {
             CIVASettingsDlg d;
             ASSERT_TRUE(d.Create());
             // Each tab page in turn: only the current one is shown.
             auto* tabs = d.findChild<QTabWidget*>();
             ASSERT_NE(tabs, nullptr);
             for (int i = 0; i < tabs->count(); ++i) {
                 tabs->setCurrentIndex(i);
                 Look("the settings on page " + tabs->tabText(i).toStdString(), &d,
                      i == 0 ? "ivs-settings-12pt.png" : nullptr);
             }
         }},
        {"Search results",
         [] {
             TestSearchOwner owner;
             CIVSResultDlg d(&owner);
             ASSERT_TRUE(d.Create());
             Look("the results", &d, "ivs-results-12pt.png");
         }},
        {"Export to",
         [] {
             StoppedSource source;
             CExportDlg d;
             d.SetSourceForTest(&source);
             d.SetRange(1236236889000, 1236236889000 + 30000);
             ASSERT_TRUE(d.Create());
             Look("the export", &d, "ivs-export-12pt.png");
         }},
    });
}

INSTANTIATE_TEST_SUITE_P(DialogFonts, IVSDialogTexts, DIALOG_FONT_CASES, DialogFontName);
