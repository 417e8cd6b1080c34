// The docks an X window manager leaves room for, read where it publishes no work area.
#pragma once

#include "platform/Screen.h"

#include <QSize>

#include <optional>
#include <vector>

namespace platform {

struct CX11Docks {
    QSize rootSize;
    std::vector<CStrut> struts;
};

// The struts of the mapped windows (_NET_WM_STRUT_PARTIAL, else _NET_WM_STRUT) when the root has
// no _NET_WORKAREA; nothing outside X11 or when the window manager sets a work area, which Qt
// reads itself.
std::optional<CX11Docks> ReadX11DocksWithoutWorkArea();

} // namespace platform
