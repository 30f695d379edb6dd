/*
 * Looks a text up in the language table, then in the built-in one, and can put one argument in
 * place of the text's first "%s".
 */
#include "shell/shellstrings.h"

#include "platform/ui/stringtable.h"
#include "shell/playerapp.h"

std::string ShellLoadString(UINT nID)
{
    std::string s = LoadString(nID);
    if (s.empty())
        CPlayerApp::BuiltinStrings().Lookup(nID, s);
    return s;
}

std::string ShellLoadString(UINT nID, const std::string& arg)
{
    std::string s = ShellLoadString(nID);
    const size_t at = s.find("%s");
    if (at != std::string::npos)
        s.replace(at, 2, arg);
    return s;
}
