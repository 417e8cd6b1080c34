// Watching end to end: the real main window, real files, real inotify and a real FTP server.
#include "app/FernoDlg.h"
#include "log/Format.h"
#include "log/LogDlg.h"
#include "log/LogModel.h"
#include "res/Strings.h"
#include "watch/FileUpdateCheck.h"

#include "GuiTestSupport.h"
#include "support/FtpTestServer.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using guitest::Control;

namespace {

constexpr int kUploadWaitMs = 15000;

// The log's messages, oldest first, without their time of day.
QStringList LogMessages(const CFernoDlg& dlg) {
    QStringList messages;
    const QString strLog = QString::fromStdString(dlg.m_pLogDlg->m_strLog);
    for (const QString& strLine : strLog.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        messages.prepend(strLine.mid(9));
    return messages;
}

// The files put in place, in order: each copy takes its name by RNTO once it is whole.
QByteArrayList Stores(CFtpTestServer& server) {
    QByteArrayList stores;
    for (const QByteArray& strCommand : server.TakeCommands()) {
        if (strCommand.startsWith("RNTO"))
            stores << strCommand;
    }
    return stores;
}

// The length of the kernel's inotify queue, or 0 where it cannot be filled in a test.
int InotifyQueueLimit() {
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    if (!limitFile.open(QIODevice::ReadOnly))
        return 0;
    const int nLimit = limitFile.readAll().trimmed().toInt();
    return nLimit > 0 && nLimit <= 1'000'000 ? nLimit : 0;
}

} // namespace

class FernoDlgWatchTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startLogsAndGreysOut();
    void startLogsEveryFilePaintingOnce_data();
    void startLogsEveryFilePaintingOnce();
    void queueOverflowFindsEveryChange();
    void netBeneathTheNoticeTestsEveryFile();
    void savedFileReachesTheServer();
    void saveByRenameIsUploaded();
    void unwatchedFileUploadsNothing();
    void twoFilesUploadInCheckerOrder();
    void failedUploadWaitsForTheNextChange();
    void stopGivesTheControlsBack();
    void uploadPathShownNormalised_data();
    void uploadPathShownNormalised();
    void noFilesWarns();
    void vanishedDirectorySaysItCannotWatch();
    void closingWhileWatchingLogsNoStop();
    void windowAnswersAndStopsDuringUpload();
    void closeDuringUploadEndsAtOnce_data();
    void closeDuringUploadEndsAtOnce();
    void replacedDirectoryKeepsWatching_data();
    void replacedDirectoryKeepsWatching();
    void copyKeepingTheTimeIsUploaded();
    void editorSaveInStepsUploadsOnce();

private:
    // Chooses the names in the site directory and fills the FTP boxes as a user would.
    void Prepare(CFernoDlg& dlg, const QStringList& names, const QString& strUploadPath,
                 const CFtpTestServer* pServer = nullptr, const QString& strDirectory = {});
    // Starts an upload to the slow server that lasts until it is abandoned.
    void StartSlowUpload(CFernoDlg& dlg);
    void ClickToggle(CFernoDlg& dlg) { Control<QPushButton>(dlg, 1003)->click(); }
    QString SitePath(const QString& strName) const { return m_pSite->filePath(strName); }

    CFtpTestServer m_server;
    // Takes 32 KiB a second: a large file's upload lasts minutes.
    CFtpTestServer m_slowServer{[] {
        CFtpTestServer::Options options;
        options.nReadLimit = 32 * 1024;
        return options;
    }()};
    std::unique_ptr<QTemporaryDir> m_pSite;
    std::unique_ptr<CFernoDlg> m_pDlg;
    std::unique_ptr<guitest::CRecorder> m_pRecorder;
};

void FernoDlgWatchTest::initTestCase() {
    InitWidgetsApplication();
    QVERIFY2(m_server.Start(), qPrintable(m_server.ErrorText()));
    QVERIFY2(m_slowServer.Start(), qPrintable(m_slowServer.ErrorText()));
}

