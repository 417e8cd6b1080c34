// In a Wayland session (weston or sway with XWayland, Qt's Wayland plugin installed): the program
// comes up on XWayland by itself, its log popup is placed and kept as on X11, and keys typed into
// another program while a line is logged reach that program; under sway with a pointer, a click on
// swaybar's tray item brings the window back while a line shows. Run by weston-session.sh and
// sway-session.sh.
#include "app/FernoApp.h"
#include "app/FernoDlg.h"
#include "log/LogDlg.h"
#include "platform/Application.h"
#include "platform/TrayIcon.h"
#include "res/Strings.h"
#include "shell/FernoDlgShell.h"

#include "GuiTestSupport.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

namespace {

QString Run(const QString& strProgram, const QStringList& arguments) {
    QProcess process;
    process.start(strProgram, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

int KeyPresses(const QString& strFile) {
    QFile file(strFile);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return static_cast<int>(file.readAll().count("KeyPress event"));
}

// The room the compositor's bars leave: under sway as swaymsg reports it (swaybar is no X
// window, so XWayland knows nothing of it), elsewhere the work area Qt reads.
QRect ExpectedWorkArea() {
    if (qEnvironmentVariableIsEmpty("SWAYSOCK"))
        return QGuiApplication::primaryScreen()->availableGeometry();
    const QJsonArray workspaces =
        QJsonDocument::fromJson(Run("swaymsg", {"-r", "-t", "get_workspaces"}).toUtf8()).array();
    for (const auto& value : workspaces) {
        const QJsonObject workspace = value.toObject();
        if (!workspace.value("visible").toBool())
            continue;
        const QJsonObject rect = workspace.value("rect").toObject();
        return {rect.value("x").toInt(), rect.value("y").toInt(), rect.value("width").toInt(),
                rect.value("height").toInt()};
    }
    return {};
}

// A left click at the place (x, y) of sway's output, with the pointer of the display sway runs
// in (sway-session.sh --on-x11): its window there, found by its title, is the output.
bool ClickOnTheOutput(const QString& strDisplay, const QPoint& place) {
    const auto onDisplay = [&](const QString& strProgram, const QStringList& arguments) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", strDisplay);
        process.setProcessEnvironment(environment);
        process.start(strProgram, arguments);
        process.waitForFinished(10000);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    };
    const QRegularExpressionMatch window =
        QRegularExpression(R"("wlroots - X11-1": .*\s\+(-?\d+)\+(-?\d+)\n)")
            .match(onDisplay("xwininfo", {"-root", "-tree"}));
    if (!window.hasMatch())
        return false;
    const QPoint onScreen = place + QPoint(window.captured(1).toInt(), window.captured(2).toInt());
    onDisplay("xdotool", {"mousemove", QString::number(onScreen.x()), QString::number(onScreen.y()),
                          "click", "1"});
    return true;
}

} // namespace

class WaylandSessionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void comesUpOnXWayland();
    void popupShowsAsOnX11();
    void keysReachAnotherProgram();
    void trayClickOnTheBarWhilePopupShows();
};

void WaylandSessionTest::initTestCase() {
    InitWidgetsApplication(res::kAppName);
    QVERIFY2(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"), "run under weston-session.sh");
    QVERIFY(!QStandardPaths::findExecutable("xdotool").isEmpty());
    QVERIFY(!QStandardPaths::findExecutable("xev").isEmpty());
}

void WaylandSessionTest::comesUpOnXWayland() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    CFernoDlg dlg;
    guitest::RunModal(dlg, [&] {
        QWidget* pWindow = &dlg;
        QTRY_VERIFY(pWindow->windowHandle() != nullptr && pWindow->windowHandle()->isExposed());
        // An X window on XWayland's display, found there by its title.
        QTRY_VERIFY(!Run("xdotool", {"search", "--name", "Quillet - Ferno"}).isEmpty());
        dlg.done(QDialog::Rejected);
    });
}

