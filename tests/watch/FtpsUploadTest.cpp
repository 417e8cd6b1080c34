// The upload over FTPS against pyftpdlib servers that require TLS and session reuse on both
// connections, with certificates the test makes: byte-exact stores, no login without TLS, the
// question about a certificate that does not verify, and the pinned key that answers it for good.
#include "log/Format.h"
#include "res/Strings.h"
#include "support/FtpTestServer.h"
#include "support/RecordingLogSink.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "support/UploadRun.h"
#include "transfer/PinnedKeys.h"
#include "watch/FileUpdateCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>
#include <sys/stat.h>

namespace {

// Answers the question as the test says, and keeps what it was asked.
class CScriptedQuestion : public CCertificateQuestion {
public:
    // The answer is fixed when the object is made, so asking twice gives the same reply twice. The
    // size of m_asked is the number of questions put, which the cases compare with 1 or 0.
    explicit CScriptedQuestion(bool bAnswer) : m_bAnswer(bAnswer) {}
    bool AskTrust(const PeerCertificateFacts& facts) override {
        m_asked.push_back(facts);
        return m_bAnswer;
    }
    bool m_bAnswer;
    std::vector<PeerCertificateFacts> m_asked;
};

// libcurl 7.87.0 to 7.88.1 leave the active-mode data connection unprotected.
bool CurlLosesActiveModeTls() {
    // The version comes from the library loaded at run time, not from the headers built against.
    // It is packed as one byte each for major, minor and patch: 0x075700 is 7.87.0, 7.88.1 is
    // 0x075801 and still inside, and 0x080000 (8.0.0) is the first one outside.
    const unsigned nVersion = curl_version_info(CURLVERSION_NOW)->version_num;
    return nVersion >= 0x075700 && nVersion < 0x080000;
}

// The separator goes between reasons, not before the first: one reason comes back unchanged, two
// come back as first, separator, second, and an empty list gives an empty string.
std::string JoinedReasons(const std::vector<std::string>& reasons) {
    std::string strJoined;
    for (const std::string& strReason : reasons)
        strJoined += (strJoined.empty() ? "" : res::kReasonSeparator) + strReason;
    return strJoined;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot with a matching _data slot
// runs once for each row, and QFETCH reads the row's columns by name and type.
class FtpsUploadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void storesOverTls_data();
    void storesOverTls();
    void serverRequiresSessionReuse();
    void noLoginWithoutTls_data();
    void noLoginWithoutTls();
    void noDataWithoutProtection();
    void certificateChainOverTheLimitIsNamed_data();
    void certificateChainOverTheLimitIsNamed();
    void unverifiedCertificateIsNeverTakenSilently_data();
    void unverifiedCertificateIsNeverTakenSilently();
    void trustedKeyIsPinnedAndAChangedOneRefused();
    void pinFileOthersCanWriteIsRefused();
    void noTrustStoreAsksAboutTheCertificate();

private:
    // The path lies in the directory init() made for the current case, so it is valid until the
    // next init() replaces that directory.
    QString LocalFile(const QByteArray& name) const {
        return m_localDir.filePath(QString::fromUtf8(name));
    }
    // An empty strTls gives a plain server; "explicit" and "implicit" pick the kind of TLS. The
    // options hold a pointer to m_certs, which as a member outlives the servers the cases create
    // on their stack.
    CFtpTestServer::Options TlsOptions(const QString& strTls,
                                       const QString& strCertificate = "server") const {
        CFtpTestServer::Options options;
        options.strTls = strTls;
        options.pCertificates = &m_certs;
        options.strCertificate = strCertificate;
        options.bLogCloses = true;
        return options;
    }
    // strCaFile: the authorities to trust; empty: the test's own.
    UploadRun RunUpload(const CFtpTestServer& server, const QByteArray& name, bool bPassive = true,
                        CCertificateQuestion* pQuestion = nullptr,
                        const QString& strCaFile = {}) const;
    // Returns void because QVERIFY2 and QCOMPARE leave the function with a plain return when they
    // fail.
    void VerifyFailure(const UploadRun& run, const QByteArray& name, const char* pszLabel);

    // Made once in initTestCase() and shared by the cases, which refer to a certificate by name,
    // such as "server" or "self-signed".
    CTestCertificates m_certs;
    // Held by pointer so that init() can swap in a new directory; the swap destroys the old
    // QTemporaryDir, which deletes its files.
    std::unique_ptr<QTemporaryDir> m_pLocalDirOwner;
    QDir m_localDir;
};

// Runs once, before the first case. If it fails, Qt Test runs none of the cases, so they can rely
// on the certificates being there.
void FtpsUploadTest::initTestCase() {
    QVERIFY2(m_certs.Make(), qPrintable(m_certs.ErrorText()));
}

// Runs before each case and again before each data row, so rows of one test share neither local
// files nor pinned keys.
void FtpsUploadTest::init() {
    m_pLocalDirOwner = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pLocalDirOwner->isValid());
    m_localDir.setPath(m_pLocalDirOwner->path());
    // Every case starts without trusted keys: a pin left by another would answer its question.
    QFile::remove(QString::fromStdString(CPinnedKeys::DefaultPath()));
}

