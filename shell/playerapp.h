// The program's application object: the settings profile ("Norvale",
// "TNPlayer"), the language, the command line, the start-up seams of the
// libraries below, and the main window run modally. SIGINT and SIGTERM close
// the window as its Close button does.
#pragma once

#include "platform/ui/stringtable.h"

#include <memory>
#include <string>
#include <vector>

class CLanguageSupport;

class CPlayerApp
{
public:
    // The program's own language: US English.
    static constexpr uint16_t kBuiltinLangId = 0x0409;

    CPlayerApp();
    ~CPlayerApp();
    CPlayerApp(const CPlayerApp&) = delete;
    CPlayerApp& operator=(const CPlayerApp&) = delete;

    // Everything up to the main window; runs the window and returns the
    // program's exit code.
    int InitInstance(int argc, char** argv);
    // The steps before the window (tests stop there).
    void InitProfileAndLanguage();
    static bool ParseCommandLine(const std::vector<std::string>& args);
    static void RegisterSeams();
    // NORVALE_SHARE_PORT's text: the port of the recorders' shares (else
    // 445). FALSE, with a line on stderr, for anything but 1 to 65535.
    static bool UseSharePortText(const char* text);
    // The built-in string table.
    static const CStringTable& BuiltinStrings();
    CLanguageSupport* GetLanguageSupport() const { return m_pLanguage.get(); }

private:
    std::unique_ptr<CLanguageSupport> m_pLanguage;
};

// The program's version block (FileVersion from the build, product name and
// copyright), registered for the About box.
void RegisterScanvelVersion(const std::string& exePath);
