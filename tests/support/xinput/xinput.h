// A mouse and a keyboard under a test's control on a real X server (the
// Xvfb of xvfb.h): the pointer moved, its buttons and keys pressed through
// the XTest extension, so that the program gets its input from the X server
// as from a user's hand, in whatever window lies under the pointer or has
// the keyboard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

namespace testx {

class XInput {
public:
    // Its own connection to `display` (":N").
    explicit XInput(const std::string& display);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    // Whether the display was opened and has the XTest extension.
    bool IsOpen() const { return m_pDisplay != nullptr; }
    // Screen coordinates of the root window.
    bool MoveTo(int x, int y);
    // Left button 1, middle 2, right 3.
    bool Press(unsigned button);
    bool Release(unsigned button);
    // Presses and releases the key of an X keysym (XK_Escape is 0xff1b).
    bool Key(unsigned long keysym);

    // A window of the root's, as the X server has it.
    struct Window {
        unsigned long id = 0;
        std::string title;  // WM_NAME
        int x = 0, y = 0, width = 0, height = 0;  // on the screen
        bool viewable = false;
    };
    // The root's windows whose _NET_WM_PID is pid (Qt sets it on each of its
    // top-level windows), in stacking order, bottom first; viewable ones
    // only unless all.
    std::vector<Window> WindowsOf(long pid, bool all = false);
    // The root's window that has the keyboard (the X input focus, or the
    // window it lies in); 0 when none has it (the focus on the root or on
    // nothing).
    unsigned long FocusWindow();
    // The screen's pixels in a rectangle, 0xRRGGBB each, row by row; empty
    // when it cannot be read.
    std::vector<uint32_t> Pixels(int x, int y, int width, int height);

private:
    bool Flush();

    _XDisplay* m_pDisplay = nullptr;
};

}  // namespace testx
