#include "platform/ui/languagesupport.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMenu>
#include <QProcess>
#include <QStringList>
#include <QTranslator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// LANGID, Windows three-letter abbreviation, native name.
struct LangEntry {
    WORD id;
    const char* abbr;
    const char* native;
    const char* locale; // language_COUNTRY of the locale environment
};

const LangEntry kLanguages[] = {
    {0x0406, "DAN", "Dansk", "da_DK"},
    {0x0407, "DEU", "Deutsch", "de_DE"},
    {0x0807, "DES", "Deutsch (Schweiz)", "de_CH"},
    {0x0C07, "DEA", "Deutsch (Österreich)", "de_AT"},
    {0x0409, "ENU", "English", "en_US"},
    {0x0809, "ENG", "English (United Kingdom)", "en_GB"},
    {0x0C0A, "ESN", "Español", "es_ES"},
    {0x040B, "FIN", "Suomi", "fi_FI"},
    {0x040C, "FRA", "Français", "fr_FR"},
    {0x0410, "ITA", "Italiano", "it_IT"},
    {0x0411, "JPN", "日本語", "ja_JP"},
    {0x0413, "NLD", "Nederlands", "nl_NL"},
    {0x0414, "NOR", "Norsk (bokmål)", "nb_NO"},
    {0x0814, "NON", "Norsk (nynorsk)", "nn_NO"},
    {0x0415, "PLK", "Polski", "pl_PL"},
    {0x0416, "PTB", "Português (Brasil)", "pt_BR"},
    {0x0816, "PTG", "Português", "pt_PT"},
    {0x0419, "RUS", "Русский", "ru_RU"},
    {0x041D, "SVE", "Svenska", "sv_SE"},
    {0x0804, "CHS", "中文(简体)", "zh_CN"},
};

const LangEntry* Find(WORD id)
{
    for (const LangEntry& e : kLanguages)
        if (e.id == id)
            return &e;
    return nullptr;
}

constexpr WORD Primary(WORD id) { return id & 0x3FF; }

// Qt's own texts (file dialog, message box buttons) in the program's
// language, from the catalogues Qt ships (Debian: qt6-translations-l10n).
// English, Qt's own language, needs none. Qt ships no bokmål: written
// Norwegian takes nynorsk, which a bokmål reader reads, rather than English.
std::unique_ptr<QTranslator> g_qtTranslator;

void InstallQtTranslation(WORD langId)
{
    if (QCoreApplication::instance() == nullptr)
        return;
    if (g_qtTranslator) {
        QCoreApplication::removeTranslator(g_qtTranslator.get());
        g_qtTranslator.reset();
    }
    const LangEntry* e = Find(langId);
    if (e == nullptr && (langId >> 10) == 0)
        e = Find(static_cast<WORD>(langId | 0x400));
    if (e == nullptr)
        return;
    const QString locale = QString::fromLatin1(e->locale);  // "pt_BR"
    QString language = locale.left(locale.indexOf('_'));    // "pt"
    if (language == "en")
        return;
    if (language == "nb")
        language = "nn";
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    // qt_<lang> gathers the catalogues of Qt's modules.
    for (const QString& name : {"qt_" + locale, "qt_" + language})
        if (translator->load(name, folder) && QCoreApplication::installTranslator(translator.get())) {
            g_qtTranslator = std::move(translator);
            return;
        }
}

// The restart lock this process holds (fd) or -1.
int g_restartLock = -1;
bool g_bRestarted = false;
std::string g_restartProgram;
std::string g_restartLockPath;
int g_restartWaitMs = 30000;

// Takes the lock, waiting at most ms (0: only tries). The fd, or -1.
int LockFile(const std::string& path, int ms)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return -1;
}

} // namespace

