/*
 * Moves the X pointer and presses or releases its buttons through XTest on a connection of its
 * own, opened by the constructor. The connection is kept only when the display has XTest, and
 * every action returns false when it is missing. Each action syncs after sending its fake event,
 * so the server has handled it before the call returns.
 */
#include "tests/support/xinput/xpointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testx {

XPointer::XPointer(const std::string& display)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        XCloseDisplay(d);
        return;
    }
    m_pDisplay = d;
}

XPointer::~XPointer()
{
    if (m_pDisplay)
        XCloseDisplay(m_pDisplay);
}

bool XPointer::Flush()
{
    // Sent and taken by the server before the test looks for the effect.
    XSync(m_pDisplay, False);
    return true;
}

bool XPointer::MoveTo(int x, int y)
{
    return m_pDisplay && XTestFakeMotionEvent(m_pDisplay, -1, x, y, CurrentTime) && Flush();
}

bool XPointer::Press(unsigned button)
{
    return m_pDisplay && XTestFakeButtonEvent(m_pDisplay, button, True, CurrentTime) && Flush();
}

bool XPointer::Release(unsigned button)
{
    return m_pDisplay && XTestFakeButtonEvent(m_pDisplay, button, False, CurrentTime) && Flush();
}

}  // namespace testx
