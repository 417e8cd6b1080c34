// The notification-area icon over QSystemTrayIcon, and the tray host it depends on.
#include "platform/TrayIcon.h"

#include "platform/DesktopNotification.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace platform {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// A watcher takes an item's registration a few milliseconds after the item shows; on a loaded
// machine it may take longer. An item it has not listed after this is taken as refused.
constexpr int kRegisterCheckMs = 100;
constexpr int kRegisterChecks = 50;
// An XEmbed tray host that dies tells its icons nothing; its selection is looked at this often.
constexpr int kXEmbedCheckMs = 1000;

// Whether a watcher's entry is an item of this process. Watchers list an item as its bus name,
// some with its object path after it; Qt registers the unique name of a connection of its own.
bool IsOwnItem(const QString& strEntry) {
    QDBusConnectionInterface* pBus = QDBusConnection::sessionBus().interface();
    if (pBus == nullptr)
        return false;
    const QDBusReply<uint> pid = pBus->servicePid(strEntry.section(QLatin1Char('/'), 0, 0));
    return pid.isValid() && pid.value() == static_cast<uint>(QCoreApplication::applicationPid());
}

// Whether Qt shows the icon as an XEmbed window (else as a StatusNotifierItem on the bus).
bool IsXEmbedIconShown() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* pWindow) {
        return qstrcmp(pWindow->metaObject()->className(), "QSystemTrayIconSys") == 0;
    });
}

} // namespace

// Follows the tray host while the icon is shown: whether it took the icon, and whether it went.
class CTrayHostWatch : public QObject {
public:
    explicit CTrayHostWatch(CTrayIcon& icon) : m_icon(icon) {
        if (IsXEmbedIconShown())
            WatchXEmbedHost();
        else
            WatchStatusNotifierHost();
    }

    bool IsRegistered() const { return m_bRegistered; }
    // From now on it reports nothing.
    void Stop() {
        m_bStopped = true;
        m_checkTimer.stop();
    }

private:
    void WatchStatusNotifierHost() {
        // Any change of the watcher's owner loses the registration: a new watcher knows no item.
        auto* pServiceWatcher =
            new QDBusServiceWatcher(kWatcherService, QDBusConnection::sessionBus(),
                                    QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(pServiceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this] { HostGone(); });
        connect(&m_checkTimer, &QTimer::timeout, this, [this] { AskWatcherForItem(); });
        m_checkTimer.start(kRegisterCheckMs);
        AskWatcherForItem();
    }

    void AskWatcherForItem() {
        if (m_bStopped || m_bRegistered || m_bAsking)
            return;
        if (++m_nChecks > kRegisterChecks) {
            m_checkTimer.stop();
            return;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(
            kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << kWatcherService << QStringLiteral("RegisteredStatusNotifierItems");
        m_bAsking = true;
        auto* pCall = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(get, kRegisterCheckMs * 10), this);
        connect(pCall, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* pFinished) {
                    pFinished->deleteLater();
                    m_bAsking = false;
                    const QDBusPendingReply<QDBusVariant> reply = *pFinished;
                    if (m_bStopped || reply.isError())
                        return;
                    const QStringList items = reply.value().variant().toStringList();
                    if (std::any_of(items.begin(), items.end(), IsOwnItem))
                        Registered();
                });
    }

    void WatchXEmbedHost() {
        connect(&m_checkTimer, &QTimer::timeout, this, [this] {
            if (!m_bStopped && !QSystemTrayIcon::isSystemTrayAvailable())
                HostGone();
        });
        m_checkTimer.start(kXEmbedCheckMs);
        QTimer::singleShot(0, this, [this] { Registered(); });
    }

    void Registered() {
        if (m_bStopped || m_bRegistered)
            return;
        m_bRegistered = true;
        if (m_nChecks > 0)
            m_checkTimer.stop();
        emit m_icon.Registered();
    }

    void HostGone() {
        if (m_bStopped)
            return;
        CTrayIcon& icon = m_icon;
        icon.Delete(); // stops this watch
        emit icon.HostGone();
    }

    CTrayIcon& m_icon;
    QTimer m_checkTimer;
    bool m_bRegistered = false;
    bool m_bAsking = false;
    bool m_bStopped = false;
    int m_nChecks = 0;
};

CTrayIcon::CTrayIcon() = default;

CTrayIcon::~CTrayIcon() {
    Delete();
    // Not inside an icon's own event here: what Delete left for later goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void CTrayIcon::SetIconAndTip(const QIcon& icon, const QString& strTip) {
    m_icon = icon;
    m_strTip = strTip;
}

void CTrayIcon::SetMenu(QMenu* pMenu) {
    m_pMenu = pMenu;
}

bool CTrayIcon::IsAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CTrayIcon::Add() {
    Delete();
    if (!IsAvailable())
        return false;
    // A fresh icon each time: Qt registers an icon with a tray host only when it is made or
    // shown, so one made before a host restarted would never reach the new host.
    m_pIcon = std::make_unique<QSystemTrayIcon>();
    m_pIcon->setIcon(m_icon);
    m_pIcon->setToolTip(m_strTip);
    if (m_pMenu != nullptr)
        m_pIcon->setContextMenu(m_pMenu);
    // Queued: the receiver removes the icon, which must not go away inside its own mouse event.
    // A double click's first press came as a Trigger already.
    QObject::connect(
        m_pIcon.get(), &QSystemTrayIcon::activated, m_pIcon.get(),
        [this](QSystemTrayIcon::ActivationReason nReason) {
            // Native Wayland places no menu of a hidden window: there a host that asks the item
            // to show its menu (ContextMenu, not the exported one) gets the window back.
            if (nReason == QSystemTrayIcon::Trigger ||
                (nReason == QSystemTrayIcon::Context &&
                 (m_pMenu == nullptr || !CanPlaceWindowsAbove())))
                emit Clicked();
            // An XEmbed tray's icon opens its menu itself; a StatusNotifierItem host that asks
            // the item to (its ContextMenu call) gets it where the pointer is.
            else if (nReason == QSystemTrayIcon::Context && !m_pMenu->isVisible())
                m_pMenu->popup(QCursor::pos());
        },
        Qt::QueuedConnection);
    m_pIcon->show();
    m_pHostWatch = std::make_unique<CTrayHostWatch>(*this);
    return true;
}

void CTrayIcon::Delete() {
    // Destroyed later, not now: Delete runs inside the icon's own click and inside the watch's
    // own signals. Soon, though: a StatusNotifierItem's bus connection goes with its object,
    // and until it goes a watcher lists the item.
    if (m_pHostWatch) {
        m_pHostWatch->Stop();
        m_pHostWatch.release()->deleteLater();
    }
    if (m_pIcon) {
        m_pIcon->disconnect();
        m_pIcon->hide();
        m_pIcon.release()->deleteLater();
    }
}

bool CTrayIcon::KeepsThroughRestore() const {
    return IsShown() && !IsRegistered();
}

bool CTrayIcon::IsShown() const {
    return m_pIcon && m_pIcon->isVisible();
}

bool CTrayIcon::IsRegistered() const {
    return IsShown() && m_pHostWatch && m_pHostWatch->IsRegistered();
}

} // namespace platform