std::string GetModuleFolder()
{
    static const std::string folder = [] {
        char buf[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return std::string("./");
        std::string p(buf, static_cast<size_t>(n));
        const size_t slash = p.find_last_of('/');
        return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
    }();
    return folder;
}

std::string GetLanguageAbbreviation(WORD langId)
{
    if (const LangEntry* e = Find(langId))
        return e->abbr;
    // A neutral LANGID reads as its default sub-language, as the locale
    // service does.
    if ((langId >> 10) == 0)
        if (const LangEntry* e = Find(static_cast<WORD>(langId | 0x400)))
            return e->abbr;
    return {};
}

WORD GetLanguageFromAbbreviation(const std::string& abbr)
{
    std::string up = abbr;
    for (char& c : up)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (const LangEntry& e : kLanguages)
        if (up == e.abbr)
            return e.id;
    return 0;
}

std::string GetNativeLanguageName(WORD langId)
{
    if (const LangEntry* e = Find(langId))
        return e->native;
    return std::to_string(langId) + " - ???";
}

WORD LangIdFromLocaleName(const std::string& locale)
{
    const std::string base = locale.substr(0, locale.find_first_of(".@"));
    for (const LangEntry& e : kLanguages)
        if (base == e.locale)
            return e.id;
    // Language alone ("de"): its default sub-language.
    const std::string lang = base.substr(0, base.find('_'));
    if (lang.empty())
        return 0;
    for (const LangEntry& e : kLanguages)
        if ((e.id >> 10) == 1 && std::strncmp(e.locale, lang.c_str(), lang.size()) == 0 && e.locale[lang.size()] == '_')
            return e.id;
    return 0;
}

WORD GetUserDefaultUILanguageDyn()
{
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v)
            return LangIdFromLocaleName(v);
    }
    return 0;
}

WORD GetSystemDefaultUILanguageDyn()
{
    // /etc/default/locale: LANG=...
    if (FILE* f = std::fopen("/etc/default/locale", "r")) {
        char line[256];
        WORD id = 0;
        while (!id && std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "LANG=", 5) == 0) {
                std::string v = line + 5;
                v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == '"' || c == '\n' || c == '\r'; }),
                        v.end());
                id = LangIdFromLocaleName(v);
            }
        }
        std::fclose(f);
        if (id)
            return id;
    }
    return 0;
}

CLanguageSupport::CLanguageSupport(std::string prefix, const CStringTable* pBuiltin, WORD wDefaultLangId)
    : m_strPrefix(std::move(prefix)), m_pBuiltin(pBuiltin), m_wDefaultLangId(wDefaultLangId),
      m_strFolder(GetModuleFolder())
{
}

CLanguageSupport::~CLanguageSupport()
{
    FreeLanguageDll();
}

void CLanguageSupport::SetRegistryKey(HKEY root, std::string keyPath)
{
    m_hRootKey = root;
    m_strKeyPath = std::move(keyPath);
}

bool CLanguageSupport::LoadLanguageId()
{
    uint32_t v = 0;
    if (Settings::QueryDword(m_hRootKey, m_strKeyPath, "LanguageId", v) != ERROR_SUCCESS)
        return false;
    m_wLangId = static_cast<WORD>(v & 0xFFFF);
    return true;
}

bool CLanguageSupport::SaveLanguageId()
{
    return Settings::SetDword(m_hRootKey, m_strKeyPath, "LanguageId", m_wLangId) == ERROR_SUCCESS;
}

const CStringTable* CLanguageSupport::GetResourceTable() const
{
    return m_hResDll ? m_hResDll : m_pBuiltin;
}

bool CLanguageSupport::LoadLanguage()
{
    LoadLanguageId();
    if (TryLanguage())
        return true;
    const WORD chain[] = {GetUserDefaultUILanguageDyn(), GetSystemDefaultUILanguageDyn()};
    for (WORD id : chain) {
        m_wLangId = id;
        if (TryLanguage())
            return true;
    }
    m_wLangId = m_wDefaultLangId;
    return TryLanguage();
}

bool CLanguageSupport::TryLanguage()
{
    if (m_wLangId == 0)
        return false;
    const WORD first = m_wLangId;
    if (LoadLanguageDll())
        return true;
    if ((first >> 10) != 0) {
        m_wLangId = Primary(first);
        if (LoadLanguageDll())
            return true;
    }
    if ((first >> 10) != 1) {
        m_wLangId = static_cast<WORD>(Primary(first) | 0x400);
        if (LoadLanguageDll())
            return true;
    }
    return false;
}

bool CLanguageSupport::LoadLanguageDll()
{
    if (m_wLangId == m_wDefaultLangId) {
        FreeLanguageDll();
        InstallQtTranslation(m_wLangId);
        return true;
    }
    const std::string abbr = GetLanguageAbbreviation(m_wLangId);
    if (abbr.empty())
        return false;
    std::string folder = m_strFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    auto table = std::make_unique<CStringTable>();
    if (!table->LoadFile(folder + m_strPrefix + abbr + ".strings"))
        return false;
    FreeLanguageDll();
    m_hResDll = table.release();
    if (AfxGetResourceHandle() == m_pBuiltin || AfxGetResourceHandle() == nullptr)
        AfxSetResourceHandle(m_hResDll);
    InstallQtTranslation(m_wLangId);
    return true;
}

