// SFTP sessions through OpenSSH's client against OpenSSH's sshd on loopback: every key type for
// host and user, agent and key files, the known_hosts forms, the host-key question and a changed
// key, ~/.ssh/config, the atomic replace, failures in Japanese, a stop, and many stores on one
// connection.
#include "SftpTestSupport.h"

#include "log/Format.h"
#include "res/Strings.h"

#include "support/SkipOrFail.h"
#include "support/SshdServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

// AddressSanitizer keeps freed memory aside for a while, so resident memory says nothing of a
// leak there; its leak check covers that build instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryMeans = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through __has_feature, GCC through the macro above. The query has
// an #if of its own because a compiler without __has_feature could not parse it in the same
// condition as the defined() check.
constexpr bool kResidentMemoryMeans = false;
#else
constexpr bool kResidentMemoryMeans = true;
#endif
#else
constexpr bool kResidentMemoryMeans = true;
#endif

// QCOMPARE prints both QStrings when they differ, which makes a wrong Japanese message readable in
// the test's output.
QString Text(const std::string& str) {
    return QString::fromStdString(str);
}

// True only when the tool started, ended within 30 seconds and returned 0. A program that isn't
// installed gives false as well, since waitForFinished() fails for it. The exit status is looked
// at before the exit code, which means nothing after a crash.
bool RunTool(const QString& strProgram, const QStringList& arguments) {
    QProcess process;
    process.start(strProgram, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

// Most tests follow one path: write known_hosts into m_pHome, build options with SessionOptions(),
// mark the end of the server's log, connect, and then judge by the failure, the files on the
// server's disk and the log after the mark. m_server is shared by the tests that need no special
// setup; those that need their own host keys, configuration lines or a changed key start a local
// CSshdServer. Qt Test calls init() and cleanup() around every data row, so keys, known hosts and
// stored pages do not carry over.
class SftpSessionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostAndUserKeys_data();
    void hostAndUserKeys();
    void knownHostsForms_data();
    void knownHostsForms();
    void unknownHost_data();
    void unknownHost();
    void changedKeyRefusedBeforeLogin();
    void sshConfigIsHonoured();
    void proxyJump_data();
    void proxyJump();
    void pathsRelativeToTheLogin();
    void replaceIsAtomic();
    void storesByteExact_data();
    void storesByteExact();
    void failures_data();
    void failures();
    void cancelEndsAStorePromptly();
    void manyStoresOnOneConnection();
    void passwordNeverReachesAChild();

private:
    // The server's key of that type in ~/.ssh/known_hosts, as "[127.0.0.1]:PORT TYPE KEY".
    QByteArray KnownLine(const CSshdServer& server, const QString& strType) const;
    bool StoreAndCheck(CSftpSession& session, const CSshdServer& server, const QByteArray& content);

    CSshdServer m_server;
    // Made by init() and dropped by cleanup(), so it is null in initTestCase().
    std::unique_ptr<CSshHome> m_pHome;
};

void SftpSessionTest::initTestCase() {
    if (!m_server.Start())
        FERNO_SKIP_OR_FAIL(qPrintable(m_server.ErrorText()));
    // The password logins rely on this helper, so a build without it stops here and not in each
    // test with a failed login.
    QVERIFY(QFile::exists(QStringLiteral(FERNO_ASKPASS_BUILT)));
}

void SftpSessionTest::init() {
    m_pHome = std::make_unique<CSshHome>();
}

void SftpSessionTest::cleanup() {
    QDir htdocs(m_server.LocalPath(QStringLiteral("/htdocs")));
    // QDir::Hidden is needed because the upload copies have names that begin with a dot.
    // Subdirectories are left alone.
    for (const QString& strName :
         htdocs.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        htdocs.remove(strName);
    m_pHome.reset();
}

// The brackets are OpenSSH's form for a host on a port other than 22. HostKeyOfType() gives the
// type and the key in one string, so the second placeholder fills two fields of the line.
QByteArray SftpSessionTest::KnownLine(const CSshdServer& server, const QString& strType) const {
    return QStringLiteral("[127.0.0.1]:%1 %2\n")
        .arg(server.Port())
        .arg(server.HostKeyOfType(strType))
        .toUtf8();
}

// Stores straight onto the final name, with no upload copy and no replace, and compares the file
// on the server's disk, so the session isn't asked to vouch for itself. The failure text goes out
// as a warning because the caller's QVERIFY sees only false.
bool SftpSessionTest::StoreAndCheck(CSftpSession& session, const CSshdServer& server,
                                    const QByteArray& content) {
    const SftpResult stored =
        session.Store("/htdocs/page.html", BytesSource(content), std::nullopt);
    if (!stored) {
        qWarning("%s", stored.Failure().strText.c_str());
        return false;
    }
    return testfiles::ReadFile(server.LocalPath(QStringLiteral("/htdocs/page.html"))) == content;
}

// The first three rows vary the host key under a password login, the next ones the user's key,
// from a file and then from an agent. The last row is the one that must fail: the key is encrypted
// and no agent holds it.
void SftpSessionTest::hostAndUserKeys_data() {
    QTest::addColumn<QString>("hostKey");
    QTest::addColumn<QString>("way");     // "password", "file" or "agent"
    QTest::addColumn<QString>("userKey"); // its type; "encrypted-rsa" has a passphrase
    QTest::addColumn<bool>("stored");
    QTest::newRow("rsa host, password") << "rsa"
                                        << "password"
                                        << "" << true;
    QTest::newRow("ecdsa host, password") << "ecdsa"
                                          << "password"
                                          << "" << true;
    QTest::newRow("ed25519 host, password") << "ed25519"
                                            << "password"
                                            << "" << true;
    QTest::newRow("rsa key file") << "rsa"
                                  << "file"
                                  << "rsa" << true;
    QTest::newRow("ecdsa key file") << "ed25519"
                                    << "file"
                                    << "ecdsa" << true;
    QTest::newRow("ed25519 key file") << "ecdsa"
                                      << "file"
                                      << "ed25519" << true;
    QTest::newRow("rsa key in the agent") << "ed25519"
                                          << "agent"
                                          << "rsa" << true;
    QTest::newRow("ecdsa key in the agent") << "rsa"
                                            << "agent"
                                            << "ecdsa" << true;
    QTest::newRow("ed25519 key in the agent") << "ecdsa"
                                              << "agent"
                                              << "ed25519" << true;
    QTest::newRow("encrypted key in the agent") << "ed25519"
                                                << "agent"
                                                << "encrypted-rsa" << true;
    QTest::newRow("encrypted key file, no agent") << "ed25519"
                                                  << "file"
                                                  << "encrypted-rsa" << false;
}

void SftpSessionTest::hostAndUserKeys() {
    QFETCH(QString, hostKey);
    QFETCH(QString, way);
    QFETCH(QString, userKey);
    QFETCH(bool, stored);
    CSshdServer server;
    // With a single host key type on offer, ssh has to accept that type or fail, so each row tests
    // the type it names.
    server.SetHostKeyTypes({hostKey});
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QVERIFY(m_pHome->Write(QStringLiteral("known_hosts"), KnownLine(server, hostKey)));
    const bool bEncrypted = userKey.startsWith(QLatin1String("encrypted-"));
    // "encrypted-" has 10 characters, so "encrypted-rsa" leaves "rsa".
    const QString strKeyType = bEncrypted ? userKey.mid(10) : userKey;
    // Gives id_rsa, id_ecdsa or id_ed25519, which are among the names ssh tries by default. In the
    // password rows the type is empty and no file is made.
    const QString strKey = m_pHome->SshFile(QStringLiteral("id_") + strKeyType);
    CSshAgent agent;
    QString strError;
    if (way != QLatin1String("password")) {
        QVERIFY2(CSshdServer::MakeClientKeyOfType(strKey, strKeyType, QString(), &strError),
                 qPrintable(strError));
        // The public half is read here, while the key is still plain; the private file may be
        // encrypted or removed further down.
        QVERIFY(server.AuthorizeKey(testfiles::ReadFile(strKey + ".pub")));
    }
    if (way == QLatin1String("agent")) {
        QVERIFY2(agent.Start(&strError), qPrintable(strError));
        QVERIFY2(agent.AddKey(strKey, &strError), qPrintable(strError));
        // ssh finds the agent through this variable, which it inherits from the test's process, so
        // it has to be set before Connect() starts ssh.
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(agent.SocketPath()));
    }
    // The passphrase comes after AddKey() on purpose: the agent took the plain key and needs no
    // passphrase, while the file on disk now does. -P gives the old, empty passphrase and -N the
    // new one, so ssh-keygen asks nothing.
    if (bEncrypted)
        QVERIFY(RunTool(QStringLiteral("ssh-keygen"),
                        {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"),
                         QString(), QStringLiteral("-N"), QStringLiteral("pass-Phrase1"),
                         QStringLiteral("-f"), strKey}));
    // An agent's key stays in the agent only.
    if (way == QLatin1String("agent"))
        QFile::remove(strKey);

    // The third argument is false for the key rows, so that a password login cannot stand in for a
    // key that failed.
    CSftpSession session(SessionOptions(server, *m_pHome, way == QLatin1String("password")));
    // Taken before Connect(), so that what is searched and counted in the log below belongs to
    // this session alone.
    const qsizetype nMark = server.Log().size();
    const SftpResult connected = session.Connect();
    const bool bConnected = connected.IsOk();
    const SftpFailure failure = FailureOf(connected);
    QCOMPARE(bConnected, stored);
    if (!stored) {
        QCOMPARE(Text(failure.strText),
                 Text(FormatText(res::kSftpPassphraseNeeded, "127.0.0.1", server.Port(),
                                 strKey.toUtf8().constData(), strKey.toUtf8().constData())));
        // ssh asked whether the server would take the key; it never signed with it.
        QVERIFY(!server.Log().mid(nMark).contains("Accepted publickey"));
        QCOMPARE(ConnectionsSince(server, nMark), 1);
        return;
    }
    QVERIFY2(bConnected, failure.strText.c_str());
    QVERIFY(StoreAndCheck(session, server, "by " + way.toUtf8()));
    const QByteArray log = server.Log().mid(nMark);
    // The server's own log names the method it accepted. A successful store alone would not tell a
    // key login from a password login.
    QVERIFY(log.contains(way == QLatin1String("password") ? "Accepted password for fernosftp"
                                                          : "Accepted publickey for fernosftp"));
    // RSA signs with SHA-2, which every OpenSSH since 8.8 insists on.
    if (strKeyType == QLatin1String("rsa"))
        QVERIFY2(log.contains("rsa-sha2-512") || log.contains("rsa-sha2-256"), log.constData());
    // One connection, every key tried on it.
    QCOMPARE(ConnectionsSince(server, nMark), 1);
}

void SftpSessionTest::knownHostsForms_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("outcome"); // "accepted", "question" or "revoked"
    QTest::newRow("plain") << "plain"
                           << "accepted";
    QTest::newRow("hashed, after another host's hashed line") << "hashed"
                                                              << "accepted";
    QTest::newRow("several key types for the host") << "several"
                                                    << "accepted";
    // OpenSSH takes a key listed for the host without a port when it is the key shown, and
    // treats another key there as no entry for this port.
    QTest::newRow("port 22 entry with the same key") << "port22same"
                                                     << "accepted";
    QTest::newRow("port 22 entry with another key") << "port22other"
                                                    << "question";
    QTest::newRow("another type known, this one offered") << "othertype"
                                                          << "question";
    QTest::newRow("@revoked") << "revoked"
                              << "revoked";
    QTest::newRow("@cert-authority") << "ca"
                                     << "accepted";
}

