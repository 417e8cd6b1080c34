// Notifications through the freedesktop notification server, with Qt DBus.
#include "platform/DesktopNotification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kCallTimeoutMs = 5000;

QString ServerOwner() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr)
        return {};
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(kService);
    return owner.isValid() ? owner.value() : QString();
}

} // namespace

bool CanPlaceWindowsAbove() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

CDesktopNotifier::CDesktopNotifier() {
    AskCapabilities();
}

void CDesktopNotifier::AskCapabilities() {
    const QString strOwner = ServerOwner();
    if (strOwner.isEmpty() || strOwner == m_strAskedOwner)
        return;
    m_strAskedOwner = strOwner;
    m_bPlainBody = false;
    auto* pCall = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(kService, kPath, kService,
                                           QStringLiteral("GetCapabilities")),
            kCallTimeoutMs),
        this);
    connect(pCall, &QDBusPendingCallWatcher::finished, this,
            [this, strOwner](QDBusPendingCallWatcher* pFinished) {
                pFinished->deleteLater();
                const QDBusPendingReply<QStringList> reply = *pFinished;
                if (!reply.isError() && strOwner == m_strAskedOwner)
                    m_bPlainBody = !reply.value().contains(QStringLiteral("body-markup"));
            });
}

void CDesktopNotifier::Show(const QString& strSummary, const QString& strBody) {
    // A server that started or restarted since is asked again.
    AskCapabilities();
    if (m_strAskedOwner.isEmpty())
        return;
    const QString strText = m_bPlainBody ? strBody : strBody.toHtmlEscaped();
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    notify << QCoreApplication::applicationName() << 0U << QString() << strSummary << strText
           << QStringList() << QVariantMap() << -1;
    QDBusConnection::sessionBus().asyncCall(notify, kCallTimeoutMs);
}

} // namespace platform
