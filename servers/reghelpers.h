#pragma once

// Typed values under the application's key "Software\<maker>\<profile>\<section>"
// for the saved server list and camera selection. HKEY_CURRENT_USER reads
// and writes; HKEY_LOCAL_MACHINE (CMS mode) is read-only.

#include <cstdint>
#include <string>

#include "platform/settings/settings.h"

bool RegWriteString(HKEY root, const char* section, const char* valueName, const char* text);
bool RegWriteBinary(HKEY root, const char* section, const char* valueName, const uint8_t* data, int length);
bool RegWriteDword(HKEY root, const char* section, const char* valueName, uint32_t value);
// The length copied (text shorter than size); 0 for missing, empty or too long.
unsigned RegReadString(HKEY root, const char* section, const char* valueName, char* buffer, unsigned size);
// Bytes read of a REG_BINARY value, 0 otherwise.
uint32_t RegReadBinary(HKEY root, const char* section, const char* valueName, uint8_t* buffer, uint32_t size);
// *out = defaultValue first; FALSE when out is NULL or (machine store) the value is missing.
bool RegReadDword(HKEY root, const char* section, const char* valueName, uint32_t* out, uint32_t defaultValue);
bool RegDeleteKeyPath(HKEY root, const char* section);
// 0 or the Win32 error; ERROR_BADKEY for a NULL or empty subKey.
long RegDeleteKeyTree(HKEY root, const char* subKey);
// A heap copy (free()), NULL for NULL.
char* DuplicateString(const char* text);
