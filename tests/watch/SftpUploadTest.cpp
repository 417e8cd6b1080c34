// Uploads over SFTP to OpenSSH's sshd on loopback, as a watched file's checker makes them: the host
// key check and its question, the ways of logging in, the refusals, byte-exact stores under a
// temporary name, a connection cut mid-copy and saves in a row.
#include "log/Format.h"
#include "log/LogText.h"
#include "res/Strings.h"
#include "transfer/PinnedKeys.h"
#include "transfer/SftpConnection.h"
#include "watch/FileUpdateCheck.h"

#include "support/RecordingLogSink.h"
#include "support/SkipOrFail.h"
#include "support/SshdServer.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <QElapsedTimer>
#include <QScopeGuard>

#include <sys/mount.h>
#include <unistd.h>

#include "support/UploadRun.h"

#include <atomic>
#include <csignal>
#include <thread>

namespace {

// Answers the host-key question as told and keeps what it was shown.
class CAnswer : public CCertificateQuestion {
public:
    explicit CAnswer(bool bTrust) : m_bTrust(bTrust) {}
    bool AskTrust(const CERTIFICATE_FACTS&) override { return false; }
    bool AskHostKeyTrust(const HOSTKEY_FACTS& facts) override {
        m_asked.push_back(facts);
        return m_bTrust;
    }
    bool m_bTrust;
    std::vector<HOSTKEY_FACTS> m_asked;
};

QString Joined(const std::vector<std::string>& lines) {
    QStringList joined;
    for (const std::string& strLine : lines)
        joined << QString::fromStdString(strLine);
    return joined.join('\n');
}

bool Contains(const std::vector<std::string>& lines, const std::string& strText) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& strLine) {
        return strLine.find(strText) != std::string::npos;
    });
}

} // namespace

class SftpUploadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storesByteExact_data();
    void storesByteExact();
    void hostKey_data();
    void hostKey();
    void changedKeyIsRefused_data();
    void changedKeyIsRefused();
    void certificatePinIsNoHostKey();
    void refusals_data();
    void refusals();
    void keyLogins_data();
    void keyLogins();
    void cutMidCopyKeepsThePreviousCopy();
    void changeDuringCopyIsNotPutInPlace();
    void silentServerIsBounded();
    void cancelEndsTheCopyPromptly();
    void twentySavesInARow();
    void refusedRenameKeepsTheCopyInPlace();
    void noRoomForTheTemporaryKeepsTheCopy();

private:
    // Makes the checker for htdocs/index.html with the password login; known_hosts trusted.
    void Bind(CFileUpdateCheck& check, const QString& strUploadPath = QStringLiteral("/htdocs/"));
    bool Save(CFileUpdateCheck& check, const QByteArray& content);
    void TrustInKnownHosts(bool bHashed = false);
    QString Stored(const QString& strRemotePath) const;
    QStringList HtdocsEntries() const;
    // sshd's log lines of login attempts since the mark.
    int LoginRequestsSince(qsizetype nMark) const;

    CSshdServer m_server;
    QTemporaryDir m_home;
    QTemporaryDir m_site;
    QString m_strPage;
    CRecordingLogSink m_log;
};

void SftpUploadTest::initTestCase() {
    // A developer's machine without root cannot run sshd this way; CI always can.
    if (!m_server.Start())
        FERNO_SKIP_OR_FAIL(qPrintable(m_server.ErrorText()));
    QVERIFY(m_home.isValid() && m_site.isValid());
    // The user's ~/.ssh is the test's own; no agent unless a row starts one.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qunsetenv("SSH_AUTH_SOCK");
    m_strPage = m_site.filePath(QStringLiteral("index.html"));
}

void SftpUploadTest::init() {
    QDir(m_home.filePath(QStringLiteral(".ssh"))).removeRecursively();
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral(".ssh"))));
    QFile::remove(QString::fromStdString(CPinnedKeys::DefaultPath()));
    m_log.m_lines.clear();
    QVERIFY(testfiles::WriteFile(m_strPage, "first"));
}