void FernoDlgWatchTest::init() {
    m_pSite = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pSite->isValid());
    for (const char* pszName : {"a.html", "b.css", "c.js", "other.txt"})
        QVERIFY(testfiles::WriteFile(SitePath(pszName), QByteArray("old ") + pszName));
    m_pRecorder = std::make_unique<guitest::CRecorder>();
    m_pDlg = std::make_unique<CFernoDlg>();
    m_server.TakeCommands();
}

void FernoDlgWatchTest::cleanup() {
    m_pDlg.reset();
    m_pRecorder.reset();
    m_pSite.reset();
}

void FernoDlgWatchTest::Prepare(CFernoDlg& dlg, const QStringList& names,
                                const QString& strUploadPath, const CFtpTestServer* pServer,
                                const QString& strDirectory) {
    const CFtpTestServer& server = pServer != nullptr ? *pServer : m_server;
    dlg.m_strLocalPath =
        ((strDirectory.isEmpty() ? m_pSite->path() : strDirectory) + "/").toStdString();
    std::string strSelected;
    for (const QString& strName : names)
        strSelected += strName.toStdString() + "|";
    dlg.m_strSelectedFiles = strSelected + "|";
    dlg.SetFilesToListCtrl();
    dlg.UpdateData(false);
    Control<QLineEdit>(dlg, 1006)->setText(server.ServerName());
    Control<QLineEdit>(dlg, 1008)->setText(server.UserName());
    Control<QLineEdit>(dlg, 1009)->setText(server.Password());
    Control<QLineEdit>(dlg, 1010)->setText(strUploadPath);
}

void FernoDlgWatchTest::startLogsAndGreysOut() {
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {"b.css", "a.html", "c.js"}, "upload");
    ClickToggle(dlg);
    QVERIFY(Control<QPushButton>(dlg, 1003)->isChecked());
    QCOMPARE(LogMessages(dlg),
             (QStringList{"ファイル \"b.css\" を監視します。", "ファイル \"a.html\" を監視します。",
                          "ファイル \"c.js\" を監視します。", "3 個のファイル監視を開始します。"}));
    QCOMPARE(dlg.m_checkers.size(), std::size_t{3});
    QCOMPARE(dlg.m_checkers[0]->m_ftpInfo.strUploadPath, std::string("/upload/"));
    for (const int nId : {1015, 1001, 1025, 1011, 1009, 1010, 1013, 1006, 1008})
        QVERIFY(!guitest::ControlIn<QWidget>(&dlg, nId)->isEnabled());
    QVERIFY(guitest::ControlIn<QWidget>(&dlg, 1003)->isEnabled());
    QVERIFY(dlg.m_changeSignal.IsOpen());
}

void FernoDlgWatchTest::startLogsEveryFilePaintingOnce_data() {
    QTest::addColumn<int>("files");
    // Twelve lines fit the log's 1024 bytes whole; of 2,000 the newest do.
    QTest::newRow("12 files") << 12;
    QTest::newRow("2,000 files") << 2000;
}

