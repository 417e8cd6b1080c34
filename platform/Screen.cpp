// The primary screen's available geometry, with the docks' struts where the window manager
// publishes no work area.
#include "platform/Screen.h"

#include "platform/WorkAreaSway.h"
#include "platform/WorkAreaX11.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace platform {

QRect AreaClearOfStruts(const QRect& rcScreen, const QSize& rootSize,
                        const std::vector<CStrut>& struts) {
    QRect rcArea = rcScreen;
    const auto overlaps = [](int nStart, int nEnd, int nFrom, int nTo) {
        return nStart <= nTo && nFrom <= nEnd;
    };
    for (const CStrut& strut : struts) {
        if (strut.nBottom > 0 &&
            overlaps(strut.nBottomStartX, strut.nBottomEndX, rcScreen.left(), rcScreen.right()))
            rcArea.setBottom(std::min(rcArea.bottom(), rootSize.height() - strut.nBottom - 1));
        if (strut.nTop > 0 &&
            overlaps(strut.nTopStartX, strut.nTopEndX, rcScreen.left(), rcScreen.right()))
            rcArea.setTop(std::max(rcArea.top(), strut.nTop));
        if (strut.nRight > 0 &&
            overlaps(strut.nRightStartY, strut.nRightEndY, rcScreen.top(), rcScreen.bottom()))
            rcArea.setRight(std::min(rcArea.right(), rootSize.width() - strut.nRight - 1));
        if (strut.nLeft > 0 &&
            overlaps(strut.nLeftStartY, strut.nLeftEndY, rcScreen.top(), rcScreen.bottom()))
            rcArea.setLeft(std::max(rcArea.left(), strut.nLeft));
    }
    return rcArea.isValid() ? rcArea : rcScreen;
}

QRect GetPrimaryWorkArea() {
    const QScreen* pScreen = QGuiApplication::primaryScreen();
    if (pScreen == nullptr)
        return {};
    // Qt reads _NET_WORKAREA; i3 and other tiling window managers set none, and Qt then gives
    // the whole screen, bar and tray included.
    const std::optional<CX11Docks> docks = ReadX11DocksWithoutWorkArea();
    if (!docks)
        return pScreen->availableGeometry();
    const qreal dRatio = pScreen->devicePixelRatio();
    const QRect rcScreen = pScreen->geometry();
    const QRect rcNative(
        QPoint(qRound(rcScreen.x() * dRatio), qRound(rcScreen.y() * dRatio)),
        QSize(qRound(rcScreen.width() * dRatio), qRound(rcScreen.height() * dRatio)));
    QRect rcClear = AreaClearOfStruts(rcNative, docks->rootSize, docks->struts);
    // On sway's XWayland swaybar is no X window: sway itself says what its bars leave.
    if (const std::optional<QRect> rcSway = ReadSwayUsableArea(rcNative))
        rcClear = rcClear.intersected(*rcSway);
    return {QPoint(qRound(rcClear.x() / dRatio), qRound(rcClear.y() / dRatio)),
            QSize(qRound(rcClear.width() / dRatio), qRound(rcClear.height() / dRatio))};
}

} // namespace platform
