// Language files beside the program and the restart lock.
#include "checker_fixture.h"

#include "checker/checkerapp.h"
#include "platform/settings/settings.h"
#include "platform/ui/languagesupport.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>

using namespace checkertest;

namespace {

void WriteStrings(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

std::string Text(const CLanguageSupport& ls, UINT id)
{
    std::string s;
    LoadString(ls.GetResourceTable(), id, s);
    return s;
}

class Language : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_key = "Software\\Norvale\\VindrelTest" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::setenv("LC_ALL", "C", 1);
    }
    std::unique_ptr<CLanguageSupport> Make()
    {
        auto ls = std::make_unique<CLanguageSupport>("VDL", &CCheckerApp::BuiltinStrings(), 0x0414);
        ls->SetRegistryKey(HKEY_CURRENT_USER, m_key);
        ls->SetLanguageFolder(m_dir.Path());
        return ls;
    }
    void Store(uint32_t id) { ASSERT_EQ(Settings::SetDword(HKEY_CURRENT_USER, m_key, "LanguageId", id), 0); }

    TempDir m_dir;
    std::string m_key;
};

} // namespace

// A stored 0x0807 without its own file falls back to the language alone and
// its default sub-language (both German here), then to the built-in table.
TEST_F(Language, ChainOverLanguageFiles)
{
    Store(0x0807);
    WriteStrings(m_dir.File("VDLDES.strings"), "109\tBestanden (CH)\n");
    WriteStrings(m_dir.File("VDLDEU.strings"), "109\tBestanden\n");
    {
        auto ls = Make();
        ASSERT_TRUE(ls->LoadLanguage());
        EXPECT_EQ(ls->GetLangId(), 0x0807);
        EXPECT_EQ(Text(*ls, 109), "Bestanden (CH)");
    }
    std::remove(m_dir.File("VDLDES.strings").c_str());
    {
        auto ls = Make();
        ASSERT_TRUE(ls->LoadLanguage());
        EXPECT_EQ(ls->GetLangId() & 0x3FF, 0x07);
        EXPECT_EQ(Text(*ls, 109), "Bestanden");
    }
    std::remove(m_dir.File("VDLDEU.strings").c_str());
    {
        auto ls = Make();
        ASSERT_TRUE(ls->LoadLanguage());
        EXPECT_EQ(ls->GetLangId(), 0x0414);
        EXPECT_EQ(Text(*ls, 109), "Godkjent");
    }
}

TEST_F(Language, UserLocaleAtFirstStartAndMenuChoice)
{
    WriteStrings(m_dir.File("VDLDEU.strings"), "109\tBestanden\n");
    WriteStrings(m_dir.File("VDLENU.strings"), "109\tPassed\n");
    WriteStrings(m_dir.File("VDLXYZ.strings"), "109\t?\n"); // no such language: not offered
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    auto ls = Make();
    ASSERT_TRUE(ls->LoadLanguage());
    EXPECT_EQ(ls->GetLangId(), 0x0407);
    EXPECT_EQ(Text(*ls, 109), "Bestanden");

    std::unique_ptr<QMenu> menu(ls->CreateLanguageMenu());
    ASSERT_TRUE(menu);
    EXPECT_EQ(ls->GetLangIds(), (std::vector<WORD>{0x0414, 0x0407, 0x0409}));
    // A command outside the list stores nothing; a valid one stores its id
    // and the current language stays until the restart.
    ls->OnLanguageCommand(0x6F00 + 7, false);
    uint32_t stored = 0;
    EXPECT_NE(Settings::QueryDword(HKEY_CURRENT_USER, m_key, "LanguageId", stored), 0);
    ls->OnLanguageCommand(0x6F00 + 2, false);
    ASSERT_EQ(Settings::QueryDword(HKEY_CURRENT_USER, m_key, "LanguageId", stored), 0);
    EXPECT_EQ(stored, 0x0409u);
    EXPECT_EQ(ls->GetLangId(), 0x0407);
    ::setenv("LC_ALL", "C", 1);
}

// Qt's own dialogs speak the program's language: its built-in Norwegian (Qt
// ships nynorsk only), a language file's, and English, Qt's own.
TEST_F(Language, QtOwnDialogsFollowTheChosenLanguage)
{
    WriteStrings(m_dir.File("VDLDEU.strings"), "109\tBestanden\n");
    WriteStrings(m_dir.File("VDLENU.strings"), "109\tPassed\n");
    auto cancelText = [] {
        QMessageBox box(QMessageBox::Question, "t", "t", QMessageBox::Cancel | QMessageBox::Open);
        return std::make_pair(box.button(QMessageBox::Cancel)->text().remove('&').toStdString(),
                              box.button(QMessageBox::Open)->text().remove('&').toStdString());
    };
    struct {
        uint32_t stored;
        std::pair<std::string, std::string> buttons;
    } cases[] = {
        {0x0414, {"Avbryt", "Opna"}},
        {0x0407, {"Abbrechen", "Öffnen"}},
        {0x0409, {"Cancel", "Open"}},
        {0x0414, {"Avbryt", "Opna"}},
    };
    for (const auto& c : cases) {
        Store(c.stored);
        auto ls = Make();
        ASSERT_TRUE(ls->LoadLanguage());
        EXPECT_EQ(ls->GetLangId(), c.stored);
        EXPECT_EQ(cancelText(), c.buttons) << std::hex << c.stored;
    }
}

// A restart while an earlier restarting instance holds the lock waits for
// it, within its time-out, and starts nothing.
TEST_F(Language, SecondRestartWaitsWithinItsTimeout)
{
    const std::string lock = m_dir.File("restart.lock");
    SetRestartProgram("/bin/true", lock);
    SetRestartWaitTimeout(300);
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(RestartApplication());
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
    ::close(held);
    // With the lock free the restart starts the program.
    EXPECT_TRUE(RestartApplication());
    EXPECT_TRUE(ReleaseRestartMutex());
    SetRestartProgram({}, {});
}
