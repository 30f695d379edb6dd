// UTF-8 text from files and peers.
//
// Everything inside the programs is UTF-8. Text that arrives from a recording
// file, a recorder or a settings file is never trusted to be valid: it is
// checked and, where needed, repaired. Repair replaces every ill-formed
// sequence (stray continuation bytes, truncated sequences, overlong forms,
// surrogates, code points above U+10FFFF) with U+FFFD, one replacement per
// maximal ill-formed subpart, as Unicode recommends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when the bytes are well-formed UTF-8 (an embedded NUL is well-formed).
bool IsValidUtf8(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string RepairUtf8(std::string_view text);

// Text from a fixed-size field (a camera name in a frame header, a name in
// a file): the bytes up to the first NUL or the end of the field, repaired.
std::string Utf8FromField(const void* field, size_t size);

// Cuts a valid UTF-8 text to at most maxBytes bytes without splitting a
// character; returns the new length.
size_t Utf8TruncateLength(std::string_view text, size_t maxBytes);

// Length in bytes (1 to 4) of the well-formed sequence that starts at
// text[pos], or 0 when the bytes there are ill-formed (or pos is at the end).
size_t Utf8SequenceLength(std::string_view text, size_t pos);

// Text in Latin-1 (ISO 8859-1) as UTF-8; for old peers that send 8-bit text.
std::string Latin1ToUtf8(std::string_view text);
