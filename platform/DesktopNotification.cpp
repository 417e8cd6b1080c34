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

#include <utility>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kCallTimeoutMs = 5000;

// Gives the unique bus name of the process that holds the service now, or an empty string without
// a session bus or an owner. A restarted server gets a new unique name, so comparing names reveals
// the restart.
QString ServerOwner() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr)
        return {};
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(kService);
    return owner.isValid() ? owner.value() : QString();
}

} // namespace

// Matches by prefix, so variants such as "wayland-egl" count too; under XWayland Qt reports "xcb"
// and the result is true.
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
    // Recorded before the reply arrives, so further Show calls queue their texts instead of asking
    // the same server again.
    m_strAskedOwner = strOwner;
    m_bAnswered = false;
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
                // The server changed while this call was pending; the newer call's reply decides
                // the format and sends the waiting texts.
                if (strOwner != m_strAskedOwner)
                    return;
                // No answer: escaped, the safe side.
                m_bPlainBody =
                    !reply.isError() && !reply.value().contains(QStringLiteral("body-markup"));
                m_bAnswered = true;
                // The list is emptied before sending, so no text goes out twice; the order of the
                // Show calls is kept.
                for (const auto& [strSummary, strBody] : std::exchange(m_waiting, {}))
                    Send(strSummary, strBody);
            });
}

void CDesktopNotifier::Show(const QString& strSummary, const QString& strBody) {
    // A server that started or restarted since is asked again.
    AskCapabilities();
    if (m_strAskedOwner.isEmpty())
        return;
    // The wait is bounded: a timeout also finishes the call and releases the queue.
    if (!m_bAnswered) {
        m_waiting.append({strSummary, strBody});
        return;
    }
    Send(strSummary, strBody);
}

void CDesktopNotifier::Send(const QString& strSummary, const QString& strBody) {
    // With a markup server, "a < b" is sent as "a &lt; b" and displays as written.
    const QString strText = m_bPlainBody ? strBody : strBody.toHtmlEscaped();
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // Order and types must match the Notify signature: 0U, unsigned, replaces no earlier
    // notification, and -1 leaves the expiry to the server.
    notify << QCoreApplication::applicationName() << 0U << QString() << strSummary << strText
           << QStringList() << QVariantMap() << -1;
    QDBusConnection::sessionBus().asyncCall(notify, kCallTimeoutMs);
}

} // namespace platform
