// What the X window system knows about a dialog's window, beyond what Qt tracks.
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

} // namespace platform
