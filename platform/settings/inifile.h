// Reading INI files with the lookup rules of the classic private-profile
// calls:
//  - "[Section]" lines open a section; "key=value" lines inside it. Section
//    and key names are trimmed and compare case-insensitively (ASCII).
//  - The value is everything after the first '=' with blanks and tabs
//    trimmed at both ends; commas, ';' and '=' inside it are kept as they
//    are. A value enclosed in a matching pair of double or single quotes
//    loses that pair.
//  - Lines beginning with ';' are comments; lines without '=' are ignored.
//  - The first section of a name and the first key of a name in it count.
//  - A missing file, section or key gives the default, with its trailing
//    blanks removed.
// The file is read in one piece (at most INI_MAX_FILE_SIZE bytes; a larger
// file reads as missing); a UTF-8 byte-order mark is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr size_t INI_MAX_FILE_SIZE = 4 * 1024 * 1024;

class CIniFile {
public:
    CIniFile() = default;
    // Reads the file; false when it is missing, unreadable or too big (the
    // object is then empty).
    bool Load(const std::string& path);
    // Parses text held in memory.
    void Parse(std::string_view text);

    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view defaultValue) const;
    // The number at the head of the value: optional sign, then decimal or
    // "0x" hex, "0o" octal, "0b" binary digits, up to the first other
    // character; a negative number wraps. Missing or empty value: default.
    uint32_t GetInt(std::string_view section, std::string_view key, uint32_t defaultValue) const;

    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(std::string_view section) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Section* FindSection(std::string_view section) const;
    std::vector<Section> m_sections;
};

// The classic calls, reading the file each time.
// Copies the value (or the default) into buffer, cut to size - 1 characters
// and terminated; returns the number of characters copied. size 0 copies
// nothing and returns 0.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* buffer, uint32_t size, const char* path);
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& path);
uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, uint32_t defaultValue,
                              const std::string& path);