// Each call builds a new checker, so what one upload passes to the next lives outside it: in the
// pin file and on the server. A case that uploads twice relies on this to show that trust comes
// from the file and not from memory.
UploadRun FtpsUploadTest::RunUpload(const CFtpTestServer& server, const QByteArray& name,
                                    bool bPassive, CCertificateQuestion* pQuestion,
                                    const QString& strCaFile) const {
    CFileUpdateCheck checker;
    checker.SetFileName(LocalFile(name).toStdString());
    checker.m_ftpInfo.strServerName = server.ServerField().toStdString();
    checker.m_ftpInfo.strUserName = server.UserName().toStdString();
    checker.m_ftpInfo.strPassword = server.Password().toStdString();
    checker.m_ftpInfo.strUploadPath = "/upload/";
    checker.m_ftpInfo.bBinary = 1;
    checker.m_ftpInfo.bPassive = bPassive ? 1 : 0;
    checker.m_ftpTimeouts = {10, 10, 10, 10};
    // An empty strCaFile falls back to the test's own authority. A case that wants no usable trust
    // store must therefore pass a path that does not exist, not an empty string.
    checker.m_ftpTls.strCaFile = (strCaFile.isEmpty() ? m_certs.CaFile() : strCaFile).toStdString();
    // With a null pointer there is nobody to ask, and a certificate that does not verify then
    // fails the upload with a text different from the one for a refusal.
    checker.m_pCertificateQuestion = pQuestion;
    return RunChangedUpload(checker);
}

// Checks the shape a failed upload shares across the cases. The cause inside the last line
// differs, so callers compare it themselves through CauseOf.
void FtpsUploadTest::VerifyFailure(const UploadRun& run, const QByteArray& name,
                                   const char* pszLabel) {
    // Exactly three lines: the detected change, the failed upload, and the failed operation with
    // its cause. The count is checked first because the checks below index into the list.
    QVERIFY2(run.lines.size() == 3, Lines(run.lines).constData());
    QCOMPARE(run.lines[1], FormatText(res::kUploadFailed, name.constData()));
    // The label of the failed operation comes first and the cause follows the opening bracket, so
    // the comparison stops at that bracket.
    const QByteArray prefix = QByteArray(pszLabel) + " で、エラー「";
    QVERIFY2(QByteArray::fromStdString(run.lines[2]).startsWith(prefix), run.lines[2].c_str());
    // Comparing the whole vector demands one error beep and no other, so a success beep before or
    // after would fail here.
    QCOMPARE(run.beeps, std::vector<unsigned>{platform::MB_ICONERROR});
}

void FtpsUploadTest::storesOverTls_data() {
    QTest::addColumn<QString>("tls");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<QString>("address"); // the certificate names both loopback addresses
    const QString v4 = QStringLiteral("127.0.0.1");
    QTest::newRow("explicit, passive") << "explicit" << true << v4;
    QTest::newRow("implicit, passive") << "implicit" << true << v4;
    QTest::newRow("explicit, active") << "explicit" << false << v4;
    QTest::newRow("implicit, active") << "implicit" << false << v4;
    // If the machine has no IPv6 loopback, the test skips this row instead of failing it.
    QTest::newRow("explicit, passive, IPv6") << "explicit" << true << "::1";
}

