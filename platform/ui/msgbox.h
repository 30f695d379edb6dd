// Message boxes. On the GUI thread a box is a modal QMessageBox with the
// buttons and icon of the style and returns the code of the button pressed
// (IDOK, IDCANCEL, IDYES, ...). A hook can answer in place of the user
// (tests, headless runs); it is called on the caller's thread. Without a hook,
// a box asked for from another thread is shown on the GUI thread while the
// caller waits.
#pragma once

#include "platform/ui/stringtable.h"
#include "platform/ui/uitypes.h"

#include <functional>
#include <string>

using MessageBoxHook = std::function<int(HWND hOwner, const std::string& text,
                                         const std::string& caption, UINT nType)>;
// Installs the hook (empty to remove) and returns the previous one.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

int MessageBox(HWND hOwner, const std::string& text, const std::string& caption, UINT nType);
// Text from the resource string table, caption the application name; IDCANCEL
// without a box when the id has no text. Asked for on the GUI thread, the box
// lies over the window the user works in (GetSafeOwner).
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK);
int AfxMessageBox(const std::string& text, UINT nType = MB_OK);