void SftpUploadTest::cleanup() {
    QDir htdocs(m_server.LocalPath(QStringLiteral("/htdocs")));
    for (const QString& strName :
         htdocs.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        htdocs.remove(strName);
    qunsetenv("SSH_AUTH_SOCK");
}

void SftpUploadTest::Bind(CFileUpdateCheck& check, const QString& strUploadPath) {
    check.m_ftpInfo.strServerName = m_server.ServerField().toStdString();
    check.m_ftpInfo.strUserName = CSshdServer::UserName().toStdString();
    check.m_ftpInfo.strPassword = CSshdServer::Password().toStdString();
    check.m_ftpInfo.strUploadPath = strUploadPath.toStdString();
    check.m_ftpInfo.bBinary = 1;
    check.m_ftpInfo.bPassive = 1;
    check.m_ftpTimeouts.nConnectSeconds = 10;
    check.m_ftpTimeouts.nReplySeconds = 10;
    check.m_ftpTimeouts.nStallSeconds = 10;
    check.m_pLogDlg = &m_log;
    check.SetFileName(m_strPage.toStdString());
}

// Writes the page, moves its time on so the checker sees a change, and runs one pass; true when
// the pass logged the upload done.
bool SftpUploadTest::Save(CFileUpdateCheck& check, const QByteArray& content) {
    static int nShift = 0;
    if (!testfiles::WriteFile(m_strPage, content) ||
        !testfiles::ShiftWriteTime(m_strPage, ++nShift))
        return false;
    const std::size_t nBefore = m_log.m_lines.size();
    check.OnFileChanged();
    const std::string strDone = FormatText(res::kUploadDone, "index.html");
    return std::find(m_log.m_lines.begin() + static_cast<std::ptrdiff_t>(nBefore),
                     m_log.m_lines.end(), strDone) != m_log.m_lines.end();
}

void SftpUploadTest::TrustInKnownHosts(bool bHashed) {
    const QString strKnownHosts = m_home.filePath(QStringLiteral(".ssh/known_hosts"));
    QVERIFY(
        testfiles::WriteFile(strKnownHosts, "# another host first\n"
                                            "[127.0.0.1]:1 ssh-ed25519 "
                                            "AAAAC3NzaC1lZDI1NTE5AAAAIHPJgveEBgkFYG0MzYog4dvB5Bg"
                                            "PNrpJ0fnNG3P7sq2C\n" +
                                                m_server.KnownHostsLine().toUtf8() + '\n'));
    if (bHashed) {
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-H"), QStringLiteral("-f"), strKnownHosts});
        QVERIFY(keygen.waitForFinished(30000) && keygen.exitCode() == 0);
        QVERIFY(!testfiles::ReadFile(strKnownHosts).contains("127.0.0.1"));
    }
}

QString SftpUploadTest::Stored(const QString& strRemotePath) const {
    return m_server.LocalPath(strRemotePath);
}

QStringList SftpUploadTest::HtdocsEntries() const {
    return QDir(m_server.LocalPath(QStringLiteral("/htdocs")))
        .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

int SftpUploadTest::LoginRequestsSince(qsizetype nMark) const {
    // At LogLevel DEBUG sshd logs every authentication request with its method; "none" is the
    // probe for the list of methods, any other method carries a credential.
    int nRequests = 0;
    for (const QByteArray& line : m_server.Log().mid(nMark).split('\n'))
        if (line.contains("userauth-request") && !line.contains("method none"))
            ++nRequests;
    return nRequests;
}

void SftpUploadTest::storesByteExact_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("binary");
    QTest::newRow("0 B") << 0 << true;
    QTest::newRow("200 kB") << 200 * 1000 << true;
    // バイナリモード off changes nothing: the bytes go as they are.
    QTest::newRow("200 kB, text mode set") << 200 * 1000 << false;
    QTest::newRow("20 MB") << 20 * 1000 * 1000 << true;
}

void SftpUploadTest::storesByteExact() {
    QFETCH(int, size);
    QFETCH(bool, binary);
    TrustInKnownHosts();
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    CFileUpdateCheck check;
    Bind(check);
    check.m_ftpInfo.bBinary = binary ? 1 : 0;
    const QByteArray content = testfiles::RandomBytes(size, 21);
    const qsizetype nMark = m_server.Log().size();
    QVERIFY2(Save(check, content), qPrintable(Joined(m_log.m_lines)));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))), content);
    // No temporary file left, and the password login the one login made.
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    QVERIFY(m_server.Log().mid(nMark).contains("Accepted password for fernosftp"));
}