void FtpsUploadTest::storesOverTls() {
    QFETCH(QString, tls);
    QFETCH(bool, passive);
    QFETCH(QString, address);

    CFtpTestServer::Options options = TlsOptions(tls);
    options.strAddress = address;
    CFtpTestServer server(options);
    if (!server.Start() && address == "::1")
        QSKIP("no IPv6 loopback on this machine");
    QVERIFY2(server.IsRunning(), qPrintable(server.ErrorText()));
    const QByteArray name = "secret.bin";
    // 300 * 1024 + 5 is 307205 bytes. The five extra bytes keep the size off a round block
    // boundary, so a lost or padded last piece would show.
    const QByteArray content = testfiles::RandomBytes(300 * 1024 + 5, 11);
    QVERIFY(testfiles::WriteFile(LocalFile(name), content));
    const UploadRun run = RunUpload(server, name, passive);

    // The expected outcome depends on the libcurl in use: with an affected version the active rows
    // must end in a refusal, with another one they must store the file like the passive rows.
    if (!passive && CurlLosesActiveModeTls()) {
        // This libcurl would send the file in clear: refused before anything is sent.
        VerifyFailure(run, name, res::kOpConnect);
        QCOMPARE(CauseOf(run.lines[2]),
                 QByteArray(FormatText(res::kTlsActiveModeUnsafe,
                                       curl_version_info(CURLVERSION_NOW)->version)
                                .c_str()));
        // Refused before a socket was opened, so nothing can still be on its way.
        const QByteArrayList commands = server.TakeCommands();
        QVERIFY2(commands.isEmpty(), commands.join('\n'));
        QVERIFY(server.StoredFile("/upload/secret.bin").isNull());
        return;
    }
    // The entries are in the order the server logged them, so comparing positions in this list
    // below is comparing points in time.
    const QByteArrayList commands = server.TakeClosedConnections(1);
    const QByteArray log = commands.join('\n');
    QCOMPARE(run.lines, (std::vector<std::string>{FormatText(res::kChangeDetected, "secret.bin"),
                                                  FormatText(res::kUploadDone, "secret.bin")}));
    QCOMPARE(run.beeps, std::vector<unsigned>{platform::MB_ICONINFORMATION});
    const QByteArray stored = server.StoredFile("/upload/secret.bin");
    // The size goes first because its failure prints two readable numbers. The content is then
    // compared with a plain ==, which keeps a mismatch from printing binary data.
    QCOMPARE(stored.size(), content.size());
    QVERIFY(stored == content);

    // The control connection is protected before the login, the data connection before the
    // store, and the data connection resumed the control connection's session.
    const qsizetype nTls = commands.indexOf("TLS-CONTROL");
    // indexOf gives -1 for a missing entry. The test against 0 catches a missing handshake, and a
    // missing USER fails as well, since no position is below -1.
    QVERIFY2(nTls >= 0 && nTls < commands.indexOf("USER ferno"), log);
    // Explicit TLS starts in clear, so AUTH TLS is entry 0 and the handshake entry 1. Implicit TLS
    // starts with the handshake, so that is entry 0 and AUTH must not occur.
    if (tls == "explicit")
        QVERIFY2(commands.indexOf("AUTH TLS") == 0 && nTls == 1, log);
    else
        QVERIFY2(nTls == 0 && !HasCommand(commands, "AUTH"), log);
    QVERIFY2(commands.indexOf("PBSZ 0") > commands.indexOf("PASS s3cret-Pass"), log);
    QVERIFY2(commands.indexOf("PROT P") > commands.indexOf("PBSZ 0"), log);
    // The store goes to a hidden temporary name, while the content was read above under the final
    // name, so the upload also has to rename the file. A missing STOR gives -1 and fails the
    // check.
    QVERIFY2(commands.indexOf("PROT P") < commands.indexOf("STOR /upload/.secret.bin.ferno-upload"),
             log);
    // One upload opens one data connection, so there is exactly one resumed session and, by the
    // next check, no fresh one.
    QCOMPARE(commands.count("TLS-DATA reused"), 1);
    QVERIFY2(!commands.contains("TLS-DATA new"), log);
    // Ties the row to the mode really used: passive rows must send EPSV or PASV, active rows must
    // send neither.
    QCOMPARE(HasCommand(commands, "EPSV") || HasCommand(commands, "PASV"), passive);
}

