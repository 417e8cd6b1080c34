// What start-up needs from the system before and around Qt's application object: the runtime
// directory, the window system and the desktop entry.
#pragma once

namespace platform {

// The environment start-up sets before Qt's application object exists; public for tests.
// XDG_RUNTIME_DIR: without it Qt warns and guesses a directory in /tmp; a private one is made.
void PrepareRuntimeDirectory();
// QT_QPA_PLATFORM: in a Wayland session with an X server at hand, X11 (XWayland), so that the
// log popup is placed, stays on top and never takes the keyboard, and the tray works. The
// user's own choice is kept.
void PrepareWindowSystem();

// Whether a display answers: an X server at DISPLAY or a Wayland compositor at WAYLAND_DISPLAY,
// as far as QT_QPA_PLATFORM asks for either; a platform of the user's choice that is neither
// (offscreen, say) counts as one.
bool HasDisplay();

// Ties the program's windows to its desktop entry and the entry's icon; after Qt's application
// object exists.
void TieToDesktopEntry();

} // namespace platform