void FernoDlgWatchTest::startLogsEveryFilePaintingOnce() {
    QFETCH(int, files);
    CFernoDlg& dlg = *m_pDlg;
    QStringList names;
    for (int i = 0; i < files; ++i) {
        names << QStringLiteral("f%1.html").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY(testfiles::WriteFile(SitePath(names.back()), "f"));
    }
    Prepare(dlg, names, "upload");
    // The log the lines make, one after the other, each in its place.
    CLogModel expected;
    for (const QString& strName : names)
        expected.AddLine("00:00:00", FormatText(res::kWatchingFile, strName.toUtf8().constData()));
    expected.AddLine("00:00:00", FormatText(res::kWatchStarted, files));
    QStringList expectedMessages;
    for (const QString& strLine : QString::fromStdString(expected.m_strLog)
                                      .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        expectedMessages.prepend(strLine.mid(9));
    if (files <= 12)
        QCOMPARE(expectedMessages.size(), files + 1);

    // What one line alone costs the popup: its show and its own paint.
    int nOneLinePaints = 0;
    {
        CLogDlg alone;
        guitest::CPaintCounter alonePaints(alone);
        alone.AddLog("alone");
        nOneLinePaints = alonePaints.m_nPaints;
    }
    guitest::CPaintCounter paints(*dlg.m_pLogDlg);
    ClickToggle(dlg);
    QCOMPARE(paints.m_nPaints, nOneLinePaints);
    QVERIFY(dlg.m_pLogDlg->isVisible());
    QCOMPARE(LogMessages(dlg), expectedMessages);
    QCOMPARE(dlg.m_checkers.size(), static_cast<std::size_t>(files));
}

void FernoDlgWatchTest::queueOverflowFindsEveryChange() {
    const int nQueueLimit = InotifyQueueLimit();
    if (nQueueLimit == 0)
        QSKIP("the inotify queue cannot be filled here");
    CFernoDlg& dlg = *m_pDlg;
    // A folder of its own: the server outlives the test.
    QVERIFY(QDir(m_server.RootDir()).mkpath(QStringLiteral("overflow")));
    Prepare(dlg, {"a.html", "b.css"}, "/overflow/");
    ClickToggle(dlg);
    // Nothing reads the queue until the event loop runs again: a.html's change is queued, the
    // queue fills with changes of an unwatched file (two names, so that inotify merges none),
    // and b.css's change is dropped.
    const QByteArray contentA = testfiles::RandomBytes(3000, 11);
    const QByteArray contentB = testfiles::RandomBytes(3000, 12);
    QVERIFY(testfiles::WriteFile(SitePath("a.html"), contentA));
    const std::string strOther = SitePath("other.txt").toStdString();
    const std::string strC = SitePath("c.js").toStdString();
    for (int i = 0; i < nQueueLimit + 100; ++i)
        QVERIFY(::utimensat(AT_FDCWD, (i % 2 ? strOther : strC).c_str(), nullptr, 0) == 0);
    QVERIFY(testfiles::WriteFile(SitePath("b.css"), contentB));

    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/overflow/a.html"), contentA, kUploadWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/overflow/b.css"), contentB, kUploadWaitMs);
    QVERIFY(dlg.m_changeSignal.GetOverflowCount() >= 1);
}

void FernoDlgWatchTest::netBeneathTheNoticeTestsEveryFile() {
    CFernoDlg& dlg = *m_pDlg;
    // c.js has a second name in another directory: a write through it changes the watched file
    // and tells the watched directory nothing.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString strOtherName = elsewhere.filePath(QStringLiteral("c.js"));
    QVERIFY(::link(SitePath("c.js").toUtf8().constData(), strOtherName.toUtf8().constData()) == 0);
    QVERIFY(QDir(m_server.RootDir()).mkpath(QStringLiteral("net")));
    Prepare(dlg, {"a.html", "c.js"}, "/net/");
    ClickToggle(dlg);
    const QByteArray contentC = testfiles::RandomBytes(2000, 21);
    QVERIFY(testfiles::WriteFile(strOtherName, contentC));

    // A save's notice names a.html: its pass tests a.html alone.
    const QByteArray firstA = testfiles::RandomBytes(2000, 22);
    QVERIFY(testfiles::WriteFile(SitePath("a.html"), firstA));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/net/a.html"), firstA, kUploadWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsPassRunning(), kUploadWaitMs);
    QVERIFY(m_server.StoredFile("/net/c.js").isNull());

    // A test of the signal elsewhere takes the notice of the next save: the 250 ms tick finds
    // the signal set, and its pass tests every file.
    const QByteArray secondA = testfiles::RandomBytes(2000, 23);
    QVERIFY(testfiles::WriteFile(SitePath("a.html"), secondA));
    QVERIFY(dlg.m_changeSignal.IsSet());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/net/a.html"), secondA, kUploadWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/net/c.js"), contentC, kUploadWaitMs);
}

void FernoDlgWatchTest::savedFileReachesTheServer() {
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {"a.html", "b.css"}, "/upload/");
    ClickToggle(dlg);
    const QByteArray content = testfiles::RandomBytes(5000, 7);
    QVERIFY(testfiles::WriteFile(SitePath("a.html"), content));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/upload/a.html"), content, kUploadWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(LogMessages(dlg).contains("a.html のアップロードは完了しました。"),
                             kUploadWaitMs);
    const QStringList messages = LogMessages(dlg);
    QCOMPARE(messages.mid(3), (QStringList{"a.html の変更を検出しました。アップロードします...",
                                           "a.html のアップロードは完了しました。"}));
    QCOMPARE(m_pRecorder->m_beeps, std::vector<unsigned>{64});
    QVERIFY(m_server.StoredFile("/upload/b.css").isNull());
}

