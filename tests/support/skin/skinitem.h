// Controls of skinned dialogs as their tables give them, for the tests, the
// benchmarks and the skin gallery.
#pragma once

#include <string>

#include "uikit/xskindialog.h"

// A control of class cls (a "Button", a "msctls_trackbar32", ...) named name
// at x, y, cx x cy; type is a skinned button's kind (0 push, 3 toggle, ...).
inline SKINCTRLITEM SkinItem(const std::string& cls, const std::string& name, DWORD style, int x, int y, int cx,
                             int cy, UINT id, bool skin = true, UINT type = 0)
{
    SKINCTRLITEM it;
    it.szClass = cls;
    it.szWindowName = name;
    it.dwStyle = style;
    it.x = x;
    it.y = y;
    it.cx = cx;
    it.cy = cy;
    it.nID = id;
    it.bSkin = skin;
    it.nType = type;
    return it;
}

// The main window's seek slider: its skinned trackbar, where the window has it.
inline SKINCTRLITEM SeekSliderItem(const std::string& name, DWORD style)
{
    return SkinItem("msctls_trackbar32", name, style, 69, 490, 631, 20, 564);
}