void SftpUploadTest::hostKey_data() {
    QTest::addColumn<QString>("known"); // "plain", "hashed" or "" (not in known_hosts)
    QTest::addColumn<int>("question");  // -1: no question interface, 0: いいえ, 1: はい
    QTest::addColumn<bool>("stored");
    QTest::newRow("in known_hosts") << "plain" << 1 << true;
    QTest::newRow("in known_hosts, hashed") << "hashed" << 1 << true;
    QTest::newRow("unknown, はい") << "" << 1 << true;
    QTest::newRow("unknown, いいえ") << "" << 0 << false;
    QTest::newRow("unknown, nobody to ask") << "" << -1 << false;
}

void SftpUploadTest::hostKey() {
    QFETCH(QString, known);
    QFETCH(int, question);
    QFETCH(bool, stored);
    if (!known.isEmpty())
        TrustInKnownHosts(known == QLatin1String("hashed"));
    const QByteArray knownHostsBefore =
        testfiles::ReadFile(m_home.filePath(QStringLiteral(".ssh/known_hosts")));
    CAnswer answer(question == 1);
    CFileUpdateCheck check;
    Bind(check);
    if (question >= 0)
        check.m_pCertificateQuestion = &answer;
    const qsizetype nMark = m_server.Log().size();
    QCOMPARE(Save(check, "new page"), stored);
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))).isNull(), !stored);
    // known_hosts is only ever read.
    QCOMPARE(testfiles::ReadFile(m_home.filePath(QStringLiteral(".ssh/known_hosts"))),
             knownHostsBefore);

    const std::string strServer = "127.0.0.1:" + std::to_string(m_server.Port());
    if (!known.isEmpty()) {
        QVERIFY(answer.m_asked.empty());
        return;
    }
    if (question >= 0) {
        QCOMPARE(answer.m_asked.size(), std::size_t{1});
        QCOMPARE(answer.m_asked[0].strServer, strServer);
        QCOMPARE(QString::fromStdString(answer.m_asked[0].strKeyType), m_server.HostKeyType());
        QCOMPARE(QString::fromStdString(answer.m_asked[0].strFingerprint), m_server.Fingerprint());
    }
    const std::string strFingerprint = m_server.Fingerprint().toStdString();
    if (!stored) {
        // Nothing but the probe for the methods reached the server: no password.
        QCOMPARE(LoginRequestsSince(nMark), 0);
        const char* pszTemplate = question == 0 ? res::kHostKeyRefused : res::kHostKeyUnknown;
        const std::string strCause =
            FormatText(pszTemplate, strServer.c_str(), "ssh-ed25519", strFingerprint.c_str());
        QVERIFY2(Contains(m_log.m_lines,
                          FormatText(res::kErrorWithText, res::kOpConnect, strCause.c_str())),
                 qPrintable(Joined(m_log.m_lines)));
        return;
    }
    // はい pinned the key: the next save asks nothing.
    CPinnedKeys pins(CPinnedKeys::DefaultPath());
    UploadResult result;
    QVERIFY((result = pins.Load()).IsOk());
    const PinnedKey* pPinned = pins.Find(strServer);
    QVERIFY(pPinned != nullptr);
    QCOMPARE(pPinned->strFingerprint, strFingerprint);
    QVERIFY(QString::fromStdString(pPinned->strKeyPin).startsWith(kSshPinPrefix));
    QVERIFY(Save(check, "again"));
    QCOMPARE(answer.m_asked.size(), std::size_t{1});
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("again"));
}

void SftpUploadTest::changedKeyIsRefused_data() {
    QTest::addColumn<bool>("pinned"); // else in known_hosts
    QTest::newRow("pinned key") << true;
    QTest::newRow("known_hosts key") << false;
}

