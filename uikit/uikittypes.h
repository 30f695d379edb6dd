// Small vocabulary the toolkit shares with its callers: colours as the system
// stores them (0x00BBGGRR), window-style bits of the control tables, and the
// mouse and key message numbers that views pass on.
#pragma once

#include "platform/ui/uitypes.h"

#include <QColor>
#include <QWidget>
#include <cstdint>

using COLORREF = std::uint32_t;
using DWORD = std::uint32_t;

constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline QColor ToQColor(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
inline COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Window styles used by the control tables
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;

// Button types (low four style bits)
constexpr int BS_PUSHBUTTON = 0;
constexpr int BS_DEFPUSHBUTTON = 1;
constexpr int BS_CHECKBOX = 2;
constexpr int BS_AUTOCHECKBOX = 3;
constexpr int BS_RADIOBUTTON = 4;
constexpr int BS_3STATE = 5;
constexpr int BS_AUTO3STATE = 6;
constexpr int BS_AUTORADIOBUTTON = 9;
constexpr int BS_OWNERDRAW = 11;
constexpr UINT BN_CLICKED = 0;

// Mouse and key messages
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr WPARAM VK_ESCAPE = 0x1B;

// Style bits of a control, as its table gave them (kept on the widget).
void SetWindowStyle(QWidget* pWnd, DWORD dwStyle);
DWORD GetWindowStyle(const QWidget* pWnd);
// The message target behind a widget (a dialog, a view), or nullptr.
HWND WidgetTarget(QWidget* pWnd);
