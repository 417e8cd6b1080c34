// The room sway leaves its clients: on its XWayland nothing says where swaybar (a Wayland surface)
// is, but sway's own socket does.
#pragma once

#include <QByteArray>
#include <QRect>

#include <optional>

namespace platform {

// The rectangle of the visible workspace that lies on the screen: the screen less the bars and
// panels that reserve their edge. Nothing outside sway (no SWAYSOCK) or when sway does not answer
// within a moment.
std::optional<QRect> ReadSwayUsableArea(const QRect& rcScreen);

// The same from sway's reply to GET_WORKSPACES (a JSON array of workspaces).
std::optional<QRect> UsableAreaFromWorkspaces(const QByteArray& workspaces, const QRect& rcScreen);

} // namespace platform