void CLanguageSupport::FreeLanguageDll()
{
    if (!m_hResDll)
        return;
    if (AfxGetResourceHandle() == m_hResDll)
        AfxSetResourceHandle(m_pBuiltin);
    delete m_hResDll;
    m_hResDll = nullptr;
}

void CLanguageSupport::ScanLanguageDlls()
{
    m_arrLangIds.clear();
    if (m_wDefaultLangId)
        m_arrLangIds.push_back(m_wDefaultLangId);
    QDir dir(QString::fromStdString(m_strFolder));
    const QStringList files =
        dir.entryList({QString::fromStdString(m_strPrefix) + "???.strings"}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        const WORD id = GetLanguageFromAbbreviation(f.mid(static_cast<int>(m_strPrefix.size()), 3).toStdString());
        if (id)
            m_arrLangIds.push_back(id);
    }
}

QMenu* CLanguageSupport::CreateLanguageMenu()
{
    ScanLanguageDlls();
    if (m_arrLangIds.empty())
        return nullptr;
    auto* menu = new QMenu;
    auto* group = new QActionGroup(menu);
    for (size_t i = 0; i < m_arrLangIds.size(); ++i) {
        QAction* a = menu->addAction(QString::fromStdString(GetNativeLanguageName(m_arrLangIds[i])));
        a->setData(static_cast<uint>(m_nFirstCmd + i));
        a->setCheckable(true);
        a->setChecked(m_arrLangIds[i] == m_wLangId);
        group->addAction(a);
    }
    return menu;
}

void CLanguageSupport::OnLanguageCommand(UINT nID, bool bReload)
{
    const long long index = static_cast<long long>(nID) - m_nFirstCmd;
    if (index < 0 || index >= static_cast<long long>(m_arrLangIds.size()))
        return;
    const WORD keep = m_wLangId;
    m_wLangId = m_arrLangIds[static_cast<size_t>(index)];
    SaveLanguageId();
    m_wLangId = keep;
    if (bReload)
        LoadLanguage();
}

// --- restart

void SetRestartProgram(const std::string& program, const std::string& lockPath)
{
    g_restartProgram = program;
    g_restartLockPath = lockPath;
}

void SetRestartWaitTimeout(int ms)
{
    g_restartWaitMs = ms;
}

std::string RestartLockPath()
{
    if (!g_restartLockPath.empty())
        return g_restartLockPath;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = run && *run ? run : "/tmp";
    std::string exe = GetModuleFolder();
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string name = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "program";
    name = name.substr(name.find_last_of('/') + 1);
    return dir + "/" + name + "-restart-" + std::to_string(::getuid()) + ".lock";
}

bool RestartApplication()
{
    const std::string lock = RestartLockPath();
    const int fd = LockFile(lock, 0);
    if (fd < 0) {
        // An earlier restart still holds it: wait for that one (bounded),
        // start nothing.
        const int again = LockFile(lock, g_restartWaitMs);
        if (again >= 0)
            ::close(again);
        return false;
    }
    if (g_restartLock >= 0)
        ::close(g_restartLock);
    g_restartLock = fd; // held until this process ends
    std::string program = g_restartProgram;
    if (program.empty()) {
        char buf[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return false;
        program.assign(buf, static_cast<size_t>(n));
    }
    return QProcess::startDetached(QString::fromStdString(program), {QStringLiteral("--Restart")});
}

bool HasRestartSwitch(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--Restart") == 0)
            return true;
    return false;
}

bool WaitForRestartMutex(int timeoutMs)
{
    const std::string lock = RestartLockPath();
    const int tryFd = LockFile(lock, 0);
    if (tryFd >= 0) {
        ::close(tryFd);
        return true;
    }
    const int fd = LockFile(lock, timeoutMs);
    if (fd >= 0) {
        ::close(fd);
        g_bRestarted = true;
    }
    return true;
}

bool ReleaseRestartMutex()
{
    if (g_restartLock < 0)
        return false;
    ::close(g_restartLock);
    g_restartLock = -1;
    return true;
}

bool IsRestarted()
{
    return g_bRestarted;
}