void FtpsUploadTest::serverRequiresSessionReuse() {
    // Without this the rows above would prove nothing about session reuse: a client that does
    // not resume the session is turned away by the test server.
    CFtpTestServer server(TlsOptions("explicit"));
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("a.txt"), "a"));
    // Uses the curl command-line program, which must be on the PATH, because its --no-sessionid
    // switches off the session reuse that the server demands.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("--silent"), QStringLiteral("--ssl-reqd"),
                QStringLiteral("--no-sessionid"), QStringLiteral("--cacert"), m_certs.CaFile(),
                QStringLiteral("--user"), server.UserName() + ':' + server.Password(),
                QStringLiteral("--max-time"), QStringLiteral("20"), QStringLiteral("-T"),
                LocalFile("a.txt"), "ftp://" + server.ServerName() + "/upload/a.txt"});
    // curl gives up by itself after 20 seconds, so the wait of 30 seconds ends with an exit code
    // to look at and not with a process still running.
    QVERIFY(curl.waitForFinished(30000));
    QVERIFY(curl.exitCode() != 0);
    // A non-zero exit code alone could come from a bad login or certificate. The entry for a new
    // data session shows that curl got as far as the data connection and was turned away there.
    const QByteArrayList commands = server.WaitForCommand("TLS-DATA");
    QVERIFY2(commands.contains("TLS-DATA new"), commands.join('\n'));
}

void FtpsUploadTest::noLoginWithoutTls_data() {
    QTest::addColumn<QString>("serverTls"); // what the server speaks
    QTest::addColumn<QString>("scheme");    // what the server field asks for
    QTest::addColumn<QByteArray>("cause");  // the start of the cause: ours, or OpenSSL's text
    // pyftpdlib's own refusal of a command it does not know, as the server wrote it.
    const QByteArray notRequested =
        FormatText(res::kTlsNotRequested, "500 Command \"AUTH\" not understood.").c_str();
    QTest::newRow("plain server behind ftpes://") << ""
                                                  << "ftpes://" << notRequested;
    // The text is cut just before its first %s, where the variable detail goes in. A text like
    // "failed: %s" would leave "failed: ", which the test then uses as a prefix.
    const QByteArray noHandshake =
        QByteArray(res::kTlsNoImplicitHandshake)
            .left(QByteArray(res::kTlsNoImplicitHandshake).indexOf("%s"));
    QTest::newRow("plain server behind ftps://") << ""
                                                 << "ftps://" << noHandshake;
    // This server does offer TLS, but it first talks in clear and waits for AUTH TLS, so a client
    // that opens with a handshake fails just as against a plain server.
    QTest::newRow("explicit server behind ftps://") << "explicit"
                                                    << "ftps://" << noHandshake;
}

// Sets up the checker by hand instead of through RunUpload, because the scheme in the server field
// must disagree with what the server speaks.
void FtpsUploadTest::noLoginWithoutTls() {
    QFETCH(QString, serverTls);
    QFETCH(QString, scheme);
    QFETCH(QByteArray, cause);

    CFtpTestServer server(TlsOptions(serverTls));
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("index.html"), "<p>secret</p>"));
    CRecordingLogSink sink;
    CBeepRecorder beeps;
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    checker.SetFileName(LocalFile("index.html").toStdString());
    checker.m_ftpInfo.strServerName = (scheme + server.ServerName()).toStdString();
    checker.m_ftpInfo.strUserName = "ferno";
    checker.m_ftpInfo.strPassword = "s3cret-Pass";
    checker.m_ftpInfo.strUploadPath = "/upload/";
    checker.m_ftpInfo.bPassive = 1;
    checker.m_ftpTimeouts = {5, 5, 5, 5};
    checker.m_ftpTls.strCaFile = m_certs.CaFile().toStdString();
    // A last write time that does not match the new file, so OnFileChanged() takes it as changed
    // and starts an upload.
    checker.m_ftLastWrite = {1, 0};
    // Drops what the setup logged. VerifyFailure counts exactly three lines, so an earlier one
    // would break it.
    sink.m_lines.clear();
    checker.OnFileChanged();

    VerifyFailure({sink.m_lines, beeps.m_beeps}, "index.html", res::kOpConnect);
    QVERIFY2(CauseOf(sink.m_lines[2]).startsWith(cause), sink.m_lines[2].c_str());
    // Only what can go before TLS reached the server: never a user name, never a password.
    const QByteArrayList commands = server.TakeClosedConnections(1);
    QVERIFY2(!HasCommand(commands, "USER") && !HasCommand(commands, "PASS"), commands.join('\n'));
    if (scheme == "ftpes://")
        QVERIFY2(commands.startsWith("AUTH TLS"), commands.join('\n'));
    QVERIFY(server.StoredFile("/upload/index.html").isNull());
}

