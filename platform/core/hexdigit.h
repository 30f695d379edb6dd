// The value of one hexadecimal digit, for the text readers (INI values, the
// recorder's scrambled lines, the RPC texts, URL escapes).
#pragma once

// 0..15, or -1 when c is no hexadecimal digit.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline bool IsHexDigitChar(char c) { return HexDigitValue(c) >= 0; }
