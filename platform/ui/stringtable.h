// String tables: the texts of one language, loaded from a data file.
//
// File format (UTF-8, one entry per line):
//     <id><TAB><text>
// The id is decimal or 0x-hexadecimal, 1..65535. In the text, \n, \t, \r and
// \\ stand for a line feed, a tab, a carriage return and a backslash. Blank
// lines and lines whose first character is '#' are ignored; a leading UTF-8
// byte-order mark is skipped; malformed lines are skipped and counted; a later
// entry for an id replaces an earlier one. Invalid UTF-8 in a text is repaired
// (each bad byte becomes U+FFFD).
//
// One language per file; the program picks the file of its language
// (LanguageFilePath) and makes it the resource table (AfxSetResourceHandle),
// from which LoadString without a table argument reads.
#pragma once

#include "platform/ui/uitypes.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

class CStringTable
{
public:
    // Replaces the content with the entries of the file. false when the file
    // cannot be read (the table is then empty).
    bool LoadFile(const std::string& path);
    // Replaces the content with the entries of the text; always succeeds.
    void LoadText(std::string_view text);

    const std::string* Find(UINT nID) const;
    bool Lookup(UINT nID, std::string& text) const;
    void Set(UINT nID, std::string text);
    std::size_t GetCount() const { return m_strings.size(); }
    // Every entry, by id.
    const std::map<UINT, std::string>& GetEntries() const { return m_strings; }
    std::size_t GetBadLineCount() const { return m_nBadLines; }
    void Clear();

    // <dir>/<prefix><LANG>.strings, e.g. LanguageFilePath("/usr/share/norvale", "SV", "ENU").
    static std::string LanguageFilePath(const std::string& dir, const std::string& prefix,
                                        const std::string& lang);

private:
    std::map<UINT, std::string> m_strings;
    std::size_t m_nBadLines = 0;
};

// The string table that stands for a resource module.
using HINSTANCE = const CStringTable*;

// The table LoadString(id) and AfxMessageBox(id) read (none at start).
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInst);

// Copies the text into buffer (at most cchBufferMax - 1 bytes, cut at a
// character boundary, always terminated) and returns the bytes copied; 0 when
// the table or the id is missing or the buffer is empty.
int LoadString(HINSTANCE hInst, UINT nID, char* buffer, int cchBufferMax);
bool LoadString(HINSTANCE hInst, UINT nID, std::string& text);
// From the resource table; empty when missing.
std::string LoadString(UINT nID);


