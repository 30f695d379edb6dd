/*
 * Parses and produces the text of selection files without touching the disk. ParseRprText walks
 * the text line by line, skipping blanks, '#' comments and malformed lines. It remembers the text
 * of the latest 'D' line as the folder that later 'F' lines are joined onto with RprJoin, and it
 * returns only the paths whose flag is 1. RprTextWritable tests a name against what the reader
 * accepts, and RprHeader builds the two header lines from the local date.
 */
#include "selection/rprfile.h"

#include "platform/core/utf8.h"

#include <ctime>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void TrimLeading(std::string_view& s, char c)
{
    while (!s.empty() && s.front() == c)
        s.remove_prefix(1);
}

} // namespace

std::vector<std::string> ParseRprText(std::string_view text, size_t* pSkipped)
{
    std::vector<std::string> paths;
    size_t skipped = 0;
    std::string folder;
    size_t pos = 0;
    while (pos < text.size()) {
        // Skipping CR and LF here as blanks also eats the line ending left by the previous line,
        // so empty lines and CR LF endings need no handling of their own.
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        size_t end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        std::string_view line = text.substr(pos, end - pos);
        pos = end;
        // A comment is dropped before the length check, so even a very long comment is never
        // counted as skipped.
        if (line.front() == '#')
            continue;
        if (line.size() > kRprMaxLine) {
            ++skipped;
            continue;
        }
        // Any kind other than 'D' or 'F' still yields its own text as a path.
        const char kind = line.front();
        line.remove_prefix(1);
        TrimLeading(line, '\t');
        TrimLeading(line, ' ');
        if (line.empty() || (line.front() != '1' && line.front() != '2')) {
            ++skipped;
            continue;
        }
        const int flag = line.front() - '0';
        line.remove_prefix(1);
        TrimLeading(line, '\t');
        TrimLeading(line, ' ');
        if (line.empty() || line.find('\t') != std::string_view::npos || line.find('\0') != std::string_view::npos ||
            !IsValidUtf8(line)) {
            ++skipped;
            continue;
        }
        std::string path;
        if (kind == 'D') {
            // A D line sets the folder whatever its flag, so a flag 2 line only supplies the
            // folder for the F lines after it.
            folder.assign(line);
            path = folder;
        } else if (kind == 'F') {
            if (folder.empty()) {
                ++skipped; // a file line needs its folder line first
                continue;
            }
            path = RprJoin(folder, std::string(line));
        } else {
            path.assign(line);
        }
        // Flag 2 lines are checked like the others but add no path.
        if (flag == 1)
            paths.push_back(std::move(path));
    }
    if (pSkipped)
        *pSkipped = skipped;
    return paths;
}

bool RprTextWritable(std::string_view text)
{
    // The explicit length of 4 puts the NUL into the set; without it the literal would end at the
    // NUL and be only three characters long.
    return !text.empty() && text.front() != ' ' && text.find_first_of(std::string_view("\t\r\n\0", 4)) == std::string_view::npos;
}

std::string RprJoin(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    // Example: "/a/" with "b" and "/a" with "b" both give "/a/b".
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string RprHeader()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    char date[32];
    // "%Y/%m/%d" fills 10 characters, well inside the 32-byte buffer.
    std::strftime(date, sizeof date, "%Y/%m/%d", &tm);
    return std::string("#Version : 1.0.0\r\n#Date : ") + date + "\r\n";
}
