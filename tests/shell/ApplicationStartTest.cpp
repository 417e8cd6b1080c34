// What start-up sets before Qt's application object exists: the window system and the
// runtime directory.
#include "platform/Application.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets or (for a null value) removes a variable for the rest of the test.
void SetVariable(const char* pszName, const QString& strValue) {
    // Null and empty differ here: an empty string that is not null sets the variable to nothing,
    // which the rows on empty values need.
    if (strValue.isNull())
        qunsetenv(pszName);
    else
        qputenv(pszName, strValue.toUtf8());
}

// lstat does not follow links, so for a link this gives the link's own mode. A path that cannot be
// read gives -1, which no real mode equals.
int ModeOf(const QString& strPath) {
    struct stat info = {};
    if (::lstat(QFile::encodeName(strPath).constData(), &info) != 0)
        return -1;
    // The mask keeps the set-user, set-group and sticky bits besides the permissions, so a
    // comparison with 0700 also fails if one of those is set.
    return static_cast<int>(info.st_mode & 07777);
}

} // namespace

class ApplicationStartTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowSystem_data();
    void windowSystem();
    void runtimeDirectory_data();
    void runtimeDirectory();
    void runtimeDirectoryOfTheUserKept();

private:
    // One directory serves all tests and rows of the run, so whatever a row leaves in it is still
    // there for the next.
    QTemporaryDir m_temp;
    QByteArray m_savedTmp;
};

// Qt Test calls this before each row, not just once. It points TMPDIR into the test's own
// directory, so a runtime directory made below TMPDIR lands there.
void ApplicationStartTest::init() {
    m_savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
}

void ApplicationStartTest::cleanup() {
    qputenv("TMPDIR", m_savedTmp);
}

void ApplicationStartTest::windowSystem_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("chosen");
    // A null string means "not set", both for the variables going in and for the expected choice.
    const QString none;
    // Qt tries the platforms of such a list from left to right, so X11 comes first and Wayland is
    // the fallback.
    QTest::newRow("Wayland session with XWayland") << none << ":1"
                                                   << "wayland-0"
                                                   << "xcb;wayland";
    QTest::newRow("X11 session") << none << ":0" << none << "xcb";
    QTest::newRow("empty choice counts as none") << ""
                                                 << ":1"
                                                 << "wayland-0"
                                                 << "xcb;wayland";
    // The expected null means that QT_QPA_PLATFORM must still be unset afterwards.
    QTest::newRow("Wayland only: Qt's own choice") << none << none << "wayland-0" << none;
    QTest::newRow("empty DISPLAY: no X server") << none << ""
                                                << "wayland-0" << none;
    QTest::newRow("the user's wayland wins") << "wayland"
                                             << ":1"
                                             << "wayland-0"
                                             << "wayland";
    QTest::newRow("the user's list wins") << "wayland;xcb"
                                          << ":1"
                                          << "wayland-0"
                                          << "wayland;xcb";
    QTest::newRow("the user's offscreen wins") << "offscreen"
                                               << ":0" << none << "offscreen";
}

void ApplicationStartTest::windowSystem() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, chosen);
    const QByteArray saved[] = {qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"),
                                qgetenv("WAYLAND_DISPLAY")};
    SetVariable("QT_QPA_PLATFORM", platform);
    SetVariable("DISPLAY", display);
    SetVariable("WAYLAND_DISPLAY", waylandDisplay);
    platform::PrepareWindowSystem();
    const QString strResult = qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
                                  ? qEnvironmentVariable("QT_QPA_PLATFORM")
                                  : QString();
    // The saved values go back before the checks, because a failed check returns from the function
    // at once.
    qputenv("QT_QPA_PLATFORM", saved[0]);
    qputenv("DISPLAY", saved[1]);
    qputenv("WAYLAND_DISPLAY", saved[2]);
    // QString treats null and empty as equal, so QCOMPARE on the texts alone would miss a variable
    // that was set to nothing.
    QCOMPARE(strResult.isNull(), chosen.isNull());
    QCOMPARE(strResult, chosen);
}

