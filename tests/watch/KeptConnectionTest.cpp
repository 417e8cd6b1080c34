// Saves to vsftpd, ProFTPD and Pure-FTPd through one kept login over plain FTP (over TLS a login
// each, as ProFTPD refuses a kept login's third data connection): ten saves log in once, enter
// the directory once and ask once for the MLST the server does not know, a burst of twenty files
// goes through one connection in the checkers' order, a connection the server closed (its idle
// time-out, a restart) is replaced with no failure, and a stop while the connection is idle
// closes it at once with QUIT.
#include "log/Format.h"
#include "res/Strings.h"
#include "support/FaultFtpServer.h"
#include "support/RealFtpServers.h"
#include "support/RecordingLogSink.h"
#include "support/SkipOrFail.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "transfer/CertificateQuestion.h"
#include "transfer/KeptConnections.h"
#include "transfer/ServerNotes.h"
#include "transfer/UploadWorker.h"
#include "watch/FileUpdateCheck.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

using Kind = CRealFtpServer::Kind;
using Security = CRealFtpServer::Security;

const QString kUploadDir = QStringLiteral("/htdocs/");

class CRefusingQuestion : public CCertificateQuestion {
public:
    bool AskTrust(const PeerCertificateFacts&) override { return false; }
    bool AskHostKeyTrust(const HostKeyFacts&) override { return false; }
};

QByteArray Lines(const std::vector<std::string>& lines) {
    QByteArray text;
    for (const std::string& strLine : lines)
        text += QByteArray::fromStdString(strLine) + '\n';
    return text;
}

std::vector<std::string> DoneLines(const QString& strName) {
    const QByteArray name = strName.toUtf8();
    return {FormatText(res::kChangeDetected, name.constData()),
            FormatText(res::kUploadDone, name.constData())};
}

// The commands the server received with this verb, in their order.
QByteArrayList CommandsOf(const CRealFtpServer& server, const QByteArray& verb) {
    QByteArrayList found;
    for (const QByteArray& command : server.ReceivedCommands()) {
        if (command == verb || command.startsWith(verb + ' '))
            found << command;
    }
    return found;
}

// The connections the server on this loopback port still holds open: its side of each, in the
// kernel's table (state 01, ESTABLISHED). The server closes an idle one by its time-out.
int OpenServerConnections(quint16 nPort) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int nOpen = 0;
    const QByteArray local = ':' + QByteArray::number(nPort, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "01")
            ++nOpen;
    }
    return nOpen;
}

} // namespace

class KeptConnectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void tenSavesLogInOnce_data();
    void tenSavesLogInOnce();
    void connectionClosedByTheServerIsReplaced_data();
    void connectionClosedByTheServerIsReplaced();
    void burstGoesThroughOneConnectionInOrder_data();
    void burstGoesThroughOneConnectionInOrder();
    void directoryGoneSinceTheLastSaveIsNamed();
    void modeAskedOnlyOfAServerThatTellsIt_data();
    void modeAskedOnlyOfAServerThatTellsIt();
    void stopWhileIdleSendsQuitAtOnce();
    void idleConnectionClosedAfterTheBound();

private:
    // A started vsftpd; the test fails or skips with the reason if it cannot start.
    std::unique_ptr<CRealFtpServer> StartServer(Security nSecurity, int nIdleSeconds = 0,
                                                Kind nKind = Kind::Vsftpd);
    // A checker of the file strName bound to the server, reporting to sink, keeping its
    // connections in pKept.
    std::unique_ptr<CFileUpdateCheck> Checker(const CRealFtpServer& server, const QString& strName,
                                              CRecordingLogSink& sink,
                                              const std::shared_ptr<CKeptConnections>& pKept);
    // Writes content into the local file and uploads it as a change; gives the log lines.
    std::vector<std::string> Save(CFileUpdateCheck& checker, CRecordingLogSink& sink,
                                  const QString& strName, const QByteArray& content);
    bool WriteLocal(const QString& strName, const QByteArray& content) const;

    CTestCertificates m_certs;
    std::unique_ptr<QTemporaryDir> m_pLocalDir;
    std::shared_ptr<CServerNotes> m_pNotes;
};

