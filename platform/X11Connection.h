// The program's X connection and the small xcb helpers the X11 files share.
#pragma once

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::x11 {

struct CFreeReply {
    void operator()(void* pReply) const { std::free(pReply); }
};
template <class T> using CReply = std::unique_ptr<T, CFreeReply>;

// Qt's own connection, or none outside X11.
inline xcb_connection_t* Connection() {
    auto* pX11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                    : nullptr;
    return pX11 != nullptr ? pX11->connection() : nullptr;
}

inline xcb_atom_t InternAtom(xcb_connection_t* pConnection, const char* pszName) {
    const CReply<xcb_intern_atom_reply_t> pReply(xcb_intern_atom_reply(
        pConnection,
        xcb_intern_atom(pConnection, 0, static_cast<std::uint16_t>(std::strlen(pszName)), pszName),
        nullptr));
    return pReply ? pReply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace platform::x11
