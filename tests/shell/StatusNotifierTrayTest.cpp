// The tray icon under a StatusNotifierItem host (KDE Plasma, GNOME's AppIndicator, XFCE, waybar):
// Debian's status-notifier-watcher on a private session bus, the main window on Xvfb.
#include "app/FernoApp.h"
#include "log/LogDlg.h"
#include "platform/Application.h"
#include "platform/DesktopNotification.h"
#include "platform/TrayIcon.h"
#include "res/Strings.h"
#include "shell/AboutDlg.h"
#include "shell/FernoDlgShell.h"
#include "support/SkipOrFail.h"

#include "GuiTestSupport.h"
#include "NotificationRecorder.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Waits for a call without blocking the loop: the item answers from this very process.
QDBusMessage CallAndWait(const QDBusMessage& call) {
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 5000);
    QElapsedTimer waited;
    waited.start();
    while (!pending.isFinished() && waited.elapsed() < 6000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pending.reply();
}

QVariant Property(const QString& strService, const QString& strPath, const QString& strInterface,
                  const QString& strName) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        strService, strPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << strInterface << strName;
    const QDBusMessage reply = CallAndWait(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The items the watcher lists that belong to this process, as bus names.
QStringList OwnItems() {
    const QStringList items = Property(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                       QStringLiteral("RegisteredStatusNotifierItems"))
                                  .toStringList();
    QStringList own;
    for (const QString& strItem : items) {
        const QString strName = strItem.section(QLatin1Char('/'), 0, 0);
        const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(strName);
        if (pid.isValid() && pid.value() == static_cast<uint>(QCoreApplication::applicationPid()))
            own << strName;
    }
    return own;
}

// The title of the item's tool tip: (icon name, icon pixmaps, title, text).
QString ToolTipTitle(const QString& strItem) {
    const QVariant toolTip = Property(strItem, QStringLiteral("/StatusNotifierItem"),
                                      kItemInterface, QStringLiteral("ToolTip"));
    const auto argument = toolTip.value<QDBusArgument>();
    QString strIconName;
    QString strTitle;
    QString strText;
    argument.beginStructure();
    argument >> strIconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int nWidth = 0;
        int nHeight = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> nWidth >> nHeight >> pixels;
        argument.endStructure();
    }
    argument.endArray();
    argument >> strTitle >> strText;
    argument.endStructure();
    return strTitle;
}

} // namespace

class StatusNotifierTrayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void itemRegistersWithTipAndTitle();
    void itemCallsRestoreOrNot_data();
    void itemCallsRestoreOrNot();
    void itemExportsItsMenu();
    void dialogComesBackAboveTheWindow();
    void watcherRestartBringsTheWindowBack();

private:
    bool StartWatcher();
    void StopWatcher();
    // Minimises the window and waits until it has gone into the tray.
    bool MinimiseToTray(CFernoDlgShell& dlg);

    QProcess m_watcher;
};

bool StatusNotifierTrayTest::StartWatcher() {
    const QString strProgram = QStandardPaths::findExecutable("status-notifier-watcher");
    if (strProgram.isEmpty())
        return false;
    m_watcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_watcher.start(strProgram, {});
    if (!m_watcher.waitForStarted(10000))
        return false;
    // The watcher takes its bus name before it serves its object: until it does, a call to it
    // fails at once. Both are waited for, bounded for a loaded machine.
    constexpr int kWatcherStartMs = 30000;
    QDBusConnectionInterface* pBus = QDBusConnection::sessionBus().interface();
    QElapsedTimer waited;
    waited.start();
    while (!pBus->isServiceRegistered(kWatcher) && waited.elapsed() < kWatcherStartMs &&
           m_watcher.state() == QProcess::Running)
        QTest::qWait(20);
    if (!pBus->isServiceRegistered(kWatcher))
        return false;
    // A tray host shows the items: the program shows its icon only where a host runs.
    const QString strHost =
        QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid());
    QDBusConnection::sessionBus().registerService(strHost);
    QDBusMessage registerHost =
        QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                       QStringLiteral("RegisterStatusNotifierHost"));
    registerHost << strHost;
    while (CallAndWait(registerHost).type() != QDBusMessage::ReplyMessage) {
        if (waited.elapsed() > kWatcherStartMs || m_watcher.state() != QProcess::Running)
            return false;
        QTest::qWait(50);
    }
    return true;
}

