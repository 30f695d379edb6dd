// SIGINT and SIGTERM close a program's main window as its Close button does:
// the handler only writes a byte into a pipe (write(2) is all a handler may
// do); the window's thread reads it and posts the window WM_CLOSE. One window
// at a time; RemoveStopSignals gives the signals their default action back.
#pragma once

#include "platform/ui/uitypes.h"

// Call on the GUI thread, with the application made.
bool InstallStopSignals(HWND hWnd);
void RemoveStopSignals();