void SftpUploadTest::changedKeyIsRefused() {
    QFETCH(bool, pinned);
    CAnswer answer(true);
    CFileUpdateCheck check;
    Bind(check);
    check.m_pCertificateQuestion = &answer;
    if (!pinned)
        TrustInKnownHosts();
    QVERIFY2(Save(check, "trusted once"), qPrintable(Joined(m_log.m_lines)));
    const QString strOld = m_server.Fingerprint();
    QVERIFY2(m_server.RestartWithNewHostKey(), qPrintable(m_server.ErrorText()));
    const QString strNew = m_server.Fingerprint();
    QVERIFY(strOld != strNew);
    answer.m_asked.clear();
    const qsizetype nMark = m_server.Log().size();

    QVERIFY(!Save(check, "through an attacker"));
    // Loud, both fingerprints, no question and no login.
    QVERIFY(answer.m_asked.empty());
    QCOMPARE(LoginRequestsSince(nMark), 0);
    const std::string strServer = "127.0.0.1:" + std::to_string(m_server.Port());
    const std::string strWhere =
        pinned ? CPinnedKeys::DefaultPath()
               : m_home.filePath(QStringLiteral(".ssh/known_hosts")).toStdString();
    const std::string strCause = FormatText(
        res::kHostKeyChanged, strServer.c_str(),
        pinned ? res::kHostKeyPinFile : res::kHostKeyKnownHosts, strOld.toStdString().c_str(),
        "ssh-ed25519", strNew.toStdString().c_str(), strWhere.c_str(), strServer.c_str());
    QVERIFY2(
        Contains(m_log.m_lines,
                 FormatText(
                     res::kErrorWithText, res::kOpConnect,
                     logtext::CutAtCharacter(strCause, CFileUpdateCheck::kMaxCauseBytes).c_str())),
        qPrintable(Joined(m_log.m_lines)));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("trusted once"));
}

void SftpUploadTest::certificatePinIsNoHostKey() {
    // A pin left by an FTPS server on the same host and port: this server's key is another.
    TrustInKnownHosts();
    const std::string strServer = "127.0.0.1:" + std::to_string(m_server.Port());
    CPinnedKeys pins(CPinnedKeys::DefaultPath());
    QVERIFY(pins.Save(strServer, {"sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AB:CD"})
                .IsOk());
    CAnswer answer(true);
    CFileUpdateCheck check;
    Bind(check);
    check.m_pCertificateQuestion = &answer;
    const qsizetype nMark = m_server.Log().size();
    QVERIFY(!Save(check, "never sent"));
    QVERIFY(answer.m_asked.empty());
    QCOMPARE(LoginRequestsSince(nMark), 0);
    const std::string strCause =
        FormatText(res::kHostKeyChanged, strServer.c_str(), res::kHostKeyPinFile, "AB:CD",
                   "ssh-ed25519", m_server.Fingerprint().toStdString().c_str(),
                   CPinnedKeys::DefaultPath().c_str(), strServer.c_str());
    QVERIFY2(Contains(m_log.m_lines, strCause), qPrintable(Joined(m_log.m_lines)));
}

void SftpUploadTest::refusals_data() {
    QTest::addColumn<QString>("uploadPath");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected"); // the log line's start after the label
    QTest::newRow("wrong password") << "/htdocs/"
                                    << "wrong-Pass9" << QString::fromUtf8(res::kOpConnect);
    QTest::newRow("missing directory")
        << "/nodir/" << CSshdServer::Password()
        << QString::fromStdString(
               FormatText(res::kErrorWithCode, res::kOpChangeDir, "No such file or directory", 2));
    QTest::newRow("no write permission")
        << "/readonly/" << CSshdServer::Password()
        << QString::fromStdString(
               FormatText(res::kErrorWithText, res::kOpOpenRemote,
                          FormatText(res::kSftpStatus, res::kSftpCausePermission, 3).c_str()));
}

void SftpUploadTest::refusals() {
    QFETCH(QString, uploadPath);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    TrustInKnownHosts();
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    CFileUpdateCheck check;
    Bind(check, uploadPath);
    check.m_ftpInfo.strPassword = password.toStdString();
    QVERIFY(!Save(check, "refused"));
    QVERIFY2(Contains(m_log.m_lines, expected.toStdString()), qPrintable(Joined(m_log.m_lines)));
    QVERIFY(Contains(m_log.m_lines, FormatText(res::kUploadFailed, "index.html")));
    QVERIFY(!Contains(m_log.m_lines, password.toStdString()));
    if (uploadPath == QLatin1String("/htdocs/")) {
        const std::string strCause =
            FormatText(res::kSshLoginRefused, curl_easy_strerror(CURLE_LOGIN_DENIED),
                       res::kSshWayPassword, "publickey,password");
        QVERIFY2(Contains(m_log.m_lines, strCause), qPrintable(Joined(m_log.m_lines)));
    }
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("previous copy"));
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
}

