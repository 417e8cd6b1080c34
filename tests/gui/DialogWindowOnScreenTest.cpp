// On a real X display with a window manager (openbox, and fluxbox, which follows the Motif hints):
// what the window manager is told about each dialog's window and makes of it (title-bar buttons,
// task-bar states), that the log popup comes back when it is taken away and never takes the
// keyboard.
#include "app/FernoDlg.h"
#include "log/LogDlg.h"
#include "profiles/FtpHostsDlg.h"
#include "profiles/HostNameDlg.h"
#include "shell/AboutDlg.h"
#include "shell/FernoDlgShell.h"

#include "GuiTestSupport.h"
#include "app/FernoApp.h"
#include "platform/Screen.h"
#include "platform/TrayIcon.h"
#include "platform/WindowX11.h"
#include "profiles/HostProfileStore.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QWidget>
#include <QtTest>

namespace {

QString Run(const QString& strProgram, const QStringList& args) {
    QProcess process;
    process.start(strProgram, args);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString WindowId(const QWidget& window) {
    return QString::number(window.winId());
}

QString Property(const QWidget& window, const char* pszName) {
    return Run("xprop", {"-id", WindowId(window), pszName});
}

// The window's place and size on screen, as the X server has them.
QRect ScreenRect(const QWidget& window) {
    const QString strInfo = Run("xwininfo", {"-id", WindowId(window)});
    const auto value = [&](const char* pszLabel) {
        const QRegularExpressionMatch match =
            QRegularExpression(QString::fromLatin1(pszLabel) + ":\\s+(-?\\d+)").match(strInfo);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
            value("Height")};
}

// The child of the root window at the top of the stacking order.
unsigned long TopMostWindow() {
    const QStringList children = Run("xwininfo", {"-root", "-children"})
                                     .split('\n')
                                     .filter(QRegularExpression("^\\s+0x[0-9a-f]+ "));
    // xwininfo lists the root's children from the top of the stack down.
    return children.isEmpty() ? 0
                              : children.first().trimmed().section(' ', 0, 0).toULong(nullptr, 16);
}

bool IsViewable(const QWidget& window) {
    return Run("xwininfo", {"-id", WindowId(window)}).contains("Map State: IsViewable");
}

// The motif hints' functions as the window manager reads them: bit 0 means all.
unsigned MotifFunctions(const QWidget& dlg) {
    const QRegularExpressionMatch match = QRegularExpression("= (0x[0-9a-f]+), (0x[0-9a-f]+)")
                                              .match(Property(dlg, "_MOTIF_WM_HINTS"));
    if (!match.hasMatch())
        return 1;
    const unsigned nFlags = match.captured(1).toUInt(nullptr, 16);
    const unsigned nFunctions = match.captured(2).toUInt(nullptr, 16);
    return (nFlags & 1U) != 0 ? nFunctions : 1U;
}

constexpr unsigned kFuncAll = 0x01;
constexpr unsigned kFuncMinimize = 0x08;
constexpr unsigned kFuncMaximize = 0x10;
constexpr unsigned kFuncClose = 0x20;

bool IsOpenbox() {
    const QRegularExpressionMatch match =
        QRegularExpression("window id # (0x[0-9a-f]+)")
            .match(Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}));
    return match.hasMatch() &&
           Run("xprop", {"-id", match.captured(1), "_NET_WM_NAME"}).contains("Openbox");
}

// Sees the window manager iconify a window, however briefly: the window's WM_STATE is read as
// each change of it reaches the program, before the dialog's own handling of that change can ask
// for the window back.
class CIconifyWatch : public QAbstractNativeEventFilter {
public:
    explicit CIconifyWatch(const QWidget* pWindow) : m_pWindow(pWindow) {
        QAbstractEventDispatcher::instance()->installNativeEventFilter(this);
    }
    ~CIconifyWatch() override {
        QAbstractEventDispatcher::instance()->removeNativeEventFilter(this);
    }
    CIconifyWatch(const CIconifyWatch&) = delete;
    CIconifyWatch& operator=(const CIconifyWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr*) override {
        if (eventType == "xcb_generic_event_t" &&
            platform::IsWindowManagerStateEvent(m_pWindow, pMessage) &&
            platform::IsIconicOnWindowSystem(m_pWindow))
            m_bIconified = true;
        return false;
    }
    bool WasIconified() const { return m_bIconified; }

private:
    const QWidget* m_pWindow;
    bool m_bIconified = false;
};