void FtpsUploadTest::certificateChainOverTheLimitIsNamed_data() {
    QTest::addColumn<QString>("tls");
    QTest::newRow("ftpes") << "explicit";
    QTest::newRow("ftps") << "implicit";
}

void FtpsUploadTest::certificateChainOverTheLimitIsNamed() {
    // A chain of about 1 MB passes what OpenSSL takes in a handshake: the cause says so, and
    // gives no advice about the kind of TLS.
    QFETCH(QString, tls);
    // The server's own certificate has to stay first in the file, since that is the one its
    // private key belongs to; the authority's certificates are appended after it.
    QByteArray chain = testfiles::ReadFile(m_certs.CertFile("server"));
    const QByteArray authority = testfiles::ReadFile(m_certs.CaFile());
    // The check on the authority also protects the loop below: appending an empty array would
    // never bring the chain up to its size.
    QVERIFY(!chain.isEmpty() && !authority.isEmpty());
    // Repeats the same authority until the file holds at least 1,000,000 bytes. The PEM text
    // shrinks by about a quarter when it is sent in binary form, which still leaves it far above
    // OpenSSL's default limit of about 100 KB.
    while (chain.size() < 1000 * 1000)
        chain += authority;
    const QString strChain = m_localDir.filePath(QStringLiteral("chain.pem"));
    QVERIFY(testfiles::WriteFile(strChain, chain));
    CFtpTestServer::Options options = TlsOptions(tls);
    options.strChainFile = strChain;
    CFtpTestServer server(options);
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("data.bin"), "x"));
    const UploadRun run = RunUpload(server, "data.bin");
    VerifyFailure(run, "data.bin", res::kOpConnect);
    QCOMPARE(CauseOf(run.lines[2]).toStdString(), std::string(res::kCertificateChainTooLong));
}

void FtpsUploadTest::noDataWithoutProtection() {
    // A server that logs in over TLS but will not protect the data connection gets no data.
    CFtpTestServer::Options options = TlsOptions("explicit");
    // The login succeeds and PROT P is then answered with a 534, whose text must turn up in the
    // cause below.
    options.bRefuseProt = true;
    CFtpTestServer server(options);
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("data.bin"), testfiles::RandomBytes(5000, 12)));
    const UploadRun run = RunUpload(server, "data.bin");
    VerifyFailure(run, "data.bin", res::kOpConnect);
    QCOMPARE(CauseOf(run.lines[2]).toStdString(),
             FormatText(res::kTlsDataNotProtected, "534 Data protection is not available."));
    const QByteArrayList commands = server.TakeClosedConnections(1);
    QVERIFY2(commands.contains("PROT P"), commands.join('\n'));
    // The upload has to stop at the refusal, before it asks for a data connection: no EPSV or
    // PASV, and so no STOR either.
    QVERIFY2(!HasCommand(commands, "STOR") && !HasCommand(commands, "EPSV") &&
                 !HasCommand(commands, "PASV"),
             commands.join('\n'));
    QVERIFY(server.StoredFile("/upload/data.bin").isNull());
}

