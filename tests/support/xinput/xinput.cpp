/*
 * Drives the X server's pointer and keyboard through XTest on a connection of its own, and asks
 * the server about the root's windows, the input focus and the screen's pixels. Each input method
 * sends one fake event (two for a key) and then syncs, so the server has handled it before the
 * call returns. The constructor leaves the connection null when the display cannot be opened or
 * lacks XTest, and every public method then returns false, 0 or an empty result. The window
 * queries swap in a handler that ignores X errors and put the previous one back before they
 * return.
 */
#include "tests/support/xinput/xinput.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace testx {

namespace {

// A window that goes while it is asked about is an error the caller
// expects (a dialog closing): it is ignored, not the end of the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Keeps the connection only when XTest is present; otherwise it is closed at once, m_pDisplay
// stays null and IsOpen reports false.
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

// XSync blocks until the server has processed every queued request; the constant true lets it end
// the && chains of the input methods.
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
    // A keycode of 0 means no key of the current mapping produces the keysym, so nothing is sent
    // and the call returns false.
    const KeyCode code = XKeysymToKeycode(m_pDisplay, keysym);
    return code != 0 && XTestFakeKeyEvent(m_pDisplay, code, True, CurrentTime) &&
           XTestFakeKeyEvent(m_pDisplay, code, False, CurrentTime) && Flush();
}

unsigned long XInput::FocusWindow()
{
    if (!m_pDisplay)
        return 0;
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(m_pDisplay, &focus, &revert);
    const ::Window root = DefaultRootWindow(m_pDisplay);
    // Focus on nothing, on PointerRoot or on the root itself counts as no window, hence 0.
    if (focus == None || focus == PointerRoot || focus == root)
        return 0;
    // Up to the child of the root that holds it (a window may be gone
    // meanwhile: then none).
    const auto previous = XSetErrorHandler(IgnoreXError);
    ::Window w = focus;
    unsigned long found = 0;
    // Climbs parent by parent until the parent is the root, so the window returned is the root's
    // child that contains the focus; a failed query (the window destroyed meanwhile) ends the walk
    // with 0.
    for (;;) {
        ::Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_pDisplay, w, &r, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root) {
            found = w;
            break;
        }
        w = parent;
    }
    XSetErrorHandler(previous);
    return found;
}

std::vector<XInput::Window> XInput::WindowsOf(long pid, bool all)
{
    std::vector<Window> found;
    if (!m_pDisplay)
        return found;
    const Atom pidAtom = XInternAtom(m_pDisplay, "_NET_WM_PID", True);
    if (pidAtom == None)
        return found;
    ::Window root = DefaultRootWindow(m_pDisplay), parent = 0, *children = nullptr;
    unsigned count = 0;
    // Syncing before the handler is swapped lets errors from earlier requests reach the previous
    // handler; the sync after the loop makes errors from these requests arrive while they are
    // still ignored.
    XSync(m_pDisplay, False);
    const auto previous = XSetErrorHandler(IgnoreXError);
    if (!XQueryTree(m_pDisplay, root, &root, &parent, &children, &count)) {
        XSetErrorHandler(previous);
        return found;
    }
    for (unsigned i = 0; i < count; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // One 32-bit item is asked for; Xlib hands format-32 data back as an array of longs, hence
        // the unsigned long read below.
        if (XGetWindowProperty(m_pDisplay, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) != Success)
            continue;
        const bool mine = data != nullptr && type == XA_CARDINAL && format == 32 && items == 1 &&
                          static_cast<long>(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data)
            XFree(data);
        XWindowAttributes a {};
        if (!mine || !XGetWindowAttributes(m_pDisplay, children[i], &a))
            continue;
        Window w;
        w.id = children[i];
        w.viewable = a.map_state == IsViewable;
        // Unmapped or unviewable windows are dropped here unless all is set; XQueryTree's order,
        // bottom of the stack first, is kept.
        if (!w.viewable && !all)
            continue;
        ::Window child = 0;
        // Translating the window's origin (0, 0) to the root gives its position on the screen.
        XTranslateCoordinates(m_pDisplay, children[i], root, 0, 0, &w.x, &w.y, &child);
        w.width = a.width;
        w.height = a.height;
        char* name = nullptr;
        if (XFetchName(m_pDisplay, children[i], &name) && name) {
            w.title = name;
            XFree(name);
        }
        found.push_back(w);
    }
    if (children)
        XFree(children);
    XSync(m_pDisplay, False);
    XSetErrorHandler(previous);
    return found;
}

std::vector<uint32_t> XInput::Pixels(int x, int y, int width, int height)
{
    std::vector<uint32_t> out;
    if (!m_pDisplay || width <= 0 || height <= 0)
        return out;
    XImage* img = XGetImage(m_pDisplay, DefaultRootWindow(m_pDisplay), x, y, unsigned(width), unsigned(height),
                            AllPlanes, ZPixmap);
    if (!img)
        return out;
    out.reserve(size_t(width) * size_t(height));
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            out.push_back(uint32_t(XGetPixel(img, c, r)) & 0xffffffu);
    XDestroyImage(img);
    return out;
}

}  // namespace testx
