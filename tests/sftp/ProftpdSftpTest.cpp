// SFTP sessions against ProFTPD's mod_sftp, a server other than OpenSSH's: its RSA host key, a
// password login, byte-exact stores, the replace of an existing copy with its mode kept, and a
// refused open in Japanese.
#include "ProftpdSftpServer.h"
#include "SftpTestSupport.h"

#include "transfer/SftpConnection.h"

#include "support/SkipOrFail.h"
#include "support/SshdServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// A sshd and a ProFTPD are started once for all the tests. The sshd supplies the login and the
// base options, and Options() then points the session at ProFTPD's port. The store test goes
// through CSftpConnection with a StoreRequest, while the refusal uses a bare CSftpSession. Both
// first write ProFTPD's host key to the known_hosts of a CSshHome of their own.
class ProftpdSftpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void storesAndReplaces_data();
    void storesAndReplaces();
    void refusedOpenNamesThePath();

private:
    SftpOptions Options(const CSshHome& home) const;

    CSshdServer m_sshd; // makes the user and its password
    CProftpdSftpServer m_server;
};

void ProftpdSftpTest::initTestCase() {
    // The order matters: ProFTPD is started for the user that this server makes.
    if (!m_sshd.Start())
        FERNO_SKIP_OR_FAIL(qPrintable(m_sshd.ErrorText()));
    if (!m_server.Start(CSshdServer::UserName()))
        FERNO_SKIP_OR_FAIL(qPrintable(m_server.ErrorText()));
}

SftpOptions ProftpdSftpTest::Options(const CSshHome& home) const {
    SftpOptions options = SessionOptions(m_sshd, home);
    // SessionOptions() fills in the port of m_sshd, so without this line the session would talk to
    // OpenSSH's server.
    options.target.nPort = m_server.Port();
    return options;
}

void ProftpdSftpTest::storesAndReplaces_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("0 B") << 0;
    QTest::newRow("200 kB") << 200 * 1000;
    QTest::newRow("20 MB") << 20 * 1000 * 1000;
}

void ProftpdSftpTest::storesAndReplaces() {
    QFETCH(int, size);
    CSshHome home;
    QVERIFY(home.Write(QStringLiteral("known_hosts"), m_server.KnownHostsLines()));
    const QString strPage = m_server.LocalPath(QStringLiteral("/htdocs/page.html"));
    QVERIFY(testfiles::WriteFile(strPage, "previous"));
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so a store that
    // lost the old mode shows at the end.
    QVERIFY(::chmod(QFile::encodeName(strPage).constData(), 0640) == 0);
    // The store the program makes: the whole-file policy over the session.
    CSftpSession::SetDefaultAskpassPath(FERNO_ASKPASS_BUILT);
    CSftpConnection connection(UploadTimeouts{10, 10, 10, 10});
    connection.SetOwnKnownHosts(home.OwnKnownHosts().toStdString());
    StoreRequest store;
    const ServerAddressResult address =
        ParseServerName("sftp://127.0.0.1:" + std::to_string(m_server.Port()));
    QVERIFY(address);
    store.address = address.Value();
    store.strUserName = CSshdServer::UserName().toStdString();
    store.strPassword = CSshdServer::Password().toStdString();
    store.strRemotePath = "/htdocs/page.html";
    const QByteArray content = testfiles::RandomBytes(size, 9);
    const QTemporaryDir site;
    const QString strLocal = site.filePath(QStringLiteral("page.html"));
    // The round's number is appended, so a round that left the earlier copy in place fails the
    // comparison. The "0 B" row therefore stores one byte: "0", then "1", then "2".
    for (int n = 0; n < 3; ++n) {
        QVERIFY(testfiles::WriteFile(strLocal, content + QByteArray::number(n)));
        platform::CLocalFile file;
        platform::LocalFileFacts facts;
        QCOMPARE(file.Open(strLocal.toStdString()), 0);
        QCOMPARE(file.ReadFacts(facts), 0);
        const UploadResult result = connection.Store(store, file, facts);
        QVERIFY2(result, result ? "" : result.Failure().strText.c_str());
        QCOMPARE(testfiles::ReadFile(strPage), content + QByteArray::number(n));
    }
    struct stat info = {};
    QVERIFY(::stat(QFile::encodeName(strPage).constData(), &info) == 0);
    // The mask drops the file type: 0100640 & 07777 is 0640.
    QCOMPARE(info.st_mode & 07777, 0640U);
    // Hidden files are listed too, so an upload copy left under a dot name fails here.
    QCOMPARE(QDir(m_server.LocalPath(QStringLiteral("/htdocs")))
                 .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("page.html")});
    // ProFTPD offers OpenSSH's atomic rename too: the old copy was never missing.
    QVERIFY(connection.HasAtomicReplace());
}

void ProftpdSftpTest::refusedOpenNamesThePath() {
    CSshHome home;
    QVERIFY(home.Write(QStringLiteral("known_hosts"), m_server.KnownHostsLines()));
    CSftpSession session(Options(home));
    const SftpResult connected = session.Connect();
    QVERIFY2(connected, FailureOf(connected).strText.c_str());
    const SftpResult stored = session.Store("/nodir/page.html", BytesSource("x"), std::nullopt);
    // The server answered this one request with a status, so the failure carries it and the
    // session stays open for further requests.
    QVERIFY(!stored);
    QVERIFY(stored.Failure().bHasStatus);
    const QString strText = QString::fromStdString(stored.Failure().strText);
    QVERIFY2(strText.contains(QStringLiteral("\"/nodir/page.html\"")), qPrintable(strText));
    QVERIFY2(strText.startsWith(QStringLiteral("127.0.0.1 のポート %1").arg(m_server.Port())),
             qPrintable(strText));
    QVERIFY(session.IsOpen());
}

// The .moc include below is needed because a Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(ProftpdSftpTest)
#include "ProftpdSftpTest.moc"
