// The screen's work area: the primary screen less panels and docks.
#pragma once

#include <QRect>

namespace platform {

QRect GetPrimaryWorkArea();

} // namespace platform