void KeptConnectionTest::initTestCase() {
    const QString strReason = CRealFtpServer::CannotRunReason();
    if (!strReason.isEmpty())
        FERNO_SKIP_OR_FAIL(qPrintable(strReason));
    QVERIFY2(m_certs.Make(), qPrintable(m_certs.ErrorText()));
}

void KeptConnectionTest::init() {
    m_pLocalDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pLocalDir->isValid());
    m_pNotes = std::make_shared<CServerNotes>();
}

std::unique_ptr<CRealFtpServer> KeptConnectionTest::StartServer(Security nSecurity,
                                                                int nIdleSeconds, Kind nKind) {
    auto pServer = std::make_unique<CRealFtpServer>(nKind, nSecurity, &m_certs);
    if (nIdleSeconds > 0)
        pServer->CloseIdleSessionsAfter(nIdleSeconds);
    if (!pServer->Start()) {
        qWarning("%s did not start: %s", qPrintable(CRealFtpServer::Name(nKind)),
                 qPrintable(pServer->ErrorText()));
        return nullptr;
    }
    return pServer;
}

std::unique_ptr<CFileUpdateCheck>
KeptConnectionTest::Checker(const CRealFtpServer& server, const QString& strName,
                            CRecordingLogSink& sink,
                            const std::shared_ptr<CKeptConnections>& pKept) {
    auto pChecker = std::make_unique<CFileUpdateCheck>();
    UploadServices services;
    services.pLog = &sink;
    services.pServerNotes = m_pNotes;
    services.pKept = pKept;
    services.fnBeep = [](unsigned) {};
    pChecker->Attach(services);
    if (!QFile::exists(QDir(m_pLocalDir->path()).filePath(strName)))
        (void)WriteLocal(strName, "first");
    pChecker->SetFileName(QDir(m_pLocalDir->path()).filePath(strName).toStdString());
    pChecker->m_ftpInfo.strServerName = server.ServerField().toStdString();
    pChecker->m_ftpInfo.strUserName = server.UserName().toStdString();
    pChecker->m_ftpInfo.strPassword = server.Password().toStdString();
    pChecker->m_ftpInfo.strUploadPath = kUploadDir.toStdString();
    pChecker->m_ftpInfo.bBinary = 1;
    pChecker->m_ftpInfo.bPassive = 1;
    pChecker->m_ftpTimeouts.nConnectSeconds = 10;
    pChecker->m_ftpTls.strCaFile = m_certs.CaFile().toStdString();
    return pChecker;
}

bool KeptConnectionTest::WriteLocal(const QString& strName, const QByteArray& content) const {
    QFile file(QDir(m_pLocalDir->path()).filePath(strName));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

std::vector<std::string> KeptConnectionTest::Save(CFileUpdateCheck& checker,
                                                  CRecordingLogSink& sink, const QString& strName,
                                                  const QByteArray& content) {
    if (!WriteLocal(strName, content))
        return {"cannot write the local file"};
    sink.m_lines.clear();
    // A time no file here has: whatever the file is now, the change test sees a change.
    checker.m_ftLastWrite = {1, 0};
    checker.OnFileChanged();
    return sink.m_lines;
}

void KeptConnectionTest::tenSavesLogInOnce_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Security>("security");
    QTest::addColumn<bool>("kept");
    for (const Kind nKind : {Kind::Vsftpd, Kind::ProFtpd, Kind::PureFtpd}) {
        for (const Security nSecurity : {Security::Plain, Security::Explicit, Security::Implicit}) {
            if (!CRealFtpServer::Offers(nKind, nSecurity))
                continue;
            QTest::newRow(
                qPrintable(CRealFtpServer::Name(nKind) + ", " + CRealFtpServer::Name(nSecurity)))
                << nKind << nSecurity << (nSecurity == Security::Plain);
        }
    }
}