// The test ticks the popup itself: its own timer would count a line's four seconds down while a
// loaded machine is still polling the window, and hide it under the test.
bool StopOwnTicks(CLogDlg& dlg) {
    const bool bWasRunning = dlg.m_tickTimer.isActive();
    dlg.m_tickTimer.stop();
    return bWasRunning;
}

void Tick(CLogDlg& dlg) {
    dlg.OnTimer();
    QCoreApplication::processEvents();
}

// The program's tray icon as the tray host shows it, in screen coordinates: a small window of the
// same class as the program's main window, which the host has taken in. Empty while there is none.
QRect TrayIconRect(const QWidget& mainWindow) {
    // WM_CLASS(STRING) = "instance", "class" as xwininfo's tree shows it: ("instance" "class").
    const QString strClass = Property(mainWindow, "WM_CLASS")
                                 .section(" = ", 1)
                                 .replace(QStringLiteral("\", \""), QStringLiteral("\" \""));
    const QRegularExpression line(
        "(0x[0-9a-f]+) .*\\(" + QRegularExpression::escape(strClass.trimmed()) +
        "\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)");
    const QString strTree = Run("xwininfo", {"-root", "-tree"});
    for (const QString& strLine : strTree.split('\n')) {
        const QRegularExpressionMatch match = line.match(strLine);
        if (!match.hasMatch())
            continue;
        const QRect rect(match.captured(4).toInt(), match.captured(5).toInt(),
                         match.captured(2).toInt(), match.captured(3).toInt());
        constexpr int kMostIconSize = 64;
        if (rect.width() <= kMostIconSize && rect.height() <= kMostIconSize && rect.width() > 8 &&
            Run("xwininfo", {"-id", match.captured(1)}).contains("Map State: IsViewable"))
            return rect;
    }
    return {};
}

} // namespace

class DialogWindowOnScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitWidgetsApplication(); }
    void titleBarButtons_data();
    void titleBarButtons();
    void popupIsUnmanagedAtItsCorner();
    void popupStaysAboveAWindowRaisedLater();
    void popupTakenAwayComesBack_data();
    void popupTakenAwayComesBack();
    void popupNeverTakesTheKeyboard();
    void focusComesBackAfterANestedDialog();
    void trayClickWhileThePopupShows();
    void menuKeysAsTheDesktopSendsThem_data();
    void menuKeysAsTheDesktopSendsThem();
};

void DialogWindowOnScreenTest::titleBarButtons_data() {
    QTest::addColumn<int>("templateId");
    QTest::addColumn<bool>("minimize");
    QTest::addColumn<bool>("close");
    QTest::newRow("102 main window") << 102 << true << true;
    QTest::newRow("100 About box") << 100 << false << true;
    QTest::newRow("130 profiles") << 130 << false << true;
    QTest::newRow("131 profile name") << 131 << false << false;
}

