// The profile library: per-user values under a settable profile key, kept in
// the settings store (settings.h).
//
// The profile key is set with Ambrel_SetUserProfileInfo (e.g. "Norvale\KDLib")
// and lives at Software\<profile key> under the root chosen with
// Ambrel_SetUserProfileSettings (HKEY_CURRENT_USER unless told otherwise;
// HKEY_LOCAL_MACHINE is read-only). Every call names a section below the
// profile key (NULL or "" for the profile key itself) and a value name.
//
// Storage: strings REG_SZ; numbers by radix as the text of the number in that
// radix (REG_SZ; a REG_DWORD found there is taken as it is); booleans REG_DWORD
// 0 or 1; byte arrays REG_BINARY.
//
// Results: the Get calls return non-zero (or a byte count) only when the value
// was read; the Set calls non-zero on success. The settings are process-wide
// and thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "platform/settings/settings.h"

// Selects the profile key; `company` is ignored and kept for the callers'
// sake, as is `flags`. An empty key means the root "Software".
int Ambrel_SetUserProfileInfo(const char* company, const char* profileKey, uint32_t flags);
// Selects the root: HKEY_CURRENT_USER (0x80000001) or HKEY_LOCAL_MACHINE
// (0x80000002); anything else fails. The other arguments are unused.
int Ambrel_SetUserProfileSettings(uint32_t root, uint32_t reserved1 = 0, uint32_t reserved2 = 0,
                                  uint32_t reserved3 = 0, uint32_t reserved4 = 0, uint32_t reserved5 = 0);
// The full key path of a section (for callers that delete or enumerate with
// the registry calls).
std::string Ambrel_GetProfileKeyPath(const char* section);
HKEY Ambrel_GetProfileRoot();

// Strings. The buffer form copies the text with its terminator only when it
// fits (length < size); a text that does not fit reads as missing (0) and
// leaves an empty buffer, never a cut-off text.
int Ambrel_GetProfileString(const char* section, const char* name, char* buffer, uint32_t size);
int Ambrel_GetProfileString(const char* section, const char* name, std::string& out);
int Ambrel_SetProfileString(const char* section, const char* name, const char* text);

// Numbers in radix 2..36 ("Play Mode" is written in radix 10). Reading
// accepts an optional leading '-' (the number wraps like an unsigned DWORD)
// and fails on any character that is not a digit of the radix, on an empty
// text and on overflow; *value is then unchanged.
int Ambrel_GetProfileDWordByRadix(const char* section, const char* name, uint32_t* value, int radix);
int Ambrel_SetProfileDWordByRadix(const char* section, const char* name, uint32_t value, int radix);

// Booleans (BOOL as int: 0 or 1 written; any non-zero number reads as 1).
int Ambrel_GetProfileBoolean(const char* section, const char* name, int* value);
int Ambrel_SetProfileBoolean(const char* section, const char* name, int value);

// Byte arrays. Get returns the number of bytes copied; 0 when the value is
// missing, has another type, or is longer than size (never a partial copy).
uint32_t Ambrel_GetProfileByteArray(const char* section, const char* name, uint8_t* buffer, uint32_t size);
int Ambrel_SetProfileByteArray(const char* section, const char* name, const uint8_t* data, uint32_t count);

// Removes a value / a section with everything below it.
int Ambrel_DeleteProfileValue(const char* section, const char* name);
int Ambrel_DeleteProfileSection(const char* section);
