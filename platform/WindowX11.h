// What the X window system knows about a top-level window, beyond what Qt tracks.
#pragma once

class QWidget;

namespace platform {

// Asks task bars and pagers to leave the window out (_NET_WM_STATE_SKIP_TASKBAR and
// _NET_WM_STATE_SKIP_PAGER). Call it while the window is not mapped: Qt merges the property into
// the states it sets when it maps the window, and a window manager drops it at every unmap.
// Does nothing outside X11.
void SetSkipTaskbarState(QWidget* pWindow);

// Whether the window system really shows the top-level window: on X11 its map state (a window
// manager can unmap or iconify it without Qt counting it as hidden); elsewhere whether Qt has it
// exposed.
bool IsShownByWindowSystem(const QWidget* pWindow);

// Whether the window manager holds the window iconified: its WM_STATE property says Iconic. Qt's
// own window state can lag behind it or miss it: Qt counts a window as minimised only once it
// has read both WM_STATE and _NET_WM_STATE_HIDDEN, each when its change event is handled.
// False outside X11.
bool IsIconicOnWindowSystem(const QWidget* pWindow);

// Whether an X event (Qt's "xcb_generic_event_t" native event) changes the window's WM_STATE.
bool IsWindowManagerStateEvent(const QWidget* pWindow, const void* pEvent);

// Makes the next map of a withdrawn window a normal one (WM_HINTS' initial state). Qt writes the
// Iconic initial state when it minimises a window and the Normal one only when it ends that state
// itself: when the window manager ended it (xfwm4 drops a withdrawn window's states), the hint
// stays Iconic, and the window manager maps the window iconified again. Does nothing outside X11.
void SetNormalInitialState(QWidget* pWindow);

// Asks the window manager to show an iconified window again: the client maps it, which moves a
// window from Iconic to Normal state. Does nothing outside X11.
void RequestNormalState(QWidget* pWindow);

} // namespace platform