void FernoDlgWatchTest::saveByRenameIsUploaded() {
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {"b.css"}, "/upload/");
    ClickToggle(dlg);
    // As editors save: write a new file beside it, then rename it over the old one.
    QVERIFY(testfiles::WriteFile(SitePath(".b.css.swp"), "body { color: red }\n"));
    QVERIFY(testfiles::ShiftWriteTime(SitePath(".b.css.swp"), 5));
    QVERIFY(::rename(QFile::encodeName(SitePath(".b.css.swp")).constData(),
                     QFile::encodeName(SitePath("b.css")).constData()) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/upload/b.css"),
                              QByteArray("body { color: red }\n"), kUploadWaitMs);
}

void FernoDlgWatchTest::unwatchedFileUploadsNothing() {
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {"a.html"}, "/upload/");
    ClickToggle(dlg);
    // The write of an unwatched file runs a pass in which nothing has changed ...
    QVERIFY(testfiles::WriteFile(SitePath("other.txt"), "not watched"));
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.m_changeSignal.IsSet(), kUploadWaitMs);
    // ... and the next write of a watched file is the only upload there is.
    QVERIFY(testfiles::WriteFile(SitePath("a.html"), "watched"));
    QVERIFY(testfiles::ShiftWriteTime(SitePath("a.html"), 5));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/upload/a.html"), QByteArray("watched"),
                              kUploadWaitMs);
    QCOMPARE(Stores(m_server), QByteArrayList{"RNTO /upload/a.html"});
    QVERIFY(m_server.StoredFile("/upload/other.txt").isNull());
}

void FernoDlgWatchTest::twoFilesUploadInCheckerOrder() {
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {"a.html", "b.css"}, "/upload/");
    ClickToggle(dlg);
    // Both writes happen on this thread before the next tick can run: one pass finds both.
    QVERIFY(testfiles::WriteFile(SitePath("b.css"), "second in the string"));
    QVERIFY(testfiles::ShiftWriteTime(SitePath("b.css"), 5));
    QVERIFY(testfiles::WriteFile(SitePath("a.html"), "first in the string"));
    QVERIFY(testfiles::ShiftWriteTime(SitePath("a.html"), 5));
    QTRY_VERIFY_WITH_TIMEOUT(!m_server.StoredFile("/upload/b.css").isNull(), kUploadWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(LogMessages(dlg).contains("b.css のアップロードは完了しました。"),
                             kUploadWaitMs);
    QCOMPARE(Stores(m_server), (QByteArrayList{"RNTO /upload/a.html", "RNTO /upload/b.css"}));
    QCOMPARE(LogMessages(dlg).mid(3),
             (QStringList{"a.html の変更を検出しました。アップロードします...",
                          "a.html のアップロードは完了しました。",
                          "b.css の変更を検出しました。アップロードします...",
                          "b.css のアップロードは完了しました。"}));
}

void FernoDlgWatchTest::failedUploadWaitsForTheNextChange() {
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {"a.html"}, "/missing/");
    ClickToggle(dlg);
    QVERIFY(testfiles::WriteFile(SitePath("a.html"), "v2"));
    QTRY_VERIFY_WITH_TIMEOUT(LogMessages(dlg).contains("a.html アップロード失敗"), kUploadWaitMs);
    QVERIFY(LogMessages(dlg).last().startsWith("FTP ディレクトリの変更 で、エラー「"));
    QCOMPARE(m_pRecorder->m_beeps, std::vector<unsigned>{16});
    const int nLines = static_cast<int>(LogMessages(dlg).size());
    // Another change in the directory: the failed file has not changed again, so nothing.
    QVERIFY(testfiles::WriteFile(SitePath("other.txt"), "noise"));
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.m_changeSignal.IsSet(), kUploadWaitMs);
    QCOMPARE(LogMessages(dlg).size(), nLines);
    // Its next change is tried again.
    QVERIFY(testfiles::WriteFile(SitePath("a.html"), "v3"));
    QVERIFY(testfiles::ShiftWriteTime(SitePath("a.html"), 5));
    QTRY_COMPARE_WITH_TIMEOUT(LogMessages(dlg).count("a.html アップロード失敗"), 2, kUploadWaitMs);
}