void StatusNotifierTrayTest::StopWatcher() {
    m_watcher.terminate();
    m_watcher.waitForFinished(10000);
}

void StatusNotifierTrayTest::initTestCase() {
    InitWidgetsApplication(res::kAppName);
    if (!QDBusConnection::sessionBus().isConnected())
        QFAIL("no session bus: run under dbus-run-session");
    if (QStandardPaths::findExecutable("status-notifier-watcher").isEmpty())
        FERNO_SKIP_OR_FAIL("status-notifier-watcher (haskell-status-notifier-item-utils, which "
                           "tools/setup.sh installs) is missing");
    QVERIFY(StartWatcher());
    QVERIFY(platform::CTrayIcon::IsAvailable());
}

void StatusNotifierTrayTest::cleanupTestCase() {
    StopWatcher();
}

bool StatusNotifierTrayTest::MinimiseToTray(CFernoDlgShell& dlg) {
    dlg.OnSysCommand(CFernoDlgShell::SC_MINIMIZE);
    QWidget* pWindow = &dlg;
    QElapsedTimer waited;
    waited.start();
    while ((pWindow->isVisible() || OwnItems().size() != 1) && waited.elapsed() < 10000)
        QTest::qWait(20);
    return !pWindow->isVisible() && OwnItems().size() == 1;
}

void StatusNotifierTrayTest::itemRegistersWithTipAndTitle() {
    CFernoDlgShell dlg;
    guitest::RunModal(dlg, [&] {
        QVERIFY(OwnItems().isEmpty());
        QVERIFY(MinimiseToTray(dlg));
        const QString strItem = OwnItems().first();
        QCOMPARE(ToolTipTitle(strItem), QStringLiteral("Ferno"));
        QCOMPARE(Property(strItem, QStringLiteral("/StatusNotifierItem"), kItemInterface,
                          QStringLiteral("Title"))
                     .toString(),
                 QStringLiteral("Ferno"));
        // A line logged while in the tray still shows: in the popup, or where no window can be
        // kept above, as a notification with the popup's text. The server reads markup, so a
        // server's text in the line must reach it escaped.
        const CNotificationRecorder notifications(
            {QStringLiteral("body"), QStringLiteral("body-markup")});
        QVERIFY(notifications.IsRegistered());
        dlg.m_pLogDlg->AddLog("still logging <b>&amp;");
        if (platform::CanPlaceWindowsAbove()) {
            QVERIFY(dlg.m_pLogDlg->isVisible());
        } else {
            QVERIFY(!dlg.m_pLogDlg->isVisible());
            const QString strLine = QString::fromStdString(dlg.m_pLogDlg->m_strLog)
                                        .section(QStringLiteral("\r\n"), 0, 0);
            QVERIFY(strLine.endsWith(QStringLiteral(" still logging <b>&amp;")));
            QTRY_COMPARE(notifications.Bodies(), QStringList{strLine.toHtmlEscaped()});
        }
        dlg.done(QDialog::Rejected);
    });
}

void StatusNotifierTrayTest::itemCallsRestoreOrNot_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("restores");
    QTest::newRow("Activate (left click)") << "Activate" << true;
    // The item has a menu: a right click opens it (a host that shows menus itself reads it over
    // dbusmenu, see itemExportsItsMenu).
    QTest::newRow("ContextMenu (right click)") << "ContextMenu" << false;
    QTest::newRow("SecondaryActivate (middle click)") << "SecondaryActivate" << false;
}

