// The SFTP store against OpenSSH's sshd on loopback, below the checker: the old copy's mode kept
// across the whole-file replace, a session the server cut replaced by a fresh one without a
// failure, and an encrypted key file without an agent said as such, never as a refused login.
#include "transfer/SftpConnection.h"
#include "log/Format.h"
#include "res/Strings.h"

#include "sftp/SftpTestSupport.h"
#include "support/SkipOrFail.h"
#include "support/SshdServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The user's side of the passphrase question: one answer for every ask, or Cancel.
class CPassphraseAnswers : public CCertificateQuestion {
public:
    bool AskTrust(const PeerCertificateFacts& /*facts*/) override { return false; }
    bool AskPassphrase(const std::string& strKeyFile, std::string& strPassphrase) override {
        m_asked.push_back(strKeyFile);
        if (!m_answer)
            return false;
        strPassphrase = *m_answer;
        return true;
    }

    std::optional<std::string> m_answer; // nullopt: Cancel
    std::vector<std::string> m_asked;
};

} // namespace

class SftpConnectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keepsModeAndReconnects();
    void keyFileWithoutAnAgent_data();
    void keyFileWithoutAnAgent();
    void passphraseAsked_data();
    void passphraseAsked();

private:
    // One store of the content as /htdocs/page.html through the connection.
    UploadResult Store(CSftpConnection& connection, const QByteArray& content,
                       bool bPassword = true);
    QStringList HtdocsEntries() const;

    CSshdServer m_server;
    QTemporaryDir m_site;
    std::unique_ptr<CSshHome> m_pHome;
};

void SftpConnectionTest::initTestCase() {
    if (!m_server.Start())
        FERNO_SKIP_OR_FAIL(qPrintable(m_server.ErrorText()));
    CSftpSession::SetDefaultAskpassPath(FERNO_ASKPASS_BUILT);
    QVERIFY(m_site.isValid());
}

void SftpConnectionTest::init() {
    m_pHome = std::make_unique<CSshHome>();
    QVERIFY(
        m_pHome->Write(QStringLiteral("known_hosts"), m_server.KnownHostsLine().toUtf8() + '\n'));
}

void SftpConnectionTest::cleanup() {
    QDir htdocs(m_server.LocalPath(QStringLiteral("/htdocs")));
    for (const QString& strName :
         htdocs.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        htdocs.remove(strName);
    m_pHome.reset();
}

UploadResult SftpConnectionTest::Store(CSftpConnection& connection, const QByteArray& content,
                                       bool bPassword) {
    const QString strLocal = m_site.filePath(QStringLiteral("page.html"));
    if (!testfiles::WriteFile(strLocal, content))
        return UploadFailure::Text(UploadStep::Copy, "the local file could not be written");
    platform::CLocalFile file;
    platform::LocalFileFacts facts;
    if (file.Open(strLocal.toStdString()) != 0 || file.ReadFacts(facts) != 0)
        return UploadFailure::Text(UploadStep::Copy, "the local file could not be read");
    StoreRequest store;
    const ServerAddressResult address = ParseServerName(m_server.ServerField().toStdString());
    if (!address)
        return UploadFailure::Text(UploadStep::Connect, address.Failure());
    store.address = address.Value();
    store.strUserName = CSshdServer::UserName().toStdString();
    if (bPassword)
        store.strPassword = CSshdServer::Password().toStdString();
    store.strRemotePath = "/htdocs/page.html";
    connection.SetOwnKnownHosts(m_pHome->OwnKnownHosts().toStdString());
    return connection.Store(store, file, facts);
}

QStringList SftpConnectionTest::HtdocsEntries() const {
    return QDir(m_server.LocalPath(QStringLiteral("/htdocs")))
        .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void SftpConnectionTest::keepsModeAndReconnects() {
    const QString strPage = m_server.LocalPath(QStringLiteral("/htdocs/page.html"));
    QVERIFY(testfiles::WriteFile(strPage, "old"));
    QVERIFY(::chmod(QFile::encodeName(strPage).constData(), 0604) == 0);
    CSftpConnection connection(UploadTimeouts{10, 10, 10, 10});
    const qsizetype nMark = m_server.Log().size();
    UploadResult result = Store(connection, "new");
    QVERIFY2(result, result ? "" : result.Failure().strText.c_str());
    QCOMPARE(testfiles::ReadFile(strPage), QByteArray("new"));
    struct stat info = {};
    QVERIFY(::stat(QFile::encodeName(strPage).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, 0604U);
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("page.html")});
    // A session the server cut between two saves is replaced by a fresh one, and the save is not
    // a failure.
    const pid_t nFirstSsh = connection.SshPid();
    QVERIFY(nFirstSsh > 0);
    QVERIFY(m_server.CutSessions() > 0);
    result = Store(connection, "again");
    QVERIFY2(result, result ? "" : result.Failure().strText.c_str());
    QCOMPARE(testfiles::ReadFile(strPage), QByteArray("again"));
    QVERIFY(::stat(QFile::encodeName(strPage).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, 0604U);
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("page.html")});
    QVERIFY(connection.SshPid() != nFirstSsh);
    QCOMPARE(ConnectionsSince(m_server, nMark), 2);
}