void FernoDlgWatchTest::stopGivesTheControlsBack() {
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {"a.html"}, "/upload/");
    ClickToggle(dlg);
    ClickToggle(dlg);
    QVERIFY(!Control<QPushButton>(dlg, 1003)->isChecked());
    QCOMPARE(LogMessages(dlg).last(), QStringLiteral("ファイル監視を停止しました。"));
    for (const int nId : {1015, 1001, 1025, 1011, 1009, 1010, 1013, 1006, 1008})
        QVERIFY(guitest::ControlIn<QWidget>(&dlg, nId)->isEnabled());
    QVERIFY(dlg.m_checkers.empty());
    QVERIFY(!dlg.m_changeSignal.IsOpen());
    // Stopped: a save is not uploaded.
    QVERIFY(testfiles::WriteFile(SitePath("a.html"), "after stop"));
    QVERIFY(!dlg.m_changeSignal.IsSet());
}

void FernoDlgWatchTest::uploadPathShownNormalised_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("withFiles");
    QTest::newRow("empty, start") << ""
                                  << "/" << true;
    QTest::newRow("bare, start") << "upload"
                                 << "/upload/" << true;
    QTest::newRow("front only, no files") << "/upload"
                                          << "/upload/" << false;
}

void FernoDlgWatchTest::uploadPathShownNormalised() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, withFiles);
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, withFiles ? QStringList{"a.html"} : QStringList{}, typed);
    ClickToggle(dlg);
    QCOMPARE(Control<QLineEdit>(dlg, 1010)->text(), shown);
    if (withFiles) {
        // The stop writes the box back too.
        Control<QLineEdit>(dlg, 1010)->setEnabled(true);
        Control<QLineEdit>(dlg, 1010)->setText(typed);
        ClickToggle(dlg);
        QCOMPARE(Control<QLineEdit>(dlg, 1010)->text(), shown);
    }
}

void FernoDlgWatchTest::noFilesWarns() {
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {}, "/upload/");
    ClickToggle(dlg);
    QCOMPARE(m_pRecorder->m_boxes.size(), std::size_t{1});
    QCOMPARE(m_pRecorder->m_boxes[0].second, platform::MB_ICONWARNING);
    QVERIFY(!Control<QPushButton>(dlg, 1003)->isChecked());
    QVERIFY(dlg.m_pLogDlg->m_strLog.empty());
    QVERIFY(guitest::ControlIn<QWidget>(&dlg, 1001)->isEnabled());
}

void FernoDlgWatchTest::vanishedDirectorySaysItCannotWatch() {
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {"a.html"}, "/upload/");
    const QString strGone = m_pSite->path();
    m_pSite.reset();
    QVERIFY(!QDir(strGone).exists());
    ClickToggle(dlg);
    QVERIFY(Control<QPushButton>(dlg, 1003)->isChecked());
    const QStringList messages = LogMessages(dlg);
    QCOMPARE(messages.size(), 3);
    QCOMPARE(messages[0], QStringLiteral("ファイル \"a.html\" を監視します。"));
    QCOMPARE(messages[1], QStringLiteral("1 個のファイル監視を開始します。"));
    QVERIFY(messages[2].startsWith(
        QStringLiteral("ディレクトリ \"%1/\" を監視できません").arg(strGone)));
    QVERIFY(!dlg.m_changeSignal.IsOpen());
    QVERIFY(!dlg.m_changeSignal.IsSet());
}

namespace {

// Keeps the log text as it stood when the window went, since the popup goes with it.
class CClosingFernoDlg : public CFernoDlg {
public:
    std::string m_strLogAtShutdown;
    std::size_t m_nCheckersAtShutdown = 99;

protected:
    void ShutDown() override {
        m_strLogAtShutdown = m_pLogDlg->m_strLog;
        CFernoDlg::ShutDown();
        m_nCheckersAtShutdown = m_checkers.size();
    }
};

} // namespace