// The first half writes a known_hosts for the form, the second connects and checks one of three
// outcomes. A known key connects without a question, an unlisted one leads to one question that is
// answered with no, and a revoked one is refused without asking. In the last two cases the server
// must not see a login request.
void SftpSessionTest::knownHostsForms() {
    QFETCH(QString, form);
    QFETCH(QString, outcome);
    CSshdServer server;
    const QString strType =
        form == QLatin1String("othertype") ? QStringLiteral("ed25519") : QStringLiteral("ecdsa");
    // In the "othertype" form the server shows an Ed25519 key while known_hosts lists an ECDSA key
    // for the same host and port.
    server.SetHostKeyTypes({strType});
    QTemporaryDir ca;
    // The CA key gets an empty passphrase so that signing with it below runs unattended.
    if (form == QLatin1String("ca")) {
        QVERIFY(RunTool(QStringLiteral("ssh-keygen"),
                        {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                         QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                         ca.filePath(QStringLiteral("ca"))}));
    }
    // The host key exists only once the server has started; the certificate needs it first.
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    // An entry for port 1, which cannot match the server. It stands first, so the search has to go
    // on past a line that doesn't fit.
    const QByteArray other =
        "[127.0.0.1]:1 ssh-ed25519 "
        "AAAAC3NzaC1lZDI1NTE5AAAAIHPJgveEBgkFYG0MzYog4dvB5BgPNrpJ0fnNG3P7sq2C\n";
    QByteArray known;
    if (form == QLatin1String("plain"))
        known = KnownLine(server, strType);
    else if (form == QLatin1String("hashed") || form == QLatin1String("several"))
        known = other + KnownLine(server, strType);
    // Adds an Ed25519 key for the same host and port that the server does not have. The ECDSA
    // entry before it has to decide, as that is the type the server shows.
    if (form == QLatin1String("several"))
        known +=
            QStringLiteral("[127.0.0.1]:%1 ").arg(server.Port()).toUtf8() +
            "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHPJgveEBgkFYG0MzYog4dvB5BgPNrpJ0fnNG3P7sq2C\n";
    // A name without brackets and port is how OpenSSH lists a host on port 22.
    if (form == QLatin1String("port22same"))
        known = "127.0.0.1 " + server.HostKeyOfType(strType).toUtf8() + '\n';
    if (form == QLatin1String("port22other"))
        known =
            "127.0.0.1 ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBEX"
            "yk+cPdexXo4sLmTcVWEHqgyd2fLk9kmTrnbU0rUqzjuRfnLNTvIxK5bTLxBcvbsyEHf8xUhn9wbcRZ"
            "u4dUfA=\n";
    if (form == QLatin1String("othertype"))
        known = QStringLiteral("[127.0.0.1]:%1 ").arg(server.Port()).toUtf8() +
                "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBEX"
                "yk+cPdexXo4sLmTcVWEHqgyd2fLk9kmTrnbU0rUqzjuRfnLNTvIxK5bTLxBcvbsyEHf8xUhn9wbcRZ"
                "u4dUfA=\n";
    // The same key is also listed as a plain, good entry. The @revoked line must win over it.
    if (form == QLatin1String("revoked"))
        known = "@revoked * " + server.HostKeyOfType(strType).toUtf8() + '\n' +
                KnownLine(server, strType);
    if (form == QLatin1String("ca")) {
        // A host certificate signed by the CA, which sshd presents; known_hosts trusts the CA.
        QVERIFY(RunTool(QStringLiteral("ssh-keygen"),
                        {QStringLiteral("-q"), QStringLiteral("-s"),
                         ca.filePath(QStringLiteral("ca")), QStringLiteral("-I"),
                         QStringLiteral("test-host"), QStringLiteral("-h"), QStringLiteral("-n"),
                         QStringLiteral("127.0.0.1"), server.HostKeyPath(strType) + ".pub"}));
        server.AddConfigLine(QStringLiteral("HostCertificate ") + server.HostKeyPath(strType) +
                             "-cert.pub");
        QVERIFY2(server.Restart(), qPrintable(server.ErrorText()));
        // The host key itself is not listed, so the login can only succeed by way of the
        // certificate.
        known = "@cert-authority * " + testfiles::ReadFile(ca.filePath(QStringLiteral("ca.pub")));
    }
    QVERIFY(m_pHome->Write(QStringLiteral("known_hosts"), known));
    // ssh-keygen -H rewrites a file in place, so the plain lines must be written first. It hashes
    // the host names of both lines.
    if (form == QLatin1String("hashed"))
        QVERIFY(RunTool(QStringLiteral("ssh-keygen"),
                        {QStringLiteral("-H"), QStringLiteral("-f"),
                         m_pHome->SshFile(QStringLiteral("known_hosts"))}));
    // Read back from disk because hashing uses random salts, so the content can't be worked out
    // from "known".
    const QByteArray knownBefore =
        testfiles::ReadFile(m_pHome->SshFile(QStringLiteral("known_hosts")));

    // The answer is no, so a connection that succeeds owes it to known_hosts and not to a reply.
    CTestQuestions questions(false);
    CSftpSession session(SessionOptions(server, *m_pHome));
    session.SetQuestions(&questions);
    const qsizetype nMark = server.Log().size();
    const SftpResult connected = session.Connect();
    const bool bConnected = connected.IsOk();
    const SftpFailure failure = FailureOf(connected);
    // Holds for every outcome: connecting must leave the user's own known_hosts byte for byte as
    // it was.
    QCOMPARE(testfiles::ReadFile(m_pHome->SshFile(QStringLiteral("known_hosts"))), knownBefore);
    if (outcome == QLatin1String("accepted")) {
        QVERIFY2(bConnected, failure.strText.c_str());
        QVERIFY(questions.m_asked.empty());
        QVERIFY(StoreAndCheck(session, server, "known"));
        return;
    }
    QVERIFY(!bConnected);
    QVERIFY(failure.bHostKey);
    // The host key is judged before the login, so a refused server has not been offered the
    // password.
    QCOMPARE(LoginRequestsSince(server, nMark), 0);
    const std::string strFingerprint = server.FingerprintOfType(strType).toStdString();
    if (outcome == QLatin1String("question")) {
        QCOMPARE(questions.m_asked.size(), std::size_t{1});
        QCOMPARE(Text(questions.m_asked[0].strFingerprint), Text(strFingerprint));
        QCOMPARE(Text(failure.strText),
                 Text(FormatText(res::kSftpHostKeyRefused, "127.0.0.1", server.Port(),
                                 questions.m_asked[0].strKeyType.c_str(), strFingerprint.c_str())));
        return;
    }
    // Nobody is asked about a revoked key, so it can't be accepted by a careless yes.
    QVERIFY(questions.m_asked.empty());
    QVERIFY2(failure.strText.find("@revoked") != std::string::npos, failure.strText.c_str());
    QVERIFY2(failure.strText.find(strFingerprint) != std::string::npos, failure.strText.c_str());
}

