// Helpers the dialogs and the server model share: choosing a folder, testing
// a path, opening a document, version texts, a binary setting, comparing two
// time ranges, the kind of a recording folder, reading a date and time, and
// splitting an encoded login text.
#pragma once

#include "recording/kdtime.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QWidget;

// A folder dialog starting at path; true with the chosen folder in path.
bool BrowseForFolder(QWidget* pOwner, const std::string& title, std::string& path);
// False only when the path itself is missing in an existing folder; a path
// whose folder is missing, a denied or a malformed path count as present
// (callers use it to decide whether to warn, not to open).
bool IsFileFound(const std::string& path);
// Opens a document (or a folder) with the desktop's opener
// (OpenFileWithDesktop); never runs the text as a command line. False for an
// empty text or when the opener could not be started.
bool RunProgram(const std::string& path);
using DocumentOpener = std::function<bool(const std::string& path)>;
DocumentOpener SetDocumentOpener(DocumentOpener opener); // tests

// Version values of a file by translation (language, code page). Our
// programs carry no version block; they register their values at start-up.
using VersionTranslation = std::pair<uint16_t, uint16_t>;
struct VersionBlock {
    std::vector<VersionTranslation> translations;
    std::map<std::string, std::string> values; // key "\\StringFileInfo\\%04x%04x\\name"
};
void RegisterFileVersionBlock(const std::string& file, const VersionBlock& block);
// Index of the translation to use: the first entry in the system language,
// else the last entry in US English (1033) or neutral (0), else 0.
size_t ChooseVersionTranslation(const std::vector<VersionTranslation>& entries, uint16_t systemLanguage);
// Copies the value into out (size bytes with the terminator): whole when it
// fits, else its first size - 2 bytes, cut back to a whole UTF-8 character.
// Never writes past out[size - 1]; size 1 gives an empty text.
bool CopyVersionValue(const std::string& value, char* out, unsigned size);
bool GetFileVersionString(const std::string& file, const std::string& name, char* out, unsigned size,
                          uint16_t systemLanguage = 1033);

// A REG_BINARY value of the user's settings; size in: capacity, out: bytes.
bool ReadRegistryBinary(const std::string& subkey, const std::string& name, uint8_t* buffer, uint32_t* size);

// True when b's start or b's end lies in a (ends included), in whole seconds.
bool IsTimeRangeOverlapped(const CKDTimeRange& a, const CKDTimeRange& b);
// 1 "record_nvr_alarm", 2 "record_nvr", 0 otherwise (share or server path).
int GetRecordingTypeFromPath(const std::string& path);
// "year-month-day hour:minute:second"; true when all six parts were found.
bool ParseDateTimeString(const std::string& text, int* year, int* month, int* day, int* hour, int* minute, int* second);
// Decodes the text with descramble and splits it at the first ':'.
using LineDescrambler = std::function<int(const char* in, char* out, int size)>;
bool PreparePlaybackData(const char* text, std::string& user, std::string& password, const LineDescrambler& descramble);