void DialogWindowOnScreenTest::titleBarButtons() {
    if (qEnvironmentVariable("FERNO_OTHER_WM") == QLatin1String("i3"))
        QSKIP("i3 tiles: no title-bar buttons, no allowed actions and no iconified state");
    QFETCH(int, templateId);
    QFETCH(bool, minimize);
    QFETCH(bool, close);
    std::unique_ptr<QDialog> pDialog;
    if (templateId == 102) {
        pDialog = std::make_unique<CFernoDlgShell>();
    } else if (templateId == 100) {
        pDialog = std::make_unique<CAboutDlg>();
    } else if (templateId == 130) {
        pDialog = std::make_unique<CFtpHostsDlg>();
    } else {
        pDialog = std::make_unique<CHostNameDlg>();
    }
    QWidget& dlg = *pDialog;
    dlg.show();
    QTRY_VERIFY(IsViewable(dlg));
    const unsigned nFunctions = MotifFunctions(dlg);
    QVERIFY2((nFunctions & kFuncAll) == 0, "the window leaves its buttons to the window manager");
    QCOMPARE((nFunctions & kFuncMinimize) != 0, minimize);
    QCOMPARE((nFunctions & kFuncClose) != 0, close);
    QCOMPARE((nFunctions & kFuncMaximize) != 0, false);
    // What the window manager made of it: a window manager that follows the Motif hints offers
    // exactly those actions; openbox keeps minimise and close on every window whatever it asks.
    QTRY_VERIFY(!Property(dlg, "_NET_WM_ALLOWED_ACTIONS").contains("not found"));
    const QString strActions = Property(dlg, "_NET_WM_ALLOWED_ACTIONS");
    QVERIFY2(!strActions.contains("MAXIMIZE"), qPrintable(strActions));
    if (!IsOpenbox()) {
        QVERIFY2(strActions.contains("_NET_WM_ACTION_MINIMIZE") == minimize,
                 qPrintable(strActions));
        // xfwm4 keeps close on every window.
        if (qEnvironmentVariable("FERNO_OTHER_WM") != QLatin1String("xfwm4"))
            QVERIFY2(strActions.contains("_NET_WM_ACTION_CLOSE") == close, qPrintable(strActions));
    }

    // openbox gives every window a minimise button; one without it in its template comes back.
    // It may come back before a poll of its map state sees it gone, so the window manager's
    // iconify is seen through WM_STATE first: until then a viewable window proves nothing.
    const CIconifyWatch watch(&dlg);
    Run("xdotool", {"windowminimize", WindowId(dlg)});
    QTRY_VERIFY_WITH_TIMEOUT(watch.WasIconified(), 15000);
    if (minimize) {
        QTRY_VERIFY(!IsViewable(dlg));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(IsViewable(dlg) && !platform::IsIconicOnWindowSystem(&dlg), 15000);
        QTRY_VERIFY(!dlg.isMinimized());
    }
}

void DialogWindowOnScreenTest::popupIsUnmanagedAtItsCorner() {
    CLogDlg dlg;
    QVERIFY(StopOwnTicks(dlg));
    for (int nRound = 0; nRound < 2; ++nRound) {
        dlg.AddLog("line " + std::to_string(nRound));
        QTRY_VERIFY(IsViewable(dlg));
        // No window manager moves it, lists it in a task bar or pager, or gives it the keyboard.
        QVERIFY2(Run("xwininfo", {"-id", WindowId(dlg)}).contains("Override Redirect State: yes"),
                 "the window manager manages the popup");
        const QString strClients = Run("xprop", {"-root", "_NET_CLIENT_LIST"});
        QVERIFY2(!strClients.contains(QString::asprintf("0x%llx", dlg.winId())),
                 qPrintable(strClients));
        // Exactly at the work area's corner, as the X server has it.
        const QRect rcWork = platform::GetPrimaryWorkArea();
        QCOMPARE(ScreenRect(dlg).bottomRight(), rcWork.bottomRight());
        // i3 publishes no work area: the popup stands right above its bar, clear of its tray.
        if (qEnvironmentVariable("FERNO_OTHER_WM") == QLatin1String("i3")) {
            const QString strBar =
                Run("xdotool", {"search", "--class", "i3bar"}).section('\n', 0, 0).trimmed();
            QVERIFY2(!strBar.isEmpty(), "no i3bar");
            const QString strInfo = Run("xwininfo", {"-id", strBar});
            const int nBarTop = QRegularExpression("Absolute upper-left Y:\\s+(\\d+)")
                                    .match(strInfo)
                                    .captured(1)
                                    .toInt();
            QVERIFY(nBarTop > 0);
            QCOMPARE(ScreenRect(dlg).bottom(), nBarTop - 1);
        }
        QCOMPARE(TopMostWindow(), static_cast<unsigned long>(dlg.winId()));
        dlg.hide();
        dlg.m_nShowTicks = 0;
        QTRY_VERIFY(!IsViewable(dlg));
    }
}

