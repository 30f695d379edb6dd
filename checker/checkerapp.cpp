/*
 * Starts the checker with a built-in Norwegian string table as fallback and a language-support
 * object keyed "VDL". InitInstance first uses the built-in strings to read the company name
 * (string 113), sets the profile and registry locations from it, loads the chosen language and
 * switches the resource table to it. It then registers a version block for the "vindrel"
 * executable under the same path and FileVersion key the About box reads. The main dialog runs
 * modally between installing and removing the stop-signal handlers, and the result is always 0.
 */
#include "checker/checkerapp.h"

#include "checker/vindreldlg.h"

#include <cstdio>
#include "platform/settings/settings.h"
#include "platform/ui/languagesupport.h"
#include "platform/ui/stopsignals.h"
#include "uikit/generalutil.h"

#ifndef VINDREL_VERSION
#define VINDREL_VERSION "1, 0, 0, 0"
#endif

namespace {
// The program's own language: Norwegian (Bokmål), 1044.
constexpr WORD kBuiltinLangId = 0x0414;
} // namespace

const CStringTable& CCheckerApp::BuiltinStrings()
{
    // The table is built once, on the first call, and each line is an id and its text separated by
    // a tab.
    static const CStringTable table = [] {
        CStringTable t;
        t.LoadText("101\t&Om Vindrel\n"
                   "102\tFilnavn\n"
                   "103\tResultat\n"
                   "104\tAVI filer (*.avi)|*.avi|JPEG filer (*.jpg)|*.jpg|Alle filer (*.*)|*.*||\n"
                   "105\tavi\n"
                   "106\t*.avi\n"
                   "109\tGodkjent\n"
                   "110\tMislykket\n"
                   "111\tInformasjon\n"
                   "112\tNoen filer finnes allerede på listen.\n"
                   "113\tNorvale\n"
                   "114\tSpråk\n"
                   "115\tDu må starte programmet på nytt før endringene kan tre i kraft.  Vil du starte på nytt?\n");
        return t;
    }();
    return table;
}

void RegisterCheckerVersion(const std::string& exePath)
{
    VersionBlock block;
    block.translations.push_back({kBuiltinLangId, 1252});
    char key[64];
    // With 0x0414 and code page 1252 (0x04e4), the key is "\StringFileInfo\041404e4\FileVersion".
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", kBuiltinLangId, 1252);
    block.values[key] = VINDREL_VERSION;
    RegisterFileVersionBlock(exePath, block);
}

CCheckerApp::CCheckerApp()
    : m_pLanguage(std::make_unique<CLanguageSupport>("VDL", &BuiltinStrings(), kBuiltinLangId))
{
}

CCheckerApp::~CCheckerApp() = default;

int CCheckerApp::InitInstance()
{
    // The built-in strings have to be the resource table before LoadString(113), since no language
    // is loaded yet.
    AfxSetResourceHandle(&BuiltinStrings());
    const std::string company = LoadString(113);
    AppProfile::SetRegistryKey(company);
    AppProfile::SetProfileName("Vindrel");
    m_pLanguage->SetRegistryKey(HKEY_CURRENT_USER, "Software\\" + company + "\\Vindrel");
    m_pLanguage->LoadLanguage();
    // From here on, strings come from the loaded language's table.
    AfxSetResourceHandle(m_pLanguage->GetResourceTable());
    RegisterCheckerVersion(GetModuleFolder() + "vindrel");

    CVindrelDlg dlg(m_pLanguage.get());
    // SIGINT and SIGTERM close the window as Avslutt does: the program
    // then ends with 0.
    InstallStopSignals(&dlg);
    dlg.DoModal();
    RemoveStopSignals();
    return 0;
}
