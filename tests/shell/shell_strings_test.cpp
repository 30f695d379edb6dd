// The string tables the program loads: one id, one text across all of them,
// so that no table's text hides another's and a language file that gives an
// id its text gives it to the one place that shows it.
#include "ivs/ivsstrings.h"
#include "platform/ui/stringtable.h"
#include "selection/selstrings.h"
#include "shell/playerapp.h"
#include "uikit/modulestrings.h"

#include <QDirIterator>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Table {
    const char* resource; // the table as built into the program
    const char* source;   // its file in the source tree
    const CStringTable* table;
};

// In the program's order: the language table first (the built-in English one
// here; a language file takes its place), which every lookup asks first, then
// each library's own table, which its dialogs fall back to.
std::vector<Table> ProgramTables()
{
    static const CModuleStrings waitDialog(":/uikit/uikit.strings");
    return {
        {":/shell/scanvel.strings", "shell/strings/scanvel.strings", &CPlayerApp::BuiltinStrings()},
        {":/uikit/uikit.strings", "uikit/strings/uikit.strings", &waitDialog.Table()},
        {":/selection/selection.strings", "selection/strings/selection.strings", &SelectionStringTable()},
        {":/ivs/ivs.strings", "ivs/strings/ivs.strings", &IVSStringTable()},
    };
}

} // namespace

TEST(StringTables, NoIdHasTwoTexts)
{
    std::map<UINT, std::pair<const char*, std::string>> first; // id -> table, text
    for (const Table& t : ProgramTables()) {
        ASSERT_GT(t.table->GetCount(), 0u) << t.source;
        EXPECT_EQ(t.table->GetBadLineCount(), 0u) << t.source;
        for (const auto& [id, text] : t.table->GetEntries()) {
            const auto [it, added] = first.emplace(id, std::make_pair(t.source, text));
            if (!added && it->second.second != text)
                ADD_FAILURE() << "string " << id << " is \"" << it->second.second << "\" in " << it->second.first
                              << " but \"" << text << "\" in " << t.source;
        }
    }
}

// Every table built into the program is one of those above, so a new one
// cannot slip past the check.
TEST(StringTables, EveryBuiltInTableIsChecked)
{
    std::set<std::string> known;
    for (const Table& t : ProgramTables())
        known.insert(t.resource);
    std::set<std::string> found;
    QDirIterator it(QStringLiteral(":/"), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QStringLiteral(".strings")))
            found.insert(path.toStdString());
    }
    EXPECT_EQ(found, known);
}