void DialogWindowOnScreenTest::popupStaysAboveAWindowRaisedLater() {
    CLogDlg dlg;
    QVERIFY(StopOwnTicks(dlg));
    dlg.AddLog("under a new window");
    QTRY_VERIFY(IsViewable(dlg));
    // Another program's window that comes up over the popup's corner later, at the top of the
    // stack: the window manager's own windows, its frames, go there the same way.
    QWidget other(nullptr, Qt::Tool | Qt::X11BypassWindowManagerHint);
    other.setGeometry(QRect(ScreenRect(dlg).topLeft(), QSize(100, 60)));
    other.show();
    QTRY_VERIFY(IsViewable(other));
    QTRY_COMPARE(TopMostWindow(), static_cast<unsigned long>(other.winId()));
    Tick(dlg);
    QTRY_COMPARE(TopMostWindow(), static_cast<unsigned long>(dlg.winId()));
}

void DialogWindowOnScreenTest::popupTakenAwayComesBack_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("takesItAway");
    QTest::newRow("unmapped") << "windowunmap" << true;
    // The window manager does not manage the popup, so a request to iconify it goes nowhere.
    QTest::newRow("iconify asked") << "windowminimize" << false;
}

void DialogWindowOnScreenTest::popupTakenAwayComesBack() {
    QFETCH(QString, command);
    QFETCH(bool, takesItAway);
    CLogDlg dlg;
    QVERIFY(StopOwnTicks(dlg));
    dlg.AddLog("visible");
    QTRY_VERIFY(IsViewable(dlg));
    Tick(dlg);
    const QPoint ptPlace = dlg.pos();
    Run("xdotool", {command, WindowId(dlg)});
    if (takesItAway) {
        QTRY_VERIFY(!IsViewable(dlg));
        // Qt still counts the window as shown; the next ticks must map it again.
        QVERIFY(dlg.isVisible());
    } else {
        // The request has reached the window manager once a later one has come back.
        Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        QVERIFY(!platform::IsIconicOnWindowSystem(&dlg));
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            Tick(dlg);
            return IsViewable(dlg);
        }(),
        5000);
    QVERIFY(dlg.m_nShowTicks > 0);
    QCOMPARE(dlg.pos(), ptPlace);
}

void DialogWindowOnScreenTest::popupNeverTakesTheKeyboard() {
    // The user types in another window while lines are logged: the keys stay there.
    CHostNameDlg other;
    other.show();
    QTRY_VERIFY(IsViewable(other));
    Run("xdotool", {"windowactivate", "--sync", WindowId(other)});
    QTRY_COMPARE(Run("xdotool", {"getwindowfocus"}).trimmed(), WindowId(other));
    auto* pEdit = other.findChild<QLineEdit*>(QStringLiteral("hostNameEdit"));
    QTRY_VERIFY(pEdit->hasFocus());

    CLogDlg dlg;
    QVERIFY(StopOwnTicks(dlg));
    // openbox gives no focus to a new utility window anyway; a Wayland compositor gives it to
    // every surface that accepts it, so the window must say it does not.
    QVERIFY(dlg.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(dlg.testAttribute(Qt::WA_ShowWithoutActivating));
    dlg.AddLog("first");
    QTRY_VERIFY(IsViewable(dlg));
    Tick(dlg);
    // Taken away and mapped again by the next tick: that map must not take the keyboard either.
    Run("xdotool", {"windowunmap", WindowId(dlg)});
    QTRY_VERIFY(!IsViewable(dlg));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            Tick(dlg);
            return IsViewable(dlg);
        }(),
        5000);
    dlg.AddLog("second");
    Run("xdotool", {"type", "--delay", "5", "abc"});
    QTRY_COMPARE(pEdit->text(), QString("abc"));
    QCOMPARE(Run("xdotool", {"getwindowfocus"}).trimmed(), WindowId(other));
    QVERIFY(!dlg.isActiveWindow());
}