void WaylandSessionTest::popupShowsAsOnX11() {
    CLogDlg dlg;
    dlg.AddLog("line one");
    QWidget* pPopup = &dlg;
    QTRY_VERIFY(pPopup->windowHandle()->isExposed());
    // Placed by the program at the work area's corner, as on X11: a window the compositor's
    // window manager does not manage stays where it is put.
    const QRect work = ExpectedWorkArea();
    QVERIFY(work.isValid());
    // sway's bar at the bottom reserves its edge, and the popup stands above it, clear of its tray.
    if (!qEnvironmentVariableIsEmpty("SWAYSOCK"))
        QVERIFY2(work.bottom() < QGuiApplication::primaryScreen()->geometry().bottom(),
                 "swaybar reserves no edge");
    qInfo("popup at %d,%d %dx%d, work area %d,%d %dx%d", pPopup->x(), pPopup->y(), pPopup->width(),
          pPopup->height(), work.x(), work.y(), work.width(), work.height());
    const QString strInfo = Run("xwininfo", {"-id", QString::number(pPopup->winId())});
    QVERIFY2(strInfo.contains("Override Redirect State: yes"), qPrintable(strInfo));
    const auto value = [&](const char* pszLabel) {
        return QRegularExpression(QString::fromLatin1(pszLabel) + ":\\s+(-?\\d+)")
            .match(strInfo)
            .captured(1)
            .toInt();
    };
    QCOMPARE(QPoint(value("Absolute upper-left X") + value("Width"),
                    value("Absolute upper-left Y") + value("Height")),
             work.bottomRight() + QPoint(1, 1));
    QVERIFY(pPopup->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // What keeps the window manager from giving it the keyboard.
    const QString strHints = Run("xprop", {"-id", QString::number(pPopup->winId()), "WM_HINTS"});
    QVERIFY2(strHints.contains("accepts input or input focus: False"), qPrintable(strHints));
}

void WaylandSessionTest::keysReachAnotherProgram() {
    QTemporaryDir dir;
    const QString strEvents = dir.filePath("xev.txt");
    QProcess other;
    other.setStandardOutputFile(strEvents);
    other.start("xev", {"-name", "ferno-keysink", "-geometry", "240x160"});
    QVERIFY(other.waitForStarted());
    QString strOther;
    const auto findOther = [&] {
        strOther = Run("xdotool", {"search", "--name", "ferno-keysink"}).section('\n', 0, 0);
        return !strOther.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(findOther(), 10000);
    // Into the other program, as a user clicks into the editor whose saves are uploaded.
    QTRY_VERIFY(Run("xdotool", {"getwindowgeometry", strOther}).contains("Geometry"));
    const QStringList geometry = Run("xwininfo", {"-id", strOther})
                                     .split('\n')
                                     .filter(QRegularExpression("Absolute|Width|Height"));
    QCOMPARE(geometry.size(), 4);
    auto value = [&](int i) { return geometry[i].section(':', 1).trimmed().toInt(); };
    const int x = value(0) + (value(2) / 2);
    const int y = value(1) + (value(3) / 2);
    Run("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"});
    QTRY_COMPARE(Run("xdotool", {"getwindowfocus"}), strOther);

    CLogDlg dlg;
    Run("xdotool", {"type", "--delay", "20", "ab"});
    QTRY_COMPARE(KeyPresses(strEvents), 2);
    // The popup appears while the user types on.
    dlg.AddLog("sample.txt の変更を検出しました。アップロードします...");
    QTRY_VERIFY(dlg.windowHandle()->isExposed());
    Run("xdotool", {"type", "--delay", "20", "cde"});
    dlg.AddLog("sample.txt のアップロードは完了しました。");
    Run("xdotool", {"type", "--delay", "20", "fg"});
    QTRY_COMPARE(KeyPresses(strEvents), 7);
    QCOMPARE(Run("xdotool", {"getwindowfocus"}), strOther);
    QVERIFY(QGuiApplication::focusWindow() == nullptr);
    other.terminate();
    other.waitForFinished();
}

void WaylandSessionTest::trayClickOnTheBarWhilePopupShows() {
    if (qEnvironmentVariableIsEmpty("SWAYSOCK"))
        QSKIP("only sway's bar has a tray in these sessions");
    const QString strPointerDisplay = qEnvironmentVariable("FERNO_SWAY_POINTER_DISPLAY");
    if (strPointerDisplay.isEmpty())
        QSKIP("a headless sway has no pointer: the click runs under sway-session.sh --on-x11");
    // swaybar's tray watches the session's bus once the bar is up.
    QTRY_VERIFY_WITH_TIMEOUT(platform::CTrayIcon::IsAvailable(), 10000);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect work = ExpectedWorkArea();
    const int nBarHeight = screen.bottom() - work.bottom();
    QVERIFY2(nBarHeight > 0, "swaybar reserves no edge");
    // The only item on the bar stands at its right end, as wide as the bar is high.
    const QRect icon(screen.right() - nBarHeight + 1, work.bottom() + 1, nBarHeight, nBarHeight);
    CFernoDlgShell main;
    guitest::RunModal(main, [&] {
        QWidget* pWindow = &main;
        QTRY_VERIFY(pWindow->windowHandle() != nullptr && pWindow->windowHandle()->isExposed());
        main.OnSysCommand(CFernoDlgShell::SC_MINIMIZE);
        QTRY_VERIFY_WITH_TIMEOUT(!pWindow->isVisible() && main.TrayIcon().IsRegistered(), 10000);
        // A line shows, as after a save, and goes on showing while the icon is clicked.
        CLogDlg& popup = *main.m_pLogDlg;
        popup.AddLog("saved");
        QWidget* pPopup = &popup;
        QTRY_VERIFY(pPopup->windowHandle() != nullptr && pPopup->windowHandle()->isExposed());
        QVERIFY2(!pPopup->frameGeometry().intersects(icon), "the popup covers the tray icon");
        // A bar that has just taken the item may still be drawing it, and a click before that
        // is lost: it is clicked until the window is back.
        int nClicks = 0;
        connect(&main.TrayIcon(), &platform::CTrayIcon::Clicked, &main, [&] { ++nClicks; });
        QDeadlineTimer deadline(15000);
        bool bBack = false;
        while (!bBack && nClicks == 0 && !deadline.hasExpired()) {
            QVERIFY2(ClickOnTheOutput(strPointerDisplay, icon.center()),
                     "sway's window is not on its display");
            bBack = QTest::qWaitFor([&] { return pWindow->isVisible(); }, 1000);
        }
        QVERIFY2(nClicks > 0, "no click on swaybar's tray item reached the program");
        QTRY_VERIFY2_WITH_TIMEOUT(pWindow->isVisible() && pWindow->windowHandle()->isExposed(),
                                  "the window did not come back from the tray", 10000);
        QVERIFY(!main.isMinimized());
        QVERIFY(!main.TrayIcon().IsShown());
        QVERIFY(pPopup->isVisible());
        main.done(QDialog::Rejected);
    });
}

int main(int argc, char** argv) {
    // As the program starts: the window system is chosen before Qt's application object exists.
    platform::PrepareRuntimeDirectory();
    platform::PrepareWindowSystem();
    QApplication application(argc, argv);
    WaylandSessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WaylandSessionTest.moc"