void ApplicationStartTest::runtimeDirectory_data() {
    QTest::addColumn<QString>("before"); // what stands at TMPDIR/runtime-UID
    QTest::addColumn<bool>("takesIt");   // whether it becomes the runtime directory
    QTest::newRow("nothing: made") << "none" << true;
    QTest::newRow("ours, 0700") << "private" << true;
    QTest::newRow("ours, too open: mended") << "open" << true;
    QTest::newRow("a link: a fresh one instead") << "link" << false;
    QTest::newRow("a file: a fresh one instead") << "file" << false;
    QTest::newRow("another user's: a fresh one instead") << "foreign" << false;
}

void ApplicationStartTest::runtimeDirectory() {
    QFETCH(QString, before);
    QFETCH(bool, takesIt);
    // For effective user 1000 this is "runtime-1000" in the test's directory.
    const QString strUsual = m_temp.filePath(QStringLiteral("runtime-%1").arg(::geteuid()));
    // Clears what the row before left: the first call removes a directory with its contents, the
    // second a file or a link.
    QDir(strUsual).removeRecursively();
    QFile::remove(strUsual);
    QDir(m_temp.path()).mkpath("elsewhere");
    // chmod sets the exact mode whatever the umask is. Since 0755 differs from 0700, a change made
    // through the link would show in the last check.
    QVERIFY(::chmod(QFile::encodeName(m_temp.filePath("elsewhere")).constData(), 0755) == 0);
    const int nElsewhereMode = ModeOf(m_temp.filePath("elsewhere"));
    if (before == "foreign") {
        // Only root can give a directory away; the check itself does not depend on who runs.
        if (::geteuid() != 0)
            QSKIP("needs root to make a directory that another user owns");
        QVERIFY(QDir().mkdir(strUsual));
        // The mode is already 0700, so only the owner sets this row apart from the "private" one.
        // It has to be set before the directory is given away.
        QVERIFY(::chmod(QFile::encodeName(strUsual).constData(), 0700) == 0);
        QVERIFY(::chown(QFile::encodeName(strUsual).constData(), 65534, 65534) == 0);
    } else if (before == "private" || before == "open") {
        QVERIFY(QDir().mkdir(strUsual));
        // The "open" row starts at 0755 and must end at 0700 in the same place, not in a fresh
        // directory.
        QVERIFY(::chmod(QFile::encodeName(strUsual).constData(), before == "open" ? 0755 : 0700) ==
                0);
    } else if (before == "link") {
        QVERIFY(QFile::link(m_temp.filePath("elsewhere"), strUsual));
    } else if (before == "file") {
        QFile file(strUsual);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // With the variable unset, PrepareRuntimeDirectory has to find a directory itself instead of
    // keeping a given one.
    qunsetenv("XDG_RUNTIME_DIR");
    platform::PrepareRuntimeDirectory();
    const QString strChosen = qEnvironmentVariable("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", saved);
    QVERIFY(!strChosen.isEmpty());
    // A refused path must be replaced by another one that still lies under TMPDIR.
    if (takesIt)
        QCOMPARE(strChosen, strUsual);
    else
        QVERIFY2(strChosen != strUsual && strChosen.startsWith(m_temp.path()),
                 qPrintable(strChosen));
    // isDir follows links and would accept a link to a directory, hence the second condition.
    QVERIFY(QFileInfo(strChosen).isDir() && !QFileInfo(strChosen).isSymLink());
    QCOMPARE(ModeOf(strChosen), 0700);
    // What a link pointed to is left as it was.
    if (before == "link")
        QCOMPARE(ModeOf(m_temp.filePath("elsewhere")), nElsewhereMode);
}

// A value that is already set must come back unchanged; here it names an existing directory that
// belongs to the user running the test.
void ApplicationStartTest::runtimeDirectoryOfTheUserKept() {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_temp.path()));
    platform::PrepareRuntimeDirectory();
    const QString strKept = qEnvironmentVariable("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", saved);
    QCOMPARE(strKept, m_temp.path());
}

// This main creates no GUI application, so the platform names under test are only compared as text
// and no display is needed.
QTEST_GUILESS_MAIN(ApplicationStartTest)
#include "ApplicationStartTest.moc"