void FtpsUploadTest::unverifiedCertificateIsNeverTakenSilently_data() {
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QByteArray>("subject"); // a part of the subject as the question shows it
    QTest::addColumn<QByteArray>("issuer");
    QTest::addColumn<QStringList>("reasons");
    // The reason names the host that was asked for, here the server's address, so it is formatted
    // once and kept as row data.
    const QString wrongName = QString::fromStdString(FormatText(res::kCertWrongName, "127.0.0.1"));
    // Subject and issuer are the same name, which is what makes a certificate self-signed. In each
    // row the certificate is wrong in one way, so one reason is expected.
    QTest::newRow("self-signed") << "self-signed" << QByteArray("CN=Ferno Self-Signed")
                                 << QByteArray("CN=Ferno Self-Signed")
                                 << QStringList{res::kCertSelfSigned};
    QTest::newRow("wrong host name") << "wrong-host" << QByteArray("CN=Ferno Test Server")
                                     << QByteArray("CN=Ferno Test CA") << QStringList{wrongName};
    QTest::newRow("expired") << "expired" << QByteArray("CN=Ferno Test Server")
                             << QByteArray("CN=Ferno Test CA") << QStringList{res::kCertExpired};
    QTest::newRow("unknown authority")
        << "untrusted" << QByteArray("CN=Ferno Untrusted") << QByteArray("CN=Nobody's CA")
        << QStringList{res::kCertUnknownIssuer};
}

void FtpsUploadTest::unverifiedCertificateIsNeverTakenSilently() {
    QFETCH(QString, certificate);
    QFETCH(QByteArray, subject);
    QFETCH(QByteArray, issuer);
    QFETCH(QStringList, reasons);

    CFtpTestServer server(TlsOptions("explicit", certificate));
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("a.html"), "a"));
    std::vector<std::string> expectedReasons;
    for (const QString& strReason : reasons)
        expectedReasons.push_back(strReason.toStdString());
    const std::string strServer = server.ServerName().toStdString();

    // Without anyone to ask, the upload fails; answered "No", it fails too.
    CScriptedQuestion no(false);
    // The cast gives both list elements the same type. A bare nullptr has a type of its own, and
    // the loop could not deduce one type for the list.
    for (CScriptedQuestion* pQuestion : {static_cast<CScriptedQuestion*>(nullptr), &no}) {
        const UploadRun run = RunUpload(server, "a.html", true, pQuestion);
        VerifyFailure(run, "a.html", res::kOpConnect);
        const char* pszText =
            pQuestion == nullptr ? res::kCertificateUntrusted : res::kCertificateRefused;
        QCOMPARE(CauseOf(run.lines[2]).toStdString(),
                 FormatText(pszText, strServer.c_str(), JoinedReasons(expectedReasons).c_str()));
        // Taken inside the loop, so each round looks at its own connection and the second is not
        // judged by the commands of the first.
        const QByteArrayList commands = server.TakeClosedConnections(1);
        QVERIFY2(commands.startsWith("AUTH TLS"), commands.join('\n'));
        QVERIFY2(!HasCommand(commands, "USER") && !HasCommand(commands, "PASS"),
                 commands.join('\n'));
    }
    // The round without a question cannot record anything, so this count belongs to the "No"
    // round: asked once, and not again after the refusal.
    QCOMPARE(no.m_asked.size(), std::size_t{1});
    const PeerCertificateFacts& facts = no.m_asked[0];
    QCOMPARE(facts.strServer, strServer);
    QVERIFY2(QByteArray::fromStdString(facts.strSubject).contains(subject),
             facts.strSubject.c_str());
    QVERIFY2(QByteArray::fromStdString(facts.strIssuer).contains(issuer), facts.strIssuer.c_str());
    QCOMPARE(QByteArray::fromStdString(facts.strFingerprint), m_certs.Fingerprint(certificate));
    // Compares the full list, so an additional reason or a different order fails too.
    QCOMPARE(facts.reasons, expectedReasons);
    QVERIFY(facts.strNotBefore.find(" UTC") != std::string::npos);
    QVERIFY(facts.strNotAfter.find(" UTC") != std::string::npos);
    QVERIFY(server.StoredFile("/upload/a.html").isNull());
    // init() removed the pin file, so its presence here would mean that a refused certificate had
    // been pinned.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(CPinnedKeys::DefaultPath())));
}

