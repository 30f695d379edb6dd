#include "tests/support/xinput/xinput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testx {

XInput::XInput(const std::string& display)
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

XInput::~XInput()
{
    if (m_pDisplay)
        XCloseDisplay(m_pDisplay);
}

bool XInput::Flush()
{
    // Sent and taken by the server before the test looks for the effect.
    XSync(m_pDisplay, False);
    return true;
}

bool XInput::MoveTo(int x, int y)
{
    return m_pDisplay && XTestFakeMotionEvent(m_pDisplay, -1, x, y, CurrentTime) && Flush();
}

bool XInput::Press(unsigned button)
{
    return m_pDisplay && XTestFakeButtonEvent(m_pDisplay, button, True, CurrentTime) && Flush();
}

bool XInput::Release(unsigned button)
{
    return m_pDisplay && XTestFakeButtonEvent(m_pDisplay, button, False, CurrentTime) && Flush();
}

bool XInput::Key(unsigned long keysym)
{
    if (!m_pDisplay)
        return false;
    const KeyCode code = XKeysymToKeycode(m_pDisplay, keysym);
    return code != 0 && XTestFakeKeyEvent(m_pDisplay, code, True, CurrentTime) &&
           XTestFakeKeyEvent(m_pDisplay, code, False, CurrentTime) && Flush();
}

}  // namespace testx