void KeptConnectionTest::tenSavesLogInOnce() {
    QFETCH(Kind, kind);
    QFETCH(Security, security);
    QFETCH(bool, kept);
    const std::unique_ptr<CRealFtpServer> pServer = StartServer(security, 0, kind);
    QVERIFY(pServer);
    auto pKept = std::make_shared<CKeptConnections>();
    CRecordingLogSink sink;
    const QString strName = QStringLiteral("index.html");
    const std::unique_ptr<CFileUpdateCheck> pChecker = Checker(*pServer, strName, sink, pKept);
    for (int nSave = 0; nSave < 10; ++nSave) {
        // 4 KiB: enough for the server's session tickets to reach the data connection.
        const QByteArray content = testfiles::RandomBytes(4096, quint32(nSave));
        const std::vector<std::string> lines = Save(*pChecker, sink, strName, content);
        QVERIFY2(lines == DoneLines(strName), "save " + QByteArray::number(nSave) + ":\n" +
                                                  Lines(lines) +
                                                  pServer->LogText().right(3000).toUtf8());
        QCOMPARE(pServer->StoredFile(kUploadDir + strName), content);
        QCOMPARE(pServer->Entries(kUploadDir), QStringList{strName});
    }
    // The one login is still open for the next save.
    if (kept)
        QCOMPARE(OpenServerConnections(pServer->Port()), 1);
    if (CRealFtpServer::LogsCommands(kind)) {
        QCOMPARE(CommandsOf(*pServer, "USER").size(), kept ? 1 : 10);
        // A kept connection is in the directory still: it is entered once.
        QCOMPARE(CommandsOf(*pServer, "CWD").size(), kept ? 1 : 10);
        QCOMPARE(CommandsOf(*pServer, "STOR").size(), 10);
        // vsftpd has no MLST ("500 Unknown command."): asked once, never again. ProFTPD tells
        // the mode of the copy in place, which each save carries over.
        QCOMPARE(CommandsOf(*pServer, "MLST").size(), kind == Kind::Vsftpd ? 1 : 10);
    }
    pKept->CloseAll();
}

void KeptConnectionTest::connectionClosedByTheServerIsReplaced_data() {
    QTest::addColumn<Security>("security");
    QTest::addColumn<bool>("restart"); // else the server's idle time-out closes it
    QTest::newRow("plain, idle time-out") << Security::Plain << false;
    QTest::newRow("plain, restart") << Security::Plain << true;
}

void KeptConnectionTest::connectionClosedByTheServerIsReplaced() {
    QFETCH(Security, security);
    QFETCH(bool, restart);
    const std::unique_ptr<CRealFtpServer> pServer = StartServer(security, restart ? 0 : 2);
    QVERIFY(pServer);
    auto pKept = std::make_shared<CKeptConnections>();
    CRecordingLogSink sink;
    const QString strName = QStringLiteral("page.html");
    const std::unique_ptr<CFileUpdateCheck> pChecker = Checker(*pServer, strName, sink, pKept);
    QCOMPARE(Save(*pChecker, sink, strName, "one\n"), DoneLines(strName));
    if (restart)
        QVERIFY2(pServer->Restart(), qPrintable(pServer->ErrorText()));
    else
        QTRY_COMPARE_WITH_TIMEOUT(OpenServerConnections(pServer->Port()), 0, 10000);
    const std::vector<std::string> lines = Save(*pChecker, sink, strName, "two\n");
    QVERIFY2(lines == DoneLines(strName), Lines(lines) + pServer->LogText().right(3000).toUtf8());
    QCOMPARE(pServer->StoredFile(kUploadDir + strName), QByteArray("two\n"));
    QCOMPARE(pServer->Entries(kUploadDir), QStringList{strName});
    QCOMPARE(CommandsOf(*pServer, "USER").size(), 2);
    pKept->CloseAll();
}