void FernoDlgWatchTest::closingWhileWatchingLogsNoStop() {
    CClosingFernoDlg dlg;
    const int nResult = guitest::RunModal(dlg, [&] {
        Prepare(dlg, {"a.html"}, "/upload/");
        ClickToggle(dlg);
        QVERIFY(dlg.m_checkers.size() == 1);
        QTest::keyClick(guitest::ControlIn<QWidget>(&dlg, 1003), Qt::Key_Escape);
    });
    QCOMPARE(nResult, int(QDialog::Rejected));
    QCOMPARE(dlg.m_nCheckersAtShutdown, std::size_t{0});
    QVERIFY(dlg.m_strLogAtShutdown.find("1 個のファイル監視を開始します。") != std::string::npos);
    QVERIFY(dlg.m_strLogAtShutdown.find("ファイル監視を停止しました。") == std::string::npos);
    QVERIFY(dlg.m_pLogDlg == nullptr);
}

void FernoDlgWatchTest::StartSlowUpload(CFernoDlg& dlg) {
    m_slowServer.TakeCommands();
    Prepare(dlg, {"a.html"}, "/upload/", &m_slowServer);
    ClickToggle(dlg);
    // 256 MiB: more than every socket buffer between here and the server holds.
    QVERIFY(testfiles::MakeSparseFile(SitePath("a.html"), std::int64_t{256} << 20));
    QTRY_VERIFY_WITH_TIMEOUT(
        LogMessages(dlg).contains("a.html の変更を検出しました。アップロードします..."),
        kUploadWaitMs);
    const QByteArrayList commands = m_slowServer.WaitForCommand("STOR", kUploadWaitMs);
    QVERIFY(!commands.isEmpty() && commands.last().startsWith("STOR"));
    QVERIFY(dlg.IsPassRunning());
}

void FernoDlgWatchTest::windowAnswersAndStopsDuringUpload() {
    CFernoDlg& dlg = *m_pDlg;
    StartSlowUpload(dlg);
    if (QTest::currentTestFailed())
        return;
    // For a second of the upload, the window's thread turns its event loop all the time.
    QElapsedTimer clock;
    clock.start();
    qint64 nLastTick = 0;
    qint64 nLongestGap = 0;
    QTimer ticker;
    QEventLoop loop;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        nLongestGap = std::max(nLongestGap, clock.elapsed() - nLastTick);
        nLastTick = clock.elapsed();
        if (nLastTick >= 1000)
            loop.quit();
    });
    ticker.start(10);
    loop.exec();
    // A blocked thread would show the whole second; a loaded machine a few ticks.
    QVERIFY2(nLongestGap < 400, qPrintable(QString::number(nLongestGap)));
    QVERIFY(dlg.IsPassRunning());
    QVERIFY(!LogMessages(dlg).contains("a.html のアップロードは完了しました。"));

    // Alt+R's click: the upload is abandoned and watching has stopped when the click returns.
    clock.restart();
    ClickToggle(dlg);
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!Control<QPushButton>(dlg, 1003)->isChecked());
    QVERIFY(!dlg.IsPassRunning());
    QCOMPARE(
        LogMessages(dlg).mid(2),
        (QStringList{"a.html の変更を検出しました。アップロードします...",
                     "a.html のアップロードを中止しました。", "ファイル監視を停止しました。"}));
    QVERIFY(m_pRecorder->m_beeps.empty());
    for (const int nId : {1015, 1001, 1025, 1011, 1009, 1010, 1013, 1006, 1008})
        QVERIFY(guitest::ControlIn<QWidget>(&dlg, nId)->isEnabled());
}

void FernoDlgWatchTest::closeDuringUploadEndsAtOnce_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Esc") << false;
    QTest::newRow("close box") << true;
}

void FernoDlgWatchTest::closeDuringUploadEndsAtOnce() {
    QFETCH(bool, closeBox);
    CClosingFernoDlg dlg;
    QElapsedTimer clock;
    const int nResult = guitest::RunModal(dlg, [&] {
        StartSlowUpload(dlg);
        if (QTest::currentTestFailed())
            return;
        clock.start();
        if (closeBox)
            dlg.close();
        else
            QTest::keyClick(guitest::ControlIn<QWidget>(&dlg, 1003), Qt::Key_Escape);
    });
    QCOMPARE(nResult, int(QDialog::Rejected));
    QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(dlg.m_nCheckersAtShutdown, std::size_t{0});
    QVERIFY(dlg.m_strLogAtShutdown.find("ファイル監視を停止しました。") == std::string::npos);
}