void SftpSessionTest::unknownHost_data() {
    QTest::addColumn<int>("question"); // -1: nobody to ask, 0: いいえ, 1: はい
    QTest::newRow("はい") << 1;
    QTest::newRow("いいえ") << 0;
    QTest::newRow("nobody to ask") << -1;
}

void SftpSessionTest::unknownHost() {
    QFETCH(int, question);
    // A server with every type: the question shows the key OpenSSH's client picks, Ed25519.
    CSshdServer server;
    server.SetHostKeyTypes(
        {QStringLiteral("rsa"), QStringLiteral("ecdsa"), QStringLiteral("ed25519")});
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    CTestQuestions questions(question == 1);
    SftpOptions options = SessionOptions(server, *m_pHome);
    CSftpSession session(options);
    // Without this call the session has nobody to ask, which is the -1 row.
    if (question >= 0)
        session.SetQuestions(&questions);
    const qsizetype nMark = server.Log().size();
    const SftpResult connected = session.Connect();
    const bool bConnected = connected.IsOk();
    const SftpFailure failure = FailureOf(connected);
    QCOMPARE(bConnected, question == 1);
    const std::string strFingerprint =
        server.FingerprintOfType(QStringLiteral("ed25519")).toStdString();
    // Checked even after a yes: an accepted key goes to the program's own file, and
    // ~/.ssh/known_hosts isn't created.
    QVERIFY(!QFile::exists(m_pHome->SshFile(QStringLiteral("known_hosts"))));
    if (question >= 0) {
        QCOMPARE(questions.m_asked.size(), std::size_t{1});
        QCOMPARE(Text(questions.m_asked[0].strHost), QStringLiteral("127.0.0.1"));
        QCOMPARE(questions.m_asked[0].nPort, int(server.Port()));
        QCOMPARE(Text(questions.m_asked[0].strKeyType), QStringLiteral("ssh-ed25519"));
        QCOMPARE(Text(questions.m_asked[0].strFingerprint), Text(strFingerprint));
    }
    if (question != 1) {
        QCOMPARE(LoginRequestsSince(server, nMark), 0);
        // The two refusals have different texts: one for a user who said no, the other for a
        // session that could not ask.
        QCOMPARE(
            Text(failure.strText),
            Text(FormatText(question == 0 ? res::kSftpHostKeyRefused : res::kSftpHostKeyUnknown,
                            "127.0.0.1", server.Port(), "ssh-ed25519", strFingerprint.c_str())));
        return;
    }
    // はい put the key in the program's own file; the next connection asks nothing.
    QVERIFY(
        testfiles::ReadFile(m_pHome->OwnKnownHosts())
            .contains(server.HostKeyOfType(QStringLiteral("ed25519")).section(' ', 1).toUtf8()));
    // The session that asked goes on to log in and store; the answer does not call for a second
    // Connect().
    QVERIFY(StoreAndCheck(session, server, "trusted"));
    CSftpSession again(options);
    again.SetQuestions(&questions);
    const SftpResult reconnected = again.Connect();
    QVERIFY2(reconnected, FailureOf(reconnected).strText.c_str());
    // Still the one question from the first session. The second shares only the files with it, so
    // it must have found the key there.
    QCOMPARE(questions.m_asked.size(), std::size_t{1});
}

