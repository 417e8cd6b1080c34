// The file dialog's history in Qt's QtProject.conf: private, whether the file was there or not.
#include "app/FernoApp.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"

#include "profiles/ProfileTestDirs.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QtTest>

using namespace profiletest;

// Checks that the settings file Qt writes when a file dialog closes ends with mode 0600. Each data
// row puts the file in a starting state, then a modal dialog is opened on a folder made for the
// test, and a timer rejects it from inside the dialog's own event loop. The file is read only
// after DoModal returns, because the history is written by then.
class FileDialogHistoryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(SetUpDirs());
        InitWidgetsApplication();
    }
    void init() { QVERIFY(CleanDirs()); }
    void historyIsPrivate_data();
    void historyIsPrivate();
};

void FileDialogHistoryTest::historyIsPrivate_data() {
    QTest::addColumn<int>("existingMode"); // 0: no file before
    QTest::newRow("no file yet") << 0;
    QTest::newRow("file of mode 0644") << 0644;
    QTest::newRow("file of mode 0666") << 0666;
}

void FileDialogHistoryTest::historyIsPrivate() {
    QFETCH(int, existingMode);
    const QString strConf = ConfigDir() + QStringLiteral("/QtProject.conf");
    if (existingMode != 0) {
        QVERIFY(WriteBytes(strConf, "[FileDialog]\nviewMode=Detail\n"));
        QCOMPARE(::chmod(QFile::encodeName(strConf).constData(), mode_t(existingMode)), 0);
    }
    // Under umask 022 a file created as 0666 comes out as 0644, so the 0600 expected below cannot
    // come from the mask.
    const CUmask keepMask{022};
    const QString strFolder = DataDir() + QStringLiteral("/visited");
    QVERIFY(QDir().mkpath(strFolder));
    platform::CFileDialog dialog("すべてのファイル (*.*)", nullptr);
    dialog.m_strInitialDir = strFolder.toStdString();
    bool bSeen = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* pDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            bSeen = true;
            pDialog->reject();
        }
    });
    // The timer repeats, so a tick that comes before the dialog is active does nothing and the
    // next one tries again.
    closer.start(20);
    QCOMPARE(dialog.DoModal(), platform::IDCANCEL);
    QVERIFY(bSeen);
    // Qt wrote its history, with the visited folder, into a file only the user may read.
    QVERIFY(ReadBytes(strConf).contains("lastVisited"));
    // The match is case-sensitive: "lastVisited" has a capital V and does not satisfy it.
    QVERIFY(ReadBytes(strConf).contains("visited"));
    QCOMPARE(ModeOf(strConf), 0600u);
}

QTEST_MAIN(FileDialogHistoryTest)
#include "FileDialogHistoryTest.moc"