void DialogWindowOnScreenTest::focusComesBackAfterANestedDialog() {
    // 保存/呼出 → 新規追加 → a name → Enter: the keyboard is the profiles dialog's again, as the
    // window manager sees it, and a key typed now (Esc) reaches it.
    QFile::remove(QString::fromStdString(CHostProfileStore::GetSettingsFilePath()));
    CFernoDlgShell main;
    QString strHostsFocused;
    QString strHostsId;
    bool bHostsClosedByKey = false;
    guitest::RunModal(main, [&] {
        QTRY_VERIFY(IsViewable(main));
        Run("xdotool", {"windowactivate", "--sync", WindowId(main)});
        QTRY_COMPARE(Run("xdotool", {"getwindowfocus"}).trimmed(), WindowId(main));
        guitest::WhenModalOpens(QStringLiteral("FTPホスト"), [&](QWidget* pHosts) {
            strHostsId = WindowId(*pHosts);
            QTRY_COMPARE(Run("xdotool", {"getwindowfocus"}).trimmed(), strHostsId);
            guitest::WhenModalOpens(QStringLiteral("ホスト名入力"), [](QWidget* pName) {
                QTRY_COMPARE(Run("xdotool", {"getwindowfocus"}).trimmed(), WindowId(*pName));
                Run("xdotool", {"type", "--delay", "10", "nested"});
                auto* pEdit = guitest::Named<QLineEdit>(pName, "hostNameEdit");
                QTRY_COMPARE(pEdit->text(), QStringLiteral("nested"));
                // Enter, typed as a user types it, accepts the name.
                QPointer<QWidget> pOpen = pName;
                Run("xdotool", {"key", "Return"});
                QTRY_VERIFY(pOpen.isNull() || !pOpen->isVisible());
            });
            guitest::Named<QPushButton>(pHosts, "newButton")->click();
            QTRY_COMPARE(Run("xdotool", {"getwindowfocus"}).trimmed(), strHostsId);
            QTRY_VERIFY(pHosts->isActiveWindow());
            strHostsFocused = QApplication::focusWidget() != nullptr
                                  ? QApplication::focusWidget()->window()->windowTitle()
                                  : QString();
            QPointer<QWidget> pOpen = pHosts;
            Run("xdotool", {"key", "Escape"});
            QTRY_VERIFY(pOpen.isNull() || !pOpen->isVisible());
            bHostsClosedByKey = true;
        });
        guitest::Named<QPushButton>(&main, "saveButton")->click();
        QTRY_COMPARE(Run("xdotool", {"getwindowfocus"}).trimmed(), WindowId(main));
        main.done(QDialog::Rejected);
    });
    QCOMPARE(strHostsFocused, QStringLiteral("FTPホスト"));
    QVERIFY(bHostsClosedByKey);
    const std::vector<std::string> names = CHostProfileStore().ReadNameList();
    QStringList stored;
    for (const std::string& strName : names)
        stored << QString::fromStdString(strName);
    QCOMPARE(stored, QStringList{QStringLiteral("nested")});
}

