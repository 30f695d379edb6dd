/*
 * Validates, repairs and converts UTF-8 byte strings. Utf8SequenceLength is the single
 * well-formedness test. IsValidUtf8 walks the text with it. RepairUtf8 copies each sequence it
 * accepts; otherwise it emits one U+FFFD and skips the ill-formed subpart that IllFormedLength
 * measures with the same lead-byte ranges.
 */
#include "platform/core/utf8.h"

#include <cstring>

size_t Utf8SequenceLength(std::string_view s, size_t pos)
{
    if (pos >= s.size())
        return 0;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(pos);
    if (c < 0x80)
        return 1;
    size_t len;
    // The allowed range of the second byte narrows for some lead bytes, while later bytes need
    // only be 10xxxxxx. For example, ED A0 80 is rejected because hi drops to 9F.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;        // no overlong forms
        if (c == 0xED) hi = 0x9F;        // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;        // no overlong forms
        if (c == 0xF4) hi = 0x8F;        // nothing above U+10FFFF
    } else {
        // Bare continuation bytes, C0, C1 and F5 to FF can never start a sequence.
        return 0;
    }
    if (pos + len > s.size())
        return 0;
    if (b(pos + 1) < lo || b(pos + 1) > hi)
        return 0;
    for (size_t i = 2; i < len; ++i)
        if ((b(pos + i) & 0xC0) != 0x80)
            return 0;
    return len;
}

bool IsValidUtf8(std::string_view text)
{
    for (size_t pos = 0; pos < text.size();) {
        const size_t n = Utf8SequenceLength(text, pos);
        if (n == 0)
            return false;
        pos += n;
    }
    return true;
}

namespace {
// Length of the maximal ill-formed subpart at pos (at least 1): the lead
// byte and the continuation bytes that were still acceptable after it.
size_t IllFormedLength(std::string_view s, size_t pos)
{
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
    else return 1;
    // i counts the lead byte plus the accepted bytes, stopping at the first byte out of range or
    // at the end of the text. E2 82 41 gives 2, so one U+FFFD replaces E2 82 and the 41 is then
    // copied.
    size_t i = 1;
    for (; i < len && pos + i < s.size(); ++i) {
        const unsigned char d = static_cast<unsigned char>(s[pos + i]);
        const bool ok = (i == 1) ? (d >= lo && d <= hi) : ((d & 0xC0) == 0x80);
        if (!ok)
            break;
    }
    return i;
}
}  // namespace

std::string RepairUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t n = Utf8SequenceLength(text, pos);
        if (n != 0) {
            out.append(text.substr(pos, n));
            pos += n;
        } else {
            out.append("\xEF\xBF\xBD");
            pos += IllFormedLength(text, pos);
        }
    }
    return out;
}

std::string Utf8FromField(const void* field, size_t size)
{
    if (field == nullptr)
        return std::string();
    const char* p = static_cast<const char*>(field);
    // memchr stays within size, so a field with no NUL uses all size bytes, and size 0 gives an
    // empty string.
    const void* nul = memchr(p, 0, size);
    const size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size;
    return RepairUtf8(std::string_view(p, len));
}

size_t Utf8TruncateLength(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    size_t len = maxBytes;
    // Step back over continuation bytes to the start of a character.
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80)
        --len;
    return len;
}

std::string Latin1ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // Latin-1 bytes at 0x80 and above become two-byte sequences; E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}