void SftpUploadTest::keyLogins_data() {
    QTest::addColumn<QString>("way"); // "agent", "key file", "none"
    QTest::newRow("agent") << "agent";
    QTest::newRow("default key file") << "key file";
    // libssh2 cannot read the file without its passphrase; the agent holds the key.
    QTest::newRow("key file with a passphrase, agent") << "encrypted";
    QTest::newRow("neither") << "none";
}

void SftpUploadTest::keyLogins() {
    QFETCH(QString, way);
    TrustInKnownHosts();
    QTemporaryDir keys;
    const bool bKeyFile = way == QLatin1String("key file") || way == QLatin1String("encrypted");
    const QString strKey = bKeyFile ? m_home.filePath(QStringLiteral(".ssh/id_ed25519"))
                                    : keys.filePath(QStringLiteral("agent_key"));
    QString strError;
    QVERIFY2(CSshdServer::MakeClientKey(strKey, &strError), qPrintable(strError));
    QVERIFY(m_server.AuthorizeKey(testfiles::ReadFile(strKey + ".pub")));
    CSshAgent agent;
    if (way == QLatin1String("agent") || way == QLatin1String("encrypted")) {
        QVERIFY2(agent.Start(&strError), qPrintable(strError));
        QVERIFY2(agent.AddKey(strKey, &strError), qPrintable(strError));
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(agent.SocketPath()));
    }
    if (way == QLatin1String("encrypted")) {
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), QString(),
                      QStringLiteral("-N"), QStringLiteral("pass-Phrase1"), QStringLiteral("-f"),
                      strKey});
        QVERIFY(keygen.waitForFinished(30000) && keygen.exitCode() == 0);
    }
    CFileUpdateCheck check;
    Bind(check);
    check.m_ftpInfo.strPassword.clear();
    const qsizetype nMark = m_server.Log().size();
    const bool bStored = Save(check, "by key");
    if (way == QLatin1String("none")) {
        QVERIFY(!bStored);
        QVERIFY2(Contains(m_log.m_lines, res::kSshWaysNone), qPrintable(Joined(m_log.m_lines)));
        return;
    }
    QVERIFY2(bStored, qPrintable(Joined(m_log.m_lines)));
    QVERIFY(m_server.Log().mid(nMark).contains("Accepted publickey for fernosftp"));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("by key"));
}

void SftpUploadTest::cutMidCopyKeepsThePreviousCopy() {
    TrustInKnownHosts();
    const QByteArray previous = testfiles::RandomBytes(420 * 1000, 7);
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), previous));
    CFileUpdateCheck check;
    Bind(check);
    // Large enough that the copy is still on its way when the first MiB has arrived.
    QVERIFY(testfiles::MakeSparseFile(m_strPage, 2000LL * 1000 * 1000));
    QVERIFY(testfiles::ShiftWriteTime(m_strPage, 1000));
    const QString strTemporary = Stored(QStringLiteral("/htdocs/.index.html.ferno-upload"));
    std::atomic<bool> bDone{false};
    std::atomic<int> nCut{0};
    std::thread cutter([&] {
        while (!bDone && nCut == 0) {
            if (QFileInfo(strTemporary).size() > 1024 * 1024)
                nCut = m_server.CutSessions();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    check.OnFileChanged();
    bDone = true;
    cutter.join();
    QVERIFY2(nCut > 0, qPrintable(Joined(m_log.m_lines)));
    QVERIFY2(Contains(m_log.m_lines, FormatText(res::kUploadFailed, "index.html")),
             qPrintable(Joined(m_log.m_lines)));
    QVERIFY(Contains(m_log.m_lines, std::string(res::kOpCopy) + " で、エラー"));
    // The good copy stays, the temporary file is gone.
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))), previous);
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
}

