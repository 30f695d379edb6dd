// Selection files (.rpr): plain text, lines ended by CR LF.
//
//   #Version : 1.0.0
//   #Date : 2026/12/14
//   D<TAB>1<TAB><path>         a checked folder (or branch), by its path
//   D<TAB>2<TAB><folder>       the folder of the file lines that follow
//   <TAB>F<TAB>1<TAB><name>    a checked file: the folder, '/', the name
//
// A path is written as the tree shows it: below a volume the absolute path
// ("/home/ann/clips"), below the Desktop and Documents branches the branch's
// name and a colon, then the names below it joined with '/'
// ("Desktop:/clips/a.avi"); "Desktop:" alone is the whole branch.
//
// Reading is lenient about layout (blanks, TABs and empty lines before a line
// are skipped; '#' lines are comments) and strict about content: a line
// longer than kRprMaxLine, one without flag 1 or 2, without text, with a TAB
// or a NUL inside its text, or with text that is not UTF-8 is skipped, and
// so is a file line before any folder line. Nothing in this file touches the
// disk: the tree resolves each path through its own items.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kRprMaxLine = 8192;
inline constexpr size_t kRprMaxFile = 16 * 1024 * 1024;

// The paths the text checks (lines with flag 1), in file order. *pSkipped
// gets the number of lines skipped as malformed.
std::vector<std::string> ParseRprText(std::string_view text, size_t* pSkipped = nullptr);

// A name or path the format can hold: not empty, no TAB, CR, LF or NUL, and
// no leading blank (the reader trims those).
bool RprTextWritable(std::string_view text);

// folder '/' name, without doubling a '/' the folder ends with (also how the
// tree joins paths on disk).
std::string RprJoin(const std::string& folder, const std::string& name);

// The header lines with today's local date.
std::string RprHeader();