// The first connection learns the key through a yes, then the server comes back with another one.
// The second connection must fail without a question and before the login, with a text that names
// both fingerprints and the file that holds the old key.
void SftpSessionTest::changedKeyRefusedBeforeLogin() {
    CSshdServer server;
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    CTestQuestions questions(true);
    const SftpOptions options = SessionOptions(server, *m_pHome);
    {
        // The inner scope ends this session before its server is restarted.
        CSftpSession session(options);
        session.SetQuestions(&questions);
        const SftpResult connected = session.Connect();
        QVERIFY2(connected, FailureOf(connected).strText.c_str());
    }
    const QString strOld = server.Fingerprint();
    QVERIFY2(server.RestartWithNewHostKey(), qPrintable(server.ErrorText()));
    const QString strNew = server.Fingerprint();
    QVERIFY(strOld != strNew);
    // Forgets the question about the first key, so that the list shows only what the second
    // connection asks.
    questions.m_asked.clear();
    const qsizetype nMark = server.Log().size();
    CSftpSession session(options);
    session.SetQuestions(&questions);
    const SftpResult connected = session.Connect();
    QVERIFY(!connected);
    const SftpFailure& failure = connected.Failure();
    QVERIFY(failure.bHostKey);
    // The test would have answered yes, so this shows that a changed key is not put to the user at
    // all.
    QVERIFY(questions.m_asked.empty());
    QCOMPARE(LoginRequestsSince(server, nMark), 0);
    const std::string strFile = m_pHome->OwnKnownHosts().toStdString();
    QCOMPARE(Text(failure.strText),
             Text(FormatText(res::kSftpHostKeyChanged, "127.0.0.1", server.Port(), strFile.c_str(),
                             strOld.toStdString().c_str(), "ssh-ed25519",
                             strNew.toStdString().c_str(), strFile.c_str(), 1)));
}

