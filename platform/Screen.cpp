// The primary screen's available geometry.
#include "platform/Screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform {

CDialog::CRect GetPrimaryWorkArea() {
    const QScreen* pScreen = QGuiApplication::primaryScreen();
    if (pScreen == nullptr)
        return {};
    const QRect area = pScreen->availableGeometry();
    return {area.x(), area.y(), area.x() + area.width(), area.y() + area.height()};
}

} // namespace platform
