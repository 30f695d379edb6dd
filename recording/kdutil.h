// Small helpers used across the programs: text conversion of names from
// recorders and files, folder creation with missing parents, a read/write
// access test of a folder, a multibyte tokenizer and opening a web address.
#pragma once

#include <string>

// Text from recorders and recording files (camera, channel and recording
// names) as text for the user: valid UTF-8, repaired where it is not, cut
// to at most 259 bytes at a character boundary. Returns out.c_str().
const char* Utf8ToAnsi(const char* pszUtf8, std::string& out);
// The same, in place. Returns text.c_str().
const char* Utf8ToAnsiInPlace(std::string& text);

// Version tests of the old platform; always true here (kept for callers
// that branch on them).
bool IsWindowsXPOrLater();
bool IsWindowsNT();

// False only when the path or one of its folders is not found; any other
// failure (no permission to look, ...) counts as existing.
bool PathExists(const char* pszPath);

// True for null; otherwise true when the path without its leading and
// trailing separators ('/' or '\') contains no separator (the root "/", a
// drive root, a bare name).
bool IsDriveRootDirectory(const char* pszPath);

// Windows error numbers that CreateBackupDirectory returns.
enum : int {
    KD_ERROR_SUCCESS = 0,
    KD_ERROR_PATH_NOT_FOUND = 3,
    KD_ERROR_ACCESS_DENIED = 5,
    KD_ERROR_NOT_READY = 21,
    KD_ERROR_GEN_FAILURE = 31,
    KD_ERROR_DISK_FULL = 112,
    KD_ERROR_INVALID_NAME = 123,
    KD_ERROR_ALREADY_EXISTS = 183,
    KD_ERROR_FILENAME_EXCED_RANGE = 206,
    KD_ERROR_DIRECTORY = 267,
};

// Creates the folder and, where needed, its missing parents (mode 0777 less
// the umask). 0 when created or when IsDriveRootDirectory; 183 when it
// already exists; 5 when access is denied; another Windows error number
// otherwise.
int CreateBackupDirectory(const char* pszPath);

// Folder access results.
enum : int { FOLDER_ACCESS_NONE = 0, FOLDER_ACCESS_LIST = 1, FOLDER_ACCESS_WRITE = 3 };

// The name of the marker file TestFolderAccess creates (and removes).
inline constexpr const char* FOLDER_ACCESS_MARKER = ".netbak_last_access";

// 3 when a marker file can be created in the folder (it is created
// exclusively, never through a link, and removed again), 1 when the folder
// can only be listed, 0 otherwise.
int TestFolderAccess(const char* pszFolder);

// Tokenizer in the manner of strtok over UTF-8: the delimiters are whole
// characters. The first call passes the text (which is modified), later calls
// null to continue. The position is kept per thread.
char* MbsTok(char* pszText, const char* pszDelimiters);

// Opens the address in the user's web browser: the desktop's opener
// (OpenWithDesktop: xdg-open, without a shell, holding nothing of this
// program). 0 for null or empty (or an address that starts with '-'), 1
// otherwise.
int OpenUrl(const char* pszUrl);