void SftpSessionTest::sshConfigIsHonoured() {
    // The alias gives the host, the port, the user and a key file of its own; the server field
    // holds the alias alone.
    const QString strKey = m_pHome->SshFile(QStringLiteral("work_key"));
    QString strError;
    QVERIFY2(CSshdServer::MakeClientKeyOfType(strKey, QStringLiteral("rsa"), QString(), &strError),
             qPrintable(strError));
    QVERIFY(m_server.AuthorizeKey(testfiles::ReadFile(strKey + ".pub")));
    // The last arg() call fills %2 and %3 together, so a percent sign in the key's path isn't
    // taken for a placeholder. IdentitiesOnly keeps ssh to the key file named here, even if an
    // agent has others to offer.
    QVERIFY(m_pHome->Write(QStringLiteral("config"), QStringLiteral("Host website\n"
                                                                    "    HostName 127.0.0.1\n"
                                                                    "    Port %1\n"
                                                                    "    User %2\n"
                                                                    "    IdentityFile %3\n"
                                                                    "    IdentitiesOnly yes\n")
                                                         .arg(m_server.Port())
                                                         .arg(CSshdServer::UserName(), strKey)
                                                         .toUtf8()));
    QVERIFY(
        m_pHome->Write(QStringLiteral("known_hosts"), m_server.KnownHostsLine().toUtf8() + '\n'));
    // No password is given, so the login has to use the alias's key.
    SftpOptions options = SessionOptions(m_server, *m_pHome, false);
    options.target = {"website", 0, ""};
    CSftpSession session(options);
    const qsizetype nMark = m_server.Log().size();
    const SftpResult connected = session.Connect();
    QVERIFY2(connected, FailureOf(connected).strText.c_str());
    // The target holds no port, so the session must have learned the real one from the
    // configuration; its messages to the user name the port.
    QCOMPARE(session.Port(), int(m_server.Port()));
    QVERIFY(m_server.Log().mid(nMark).contains("Accepted publickey for fernosftp"));
    QVERIFY(StoreAndCheck(session, m_server, "through the alias"));
}

void SftpSessionTest::proxyJump_data() {
    QTest::addColumn<bool>("jumpKnown");
    QTest::newRow("jump host in known_hosts") << true;
    QTest::newRow("jump host unknown") << false;
}

// Both servers accept the same key, and the target's host key is listed in both rows. The rows
// therefore differ in one thing: whether the ssh that connects to the jump host knows that host's
// key.
void SftpSessionTest::proxyJump() {
    QFETCH(bool, jumpKnown);
    // A second sshd that forwards, through which the test's server is reached.
    CSshdServer jump;
    jump.AddConfigLine(QStringLiteral("Match User fernosftp"));
    // ProxyJump reaches the target through a TCP channel that the jump's sshd opens, which it does
    // only where forwarding is allowed. The lines are added before Start(), because sshd reads
    // them then.
    jump.AddConfigLine(QStringLiteral("    AllowTcpForwarding yes"));
    QVERIFY2(jump.Start(), qPrintable(jump.ErrorText()));
    const QString strKey = m_pHome->SshFile(QStringLiteral("jump_key"));
    QString strError;
    QVERIFY2(
        CSshdServer::MakeClientKeyOfType(strKey, QStringLiteral("ed25519"), QString(), &strError),
        qPrintable(strError));
    QVERIFY(jump.AuthorizeKey(testfiles::ReadFile(strKey + ".pub")));
    QVERIFY(m_server.AuthorizeKey(testfiles::ReadFile(strKey + ".pub")));
    // Named in the configuration for the jump host alone. The session passes its own files to the
    // ssh that it starts, but those options do not reach the jump's ssh, which would look in its
    // default place.
    const QString strKnownHosts = m_pHome->SshFile(QStringLiteral("known_hosts"));
    // ssh runs the jump's own ssh with the same configuration file and none of our options.
    QVERIFY(m_pHome->Write(QStringLiteral("config"),
                           QStringLiteral("Host jumphost\n"
                                          "    HostName 127.0.0.1\n"
                                          "    Port %1\n"
                                          "    User %3\n"
                                          "    IdentityFile %4\n"
                                          "    UserKnownHostsFile %5\n"
                                          "Host website\n"
                                          "    HostName 127.0.0.1\n"
                                          "    Port %2\n"
                                          "    User %3\n"
                                          "    IdentityFile %4\n"
                                          "    ProxyJump jumphost\n")
                               .arg(jump.Port())
                               .arg(m_server.Port())
                               .arg(CSshdServer::UserName(), strKey, strKnownHosts)
                               .toUtf8()));
    // The target's key is always there, so the second row can fail only at the jump host.
    QByteArray known = m_server.KnownHostsLine().toUtf8() + '\n';
    if (jumpKnown)
        known += jump.KnownHostsLine().toUtf8() + '\n';
    QVERIFY(m_pHome->Write(QStringLiteral("known_hosts"), known));
    SftpOptions options = SessionOptions(m_server, *m_pHome, false);
    options.target = {"website", 0, ""};
    CTestQuestions questions(true);
    CSftpSession session(options);
    session.SetQuestions(&questions);
    const qsizetype nMark = m_server.Log().size();
    const SftpResult connected = session.Connect();
    const bool bConnected = connected.IsOk();
    const SftpFailure failure = FailureOf(connected);
    // The unknown jump host's key must not be added either, although the test would answer yes to
    // a question.
    QCOMPARE(testfiles::ReadFile(strKnownHosts), known);
    // The question is only ever about the server in the field, never about a jump host.
    QVERIFY(questions.m_asked.empty());
    if (jumpKnown) {
        QVERIFY2(bConnected, failure.strText.c_str());
        QVERIFY(StoreAndCheck(session, m_server, "through the jump host"));
        QVERIFY(m_server.Log().mid(nMark).contains("Accepted publickey for fernosftp"));
        return;
    }
    QVERIFY(!bConnected);
    // The text must speak of the jump host (中継ホスト), so that the user doesn't look for the fault in
    // the target's key.
    QVERIFY2(Text(failure.strText).contains(QStringLiteral("中継ホスト")), failure.strText.c_str());
    // The target saw no login, as the way to it was never opened.
    QCOMPARE(LoginRequestsSince(m_server, nMark), 0);
}

