// Opening a document or a link as the desktop opens it, from the windows.
#pragma once

#include <string>

class QUrl;

// Opens `url` with the desktop's opener (OpenWithDesktop: xdg-open from the
// PATH the program was started with, holding nothing of the program). On a
// Qt platform without a desktop (offscreen, minimal: the tests and tools
// that show no window), or without a GUI application, nothing is opened and
// the answer is false, as Qt's own QDesktopServices answers there. False
// also when the opener could not be started.
bool OpenUrlWithDesktop(const QUrl& url);

// The same for a file: its absolute path as a file:// URL (the text is a
// path, never a command line with arguments).
bool OpenFileWithDesktop(const std::string& path);