void StatusNotifierTrayTest::itemCallsRestoreOrNot() {
    QFETCH(QString, method);
    QFETCH(bool, restores);
    // Native Wayland cannot place a menu of a hidden window: the window comes back instead.
    const bool bMenu = method == QStringLiteral("ContextMenu") && platform::CanPlaceWindowsAbove();
    if (method == QStringLiteral("ContextMenu"))
        restores = !bMenu;
    CFernoDlgShell dlg;
    guitest::RunModal(dlg, [&] {
        QWidget* pWindow = &dlg;
        pWindow->move(150, 120);
        QTRY_COMPARE(pWindow->pos(), QPoint(150, 120));
        QVERIFY(MinimiseToTray(dlg));
        QDBusMessage call = QDBusMessage::createMethodCall(
            OwnItems().first(), QStringLiteral("/StatusNotifierItem"), kItemInterface, method);
        call << 10 << 10;
        QCOMPARE(CallAndWait(call).type(), QDBusMessage::ReplyMessage);
        if (bMenu)
            QTRY_VERIFY(dlg.TrayMenu().isVisible());
        if (restores) {
            QTRY_VERIFY(pWindow->isVisible() && !pWindow->isMinimized());
            QTRY_COMPARE(pWindow->pos(), QPoint(150, 120));
            QTRY_VERIFY(OwnItems().isEmpty());
        } else {
            QTest::qWait(300); // the call has been answered; nothing may follow it
            QVERIFY(!pWindow->isVisible());
            QCOMPARE(OwnItems().size(), 1);
            dlg.TrayMenu().hide();
        }
        dlg.done(QDialog::Rejected);
    });
}

// One entry of a dbusmenu layout: (id, properties, children).
struct CMenuEntry {
    int nId = 0;
    QVariantMap properties;
    QList<CMenuEntry> children;
};

CMenuEntry ReadMenuEntry(const QDBusArgument& argument) {
    CMenuEntry entry;
    argument.beginStructure();
    argument >> entry.nId >> entry.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        entry.children << ReadMenuEntry(child.variant().value<QDBusArgument>());
    }
    argument.endArray();
    argument.endStructure();
    return entry;
}