void SftpSessionTest::pathsRelativeToTheLogin() {
    // A login that starts in /htdocs, as a user's home directory would.
    CSshdServer server;
    server.AddConfigLine(QStringLiteral("Match User fernosftp"));
    // The -d option of internal-sftp sets the directory in which a session starts. The Match block
    // above limits it to the test's user.
    server.AddConfigLine(QStringLiteral("    ForceCommand internal-sftp -d /htdocs"));
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QVERIFY(m_pHome->Write(QStringLiteral("known_hosts"), server.KnownHostsLine().toUtf8() + '\n'));
    CSftpSession session(SessionOptions(server, *m_pHome));
    const SftpResult connected = session.Connect();
    QVERIFY2(connected, FailureOf(connected).strText.c_str());
    QCOMPARE(Text(session.LoginDirectory()), QStringLiteral("/htdocs"));
    // A relative path is joined to the login directory, here "/htdocs" and "page.html". A path
    // that starts with a slash comes back unchanged.
    QCOMPARE(Text(session.ResolvePath("page.html")), QStringLiteral("/htdocs/page.html"));
    QCOMPARE(Text(session.ResolvePath("/readonly/x")), QStringLiteral("/readonly/x"));
    const SftpResult stored =
        session.Store(session.ResolvePath("sub.html"), BytesSource("relative"), std::nullopt);
    QVERIFY2(stored, FailureOf(stored).strText.c_str());
    QCOMPARE(testfiles::ReadFile(server.LocalPath(QStringLiteral("/htdocs/sub.html"))),
             QByteArray("relative"));
    // cleanup() goes by the path of m_server, so the file of this local server is removed here.
    QVERIFY(QFile::remove(server.LocalPath(QStringLiteral("/htdocs/sub.html"))));
}

// Runs the steps of an upload by hand: look at the old copy, store beside it under a temporary
// name, set the mode, and replace. Meanwhile a second thread watches the final name on the
// server's disk. The end of the test shows the contrast with Rename(), which refuses a name that
// exists.
void SftpSessionTest::replaceIsAtomic() {
    QVERIFY(
        m_pHome->Write(QStringLiteral("known_hosts"), m_server.KnownHostsLine().toUtf8() + '\n'));
    CSftpSession session(SessionOptions(m_server, *m_pHome));
    const SftpResult connected = session.Connect();
    QVERIFY2(connected, FailureOf(connected).strText.c_str());
    // Replace() has to swap the names in one step, which the plain SFTP rename does not offer;
    // OpenSSH's server has an extension for it.
    QVERIFY(session.HasPosixRename());
    const QString strPage = m_server.LocalPath(QStringLiteral("/htdocs/page.html"));
    QVERIFY(testfiles::WriteFile(strPage, "old"));
    QVERIFY(::chmod(QFile::encodeName(strPage).constData(), 0640) == 0);
    // A reader that looks all the time never finds the name missing.
    std::atomic<bool> bDone{false};
    // Counted in the thread and checked after join(), so that the watching thread makes no Qt Test
    // calls of its own.
    std::atomic<int> nMissing{0};
    std::thread reader([&] {
        struct stat info = {};
        while (!bDone)
            if (::stat(QFile::encodeName(strPage).constData(), &info) != 0)
                ++nMissing;
    });
    // Each round starts from the file the round before put in place. A mode lost in round 0 is
    // therefore seen by the Stat() of round 1, which still expects 0640.
    for (int n = 0; n < 30; ++n) {
        const SftpStatResult stat = session.Stat("/htdocs/page.html");
        QVERIFY2(stat, FailureOf(stat).strText.c_str());
        const SftpFileFacts& facts = stat.Value();
        QVERIFY(facts.bExists);
        QCOMPARE(facts.nMode.value_or(0), 0640U);
        // The size follows the last copy: 3 for "old", then 6 for "copy 0", and 7 once the number
        // has two digits.
        QCOMPARE(facts.nSize.value_or(0), quint64(QFileInfo(strPage).size()));
        const std::optional<std::uint32_t> nMode = facts.nMode;
        const QByteArray content = "copy " + QByteArray::number(n);
        const SftpResult stored =
            session.Store("/htdocs/.page.html.ferno-upload", BytesSource(content), nMode);
        QVERIFY2(stored, FailureOf(stored).strText.c_str());
        // Set again after the store, because the mode given when a file is opened passes through
        // the server's umask. It is done before the replace, so the final name never shows a wrong
        // mode.
        const SftpResult modeSet =
            session.SetMode("/htdocs/.page.html.ferno-upload", nMode.value_or(0));
        QVERIFY2(modeSet, FailureOf(modeSet).strText.c_str());
        const SftpResult replaced =
            session.Replace("/htdocs/.page.html.ferno-upload", "/htdocs/page.html");
        QVERIFY2(replaced, FailureOf(replaced).strText.c_str());
        QCOMPARE(testfiles::ReadFile(strPage), content);
    }
    // The thread loops until this is set, so it has to come before join().
    bDone = true;
    reader.join();
    QCOMPARE(nMissing.load(), 0);
    // The plain rename never replaces, as OpenSSH's server has it, and says so in Japanese.
    QVERIFY(session.Store("/htdocs/other", BytesSource("x"), std::nullopt));
    const SftpResult renamed = session.Rename("/htdocs/other", "/htdocs/page.html");
    QVERIFY(!renamed);
    const SftpFailure& failure = renamed.Failure();
    QVERIFY(failure.bHasStatus);
    QVERIFY2(failure.strText.find("/htdocs/page.html") != std::string::npos,
             failure.strText.c_str());
    // The refused rename left the source where it was, and the session still takes requests.
    QVERIFY(session.Remove("/htdocs/other"));
    QVERIFY(!QFile::exists(m_server.LocalPath(QStringLiteral("/htdocs/other"))));
}

