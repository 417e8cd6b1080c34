// The screen's work area: the primary screen less panels and docks.
#pragma once

#include <QRect>

#include <vector>

namespace platform {

QRect GetPrimaryWorkArea();

// What a window reserves at the screen's edges (_NET_WM_STRUT_PARTIAL: left, right, top, bottom,
// then the start and end of each along its edge), in the root window's pixels.
struct CStrut {
    int nLeft = 0, nRight = 0, nTop = 0, nBottom = 0;
    int nLeftStartY = 0, nLeftEndY = 0, nRightStartY = 0, nRightEndY = 0;
    int nTopStartX = 0, nTopEndX = 0, nBottomStartX = 0, nBottomEndX = 0;
};

// The screen rectangle less every strut that reaches into it; all in the root's pixels.
QRect AreaClearOfStruts(const QRect& rcScreen, const QSize& rootSize,
                        const std::vector<CStrut>& struts);

} // namespace platform
