// The screen's work area: the primary screen less panels and docks.
#pragma once

#include "platform/Dialog.h"

namespace platform {

CDialog::CRect GetPrimaryWorkArea();

} // namespace platform