void SftpSessionTest::storesByteExact_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("0 B") << 0;
    // 128 * 1024 - 1 is 131071 bytes, so the content ends one byte before a write is full.
    QTest::newRow("one byte less than a write") << 128 * 1024 - 1;
    QTest::newRow("20 MB") << 20 * 1000 * 1000;
}

void SftpSessionTest::storesByteExact() {
    QFETCH(int, size);
    QVERIFY(
        m_pHome->Write(QStringLiteral("known_hosts"), m_server.KnownHostsLine().toUtf8() + '\n'));
    CSftpSession session(SessionOptions(m_server, *m_pHome));
    const SftpResult connected = session.Connect();
    QVERIFY2(connected, FailureOf(connected).strText.c_str());
    // Pieces of odd sizes, as a file being read gives them.
    const QByteArray content = testfiles::RandomBytes(size, 5);
    qsizetype nAt = 0;
    // Gives the least of what is left, the room in the buffer and a size that changes with the
    // position: 1000 bytes at first, 2000 from position 1000, 4000 from 3000, if the buffer has
    // the room. The store must cope with reads that do not fill its buffer. When the content is
    // used up the result is 0, which ends the store.
    const SftpSource uneven = [&](char* pBuffer, std::size_t nBytes) -> std::ptrdiff_t {
        const qsizetype nGiven = std::min<qsizetype>(
            {content.size() - nAt, static_cast<qsizetype>(nBytes), 1000 + nAt % 70000});
        std::memcpy(pBuffer, content.constData() + nAt, static_cast<std::size_t>(nGiven));
        nAt += nGiven;
        return nGiven;
    };
    const SftpResult stored = session.Store("/htdocs/page.html", uneven, std::nullopt);
    QVERIFY2(stored, FailureOf(stored).strText.c_str());
    QCOMPARE(testfiles::ReadFile(m_server.LocalPath(QStringLiteral("/htdocs/page.html"))), content);
}

// The "nodir" and "readonly" rows connect and fail at the store; the others fail in Connect(). The
// words are a part of the message that tells one cause from another.
void SftpSessionTest::failures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("words"); // what the cause must say
    QTest::newRow("connection refused") << "refused"
                                        << "接続を拒否しています";
    QTest::newRow("silent server") << "silent"
                                   << "タイムアウト";
    QTest::newRow("no such host") << "nohost"
                                  << "が見つかりません";
    QTest::newRow("wrong password") << "password"
                                    << "ログインを拒否しました";
    QTest::newRow("missing directory") << "nodir" << QString::fromUtf8(res::kSftpStatusNoSuchFile);
    QTest::newRow("no write permission")
        << "readonly" << QString::fromUtf8(res::kSftpStatusPermission);
    QTest::newRow("host that is an option") << "option"
                                            << "オプションとして読まれうる";
}

void SftpSessionTest::failures() {
    QFETCH(QString, kind);
    QFETCH(QString, words);
    QVERIFY(
        m_pHome->Write(QStringLiteral("known_hosts"), m_server.KnownHostsLine().toUtf8() + '\n'));
    SftpOptions options = SessionOptions(m_server, *m_pHome);
    // Keeps the row with the silent server short, as it has to wait for this limit to run out.
    options.nConnectSeconds = 2;
    // A port that listens and never speaks; closed, a port where nothing listens.
    CSilentListener silent;
    QVERIFY(silent.Port() > 0);
    if (kind == QLatin1String("refused")) {
        // The port number is read before the listener closes. A port that was just in use by this
        // test is one where nothing else is likely to answer.
        options.target.nPort = silent.Port();
        silent.Close();
    }
    if (kind == QLatin1String("silent"))
        options.target.nPort = silent.Port();
    // The .invalid domain is reserved and never resolves, so this row doesn't depend on the
    // network's name server.
    if (kind == QLatin1String("nohost"))
        options.target.strHost = "no-such-host.invalid";
    if (kind == QLatin1String("password"))
        options.strPassword = "wrong-Pass9";
    if (kind == QLatin1String("nothing"))
        options.strPassword.clear();
    // ssh would take a name with a leading dash as an option and run the command in it. The name
    // must be refused before that, and the file the command would create is looked for below.
    if (kind == QLatin1String("option"))
        options.target.strHost = "-oProxyCommand=touch /tmp/ferno-pwned";
    if (kind == QLatin1String("noaskpass"))
        options.strAskpass = "/nonexistent/ferno-askpass";
    CSftpSession session(options);
    QElapsedTimer timer;
    timer.start();
    const SftpResult connected = session.Connect();
    // Not const, because the rows that do connect replace it with the failure of their store.
    SftpFailure failure = FailureOf(connected);
    bool bDone = connected.IsOk();
    if (bDone) {
        const std::string strPath =
            kind == QLatin1String("nodir") ? "/nodir/page.html" : "/readonly/page.html";
        const SftpResult stored = session.Store(strPath, BytesSource("x"), std::nullopt);
        bDone = stored.IsOk();
        failure = FailureOf(stored);
        QVERIFY(!bDone);
        // A failed store names the path, so the user sees which file the server refused.
        QVERIFY2(failure.strText.find(strPath) != std::string::npos, failure.strText.c_str());
        QVERIFY(failure.bHasStatus);
        // A missing directory or permission concerns one file, so the connection stays usable for
        // the next.
        QVERIFY(session.IsOpen());
    }
    QVERIFY(!bDone);
    // A generous limit for all rows: it catches a connect that hangs, not one that is merely slow.
    QVERIFY(timer.elapsed() < 15000);
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/ferno-pwned")));
    // The cause's own words, the host and the port; never the password.
    const QString strText = Text(failure.strText);
    QVERIFY2(strText.contains(words), qPrintable(strText));
    // The other rows' texts start with the host and the port, for example "no-such-host.invalid
    // のポート" and the number. A name refused as an option has a text of its own.
    if (kind != QLatin1String("option"))
        QVERIFY2(strText.startsWith(Text(options.target.strHost + " のポート " +
                                         std::to_string(options.target.nPort))),
                 qPrintable(strText));
    // Both the wrong password of one row and the real one are looked for, as the text may end up
    // in front of a user or in a log.
    QVERIFY(!strText.contains(QStringLiteral("wrong-Pass9")));
    QVERIFY(!strText.contains(CSshdServer::Password()));
}