void SftpConnectionTest::keyFileWithoutAnAgent_data() {
    QTest::addColumn<QString>("keyType");
    QTest::addColumn<bool>("password"); // a password in the settings too
    QTest::newRow("encrypted rsa key, no password") << "rsa" << false;
    QTest::newRow("encrypted ed25519 key, no password") << "ed25519" << false;
    // With a password the login goes on with it once the key cannot be used.
    QTest::newRow("encrypted ed25519 key and a password") << "ed25519" << true;
}

void SftpConnectionTest::keyFileWithoutAnAgent() {
    QFETCH(QString, keyType);
    QFETCH(bool, password);
    const QString strKey = m_pHome->SshFile(QStringLiteral("id_") + keyType);
    QString strError;
    QVERIFY2(CSshdServer::MakeClientKeyOfType(strKey, keyType, QStringLiteral("pass-Phrase1"),
                                              &strError),
             qPrintable(strError));
    QVERIFY(m_server.AuthorizeKey(testfiles::ReadFile(strKey + ".pub")));
    CSftpConnection connection(UploadTimeouts{10, 10, 10, 10});
    const qsizetype nMark = m_server.Log().size();
    const UploadResult result = Store(connection, "by key", password);
    // ssh asked for the passphrase once, on the one connection, and never signed with the key.
    QCOMPARE(ConnectionsSince(m_server, nMark), 1);
    QVERIFY(!m_server.Log().mid(nMark).contains("Accepted publickey"));
    if (password) {
        QVERIFY2(result, result ? "" : result.Failure().strText.c_str());
        QVERIFY(m_server.Log().mid(nMark).contains("Accepted password"));
        return;
    }
    QVERIFY(!result);
    QCOMPARE(result.Failure().nStep, UploadStep::Connect);
    // The key file by its path, in Japanese, and the way out: the passphrase into the agent.
    const std::string strPath = strKey.toStdString();
    QCOMPARE(QString::fromStdString(result.Failure().strText),
             QString::fromStdString(FormatText(res::kSftpPassphraseNeeded, "127.0.0.1",
                                               m_server.Port(), strPath.c_str(), strPath.c_str())));
    QVERIFY(HtdocsEntries().isEmpty());
}

void SftpConnectionTest::passphraseAsked_data() {
    QTest::addColumn<QString>("answer");   // empty: Cancel
    QTest::addColumn<QString>("expected"); // "login", "wrong" or "needed"
    QTest::newRow("answered right") << "pass-Phrase1"
                                    << "login";
    QTest::newRow("answered wrong") << "wrong-Phrase2"
                                    << "wrong";
    QTest::newRow("cancelled") << ""
                               << "needed";
}

void SftpConnectionTest::passphraseAsked() {
    // With nobody's agent holding the key, ssh's question for the key file's passphrase is the
    // user's: a right answer logs in by the key, a wrong one is asked once and then said as
    // wrong, Cancel says the passphrase is needed.
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    const QString strKey = m_pHome->SshFile(QStringLiteral("id_ed25519"));
    QString strError;
    QVERIFY2(CSshdServer::MakeClientKeyOfType(strKey, QStringLiteral("ed25519"),
                                              QStringLiteral("pass-Phrase1"), &strError),
             qPrintable(strError));
    QVERIFY(m_server.AuthorizeKey(testfiles::ReadFile(strKey + ".pub")));
    CPassphraseAnswers answers;
    if (!answer.isEmpty())
        answers.m_answer = answer.toStdString();
    CSftpConnection connection(UploadTimeouts{10, 10, 10, 10});
    connection.SetQuestion(&answers);
    const qsizetype nMark = m_server.Log().size();
    const UploadResult result = Store(connection, "by key", false);
    const QString strLog = m_server.Log().mid(nMark);
    QCOMPARE(ConnectionsSince(m_server, nMark), 1);
    QVERIFY(!answers.m_asked.empty());
    for (const std::string& strAsked : answers.m_asked)
        QCOMPARE(QString::fromStdString(strAsked), strKey);
    const std::string strPath = strKey.toStdString();
    if (expected == QLatin1String("login")) {
        QVERIFY2(result, result ? "" : result.Failure().strText.c_str());
        QCOMPARE(answers.m_asked.size(), std::size_t{1});
        QVERIFY2(strLog.contains("Accepted publickey"), qPrintable(strLog));
        QCOMPARE(testfiles::ReadFile(m_server.LocalPath(QStringLiteral("/htdocs/page.html"))),
                 QByteArray("by key"));
        return;
    }
    QVERIFY(!result);
    QVERIFY(!strLog.contains("Accepted publickey"));
    QCOMPARE(result.Failure().nStep, UploadStep::Connect);
    if (!answer.isEmpty())
        QVERIFY(!QString::fromStdString(result.Failure().strText).contains(answer));
    QVERIFY(HtdocsEntries().isEmpty());
    if (expected == QLatin1String("wrong")) {
        // ssh asks once a connection, and the connection ends with the failure.
        QCOMPARE(answers.m_asked.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(result.Failure().strText),
                 QString::fromStdString(FormatText(res::kSftpPassphraseWrong, "127.0.0.1",
                                                   m_server.Port(), strPath.c_str())));
        return;
    }
    QCOMPARE(answers.m_asked.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(result.Failure().strText),
             QString::fromStdString(FormatText(res::kSftpPassphraseNeeded, "127.0.0.1",
                                               m_server.Port(), strPath.c_str(), strPath.c_str())));
}

QTEST_GUILESS_MAIN(SftpConnectionTest)
#include "SftpConnectionTest.moc"
