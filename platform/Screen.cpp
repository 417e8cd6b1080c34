// The primary screen's available geometry.
#include "platform/Screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform {

QRect GetPrimaryWorkArea() {
    const QScreen* pScreen = QGuiApplication::primaryScreen();
    return pScreen != nullptr ? pScreen->availableGeometry() : QRect();
}

} // namespace platform
