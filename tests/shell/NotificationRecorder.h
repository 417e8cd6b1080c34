// A notification server for tests: owns org.freedesktop.Notifications on the session bus and
// keeps what it is asked to show. It answers from a thread of its own, so a caller on the test's
// thread may wait for it.
#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

// The public slots are the D-Bus methods, and their parameter types form the signature callers
// use. Unused parameters must therefore stay.
class CNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit CNotificationServer(QStringList capabilities)
        : m_capabilities(std::move(capabilities)) {}

    QStringList Bodies() const {
        // Notify() runs on the recorder's thread while a test reads here, so a copy is taken under
        // the lock.
        QMutexLocker lock(&m_mutex);
        return m_bodies;
    }

public slots:
    // No lock is needed: the list is const after construction.
    QStringList GetCapabilities() const { return m_capabilities; }
    uint Notify(const QString& /*strApp*/, uint /*nReplaces*/, const QString& /*strIcon*/,
                const QString& /*strSummary*/, const QString& strBody,
                const QStringList& /*actions*/, const QVariantMap& /*hints*/, int /*nTimeout*/) {
        QMutexLocker lock(&m_mutex);
        m_bodies << strBody;
        // The count after adding serves as the id: 1 for the first, 2 for the second, never the
        // reserved 0.
        return static_cast<uint>(m_bodies.size());
    }

private:
    const QStringList m_capabilities;
    mutable QMutex m_mutex;
    QStringList m_bodies;
};

class CNotificationRecorder {
public:
    // The connection name is fixed, so two recorders alive at once would share one connection.
    explicit CNotificationRecorder(const QStringList& capabilities = {QStringLiteral("body")})
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                              QStringLiteral("ferno-notification-server"))),
          m_server(capabilities) {
        m_thread.start();
        // The move comes before registration, so that calls are handled on the new thread from the
        // first one.
        m_server.moveToThread(&m_thread);
        // The object goes first: whoever sees the service name can already call it.
        m_bRegistered = m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                             &m_server, QDBusConnection::ExportAllSlots) &&
                        m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~CNotificationRecorder() {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("ferno-notification-server"));
        m_thread.quit();
        // The thread must have ended before the members are destroyed, m_server first and then
        // m_thread.
        m_thread.wait();
    }
    CNotificationRecorder(const CNotificationRecorder&) = delete;
    CNotificationRecorder& operator=(const CNotificationRecorder&) = delete;

    // False when, for instance, another server already owns the name; check it before relying on
    // Bodies().
    bool IsRegistered() const { return m_bRegistered; }
    QStringList Bodies() const { return m_server.Bodies(); }

private:
    QDBusConnection m_bus;
    QThread m_thread;
    CNotificationServer m_server;
    bool m_bRegistered = false;
};