// The three steps build on each other: they share one server and one pin file, and each relies on
// the pin and the stored version left by the step before.
void FtpsUploadTest::trustedKeyIsPinnedAndAChangedOneRefused() {
    CFtpTestServer server(TlsOptions("explicit", "self-signed"));
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("page.html"), "version 1"));
    const QByteArray serverKey = server.ServerName().toUtf8();

    // 1. Answered "Yes": the key is pinned, and a second connection uploads with it.
    CScriptedQuestion yes(true);
    UploadRun run = RunUpload(server, "page.html", true, &yes);
    QCOMPARE(run.lines.back(), FormatText(res::kUploadDone, "page.html"));
    QCOMPARE(yes.m_asked.size(), std::size_t{1});
    QCOMPARE(server.StoredFile("/upload/page.html"), QByteArray("version 1"));
    // Two connections belong to this one upload: the one that met the unknown key, and the one
    // made after it was accepted.
    QByteArrayList commands = server.TakeClosedConnections(2);
    // The first connection ended at the handshake; only the second logged in.
    QCOMPARE(commands.count("AUTH TLS"), 2);
    QCOMPARE(commands.count("USER ferno"), 1);
    // The last AUTH TLS is that of the second connection. A login after it cannot have happened on
    // the first.
    QVERIFY2(commands.lastIndexOf("AUTH TLS") < commands.indexOf("USER ferno"),
             commands.join('\n'));
    QCOMPARE(commands.count("TLS-DATA reused"), 1);

    const QString strPinPath = QString::fromStdString(CPinnedKeys::DefaultPath());
    // XDG_DATA_HOME has to be set for this run. Unset, it reads as an empty string and the
    // expected prefix would shrink to "/Quillet/ferno/".
    QVERIFY(strPinPath.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + "/Quillet/ferno/"));
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(strPinPath).constData(), &info), 0);
    // The mask removes the file type bits and keeps the permissions: a regular file with mode
    // 0100600 gives 0600. The setuid, setgid and sticky bits stay in the comparison and must be
    // clear.
    QCOMPARE(info.st_mode & 07777, 0600u);
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(strPinPath).path()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, 0700u);
    // A pin is one line of three fields separated by spaces: the server name as the key, the pin
    // of its public key, and the certificate's fingerprint.
    const QByteArray pinLine =
        serverKey + ' ' + m_certs.KeyPin("self-signed") + ' ' + m_certs.Fingerprint("self-signed");
    QVERIFY2(testfiles::ReadFile(strPinPath).split('\n').contains(pinLine),
             testfiles::ReadFile(strPinPath).constData());

    // 2. Later uploads take the pinned key without a question, on one connection.
    QVERIFY(testfiles::WriteFile(LocalFile("page.html"), "version 2"));
    // Set to answer "No", so a question asked by mistake would be seen in m_asked and would also
    // fail the upload.
    CScriptedQuestion notAsked(false);
    run = RunUpload(server, "page.html", true, &notAsked);
    QCOMPARE(run.lines.back(), FormatText(res::kUploadDone, "page.html"));
    QVERIFY(notAsked.m_asked.empty());
    QCOMPARE(server.StoredFile("/upload/page.html"), QByteArray("version 2"));
    commands = server.TakeClosedConnections(1);
    QCOMPARE(commands.count("AUTH TLS"), 1);

    // 3. The server shows another key: refused loudly with both fingerprints, no question.
    QVERIFY(server.SwitchCertificate("self-signed-2"));
    QVERIFY(testfiles::WriteFile(LocalFile("page.html"), "version 3"));
    // Set to answer "Yes": even a user willing to agree must not get the chance, since a changed
    // key is refused without a question.
    CScriptedQuestion yesAgain(true);
    run = RunUpload(server, "page.html", true, &yesAgain);
    VerifyFailure(run, "page.html", res::kOpConnect);
    QVERIFY(yesAgain.m_asked.empty());
    const QByteArray cause = CauseOf(run.lines[2]);
    // The expected text is cut to its first 400 bytes and used as a prefix, so what comes after
    // that in a longer message is left unchecked.
    QVERIFY2(cause.startsWith(
                 QByteArray(FormatText(res::kPinnedKeyChanged, serverKey.constData(),
                                       m_certs.Fingerprint("self-signed").constData(),
                                       m_certs.Fingerprint("self-signed-2").constData(),
                                       strPinPath.toUtf8().constData(), serverKey.constData())
                                .c_str())
                     .left(400)),
             run.lines[2].c_str());
    commands = server.TakeClosedConnections(1);
    QVERIFY2(commands.startsWith("AUTH TLS"), commands.join('\n'));
    QVERIFY2(!HasCommand(commands, "USER") && !HasCommand(commands, "PASS"), commands.join('\n'));
    QCOMPARE(server.StoredFile("/upload/page.html"), QByteArray("version 2"));
    // The old pin must survive the refusal. If the new key replaced it, the next upload would
    // accept that key without a word.
    QVERIFY(testfiles::ReadFile(strPinPath).split('\n').contains(pinLine));
}

