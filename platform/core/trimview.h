// Text without the blanks around it, for the text readers (INI files, XML
// tags); each reader says which characters are blank to it.
#pragma once

#include <string_view>

template <class IsBlank> std::string_view TrimView(std::string_view s, IsBlank isBlank)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}
