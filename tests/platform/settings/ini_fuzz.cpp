// Fuzz target: INI text of any shape through the parser and the lookups.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/settings/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CIniFile ini;
    ini.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const std::string& s : ini.SectionNames())
        for (const std::string& k : ini.KeyNames(s)) {
            (void)ini.GetString(s, k, "d ");
            (void)ini.GetInt(s, k, 1);
        }
    (void)ini.GetString("Program", "Product", "");
    (void)ini.GetInt("Windows Style", "WS_CHILD", 0);
    return 0;
}