void FtpsUploadTest::pinFileOthersCanWriteIsRefused() {
    // A key planted by another user would be trusted without a question.
    const QString strPinPath = QString::fromStdString(CPinnedKeys::DefaultPath());
    // init() removes the file and not its directory, but the directory may not exist yet when this
    // case runs alone.
    QVERIFY(QDir().mkpath(QFileInfo(strPinPath).path()));
    // The file holds a comment and no key, and the server's certificate verifies against the
    // test's authority. The permissions are therefore the one reason left for a refusal.
    QVERIFY(testfiles::WriteFile(strPinPath, "# empty\n"));
    // Read and write for the owner give 0600, the same for others gives 0006, together the 0606
    // that the message below must name.
    QVERIFY(QFile::setPermissions(strPinPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther));
    CFtpTestServer server(TlsOptions("explicit"));
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("a.txt"), "a"));
    const UploadRun run = RunUpload(server, "a.txt");
    VerifyFailure(run, "a.txt", res::kOpConnect);
    const std::string strWhy = FormatText(res::kPinFileTooOpen, 0606u);
    QCOMPARE(CauseOf(run.lines[2]).toStdString(),
             FormatText(res::kPinFileUnusable, strPinPath.toUtf8().constData(), strWhy.c_str()));
    // Refused before a socket was opened, so nothing can still be on its way.
    QVERIFY(server.TakeCommands().isEmpty());
}

void FtpsUploadTest::noTrustStoreAsksAboutTheCertificate() {
    // A system without ca-certificates has no file of authorities: the certificate cannot
    // verify, so the user is asked, told why, and the trusted key then carries the upload.
    CFtpTestServer server(TlsOptions("explicit"));
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    const QByteArray content = testfiles::RandomBytes(20000, 15);
    QVERIFY(testfiles::WriteFile(LocalFile("page.html"), content));
    // Even the directory is missing, so the file cannot be opened. The path is not empty, so
    // RunUpload passes it on instead of using the test's authority.
    const QString strMissing = m_localDir.filePath("no-such-dir/ca-certificates.crt");
    CScriptedQuestion yes(true);
    const UploadRun run = RunUpload(server, "page.html", true, &yes, strMissing);
    QVERIFY2(run.lines.size() == 2, Lines(run.lines).constData());
    QCOMPARE(run.lines[1], FormatText(res::kUploadDone, "page.html"));
    QCOMPARE(yes.m_asked.size(), std::size_t{1});
    const std::vector<std::string>& reasons = yes.m_asked[0].reasons;
    QVERIFY(!reasons.empty());
    // The missing store must come first because it explains the rest; further reasons may follow
    // and are not checked.
    QCOMPARE(reasons[0], std::string(res::kNoTrustStore));
    QVERIFY(reasons[0].find("ca-certificates") != std::string::npos);
    // The usual "server" certificate, which verifies in the other cases, so the question here
    // comes from the missing store and not from the certificate.
    QCOMPARE(QByteArray::fromStdString(yes.m_asked[0].strFingerprint),
             m_certs.Fingerprint("server"));
    QCOMPARE(server.StoredFile("/upload/page.html"), content);
}

// Runs the cases with a QCoreApplication, so no display is needed. The .moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FtpsUploadTest)
#include "FtpsUploadTest.moc"
