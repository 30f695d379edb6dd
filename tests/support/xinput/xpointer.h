// A mouse under a test's control on a real X server (the Xvfb of xvfb.h):
// the pointer moved and its buttons pressed through the XTest extension, so
// that the program gets its input from the X server as from a user's hand,
// over whatever window lies under the pointer.
#pragma once

#include <string>

struct _XDisplay;

namespace testx {

class XPointer {
public:
    // Its own connection to `display` (":N").
    explicit XPointer(const std::string& display);
    ~XPointer();
    XPointer(const XPointer&) = delete;
    XPointer& operator=(const XPointer&) = delete;

    // Whether the display was opened and has the XTest extension.
    bool IsOpen() const { return m_pDisplay != nullptr; }
    // Screen coordinates of the root window.
    bool MoveTo(int x, int y);
    // Left button 1, middle 2, right 3.
    bool Press(unsigned button);
    bool Release(unsigned button);

private:
    bool Flush();

    _XDisplay* m_pDisplay = nullptr;
};

}  // namespace testx
