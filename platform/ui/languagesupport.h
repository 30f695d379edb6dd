// Language support and restart, shared by both programs.
//
// The built-in language is the program's own string table; further
// languages are string-table files beside the executable, named
// <prefix><ABBR>.strings (VDLDEU.strings, SVENU.strings), with the three
// letter Windows abbreviation of the language; every language the locale
// service gives such an abbreviation is known (CSY, HUN, KOR, TRK, CHT, ...),
// and the menu shows each by its name in itself. So is every language of the
// C library's supported locales: one the locale service has no LANGID for
// has a LANGID of the range it leaves to applications (0x0600 Afar, 0x0605
// Asturian, ...) and an abbreviation of ours (AAR, AST, ...). The files are
// data only: nothing from them is ever run. The chosen language is the 32-bit value
// "LanguageId" (LANGID in the low word) under the key the program names,
// e.g. HKEY_CURRENT_USER "Software\Norvale\Vindrel".
//
// LoadLanguage tries, in order: the stored LANGID, the user's UI language,
// the system's (both from the locale environment), and last the built-in
// language. Each LANGID is tried as it is, then its primary language alone,
// then the primary language with the default sub-language (0x0807 -> 0x07 ->
// 0x0407), before the next source is asked.
//
// The language chosen is also Qt's: its own texts (the file dialog, message
// box buttons) are loaded from the catalogues Qt ships for that language
// (nynorsk for bokmål, the only Norwegian Qt has; none for English), so that
// the user sees one language.
//
// Restart: RestartApplication starts the program again with "--Restart".
// A lock file in the user's runtime folder stands for the restart mutex: the
// restarting process holds it (flock) until it ends; a second restart while
// it is held waits for it, bounded by a time-out, and starts nothing.
#pragma once

#include "platform/settings/settings.h"
#include "platform/ui/stringtable.h"

#include <cstdint>
#include <string>
#include <vector>

using WORD = uint16_t;

class QMenu;

class CLanguageSupport {
public:
    // prefix: "VDL" or "SV"; builtin: the program's own table, of language
    // wDefaultLangId.
    CLanguageSupport(std::string prefix, const CStringTable* pBuiltin, WORD wDefaultLangId);
    ~CLanguageSupport();
    CLanguageSupport(const CLanguageSupport&) = delete;
    CLanguageSupport& operator=(const CLanguageSupport&) = delete;

    void SetRegistryKey(HKEY root, std::string keyPath);
    // Where the language files are; the executable's folder unless set.
    void SetLanguageFolder(std::string folder) { m_strFolder = std::move(folder); }
    const std::string& GetLanguageFolder() const { return m_strFolder; }

    bool LoadLanguageId();
    bool SaveLanguageId();
    bool LoadLanguage();
    bool TryLanguage();
    bool LoadLanguageDll();
    void FreeLanguageDll();
    void ScanLanguageDlls();
    // A new menu of the languages (caller owns it); nullptr when only the
    // built-in one exists. Item i carries command m_nFirstCmd + i as data.
    QMenu* CreateLanguageMenu();
    void OnLanguageCommand(UINT nID, bool bReload);

    WORD GetLangId() const { return m_wLangId; }
    void SetLangId(WORD w) { m_wLangId = w; }
    WORD GetDefaultLangId() const { return m_wDefaultLangId; }
    const std::vector<WORD>& GetLangIds() const { return m_arrLangIds; }
    // The table in use (the language file's, else the built-in one).
    const CStringTable* GetResourceTable() const;
    UINT GetFirstCmd() const { return m_nFirstCmd; }
    UINT GetLastCmd() const { return m_nLastCmd; }

private:
    std::string m_strPrefix;
    const CStringTable* m_pBuiltin;
    std::vector<WORD> m_arrLangIds;
    WORD m_wDefaultLangId;
    WORD m_wLangId = 0;
    CStringTable* m_hResDll = nullptr;
    UINT m_nFirstCmd = 0x6F00;
    UINT m_nLastCmd = 0x6FFF;
    HKEY m_hRootKey = HKEY_CURRENT_USER;
    std::string m_strKeyPath;
    std::string m_strFolder;
};

// The executable's folder with a trailing '/'.
std::string GetModuleFolder();
// Three-letter abbreviation of a LANGID ("DEU" for 0x0407, also for the
// neutral 0x07); "" when unknown.
std::string GetLanguageAbbreviation(WORD langId);
// LANGID of a three-letter abbreviation; 0 when unknown.
WORD GetLanguageFromAbbreviation(const std::string& abbr);
// Name of a language in itself ("Deutsch"), else "%u - ???".
std::string GetNativeLanguageName(WORD langId);
// LANGID of a locale name such as "de_CH.UTF-8"; 0 when unknown (and for
// the C and POSIX locales, which name no language). Every locale of the C
// library's list of supported locales has its language: Norwegian ("no")
// is bokmål, Mandarin ("cmn") Chinese, Berber ("ber") Tamazight; a country
// the table does not name gives the language's main entry.
WORD LangIdFromLocaleName(const std::string& locale);
// The locale name the table gives a LANGID ("de_DE"); "" when unknown.
std::string GetLanguageLocaleName(WORD langId);
// From LC_ALL / LC_MESSAGES / LANG, and the system's from /etc/default/locale
// or LANG; 0 when unknown.
WORD GetUserDefaultUILanguageDyn();
WORD GetSystemDefaultUILanguageDyn();

// Restart functions. RestartApplication starts the program again, detached,
// with "--Restart", the descriptors the program inherited and the
// environment it was started with (see platform/core/process.h).
bool RestartApplication();
bool HasRestartSwitch(int argc, char** argv);
// Waits (at most timeoutMs) for an earlier instance's restart lock.
bool WaitForRestartMutex(int timeoutMs = 30000);
bool ReleaseRestartMutex();
bool IsRestarted();
// The lock file (in $XDG_RUNTIME_DIR, else the temp folder), per program.
std::string RestartLockPath();
// For tests: the program and lock to use in place of the running one.
void SetRestartProgram(const std::string& program, const std::string& lockPath);
// Bound of the wait of a restart that finds the lock held (ms).
void SetRestartWaitTimeout(int ms);