void SftpSessionTest::cancelEndsAStorePromptly() {
    QVERIFY(
        m_pHome->Write(QStringLiteral("known_hosts"), m_server.KnownHostsLine().toUtf8() + '\n'));
    CSftpSession session(SessionOptions(m_server, *m_pHome));
    std::atomic<bool> bCancel{false};
    // Set before Connect(), so the session can ask about a stop at any point from then on.
    session.SetCancel([&bCancel] { return bCancel.load(); });
    const SftpResult connected = session.Connect();
    QVERIFY2(connected, FailureOf(connected).strText.c_str());
    // An endless source: only the stop ends the store.
    QElapsedTimer sinceCancel;
    std::uint64_t nGiven = 0;
    const SftpSource endless = [&](char* pBuffer, std::size_t nBytes) -> std::ptrdiff_t {
        std::memset(pBuffer, 'x', nBytes);
        nGiven += nBytes;
        // The stop comes after 8 MiB, when the transfer is well under way. The !bCancel check lets
        // this run once; a later call would restart the timer and make the stop look faster than
        // it was.
        if (nGiven > 8 * 1024 * 1024 && !bCancel) {
            sinceCancel.start();
            bCancel = true;
        }
        // The buffer is always reported as full, so the store never sees the end of the data.
        return static_cast<std::ptrdiff_t>(nBytes);
    };
    const SftpResult stored = session.Store("/htdocs/big", endless, std::nullopt);
    QVERIFY(!stored);
    QVERIFY(stored.Failure().bCancelled);
    // A stop costs the whole session and not just the store: it is closed afterwards, and a caller
    // has to connect again. What reached /htdocs/big is removed by cleanup().
    QVERIFY(stored.Failure().bSessionEnded);
    QVERIFY2(sinceCancel.elapsed() < 500, qPrintable(QString::number(sinceCancel.elapsed())));
    QVERIFY(!session.IsOpen());
}

// Uploads 500 pages through one session, which must neither reconnect nor log in again, and must
// not hold on to memory for each store.
void SftpSessionTest::manyStoresOnOneConnection() {
    QVERIFY(
        m_pHome->Write(QStringLiteral("known_hosts"), m_server.KnownHostsLine().toUtf8() + '\n'));
    const qsizetype nMark = m_server.Log().size();
    CSftpSession session(SessionOptions(m_server, *m_pHome));
    const SftpResult connected = session.Connect();
    QVERIFY2(connected, FailureOf(connected).strText.c_str());
    long nResidentAfterWarmUp = 0;
    for (int n = 0; n < 500; ++n) {
        // The sizes grow from 4096 to 4096 + 499 * 37 = 22559 bytes, so consecutive rounds differ
        // in length as well as in content.
        const QByteArray content = testfiles::RandomBytes(4096 + n * 37, static_cast<quint32>(n));
        const SftpResult stored =
            session.Store("/htdocs/.page.html.ferno-upload", BytesSource(content), std::nullopt);
        QVERIFY2(stored, FailureOf(stored).strText.c_str());
        const SftpResult replaced =
            session.Replace("/htdocs/.page.html.ferno-upload", "/htdocs/page.html");
        QVERIFY2(replaced, FailureOf(replaced).strText.c_str());
        // Measured after 50 rounds, when buffers and the heap have reached their working size.
        // Growth from the start would count that as a leak.
        if (n == 49)
            nResidentAfterWarmUp = ResidentKiB();
        // Reads the page back in rounds 0, 100, 200, 300 and 400 only; the other rounds rely on
        // the results of Store() and Replace().
        if (n % 100 == 0)
            QCOMPARE(testfiles::ReadFile(m_server.LocalPath(QStringLiteral("/htdocs/page.html"))),
                     content);
    }
    const long nGrowth = ResidentKiB() - nResidentAfterWarmUp;
    // 512 KiB over the remaining 450 stores is a little over 1 KiB for each. A store that kept its
    // content, at least 5946 bytes by then, would pass 2 MiB and fail.
    if (kResidentMemoryMeans)
        QVERIFY2(nGrowth < 512, qPrintable(QString::number(nGrowth)));
    QCOMPARE(ConnectionsSince(m_server, nMark), 1);
    QCOMPARE(LoginRequestsSince(m_server, nMark), 1);
}

// Looks at the running ssh from outside, through /proc, where its environment and its command line
// can be read. The login used a password, so it must have travelled another way.
void SftpSessionTest::passwordNeverReachesAChild() {
    QVERIFY(
        m_pHome->Write(QStringLiteral("known_hosts"), m_server.KnownHostsLine().toUtf8() + '\n'));
    CSftpSession session(SessionOptions(m_server, *m_pHome));
    const SftpResult connected = session.Connect();
    QVERIFY2(connected, FailureOf(connected).strText.c_str());
    const QByteArray password = CSshdServer::Password().toUtf8();
    const QString strProc = QStringLiteral("/proc/%1/").arg(session.SshPid());
    const QByteArray environment = testfiles::ReadFile(strProc + "environ");
    const QByteArray commandLine = testfiles::ReadFile(strProc + "cmdline");
    // Two things that must be there are looked for first. On empty data the checks for the
    // password's absence would pass without showing anything.
    QVERIFY(environment.contains("SSH_ASKPASS_REQUIRE=force"));
    QVERIFY(commandLine.contains("127.0.0.1"));
    QVERIFY(!environment.contains(password));
    QVERIFY(!commandLine.contains(password));
    // The program's own known_hosts is a file that outlives the session, so it's checked as well.
    QVERIFY(!testfiles::ReadFile(m_pHome->OwnKnownHosts()).contains(password));
    QVERIFY(StoreAndCheck(session, m_server, "after the login"));
}

QTEST_GUILESS_MAIN(SftpSessionTest)
#include "SftpSessionTest.moc"