void DialogWindowOnScreenTest::trayClickWhileThePopupShows() {
    // A panel with a tray at the bottom edge, as desktops have it (a dock under i3, whose own bar
    // shows no tray on a display without a primary output). fluxbox's own toolbar at the bottom
    // has a tray, which holds the display's tray selection, and a second one would find it taken.
    QProcess panel;
    const auto stopPanel = qScopeGuard([&] {
        panel.kill();
        panel.waitForFinished();
    });
    if (qEnvironmentVariable("FERNO_XVFB_WM") != QLatin1String("fluxbox")) {
        panel.start("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                               "--width", "120", "--height", "24", "--SetDockType", "true",
                               "--SetPartialStrut", "true", "--transparent", "false"});
        QVERIFY2(panel.waitForStarted(), "trayer is not installed");
    }
    QTRY_VERIFY_WITH_TIMEOUT(platform::CTrayIcon::IsAvailable(), 10000);
    CFernoDlgShell main;
    guitest::RunModal(main, [&] {
        QTRY_VERIFY(IsViewable(main));
        main.OnSysCommand(CFernoDlgShell::SC_MINIMIZE);
        QTRY_VERIFY_WITH_TIMEOUT(!IsViewable(main) && main.TrayIcon().IsRegistered(), 10000);
        QRect rcIcon;
        const auto IconPlaced = [&] {
            rcIcon = TrayIconRect(main);
            return !rcIcon.isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(IconPlaced(), 10000);
        // A line shows, as after a save, and goes on showing for the whole test.
        CLogDlg& popup = *main.m_pLogDlg;
        StopOwnTicks(popup);
        popup.AddLog("saved");
        QTRY_VERIFY(IsViewable(popup));
        QVERIFY2(!ScreenRect(popup).intersects(rcIcon), "the popup covers the tray icon");
        // A host that has just taken the icon may still be laying it out, and a click that comes
        // before it is ready is lost: the icon is clicked where it is now until the window is
        // back. While the popup shows it never moves away, so a popup that took the click would
        // keep the window hidden for good. Each click the program sees must bring it back, and
        // not iconified: a window manager that maps it iconic sends it straight back to the tray.
        int nClicks = 0;
        connect(&main.TrayIcon(), &platform::CTrayIcon::Clicked, &main, [&] { ++nClicks; });
        QDeadlineTimer deadline(15000);
        bool bBack = false;
        while (!bBack && nClicks == 0 && !deadline.hasExpired()) {
            rcIcon = TrayIconRect(main);
            if (!rcIcon.isEmpty())
                Run("xdotool", {"mousemove", QString::number(rcIcon.center().x()),
                                QString::number(rcIcon.center().y()), "click", "1"});
            bBack = QTest::qWaitFor([&] { return IsViewable(main); }, 1000);
        }
        QVERIFY2(nClicks > 0, "no click on the tray icon reached the program");
        QTRY_VERIFY2_WITH_TIMEOUT(IsViewable(main), "the window did not come back from the tray",
                                  10000);
        // Qt's reports of the window manager's states come in after the map; one that read the
        // window as minimised again would send it back to the tray. They have all come once a
        // request sent after them has come back, and their events have run.
        Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!main.isMinimized());
        QVERIFY(!main.TrayIcon().IsShown());
        QVERIFY(IsViewable(main));
        QVERIFY(IsViewable(popup));
        main.done(QDialog::Rejected);
    });
}

void DialogWindowOnScreenTest::menuKeysAsTheDesktopSendsThem_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("editMenu");
    QTest::newRow("Menu in an edit box") << "Menu"
                                         << "serverNameEdit" << true;
    QTest::newRow("Shift+F10 in an edit box") << "shift+F10"
                                              << "serverNameEdit" << true;
    QTest::newRow("Menu on a button") << "Menu"
                                      << "browseButton" << false;
    QTest::newRow("Shift+F10 on a button") << "shift+F10"
                                           << "browseButton" << false;
}

void DialogWindowOnScreenTest::menuKeysAsTheDesktopSendsThem() {
    // Typed through the X server: Qt's X11 platform makes a context menu of the Menu key by
    // itself, and exactly one menu opens, the edit box's own or the window menu.
    QFETCH(QString, keys);
    QFETCH(QString, control);
    QFETCH(bool, editMenu);
    CFernoDlgShell main;
    auto* pControl = guitest::Named<QWidget>(&main, qPrintable(control));
    QVERIFY(pControl != nullptr);
    // The edit box's menu goes when it closes: what it was is taken while it shows.
    const QWidget* pMenuOf = nullptr;
    bool bWindowMenu = false;
    int nMenusShown = 0;
    guitest::RunModal(main, [&] {
        QTRY_VERIFY(IsViewable(main));
        Run("xdotool", {"windowactivate", "--sync", WindowId(main)});
        QTRY_COMPARE(Run("xdotool", {"getwindowfocus"}).trimmed(), WindowId(main));
        pControl->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), pControl);
        Run("xdotool", {"key", keys});
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        QWidget* pPopup = QApplication::activePopupWidget();
        pMenuOf = pPopup->parentWidget();
        bWindowMenu = pPopup == &main.WindowMenu();
        for (const QWidget* pWindow : QApplication::topLevelWidgets())
            nMenusShown += qobject_cast<const QMenu*>(pWindow) != nullptr && pWindow->isVisible();
        pPopup->close();
        main.done(QDialog::Rejected);
    });
    QCOMPARE(nMenusShown, 1);
    QCOMPARE(bWindowMenu, !editMenu);
    if (editMenu)
        QCOMPARE(pMenuOf, pControl);
}

QTEST_MAIN(DialogWindowOnScreenTest)
#include "DialogWindowOnScreenTest.moc"
