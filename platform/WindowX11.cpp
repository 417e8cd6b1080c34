// The X11 side of a top-level window: task-bar states and the real map state, through xcb.
#include "platform/WindowX11.h"

#include "platform/X11Connection.h"

#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {

using x11::CReply;
using x11::InternAtom;

// Talks to the X server over Qt's own connection, which each function fetches for itself; outside
// X11 the setters do nothing and the queries answer false, except that IsShownByWindowSystem falls
// back on Qt's exposed flag. Changing a property here replaces it whole, so the two property
// writers first read what is there and merge into it. Queries block for the server's reply, while
// the setters end by flushing their request and do not wait for the window manager to act. No
// state is kept between calls.
void SetSkipTaskbarState(QWidget* pWindow) {
    xcb_connection_t* pConnection = x11::Connection();
    if (pConnection == nullptr || pWindow == nullptr)
        return;
    // QWidget::winId() creates the native window if there is none yet, so this works before the
    // first show; the other functions go through windowHandle() and give up without one.
    const auto window = static_cast<xcb_window_t>(pWindow->winId());
    const xcb_atom_t state = InternAtom(pConnection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = InternAtom(pConnection, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = InternAtom(pConnection, "_NET_WM_STATE_SKIP_PAGER");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE || skipPager == XCB_ATOM_NONE)
        return;
    std::vector<xcb_atom_t> atoms;
    // The length is counted in 32-bit units, so up to 1024 atoms are read. A window without the
    // property yields type None and format 0, and the list stays empty.
    const CReply<xcb_get_property_reply_t> pReply(xcb_get_property_reply(
        pConnection, xcb_get_property(pConnection, 0, window, state, XCB_ATOM_ATOM, 0, 1024),
        nullptr));
    if (pReply && pReply->format == 32 && pReply->type == XCB_ATOM_ATOM) {
        const auto* pAtoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(pReply.get()));
        // The value length is in bytes and an atom takes four: 8 bytes are 2 atoms.
        atoms.assign(pAtoms, pAtoms + xcb_get_property_value_length(pReply.get()) / 4);
    }
    // Adds what is missing and keeps the other states: {MODAL} becomes {MODAL, SKIP_TASKBAR,
    // SKIP_PAGER}. A second call finds both and writes the same list again, without duplicates.
    for (const xcb_atom_t wanted : {skipTaskbar, skipPager}) {
        if (std::find(atoms.begin(), atoms.end(), wanted) == atoms.end())
            atoms.push_back(wanted);
    }
    xcb_change_property(pConnection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
    // xcb only queues the change; the flush sends it now, so that it is on its way before a map
    // requested later.
    xcb_flush(pConnection);
}

bool IsShownByWindowSystem(const QWidget* pWindow) {
    if (pWindow == nullptr || !pWindow->isVisible())
        return false;
    const QWindow* pHandle = pWindow->windowHandle();
    if (pHandle == nullptr)
        return false;
    xcb_connection_t* pConnection = x11::Connection();
    // Without X11 there is no map state to ask for, and Qt's exposed flag is the nearest answer.
    if (pConnection == nullptr)
        return pHandle->isExposed();
    const CReply<xcb_get_window_attributes_reply_t> pReply(xcb_get_window_attributes_reply(
        pConnection,
        xcb_get_window_attributes(pConnection, static_cast<xcb_window_t>(pHandle->winId())),
        nullptr));
    // Viewable: mapped, and so is every window above it (the window manager's frame).
    return pReply && pReply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool IsIconicOnWindowSystem(const QWidget* pWindow) {
    xcb_connection_t* pConnection = x11::Connection();
    if (pConnection == nullptr || pWindow == nullptr || pWindow->windowHandle() == nullptr)
        return false;
    const xcb_atom_t wmState = InternAtom(pConnection, "WM_STATE");
    if (wmState == XCB_ATOM_NONE)
        return false;
    const auto window = static_cast<xcb_window_t>(pWindow->windowHandle()->winId());
    // Asks for two units, the state and the icon window; the type of WM_STATE is the atom itself.
    // A property of another type comes back with no value bytes, which the length check below
    // turns into false.
    const CReply<xcb_get_property_reply_t> pReply(xcb_get_property_reply(
        pConnection, xcb_get_property(pConnection, 0, window, wmState, wmState, 0, 2), nullptr));
    if (!pReply || pReply->format != 32 || xcb_get_property_value_length(pReply.get()) < 4)
        return false;
    // ICCCM numbers the states 0 Withdrawn, 1 Normal and 3 Iconic, so a withdrawn window counts as
    // not iconic whether its property is 0 or gone.
    constexpr std::uint32_t kIconicState = 3;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(pReply.get())) == kIconicState;
}

bool IsWindowManagerStateEvent(const QWidget* pWindow, const void* pEvent) {
    xcb_connection_t* pConnection = x11::Connection();
    if (pConnection == nullptr || pWindow == nullptr || pEvent == nullptr ||
        pWindow->windowHandle() == nullptr)
        return false;
    const auto* pGeneric = static_cast<const xcb_generic_event_t*>(pEvent);
    // The top bit marks events sent by another client with SendEvent; masking it lets those match
    // too. The type must be known before the cast to a property event below.
    if ((pGeneric->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* pProperty = static_cast<const xcb_property_notify_event_t*>(pEvent);
    // The window is compared first, so other windows' events do not cost the round trip of
    // InternAtom. The event carries no value and a deletion matches as well:
    // IsIconicOnWindowSystem reads the state itself.
    return pProperty->window == static_cast<xcb_window_t>(pWindow->windowHandle()->winId()) &&
           pProperty->atom == InternAtom(pConnection, "WM_STATE");
}

void SetNormalInitialState(QWidget* pWindow) {
    xcb_connection_t* pConnection = x11::Connection();
    if (pConnection == nullptr || pWindow == nullptr || pWindow->windowHandle() == nullptr)
        return;
    const auto window = static_cast<xcb_window_t>(pWindow->windowHandle()->winId());
    // WM_HINTS (ICCCM 4.1.2.4): flags, input, initial_state, then icon and group fields.
    constexpr std::uint32_t kHintCount = 9;
    // Bit 1 of the flags says that initial_state is set; without it the value in hints[2] would be
    // ignored.
    constexpr std::uint32_t kStateHint = 1U << 1;
    constexpr std::uint32_t kNormalState = 1;
    // Zeros stand for fields the property lacks. Their flag bits are unset too, so they mean
    // nothing to the window manager.
    std::vector<std::uint32_t> hints(kHintCount, 0);
    const CReply<xcb_get_property_reply_t> pReply(
        xcb_get_property_reply(pConnection,
                               xcb_get_property(pConnection, 0, window, XCB_ATOM_WM_HINTS,
                                                XCB_ATOM_WM_HINTS, 0, kHintCount),
                               nullptr));
    if (pReply && pReply->format == 32) {
        const auto* pValues =
            static_cast<const std::uint32_t*>(xcb_get_property_value(pReply.get()));
        // Copies no more than the property holds and the vector takes: with 8 values, hints[8]
        // stays 0.
        const auto nCount = std::min<std::uint32_t>(
            kHintCount,
            static_cast<std::uint32_t>(xcb_get_property_value_length(pReply.get())) / 4);
        std::copy(pValues, pValues + nCount, hints.begin());
    }
    // Flags of 1 (input) become 3, and hints[2] goes from 3 (Iconic) to 1 (Normal); input, icon
    // and group fields are written back as read.
    hints[0] |= kStateHint;
    hints[2] = kNormalState;
    xcb_change_property(pConnection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                        XCB_ATOM_WM_HINTS, 32, kHintCount, hints.data());
    xcb_flush(pConnection);
}

void RequestNormalState(QWidget* pWindow) {
    xcb_connection_t* pConnection = x11::Connection();
    if (pConnection == nullptr || pWindow == nullptr || pWindow->windowHandle() == nullptr)
        return;
    // The request is not answered: the change shows later as a WM_STATE event, which
    // IsWindowManagerStateEvent recognises.
    xcb_map_window(pConnection, static_cast<xcb_window_t>(pWindow->windowHandle()->winId()));
    xcb_flush(pConnection);
}

} // namespace platform
