// The checker program's application object: language, then the dialog.
#pragma once

#include "platform/ui/stringtable.h"

#include <memory>

class CLanguageSupport;

class CCheckerApp {
public:
    CCheckerApp();
    ~CCheckerApp();
    // Runs the dialog; the program ends with it.
    int InitInstance();
    CLanguageSupport* GetLanguageSupport() const { return m_pLanguage.get(); }
    // The built-in (Norwegian) table.
    static const CStringTable& BuiltinStrings();

private:
    std::unique_ptr<CLanguageSupport> m_pLanguage;
};

// Registers the program's version block (FileVersion from the build) for
// the About box.
void RegisterCheckerVersion(const std::string& exePath);