void KeptConnectionTest::burstGoesThroughOneConnectionInOrder_data() {
    QTest::addColumn<Security>("security");
    QTest::addColumn<bool>("kept");
    QTest::newRow("plain") << Security::Plain << true;
    QTest::newRow("ftpes") << Security::Explicit << false;
}

void KeptConnectionTest::burstGoesThroughOneConnectionInOrder() {
    QFETCH(Security, security);
    QFETCH(bool, kept);
    const std::unique_ptr<CRealFtpServer> pServer = StartServer(security);
    QVERIFY(pServer);
    CRecordingLogSink sink;
    CRefusingQuestion question;
    auto pWorker = std::make_unique<CUploadWorker>(sink, question);
    auto pCheckers = std::make_shared<CUploadWorker::Checkers>();
    std::vector<std::string> expected;
    QByteArrayList expectedStores;
    for (int nFile = 0; nFile < 20; ++nFile) {
        const QString strName = QStringLiteral("f%1.html").arg(nFile, 2, 10, QLatin1Char('0'));
        CRecordingLogSink setupSink;
        std::shared_ptr<CFileUpdateCheck> pChecker = Checker(*pServer, strName, setupSink, {});
        pWorker->Attach(*pChecker);
        QVERIFY(WriteLocal(strName, strName.toUtf8() + '\n'));
        pChecker->m_ftLastWrite = {1, 0};
        QVERIFY(pChecker->TakeChange());
        pCheckers->push_back(pChecker);
        for (const std::string& strLine : DoneLines(strName))
            expected.push_back(strLine);
        expectedStores << "STOR " + (kUploadDir + '.' + strName + ".ferno-upload").toUtf8();
    }
    bool bDone = false;
    QVERIFY(pWorker->StartUploads(pCheckers, [&bDone] { bDone = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(bDone, 60000);
    QVERIFY2(sink.m_lines == expected, Lines(sink.m_lines));
    for (int nFile = 0; nFile < 20; ++nFile) {
        const QString strName = QStringLiteral("f%1.html").arg(nFile, 2, 10, QLatin1Char('0'));
        QCOMPARE(pServer->StoredFile(kUploadDir + strName), strName.toUtf8() + '\n');
    }
    QCOMPARE(CommandsOf(*pServer, "USER").size(), kept ? 1 : 20);
    QCOMPARE(CommandsOf(*pServer, "STOR"), expectedStores);
}

void KeptConnectionTest::directoryGoneSinceTheLastSaveIsNamed() {
    // The kept connection entered the directory for the first save and leaves CWD out after
    // that; the directory then goes. The refused STOR is not taken for a server that refuses
    // the temporary name: the save is told as the directory's failure, and once the directory
    // is back the next save goes under the temporary name again.
    const std::unique_ptr<CRealFtpServer> pServer = StartServer(Security::Plain);
    QVERIFY(pServer);
    auto pKept = std::make_shared<CKeptConnections>();
    CRecordingLogSink sink;
    const QString strName = QStringLiteral("gone.html");
    const std::unique_ptr<CFileUpdateCheck> pChecker = Checker(*pServer, strName, sink, pKept);
    QCOMPARE(Save(*pChecker, sink, strName, "one\n"), DoneLines(strName));
    const QString strDir = pServer->LocalPath(kUploadDir);
    const QString strAside = QDir::cleanPath(strDir) + QStringLiteral(".aside");
    QVERIFY(QDir().rename(strDir, strAside));
    const std::vector<std::string> lines = Save(*pChecker, sink, strName, "two\n");
    // The change, the failure, and its step with the server's reply.
    QVERIFY2(lines.size() == 3 && lines[0] == DoneLines(strName)[0] &&
                 QByteArray::fromStdString(lines[2]).startsWith(res::kOpChangeDir),
             Lines(lines) + pServer->LogText().right(3000).toUtf8());
    QVERIFY(QDir().rename(strAside, strDir));
    QCOMPARE(Save(*pChecker, sink, strName, "three\n"), DoneLines(strName));
    QCOMPARE(pServer->StoredFile(kUploadDir + strName), QByteArray("three\n"));
    QCOMPARE(pServer->Entries(kUploadDir), QStringList{strName});
    const QByteArray temporary = "STOR " + (kUploadDir + '.' + strName + ".ferno-upload").toUtf8();
    QCOMPARE(CommandsOf(*pServer, "STOR"), (QByteArrayList{temporary, temporary, temporary}));
    pKept->CloseAll();
}

void KeptConnectionTest::modeAskedOnlyOfAServerThatTellsIt_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("askedFirst"); // the third save's MLST comes before its STOR
    QTest::addColumn<bool>("movedAside"); // the third save moved the copy in place aside
    // The mode is carried over at every save, so it is asked at every save.
    QTest::newRow("mode told") << "normal" << true << false;
    // The second save's MLST named the file without a mode: the third leaves it out.
    QTest::newRow("no mode") << "normal+no-mode" << false << false;
    // The rename onto the name refused: only now is the type of the copy in place asked, and
    // the file, being a file, moves aside for the new copy.
    QTest::newRow("no mode, rename onto a file refused")
        << "no-rename-over+no-mode" << false << true;
}

void KeptConnectionTest::modeAskedOnlyOfAServerThatTellsIt() {
    QFETCH(QString, scenario);
    QFETCH(bool, askedFirst);
    QFETCH(bool, movedAside);
    CFaultFtpServer server;
    QVERIFY2(server.Start(scenario), qPrintable(server.ErrorText()));
    auto pKept = std::make_shared<CKeptConnections>();
    CRecordingLogSink sink;
    const QString strName = QStringLiteral("a.html");
    QVERIFY(WriteLocal(strName, "first"));
    CFileUpdateCheck checker;
    UploadServices services;
    services.pLog = &sink;
    services.pServerNotes = m_pNotes;
    services.pKept = pKept;
    services.fnBeep = [](unsigned) {};
    checker.Attach(services);
    checker.SetFileName(QDir(m_pLocalDir->path()).filePath(strName).toStdString());
    checker.m_ftpInfo.strServerName = server.ServerName().toStdString();
    checker.m_ftpInfo.strUserName = "ferno";
    checker.m_ftpInfo.strPassword = "pw";
    checker.m_ftpInfo.strUploadPath = "/up/";
    checker.m_ftpInfo.bBinary = 1;
    checker.m_ftpInfo.bPassive = 1;
    for (int nSave = 0; nSave < 2; ++nSave)
        QCOMPARE(Save(checker, sink, strName, "save " + QByteArray::number(nSave)),
                 DoneLines(strName));
    server.TakeCommands();
    const std::vector<std::string> lines = Save(checker, sink, strName, "third");
    const QByteArrayList commands = server.TakeCommands();
    const QByteArray log = commands.join('\n');
    QVERIFY2(lines == DoneLines(strName), Lines(lines) + log);
    const qsizetype nStore = commands.indexOf("STOR /up/.a.html.ferno-upload");
    const qsizetype nAsked = commands.indexOf("MLST /up/a.html");
    QVERIFY2(nStore >= 0, log);
    QVERIFY2((nAsked >= 0 && nAsked < nStore) == askedFirst, log);
    QVERIFY2(commands.contains("SITE CHMOD 640 /up/a.html") == askedFirst, log);
    const qsizetype nAside = commands.indexOf("RNTO /up/.a.html.ferno-old");
    QVERIFY2((nAside >= 0) == movedAside, log);
    if (movedAside)
        QVERIFY2(nAsked > nStore && nAsked < nAside, log);
    pKept->CloseAll();
}

void KeptConnectionTest::stopWhileIdleSendsQuitAtOnce() {
    const std::unique_ptr<CRealFtpServer> pServer = StartServer(Security::Plain);
    QVERIFY(pServer);
    CRecordingLogSink sink;
    CRefusingQuestion question;
    auto pWorker = std::make_unique<CUploadWorker>(sink, question);
    const QString strName = QStringLiteral("idle.html");
    CRecordingLogSink setupSink;
    std::shared_ptr<CFileUpdateCheck> pChecker = Checker(*pServer, strName, setupSink, {});
    pWorker->Attach(*pChecker);
    QVERIFY(WriteLocal(strName, "idle\n"));
    pChecker->m_ftLastWrite = {1, 0};
    QVERIFY(pChecker->TakeChange());
    bool bDone = false;
    QVERIFY(pWorker->StartUploads(
        std::make_shared<CUploadWorker::Checkers>(CUploadWorker::Checkers{pChecker}),
        [&bDone] { bDone = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(bDone, 30000);
    QCOMPARE(sink.m_lines, DoneLines(strName));
    QVERIFY(CommandsOf(*pServer, "QUIT").isEmpty());
    // The stop: the worker goes, and with it the connection kept idle.
    QElapsedTimer stop;
    stop.start();
    pWorker.reset();
    QVERIFY2(stop.elapsed() <= CUploadWorker::kCancelWait.count(),
             qPrintable(QStringLiteral("the stop took %1 ms").arg(stop.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(CommandsOf(*pServer, "QUIT").size(), 1, 5000);
}

void KeptConnectionTest::idleConnectionClosedAfterTheBound() {
    const std::unique_ptr<CRealFtpServer> pServer = StartServer(Security::Plain);
    QVERIFY(pServer);
    CRecordingLogSink sink;
    CRefusingQuestion question;
    // The minute of a watch, shortened; the bound counts from the end of the last upload.
    constexpr std::chrono::milliseconds kBound{1500};
    auto pWorker = std::make_unique<CUploadWorker>(sink, question, kBound);
    const QString strName = QStringLiteral("idle.html");
    CRecordingLogSink setupSink;
    std::shared_ptr<CFileUpdateCheck> pChecker = Checker(*pServer, strName, setupSink, {});
    pWorker->Attach(*pChecker);
    const auto Upload = [&](const QByteArray& content) {
        if (!WriteLocal(strName, content))
            return false;
        pChecker->m_ftLastWrite = {1, 0};
        bool bDone = false;
        const bool bStarted = pChecker->TakeChange() &&
                              pWorker->StartUploads(std::make_shared<CUploadWorker::Checkers>(
                                                        CUploadWorker::Checkers{pChecker}),
                                                    [&bDone] { bDone = true; });
        return bStarted && QTest::qWaitFor([&] { return bDone; }, 30000);
    };
    // Started before the upload: the connection is given back, and its bound begins, within it.
    QElapsedTimer idle;
    idle.start();
    QVERIFY(Upload("first\n"));
    QCOMPARE(sink.m_lines, DoneLines(strName));
    QVERIFY(CommandsOf(*pServer, "QUIT").isEmpty());
    QCOMPARE(OpenServerConnections(pServer->Port()), 1);
    // Closed by the upload thread, the worker still alive: QUIT, and the server's side gone.
    QTRY_COMPARE_WITH_TIMEOUT(CommandsOf(*pServer, "QUIT").size(), 1, 10000);
    QVERIFY2(idle.elapsed() >= kBound.count(),
             qPrintable(QStringLiteral("closed after %1 ms").arg(idle.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(OpenServerConnections(pServer->Port()), 0, 5000);
    // The next save logs in afresh, with no failure line.
    sink.m_lines.clear();
    QVERIFY(Upload("second\n"));
    QCOMPARE(sink.m_lines, DoneLines(strName));
    QCOMPARE(CommandsOf(*pServer, "USER").size(), 2);
}

QTEST_GUILESS_MAIN(KeptConnectionTest)
#include "KeptConnectionTest.moc"