void FernoDlgWatchTest::replacedDirectoryKeepsWatching_data() {
    QTest::addColumn<QString>("replace");
    QTest::newRow("rm -rf && mkdir") << "rm -rf site && mkdir site";
    QTest::newRow("mv && mkdir") << "mv site site.old && mkdir site";
}

void FernoDlgWatchTest::replacedDirectoryKeepsWatching() {
    QFETCH(QString, replace);
    // The site in a parent of the test's own, so that a build script can replace it.
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString strSite = parent.filePath("site");
    QVERIFY(QDir().mkpath(strSite));
    QVERIFY(testfiles::WriteFile(strSite + "/a.html", "before"));
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {"a.html"}, "/upload/", nullptr, strSite);
    ClickToggle(dlg);

    QVERIFY(QProcess::execute(
                "/bin/sh", {"-c", QStringLiteral("cd '%1' && %2").arg(parent.path(), replace)}) ==
            0);
    const QString strGone = QStringLiteral("ディレクトリ \"%1/\" がなくなりました。").arg(strSite);
    const QString strBack =
        QStringLiteral("ディレクトリ \"%1/\" が作られました。監視を再開します。").arg(strSite);
    QTRY_VERIFY2_WITH_TIMEOUT(LogMessages(dlg).contains(strBack),
                              qPrintable(LogMessages(dlg).join('\n')), kUploadWaitMs);
    QCOMPARE(LogMessages(dlg).filter(strGone).size(), 1);
    // The build's output arrives in the new directory and is uploaded.
    const QByteArray content = testfiles::RandomBytes(3000, 11);
    QVERIFY(testfiles::WriteFile(strSite + "/a.html", content));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/upload/a.html"), content, kUploadWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(LogMessages(dlg).last() == "a.html のアップロードは完了しました。",
                             kUploadWaitMs);
}

void FernoDlgWatchTest::copyKeepingTheTimeIsUploaded() {
    CFernoDlg& dlg = *m_pDlg;
    QVERIFY(testfiles::WriteFile(SitePath("other.txt"), "unpacked from an archive"));
    QVERIFY(testfiles::ShiftWriteTime(SitePath("other.txt"), -86400));
    Prepare(dlg, {"a.html"}, "/upload/");
    ClickToggle(dlg);
    QCOMPARE(QProcess::execute("cp", {"-p", SitePath("other.txt"), SitePath("a.html")}), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/upload/a.html"),
                              QByteArray("unpacked from an archive"), kUploadWaitMs);
}

void FernoDlgWatchTest::editorSaveInStepsUploadsOnce() {
    CFernoDlg& dlg = *m_pDlg;
    Prepare(dlg, {"b.css"}, "/upload/");
    ClickToggle(dlg);
    // As an editor saves, from its own process: a new copy, renamed over the file, then the old
    // file's mode given back, each step a moment after the one before.
    const QByteArray content = "saved in three steps\n";
    std::thread editor([&] {
        testfiles::WriteFile(SitePath(".b.css.new"), content);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::rename(QFile::encodeName(SitePath(".b.css.new")).constData(),
                 QFile::encodeName(SitePath("b.css")).constData());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::chmod(QFile::encodeName(SitePath("b.css")).constData(), 0640);
    });
    editor.join();
    QTRY_COMPARE_WITH_TIMEOUT(m_server.StoredFile("/upload/b.css"), content, kUploadWaitMs);
    // Every change has been through a pass once the signal is clear and no pass runs.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsPassRunning() && !dlg.m_changeSignal.IsSet(), kUploadWaitMs);
    QCOMPARE(Stores(m_server), QByteArrayList{"RNTO /upload/b.css"});
    QCOMPARE(LogMessages(dlg).count("b.css の変更を検出しました。アップロードします..."), 1);
}

QTEST_MAIN(FernoDlgWatchTest)
#include "FernoDlgWatchTest.moc"
