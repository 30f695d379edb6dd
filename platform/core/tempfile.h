// Private temporary files.
//
// Every temporary file of the programs lives in one folder that belongs to
// the user alone: <base>/norvale-<uid>, mode 0700. The base is the
// environment variable NORVALE_TEST_TMP when set (tests), else TMPDIR, else
// /tmp. Before the folder is used it is checked with lstat: a real directory
// (not a link), owned by us, with no access for group or others; a folder
// that fails the check is never used.
//
// Files are created atomically (mkstemps: O_CREAT | O_EXCL, mode 0600), so a
// name handed out is always a file that this call created and nobody else
// could have planted.
#pragma once

#include <string>

// The private temporary folder, created on first use; empty when it cannot
// be created or fails the ownership check. Safe to call from any thread.
std::string GetPrivateTempFolder();

// Checks that an existing folder is a real directory (not a link) owned by
// the calling user with no group or other access.
bool IsPrivateFolder(const std::string& folder);

// Creates a new, empty file named <folder>/<prefix><6 random characters>
// [.<extension>] with O_CREAT | O_EXCL and mode 0600. folder null or empty
// means the private temporary folder; prefix null means none; extension null
// or empty means none (a leading '.' in it is ignored). On success returns an
// open descriptor (O_RDWR | O_CLOEXEC) and stores the path in *pPath;
// on failure returns -1 (errno set) and clears *pPath.
int CreateTempFile(const char* folder, const char* prefix, const char* extension,
                   std::string* pPath);

// The same, closing the descriptor: the file exists (empty) when it returns
// true. The caller deletes it when done.
bool CreateTempFileName(const char* folder, const char* prefix, const char* extension,
                        std::string* pPath);