void StatusNotifierTrayTest::itemExportsItsMenu() {
    CFernoDlgShell dlg;
    guitest::RunModal(dlg, [&] {
        QWidget* pWindow = &dlg;
        QVERIFY(MinimiseToTray(dlg));
        const QString strItem = OwnItems().first();
        const QString strMenu = Property(strItem, QStringLiteral("/StatusNotifierItem"),
                                         kItemInterface, QStringLiteral("Menu"))
                                    .value<QDBusObjectPath>()
                                    .path();
        QVERIFY2(!strMenu.isEmpty() && strMenu != QStringLiteral("/"), qPrintable(strMenu));
        const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
        QDBusMessage getLayout = QDBusMessage::createMethodCall(strItem, strMenu, kMenuInterface,
                                                                QStringLiteral("GetLayout"));
        getLayout << 0 << -1 << QStringList();
        const QDBusMessage layout = CallAndWait(getLayout);
        QCOMPARE(layout.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(layout.arguments().size(), 2);
        const CMenuEntry root = ReadMenuEntry(layout.arguments().at(1).value<QDBusArgument>());
        QStringList labels;
        int nRestoreId = -1;
        for (const CMenuEntry& entry : root.children) {
            if (entry.properties.value(QStringLiteral("type")).toString() ==
                QStringLiteral("separator"))
                continue;
            // dbusmenu marks the access key with "_".
            const QString strLabel =
                entry.properties.value(QStringLiteral("label")).toString().remove('_');
            labels << strLabel;
            if (nRestoreId < 0)
                nRestoreId = entry.nId;
        }
        QCOMPARE(labels, (QStringList{QString::fromUtf8(res::kTrayMenuRestore).remove('&'),
                                      QString::fromUtf8(res::kAboutMenu).remove('&'),
                                      QString::fromUtf8(res::kTrayMenuClose).remove('&')}));

        // The host clicks the first entry: the window comes back and the icon goes.
        QDBusMessage clicked = QDBusMessage::createMethodCall(strItem, strMenu, kMenuInterface,
                                                              QStringLiteral("Event"));
        clicked << nRestoreId << QStringLiteral("clicked")
                << QVariant::fromValue(QDBusVariant(QString())) << 0U;
        QCOMPARE(CallAndWait(clicked).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(pWindow->isVisible() && !pWindow->isMinimized());
        QTRY_VERIFY(OwnItems().isEmpty());
        dlg.done(QDialog::Rejected);
    });
}

void StatusNotifierTrayTest::dialogComesBackAboveTheWindow() {
    CFernoDlgShell dlg;
    guitest::RunModal(dlg, [&] {
        QWidget* pWindow = &dlg;
        bool bAboutSeen = false;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
            QPointer<QWidget> pAbout = QApplication::activeModalWidget();
            // A failed check returns from here: the box is closed on every path, so that its
            // modal run ends and the test with it.
            const auto closeAbout = qScopeGuard([&] {
                if (pAbout)
                    pAbout->close();
            });
            QCOMPARE(pAbout->windowTitle(), QStringLiteral("バージョン情報"));
            // As a user sees it: Qt asks the window manager to activate a new window only once
            // the window is mapped, and openbox answers an activation of an iconified dialog by
            // restoring it with its owner. A minimise sent before the map would be undone by it.
            QVERIFY(QTest::qWaitForWindowExposed(pAbout));
            // A dialog without a minimise box cannot be minimised itself; its owner can, and
            // takes the dialog along to the tray.
            QVERIFY(MinimiseToTray(dlg));
            QDBusMessage call = QDBusMessage::createMethodCall(
                OwnItems().first(), QStringLiteral("/StatusNotifierItem"), kItemInterface,
                QStringLiteral("Activate"));
            call << 0 << 0;
            QCOMPARE(CallAndWait(call).type(), QDBusMessage::ReplyMessage);
            QTRY_VERIFY(pWindow->isVisible() && !pWindow->isMinimized());
            QTRY_VERIFY(pAbout->isVisible() && !pAbout->isMinimized());
            QCOMPARE(QApplication::activeModalWidget(), pAbout);
            bAboutSeen = true;
        });
        dlg.OnSysCommand(CFernoDlgShell::IDM_ABOUTBOX);
        QVERIFY(bAboutSeen);
        dlg.done(QDialog::Rejected);
    });
}

void StatusNotifierTrayTest::watcherRestartBringsTheWindowBack() {
    CFernoDlgShell dlg;
    guitest::RunModal(dlg, [&] {
        QWidget* pWindow = &dlg;
        pWindow->move(180, 140);
        QTRY_COMPARE(pWindow->pos(), QPoint(180, 140));
        QVERIFY(MinimiseToTray(dlg));

        StopWatcher();
        QTRY_VERIFY_WITH_TIMEOUT(pWindow->isVisible() && !pWindow->isMinimized(), 10000);
        QTRY_COMPARE(pWindow->pos(), QPoint(180, 140));
        QVERIFY2(QString::fromStdString(dlg.m_pLogDlg->m_strLog)
                     .contains(QString::fromUtf8(res::kTrayHostGone)),
                 dlg.m_pLogDlg->m_strLog.c_str());

        // No host now: minimising leaves the window where minimised windows are.
        dlg.OnSysCommand(CFernoDlgShell::SC_MINIMIZE);
        QTRY_VERIFY(pWindow->isMinimized());
        QTest::qWait(300); // a host that took the icon would have answered by now
        QVERIFY(pWindow->isVisible());
        dlg.showNormal();
        QTRY_VERIFY(!pWindow->isMinimized());

        // The host is back: the next minimise uses it.
        QVERIFY(StartWatcher());
        QVERIFY(MinimiseToTray(dlg));
        dlg.done(QDialog::Rejected);
    });
}

QTEST_MAIN(StatusNotifierTrayTest)
#include "StatusNotifierTrayTest.moc"