void SftpUploadTest::changeDuringCopyIsNotPutInPlace() {
    TrustInKnownHosts();
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    CFileUpdateCheck check;
    Bind(check);
    QVERIFY(testfiles::MakeSparseFile(m_strPage, 400LL * 1000 * 1000));
    QVERIFY(testfiles::ShiftWriteTime(m_strPage, 2000));
    const QString strTemporary = Stored(QStringLiteral("/htdocs/.index.html.ferno-upload"));
    std::atomic<bool> bDone{false};
    std::atomic<bool> bChanged{false};
    std::thread saver([&] {
        while (!bDone && !bChanged) {
            if (QFileInfo(strTemporary).size() > 1024 * 1024)
                bChanged = testfiles::ShiftWriteTime(m_strPage, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    check.OnFileChanged();
    bDone = true;
    saver.join();
    QVERIFY(bChanged);
    QVERIFY2(Contains(m_log.m_lines, res::kFileChangedDuringCopy),
             qPrintable(Joined(m_log.m_lines)));
    QVERIFY(!Contains(m_log.m_lines, FormatText(res::kUploadDone, "index.html")));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("previous copy"));
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    // The next pass sends what the file holds now.
    QVERIFY(Save(check, "settled"));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("settled"));
}

void SftpUploadTest::silentServerIsBounded() {
    TrustInKnownHosts();
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    CFileUpdateCheck check;
    Bind(check);
    check.m_ftpTimeouts.nStallSeconds = 2;
    QVERIFY(testfiles::MakeSparseFile(m_strPage, 2000LL * 1000 * 1000));
    QVERIFY(testfiles::ShiftWriteTime(m_strPage, 3000));
    const QString strTemporary = Stored(QStringLiteral("/htdocs/.index.html.ferno-upload"));
    std::atomic<bool> bDone{false};
    std::atomic<int> nStopped{0};
    std::thread stopper([&] {
        while (!bDone && nStopped == 0) {
            if (QFileInfo(strTemporary).size() > 1024 * 1024)
                nStopped = m_server.SignalSessions(SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QElapsedTimer timer;
    timer.start();
    check.OnFileChanged();
    const qint64 nElapsedMs = timer.elapsed();
    bDone = true;
    stopper.join();
    m_server.CutSessions();
    QVERIFY(nStopped > 0);
    const std::string strStalled = FormatText(res::kCopyStalled, 2L);
    QVERIFY2(
        Contains(m_log.m_lines, FormatText(res::kErrorWithText, res::kOpCopy, strStalled.c_str())),
        qPrintable(Joined(m_log.m_lines)));
    // The stall bound and the clean-up's own connection, not libcurl's minutes.
    QVERIFY2(nElapsedMs < 20000, qPrintable(QString::number(nElapsedMs)));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("previous copy"));
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
}

void SftpUploadTest::cancelEndsTheCopyPromptly() {
    TrustInKnownHosts();
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    QVERIFY(testfiles::MakeSparseFile(m_strPage, 2000LL * 1000 * 1000));
    platform::CLocalFile file;
    QCOMPARE(file.Open(m_strPage.toStdString()), 0);
    StoreRequest store;
    std::string strError;
    QVERIFY(ParseServerName(m_server.ServerField().toStdString(), store.address, strError));
    store.strUserName = CSshdServer::UserName().toStdString();
    store.strPassword = CSshdServer::Password().toStdString();
    store.strRemotePath = "/htdocs/index.html";
    CCancelFlag cancel;
    CSftpConnection connection(UploadTimeouts{});
    connection.SetCancelFlag(&cancel);
    const QString strTemporary = Stored(QStringLiteral("/htdocs/.index.html.ferno-upload"));
    QElapsedTimer sinceCancel;
    std::atomic<bool> bDone{false};
    std::thread canceller([&] {
        while (!bDone && !cancel.IsSet()) {
            if (QFileInfo(strTemporary).size() > 1024 * 1024) {
                sinceCancel.start();
                cancel.Set();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    platform::LOCALFILEFACTS facts;
    QCOMPARE(file.ReadFacts(facts), 0);
    const UploadResult result = connection.Store(store, file, facts);
    bDone = true;
    canceller.join();
    QVERIFY(cancel.IsSet());
    QVERIFY(!result);
    // A stop ends every wait at once, the removal of the temporary file included.
    QVERIFY2(sinceCancel.elapsed() < 500, qPrintable(QString::number(sinceCancel.elapsed())));
    QCOMPARE(result.Failure().nStep, UploadStep::Copy);
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("previous copy"));
}

void SftpUploadTest::refusedRenameKeepsTheCopyInPlace() {
    // internal-sftp -P rename,posix-rename: the copy in place moves nowhere, the new one cannot
    // take the name; the upload fails in time with the cause, and the folder holds the old copy
    // alone.
    QVERIFY2(m_server.RestartForbidding(QStringLiteral("rename,posix-rename")),
             qPrintable(m_server.ErrorText()));
    const auto restore = qScopeGuard([this] { m_server.RestartForbidding({}); });
    TrustInKnownHosts();
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    QVERIFY(testfiles::WriteFile(m_strPage, "new copy"));
    CFileUpdateCheck check;
    Bind(check);
    m_log.m_lines.clear();
    QElapsedTimer took;
    took.start();
    check.m_ftLastWrite = {1, 0};
    check.OnFileChanged();
    QVERIFY2(took.elapsed() <= 2000, qPrintable(QString::number(took.elapsed())));
    QVERIFY2(m_log.m_lines.size() == 3, Lines(m_log.m_lines).constData());
    QCOMPARE(m_log.m_lines[1], FormatText(res::kUploadFailed, "index.html"));
    const std::string strCause =
        FormatText(res::kRenameRefusedBy, "/htdocs/index.html", res::kSftpCausePermission);
    QVERIFY2(m_log.m_lines[2].find(strCause) != std::string::npos, m_log.m_lines[2].c_str());
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("previous copy"));
}

void SftpUploadTest::noRoomForTheTemporaryKeepsTheCopy() {
    // A 1 MB disk holds the 800 kB copy in place but not a 300 kB temporary beside it: the
    // upload fails in time with a cause in Japanese, and the copy in place stays alone.
    const QString strDir = m_server.LocalPath(QStringLiteral("/htdocs"));
    const QFileInfo dirInfo(strDir);
    if (::mount("tmpfs", QFile::encodeName(strDir).constData(), "tmpfs", 0, "size=1m") != 0)
        QSKIP("this machine lets no tmpfs be mounted here");
    const auto unmount =
        qScopeGuard([&] { ::umount2(QFile::encodeName(strDir).constData(), MNT_DETACH); });
    QVERIFY(::chown(QFile::encodeName(strDir).constData(), dirInfo.ownerId(), dirInfo.groupId()) ==
            0);
    TrustInKnownHosts();
    const QByteArray live = testfiles::RandomBytes(800 * 1000, 7);
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), live));
    QVERIFY(testfiles::WriteFile(m_strPage, testfiles::RandomBytes(300 * 1000, 8)));
    CFileUpdateCheck check;
    Bind(check);
    m_log.m_lines.clear();
    QElapsedTimer took;
    took.start();
    check.m_ftLastWrite = {1, 0};
    check.OnFileChanged();
    QVERIFY2(took.elapsed() <= 2000, qPrintable(QString::number(took.elapsed())));
    QVERIFY2(m_log.m_lines.size() == 3, Lines(m_log.m_lines).constData());
    QCOMPARE(m_log.m_lines[1], FormatText(res::kUploadFailed, "index.html"));
    QVERIFY2(m_log.m_lines[2].find("SSH layer") == std::string::npos, m_log.m_lines[2].c_str());
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    QVERIFY(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))) == live);
}

void SftpUploadTest::twentySavesInARow() {
    TrustInKnownHosts();
    CFileUpdateCheck check;
    Bind(check);
    for (int nSave = 0; nSave < 20; ++nSave) {
        const QByteArray content = testfiles::RandomBytes(200 * 1000, static_cast<quint32>(nSave));
        QVERIFY2(Save(check, content),
                 qPrintable(QString::number(nSave) + '\n' + Joined(m_log.m_lines)));
        QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))), content);
    }
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
}

QTEST_GUILESS_MAIN(SftpUploadTest)
#include "SftpUploadTest.moc"
