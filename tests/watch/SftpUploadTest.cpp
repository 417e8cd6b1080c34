// Uploads over SFTP to OpenSSH's sshd on loopback, as a watched file's checker makes them: the host
// key check and its question, old pins, the ways of logging in, the refusals, byte-exact stores
// under a temporary name, the order of the renames, the old copy's mode, a connection cut
// mid-copy, and a session kept across saves.
#include "log/Format.h"
#include "log/LogText.h"
#include "res/Strings.h"
#include "transfer/KeptConnections.h"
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

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/UploadRun.h"

#include <atomic>
#include <csignal>
#include <thread>

namespace {

// Answers the host-key question as told and keeps what it was shown.
class CAnswer : public CCertificateQuestion {
public:
    // The answer is fixed for the object's life, so one CAnswer can serve two checkers in a row
    // and its list then shows whether the second one asked at all.
    explicit CAnswer(bool bTrust) : m_bTrust(bTrust) {}
    // Declines without recording: m_asked counts host-key questions alone.
    bool AskTrust(const PeerCertificateFacts&) override { return false; }
    bool AskHostKeyTrust(const HostKeyFacts& facts) override {
        // Recorded before answering, so a refused question is counted as well as an accepted one.
        m_asked.push_back(facts);
        return m_bTrust;
    }
    bool m_bTrust;
    std::vector<HostKeyFacts> m_asked;
};

// Makes one text of the log for the failure messages, so a failed check prints what the checker
// reported.
QString Joined(const std::vector<std::string>& lines) {
    QStringList joined;
    for (const std::string& strLine : lines)
        joined << QString::fromStdString(strLine);
    return joined.join('\n');
}

// Whether one line holds every part.
bool HasLineWith(const std::vector<std::string>& lines, const QStringList& parts) {
    // The parts may stand in any order but must share a line. Parts spread over two log lines do
    // not match, which keeps a cause tied to the step it belongs to.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& strLine) {
        const QString line = QString::fromStdString(strLine);
        return std::all_of(parts.begin(), parts.end(),
                           [&](const QString& strPart) { return line.contains(strPart); });
    });
}

// "SHA256:X" as an old pin of the pinned-keys file holds it.
std::string OldPinOf(const QString& strFingerprint) {
    // mid(7) cuts off "SHA256:", which is seven characters long, and the pin file's own prefix
    // takes its place: "SHA256:X" becomes kSshPinPrefix followed by "X".
    return kSshPinPrefix + strFingerprint.mid(7).toStdString();
}

// Looks for one piece of text within a line, byte for byte. Save() differs in that it compares
// whole lines.
bool Contains(const std::vector<std::string>& lines, const std::string& strText) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& strLine) {
        return strLine.find(strText) != std::string::npos;
    });
}

// What happens to the names in a directory, in order, as inotify reports it: "+NAME" when a name
// appears (created or linked), "-NAME" when it goes, "FROM>TO" for one rename.
class CNameEvents {
public:
    // Watching starts here, so files that should not show up as events have to be made before the
    // object. IN_NONBLOCK lets Events() stop once the queue is empty; a blocking read would wait
    // for a change that may not come.
    explicit CNameEvents(const QString& strDirectory) : m_nFd(inotify_init1(IN_NONBLOCK)) {
        if (m_nFd >= 0)
            inotify_add_watch(m_nFd, QFile::encodeName(strDirectory).constData(),
                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
    }
    ~CNameEvents() {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }
    // The destructor closes the descriptor, so a copy would close the same number twice.
    CNameEvents(const CNameEvents&) = delete;
    CNameEvents& operator=(const CNameEvents&) = delete;
    // The descriptor is negative when inotify could not be set up; a test has to check this before
    // it relies on an event list.
    bool IsValid() const { return m_nFd >= 0; }
    // Drains the queue and turns it into text. Reading removes the events, so a second call
    // returns just what happened since the first.
    QStringList Events() {
        QStringList events;
        // The buffer is read in place as inotify_event records, so it needs their alignment. The
        // kernel returns whole records and does not split one between two reads.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t nRead = ::read(m_nFd, buffer, sizeof buffer);
            // An empty queue makes the non-blocking read return -1, which is the normal way out of
            // the loop.
            if (nRead <= 0)
                return events;
            // One read can return several records of different lengths, so the loop walks by byte
            // offset and not by index.
            for (ssize_t nAt = 0; nAt < nRead;) {
                const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + nAt);
                const QString strName = QFile::decodeName(pEvent->name);
                // A rename within the directory arrives as two records with the same cookie. The
                // first is just remembered; the second completes it. For example, "index.html"
                // moved away and ".index.html.ferno-old" moved in become the single entry
                // "index.html>.index.html.ferno-old".
                if ((pEvent->mask & IN_MOVED_FROM) != 0) {
                    m_nCookie = pEvent->cookie;
                    m_strMovedFrom = strName;
                } else if ((pEvent->mask & IN_MOVED_TO) != 0 && pEvent->cookie == m_nCookie) {
                    events << m_strMovedFrom + '>' + strName;
                } else {
                    events << ((pEvent->mask & IN_CREATE) != 0 ? '+' : '-') + strName;
                }
                // A record is the fixed header plus len bytes, and len already counts the padding
                // after the name. Stepping by the name's own length would land inside the padding.
                nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            }
        }
    }

private:
    int m_nFd;
    // The cookie and the old name are members because the two halves of a rename can arrive in
    // different reads.
    std::uint32_t m_nCookie = 0;
    QString m_strMovedFrom;
};

// Whether some copy, the live one or the one moved aside, is on the server after every event.
bool AlwaysACopy(const QStringList& events, const QString& strName, const QString& strAside) {
    // Replays the events on a set of names that starts with the live copy alone. With N live, A
    // aside and T temporary, "+T, N>A, +N, -T, -A" gives {N,T}, {A,T}, {A,N,T}, {A,N}, {N}: one of
    // N and A is there after each step.
    QSet<QString> names{strName};
    for (const QString& strEvent : events) {
        if (strEvent.startsWith('+')) {
            names.insert(strEvent.mid(1));
        } else if (strEvent.startsWith('-')) {
            names.remove(strEvent.mid(1));
        } else {
            // A rename is one step: the old name goes and the new one comes before the check
            // below, so an atomic replacement shows no gap.
            names.remove(strEvent.section('>', 0, 0));
            names.insert(strEvent.section('>', 1));
        }
        // Checked inside the loop because the final state would hide a gap that was closed again
        // by a later event.
        if (!names.contains(strName) && !names.contains(strAside))
            return false;
    }
    return true;
}

} // namespace

// Most tests follow one path: init() empties the client's side, Bind() points a checker at the
// server, Save() changes the page and runs one pass, and the result is read from the server's
// disk, sshd's log and m_log. The server, home directory and page are shared by all tests, so a
// test that restarts sshd with restrictions has to lift them again.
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
    void configPortApplies();
    void keptSession_data();
    void keptSession();
    void renameOrder_data();
    void renameOrder();
    void oldCopysMode_data();
    void oldCopysMode();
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
    QString Port() const { return QString::number(m_server.Port()); }

    // Runs for the whole test program. Its log keeps growing, which is why tests note the log's
    // size first and look at what follows.
    CSshdServer m_server;
    // Stands in for the user's home directory through HOME, so ssh finds known_hosts, config and
    // key files the tests put there.
    QTemporaryDir m_home;
    QTemporaryDir m_site;
    // The local page whose changes are uploaded; the same path in each test, rewritten by init().
    QString m_strPage;
    // Receives the checker's log lines. Bind() hands out its address, so it has to outlive the
    // checkers, which are locals of the tests.
    CRecordingLogSink m_log;
};

void SftpUploadTest::initTestCase() {
    // A developer's machine without root cannot run sshd this way; CI always can.
    if (!m_server.Start())
        FERNO_SKIP_OR_FAIL(qPrintable(m_server.ErrorText()));
    // Set once for the process, before a checker makes its first connection.
    CSftpSession::SetDefaultAskpassPath(FERNO_ASKPASS_BUILT);
    QVERIFY(m_home.isValid() && m_site.isValid());
    // The user's ~/.ssh is the test's own; no agent unless a row starts one.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // An agent inherited from the developer's session could log in with its own keys, and the
    // tests of the password login would no longer test the password.
    qunsetenv("SSH_AUTH_SOCK");
    m_strPage = m_site.filePath(QStringLiteral("index.html"));
}

// Qt Test calls this before each data row, not just before each test function, so a row cannot
// build on what an earlier row left.
void SftpUploadTest::init() {
    // Takes known_hosts, config and key files of the previous row along. The directory is made
    // anew because the tests write straight into it.
    QDir(m_home.filePath(QStringLiteral(".ssh"))).removeRecursively();
    QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral(".ssh"))));
    // Trust can also come from the pin file and from the program's own known_hosts. If either
    // stayed, a key accepted in one row would be known in the next and its question would not be
    // asked.
    QFile::remove(QString::fromStdString(CPinnedKeys::DefaultPath()));
    QFile::remove(QString::fromStdString(CSftpSession::DefaultOwnKnownHosts()));
    m_log.m_lines.clear();
    // The page has to exist before Bind() gives its name to a checker; Save() then turns it into a
    // changed file.
    QVERIFY(testfiles::WriteFile(m_strPage, "first"));
}

// Runs after a failed row too. Hidden files are included because the names used during an upload
// begin with a dot; one left here would make the next row's listing fail.
void SftpUploadTest::cleanup() {
    QDir htdocs(m_server.LocalPath(QStringLiteral("/htdocs")));
    for (const QString& strName :
         htdocs.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        htdocs.remove(strName);
    qunsetenv("SSH_AUTH_SOCK");
}

// Fills in the settings but does not make the host key known. A test also needs
// TrustInKnownHosts() or a question object, otherwise the connection ends at the unknown key and
// no password is sent.
void SftpUploadTest::Bind(CFileUpdateCheck& check, const QString& strUploadPath) {
    check.m_ftpInfo.strServerName = m_server.ServerField().toStdString();
    check.m_ftpInfo.strUserName = CSshdServer::UserName().toStdString();
    check.m_ftpInfo.strPassword = CSshdServer::Password().toStdString();
    check.m_ftpInfo.strUploadPath = strUploadPath.toStdString();
    check.m_ftpInfo.bBinary = 1;
    check.m_ftpInfo.bPassive = 1;
    // Ten seconds for each wait keeps a hanging server from blocking the run.
    // silentServerIsBounded() lowers the stall limit after calling this.
    check.m_ftpTimeouts.nConnectSeconds = 10;
    check.m_ftpTimeouts.nReplySeconds = 10;
    check.m_ftpTimeouts.nStallSeconds = 10;
    check.m_pLogDlg = &m_log;
    check.SetFileName(m_strPage.toStdString());
}

// Writes the page, moves its time on so the checker sees a change, and runs one pass; true when
// the pass logged the upload done.
bool SftpUploadTest::Save(CFileUpdateCheck& check, const QByteArray& content) {
    // Counts on through the whole program, so successive saves shift by 1, 2, 3 and so on. Two
    // saves within one tick of the clock would otherwise carry the same write time, and the second
    // could pass for unchanged.
    static int nShift = 0;
    if (!testfiles::WriteFile(m_strPage, content) ||
        !testfiles::ShiftWriteTime(m_strPage, ++nShift))
        return false;
    // Lines before this index belong to earlier saves. Without it, the "done" line of the first
    // save would make a failed second one look successful.
    const std::size_t nBefore = m_log.m_lines.size();
    // The pass runs inside this call, so its log lines are complete when it returns.
    check.OnFileChanged();
    const std::string strDone = FormatText(res::kUploadDone, "index.html");
    return std::find(m_log.m_lines.begin() + static_cast<std::ptrdiff_t>(nBefore),
                     m_log.m_lines.end(), strDone) != m_log.m_lines.end();
}

// Gives ssh the server's present key. It must be called again after the server changes its key,
// and after init(), which deletes the file.
void SftpUploadTest::TrustInKnownHosts(bool bHashed) {
    const QString strKnownHosts = m_home.filePath(QStringLiteral(".ssh/known_hosts"));
    // The first entry has the same address but port 1 and a different key. The lookup therefore
    // has to match host and port together; stopping at the address would find the wrong key.
    QVERIFY(
        testfiles::WriteFile(strKnownHosts, "# another host first\n"
                                            "[127.0.0.1]:1 ssh-ed25519 "
                                            "AAAAC3NzaC1lZDI1NTE5AAAAIHPJgveEBgkFYG0MzYog4dvB5Bg"
                                            "PNrpJ0fnNG3P7sq2C\n" +
                                                m_server.KnownHostsLine().toUtf8() + '\n'));
    if (bHashed) {
        QProcess keygen;
        // With -H ssh-keygen replaces the host names in the file by hashes, in place.
        keygen.start(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-H"), QStringLiteral("-f"), strKnownHosts});
        QVERIFY(keygen.waitForFinished(30000) && keygen.exitCode() == 0);
        // Shows that the hashing took place: the address can no longer be read, so a plain text
        // search for it would find nothing.
        QVERIFY(!testfiles::ReadFile(strKnownHosts).contains("127.0.0.1"));
    }
}

// Maps a path as the SFTP login sees it to the file on this machine, so a result is checked on
// disk and not through the code under test.
QString SftpUploadTest::Stored(const QString& strRemotePath) const {
    return m_server.LocalPath(strRemotePath);
}

// Sorted by name and with hidden files, so comparing it with a one-name list also shows that no
// temporary or set-aside file remains.
QStringList SftpUploadTest::HtdocsEntries() const {
    return QDir(m_server.LocalPath(QStringLiteral("/htdocs")))
        .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

int SftpUploadTest::LoginRequestsSince(qsizetype nMark) const {
    // At LogLevel DEBUG sshd logs every authentication request with its method; "none" is the
    // probe for the list of methods, any other method carries a credential.
    int nRequests = 0;
    // nMark is the log's size before the action under test. A password login that first probes the
    // methods gives one "method none" line and one "method password" line, and counts as 1.
    for (const QByteArray& line : m_server.Log().mid(nMark).split('\n'))
        if (line.contains("userauth-request") && !line.contains("method none"))
            ++nRequests;
    return nRequests;
}

void SftpUploadTest::storesByteExact_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("binary");
    // An empty page is a valid upload and has to replace the previous copy with an empty file.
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
    // A copy already in place makes this a replacement and not a first upload, so leftover old
    // bytes would show in the comparison.
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    CFileUpdateCheck check;
    Bind(check);
    check.m_ftpInfo.bBinary = binary ? 1 : 0;
    const QByteArray content = testfiles::RandomBytes(size, 21);
    // Taken just before the save, so an "Accepted password" line of an earlier row cannot satisfy
    // the check at the end.
    const qsizetype nMark = m_server.Log().size();
    QVERIFY2(Save(check, content), qPrintable(Joined(m_log.m_lines)));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))), content);
    // No temporary file left, and the password login the one login made.
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    QVERIFY(m_server.Log().mid(nMark).contains("Accepted password for fernosftp"));
}

// The question column has three states, hence int and not bool. Rows with a known key use 1 on
// purpose: someone is ready to say yes, and the test then shows that nobody was asked.
void SftpUploadTest::hostKey_data() {
    QTest::addColumn<QString>("known"); // "plain", "hashed", "old pin" or "" (unknown)
    QTest::addColumn<int>("question");  // -1: no question interface, 0: いいえ, 1: はい
    QTest::addColumn<bool>("stored");
    QTest::newRow("in known_hosts") << "plain" << 1 << true;
    QTest::newRow("in known_hosts, hashed") << "hashed" << 1 << true;
    QTest::newRow("unknown, はい") << "" << 1 << true;
    QTest::newRow("unknown, いいえ") << "" << 0 << false;
    QTest::newRow("unknown, nobody to ask") << "" << -1 << false;
    // A key trusted before the program kept its own known_hosts: no second question.
    QTest::newRow("an old pin of this key") << "old pin" << 1 << true;
}

void SftpUploadTest::hostKey() {
    QFETCH(QString, known);
    QFETCH(int, question);
    QFETCH(bool, stored);
    const std::string strServer = "127.0.0.1:" + std::to_string(m_server.Port());
    if (known == QLatin1String("old pin")) {
        // known_hosts is not written in this case, so the trust can come from nowhere but the pin.
        CPinnedKeys pins(CPinnedKeys::DefaultPath());
        QVERIFY(pins.Save(strServer,
                          {OldPinOf(m_server.Fingerprint()), m_server.Fingerprint().toStdString()})
                    .IsOk());
    } else if (!known.isEmpty()) {
        TrustInKnownHosts(known == QLatin1String("hashed"));
    }
    // Read after the set-up and before the save. When the row has no such file, both reads find
    // nothing and still compare equal.
    const QByteArray knownHostsBefore =
        testfiles::ReadFile(m_home.filePath(QStringLiteral(".ssh/known_hosts")));
    CAnswer answer(question == 1);
    CFileUpdateCheck check;
    Bind(check);
    if (question >= 0)
        check.m_pCertificateQuestion = &answer;
    const qsizetype nMark = m_server.Log().size();
    QVERIFY2(Save(check, "new page") == stored, qPrintable(Joined(m_log.m_lines)));
    // /htdocs starts empty here, and a null array stands for a missing file. A refused key must
    // not leave even an empty page behind.
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))).isNull(), !stored);
    // known_hosts is only ever read.
    QCOMPARE(testfiles::ReadFile(m_home.filePath(QStringLiteral(".ssh/known_hosts"))),
             knownHostsBefore);
    // For a known key the test ends here; what follows deals with the first meeting with an
    // unknown one.
    if (!known.isEmpty()) {
        QVERIFY(answer.m_asked.empty());
        return;
    }
    if (question >= 0) {
        // One question for one connection, showing the server, key type and fingerprint a user
        // needs for the decision.
        QCOMPARE(answer.m_asked.size(), std::size_t{1});
        QCOMPARE(answer.m_asked[0].strServer, strServer);
        QCOMPARE(QString::fromStdString(answer.m_asked[0].strKeyType), m_server.HostKeyType());
        QCOMPARE(QString::fromStdString(answer.m_asked[0].strFingerprint), m_server.Fingerprint());
    }
    const std::string strFingerprint = m_server.Fingerprint().toStdString();
    if (!stored) {
        // Nothing but the probe for the methods reached the server: no password.
        QCOMPARE(LoginRequestsSince(nMark), 0);
        // The two refusals have different texts: the user said no, or there was no one to ask.
        const char* pszTemplate =
            question == 0 ? res::kSftpHostKeyRefused : res::kSftpHostKeyUnknown;
        // The log line is built in two layers: the cause with host, port, key type and fingerprint
        // goes into a general text that names the failed step.
        const std::string strCause = FormatText(pszTemplate, "127.0.0.1", m_server.Port(),
                                                "ssh-ed25519", strFingerprint.c_str());
        QVERIFY2(Contains(m_log.m_lines,
                          FormatText(res::kErrorWithText, res::kSftpOpConnect, strCause.c_str())),
                 qPrintable(Joined(m_log.m_lines)));
        return;
    }
    // はい put the key into the program's own known_hosts: the next save, on a session of its
    // own, asks nothing.
    QVERIFY(testfiles::ReadFile(QString::fromStdString(CSftpSession::DefaultOwnKnownHosts()))
                .contains(m_server.HostKeyOfType(QStringLiteral("ed25519")).toUtf8()));
    CFileUpdateCheck next;
    Bind(next);
    next.m_pCertificateQuestion = &answer;
    QVERIFY(Save(next, "again"));
    // Still the one question from the first save, although this checker had the same answering
    // object at hand.
    QCOMPARE(answer.m_asked.size(), std::size_t{1});
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("again"));
}

void SftpUploadTest::changedKeyIsRefused_data() {
    QTest::addColumn<QString>("trusted"); // how the old key was trusted
    QTest::newRow("はい to the question") << "question";
    QTest::newRow("known_hosts key") << "known_hosts";
    QTest::newRow("old pin") << "old pin";
}

// Lets one save succeed with the first key, gives the server another key, and expects the next
// save to fail, however the first key came to be trusted.
void SftpUploadTest::changedKeyIsRefused() {
    QFETCH(QString, trusted);
    CAnswer answer(true);
    CFileUpdateCheck check;
    Bind(check);
    check.m_pCertificateQuestion = &answer;
    const std::string strServer = "127.0.0.1:" + std::to_string(m_server.Port());
    // The "question" row prepares nothing: the first save meets an unknown key and the yes in
    // CAnswer makes it a known one.
    if (trusted == QLatin1String("known_hosts"))
        TrustInKnownHosts();
    if (trusted == QLatin1String("old pin")) {
        CPinnedKeys pins(CPinnedKeys::DefaultPath());
        QVERIFY(pins.Save(strServer,
                          {OldPinOf(m_server.Fingerprint()), m_server.Fingerprint().toStdString()})
                    .IsOk());
    }
    QVERIFY2(Save(check, "trusted once"), qPrintable(Joined(m_log.m_lines)));
    const QString strOld = m_server.Fingerprint();
    QVERIFY2(m_server.RestartWithNewHostKey(), qPrintable(m_server.ErrorText()));
    const QString strNew = m_server.Fingerprint();
    QVERIFY(strOld != strNew);
    // Drops the question the first save may have asked, so the check below concerns the second
    // save alone.
    answer.m_asked.clear();
    const qsizetype nMark = m_server.Log().size();

    // A fresh checker shares no object with the first except the log and the answers, so the
    // refusal has to come from the trust kept on disk.
    CFileUpdateCheck later;
    Bind(later);
    // The object would say yes. That the save fails with an empty list shows a changed key is not
    // put to the user as an unknown one is.
    later.m_pCertificateQuestion = &answer;
    QVERIFY(!Save(later, "through an attacker"));
    // Loud, both fingerprints, no question and no login.
    QVERIFY(answer.m_asked.empty());
    QCOMPARE(LoginRequestsSince(nMark), 0);
    QVERIFY2(HasLineWith(m_log.m_lines, {QString::fromUtf8(res::kSftpOpConnect), strOld, strNew}),
             qPrintable(Joined(m_log.m_lines)));
    // The page still has the content of the first save, so the second one stored nothing.
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("trusted once"));
}

void SftpUploadTest::certificatePinIsNoHostKey() {
    // A pin left by an FTPS server on the same host and port: this server's key is another.
    const std::string strServer = "127.0.0.1:" + std::to_string(m_server.Port());
    CPinnedKeys pins(CPinnedKeys::DefaultPath());
    QVERIFY(pins.Save(strServer, {"sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "AB:CD"})
                .IsOk());
    CAnswer answer(true);
    CFileUpdateCheck check;
    Bind(check);
    check.m_pCertificateQuestion = &answer;
    const qsizetype nMark = m_server.Log().size();
    // init() removed known_hosts, so the pin is all that is recorded for this server. It has to
    // count as a different key and end in a refusal; treating it as no entry would lead to a
    // question, and CAnswer would say yes.
    QVERIFY(!Save(check, "never sent"));
    QVERIFY(answer.m_asked.empty());
    QCOMPARE(LoginRequestsSince(nMark), 0);
    // The message gives both sides: the pin file as source with the fingerprint "AB:CD" saved in
    // it, then the type and fingerprint of the key the server showed, and the path and entry
    // concerned.
    const std::string strCause =
        FormatText(res::kHostKeyChanged, strServer.c_str(), res::kHostKeyPinFile, "AB:CD",
                   "ssh-ed25519", m_server.Fingerprint().toStdString().c_str(),
                   CPinnedKeys::DefaultPath().c_str(), strServer.c_str());
    QVERIFY2(Contains(m_log.m_lines, strCause), qPrintable(Joined(m_log.m_lines)));
}

// Each row names the step that has to fail and the server's reason. The last row gives "nodir/"
// and expects "/nodir/" directly after an opening quote, so the path has to start at the root with
// nothing before it.
void SftpUploadTest::refusals_data() {
    QTest::addColumn<QString>("uploadPath");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("expected"); // what the failure's line holds
    // The port is known by now because initTestCase() has started the server before Qt Test asks
    // for the rows.
    const QString strServer = QStringLiteral("127.0.0.1 のポート ") + Port();
    QTest::newRow("wrong password")
        << "/htdocs/"
        << "wrong-Pass9"
        << QStringList{QString::fromUtf8(res::kSftpOpConnect), strServer,
                       QString::fromUtf8(res::kSftpWayPassword), QStringLiteral("password")};
    QTest::newRow("missing directory")
        << "/nodir/" << CSshdServer::Password()
        << QStringList{QString::fromUtf8(res::kSftpOpChangeDir), strServer,
                       QStringLiteral("/nodir/"), QString::fromUtf8(res::kSftpStatusNoSuchFile)};
    // This directory can be entered, so the failure comes one step later than for a missing one:
    // when the remote file is opened.
    QTest::newRow("no write permission")
        << "/readonly/" << CSshdServer::Password()
        << QStringList{QString::fromUtf8(res::kSftpOpOpenRemote), strServer,
                       QStringLiteral("/readonly/"), QString::fromUtf8(res::kSftpStatusPermission)};
    // Below the login's directory, as over FTP: the chroot's root here.
    QTest::newRow("relative, missing")
        << "nodir/" << CSshdServer::Password()
        << QStringList{QString::fromUtf8(res::kSftpOpChangeDir), QStringLiteral("\"/nodir/")};
}

void SftpUploadTest::refusals() {
    QFETCH(QString, uploadPath);
    QFETCH(QString, password);
    QFETCH(QStringList, expected);
    TrustInKnownHosts();
    // Stands in /htdocs even for rows that upload elsewhere, so a store that went to the wrong
    // directory would be noticed.
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    CFileUpdateCheck check;
    Bind(check, uploadPath);
    check.m_ftpInfo.strPassword = password.toStdString();
    QVERIFY(!Save(check, "refused"));
    QVERIFY2(HasLineWith(m_log.m_lines, expected), qPrintable(Joined(m_log.m_lines)));
    // A directory closed to the login is no refused hidden name: no direct stores follow, and no
    // temporary file that was never made is said to be left.
    for (const char* pszNotSaid : {res::kTemporaryNameRefused, res::kTemporaryLeftOver})
        QVERIFY2(!HasLineWith(m_log.m_lines, {QString::fromUtf8(pszNotSaid).left(12)}),
                 qPrintable(Joined(m_log.m_lines)));
    QVERIFY(Contains(m_log.m_lines, FormatText(res::kUploadFailed, "index.html")));
    // Holds for the wrong password as well as for the right one: neither may appear in the log,
    // whatever the failure.
    QVERIFY(!Contains(m_log.m_lines, password.toStdString()));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("previous copy"));
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
}

void SftpUploadTest::keyLogins_data() {
    QTest::addColumn<QString>("way"); // "agent", "key file", "none"
    QTest::newRow("agent") << "agent";
    QTest::newRow("default key file") << "key file";
    // The file cannot be read without its passphrase; the agent holds the key.
    QTest::newRow("key file with a passphrase, agent") << "encrypted";
    QTest::newRow("neither") << "none";
}

void SftpUploadTest::keyLogins() {
    QFETCH(QString, way);
    TrustInKnownHosts();
    QTemporaryDir keys;
    // The name id_ed25519 in ~/.ssh is one ssh tries by itself. Otherwise the key goes to a
    // directory ssh does not search, so just an agent can offer it.
    const bool bKeyFile = way == QLatin1String("key file") || way == QLatin1String("encrypted");
    const QString strKey = bKeyFile ? m_home.filePath(QStringLiteral(".ssh/id_ed25519"))
                                    : keys.filePath(QStringLiteral("agent_key"));
    QString strError;
    QVERIFY2(CSshdServer::MakeClientKey(strKey, &strError), qPrintable(strError));
    // The server accepts the key in all four rows, including "none". What differs is whether the
    // client can find it.
    QVERIFY(m_server.AuthorizeKey(testfiles::ReadFile(strKey + ".pub")));
    CSshAgent agent;
    // The agent gets the key while the file still has no passphrase; the encryption further down
    // comes after this, so adding the key needs no prompt.
    if (way == QLatin1String("agent") || way == QLatin1String("encrypted")) {
        QVERIFY2(agent.Start(&strError), qPrintable(strError));
        QVERIFY2(agent.AddKey(strKey, &strError), qPrintable(strError));
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(agent.SocketPath()));
    }
    if (way == QLatin1String("encrypted")) {
        QProcess keygen;
        // With -p ssh-keygen rewrites the same key under a new passphrase. The public half does
        // not change, so the server's authorization above still fits.
        keygen.start(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("-P"), QString(),
                      QStringLiteral("-N"), QStringLiteral("pass-Phrase1"), QStringLiteral("-f"),
                      strKey});
        QVERIFY(keygen.waitForFinished(30000) && keygen.exitCode() == 0);
    }
    CFileUpdateCheck check;
    Bind(check);
    // With no password to fall back on, a stored page can only come from a key login.
    check.m_ftpInfo.strPassword.clear();
    const qsizetype nMark = m_server.Log().size();
    const bool bStored = Save(check, "by key");
    if (way == QLatin1String("none")) {
        QVERIFY(!bStored);
        // When there is no way to log in at all, the log has to say so instead of reporting a
        // refused login.
        QVERIFY2(Contains(m_log.m_lines, res::kSftpWaysNone), qPrintable(Joined(m_log.m_lines)));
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
    // Both threads use these flags. bDone ends the watcher when the pass is over, so join()
    // returns even if the moment for the cut never came.
    std::atomic<bool> bDone{false};
    std::atomic<int> nCut{0};
    std::thread cutter([&] {
        while (!bDone && nCut == 0) {
            // QFileInfo gives size 0 while the file does not exist, so the loop can start before
            // the upload does. Past 1 MiB the copy is certainly under way.
            if (QFileInfo(strTemporary).size() > 1024 * 1024)
                nCut = m_server.CutSessions();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Blocks until the pass has ended, which is why the cut has to come from another thread.
    check.OnFileChanged();
    bDone = true;
    cutter.join();
    // Checked first: if no session was cut, the upload ran undisturbed and the checks below would
    // say nothing about a broken connection.
    QVERIFY2(nCut > 0, qPrintable(Joined(m_log.m_lines)));
    QVERIFY2(Contains(m_log.m_lines, FormatText(res::kUploadFailed, "index.html")),
             qPrintable(Joined(m_log.m_lines)));
    QVERIFY(Contains(m_log.m_lines, std::string(res::kOpCopy) + " で、エラー"));
    // The good copy stays, the temporary file is gone.
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))), previous);
    // The cut session can no longer delete anything, so an empty place for the temporary file
    // means it was removed over another connection.
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
}

void SftpUploadTest::changeDuringCopyIsNotPutInPlace() {
    TrustInKnownHosts();
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    CFileUpdateCheck check;
    Bind(check);
    // Long enough for the watcher to act during the copy, with room left for the checker to notice
    // afterwards.
    QVERIFY(testfiles::MakeSparseFile(m_strPage, 400LL * 1000 * 1000));
    QVERIFY(testfiles::ShiftWriteTime(m_strPage, 2000));
    const QString strTemporary = Stored(QStringLiteral("/htdocs/.index.html.ferno-upload"));
    std::atomic<bool> bDone{false};
    std::atomic<bool> bChanged{false};
    std::thread saver([&] {
        while (!bDone && !bChanged) {
            // Moves just the page's write time once over 1 MiB has arrived. The bytes sent stay
            // the same, so the time alone has to tell the checker that the file changed.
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
    // The temporary copy was written in full or in part but did not take the live name.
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
    // Two seconds keep the test short. The same number appears in the expected message below, so
    // the two have to change together.
    check.m_ftpTimeouts.nStallSeconds = 2;
    QVERIFY(testfiles::MakeSparseFile(m_strPage, 2000LL * 1000 * 1000));
    QVERIFY(testfiles::ShiftWriteTime(m_strPage, 3000));
    const QString strTemporary = Stored(QStringLiteral("/htdocs/.index.html.ferno-upload"));
    std::atomic<bool> bDone{false};
    std::atomic<int> nStopped{0};
    std::thread stopper([&] {
        while (!bDone && nStopped == 0) {
            // SIGSTOP freezes the server's processes without closing the connection. The client
            // sees neither an error nor an end, and just its own stall limit can finish the copy.
            if (QFileInfo(strTemporary).size() > 1024 * 1024)
                nStopped = m_server.SignalSessions(SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QElapsedTimer timer;
    timer.start();
    check.OnFileChanged();
    // Read before join(), so the time measures the pass and not the watcher.
    const qint64 nElapsedMs = timer.elapsed();
    bDone = true;
    stopper.join();
    // The frozen sessions still exist and have to go before the next test. This stands before the
    // checks because a failing QVERIFY leaves the function at once.
    m_server.CutSessions();
    QVERIFY(nStopped > 0);
    const std::string strStalled =
        FormatText(res::kSftpCopyStalled, "127.0.0.1", m_server.Port(), 2L);
    QVERIFY2(
        Contains(m_log.m_lines, FormatText(res::kErrorWithText, res::kOpCopy, strStalled.c_str())),
        qPrintable(Joined(m_log.m_lines)));
    // The stall bound and the clean-up's own connection.
    QVERIFY2(nElapsedMs < 20000, qPrintable(QString::number(nElapsedMs)));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("previous copy"));
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
}

// Calls CSftpConnection directly, without a checker, so that the test holds the cancel flag and
// can look at the result itself.
void SftpUploadTest::cancelEndsTheCopyPromptly() {
    TrustInKnownHosts();
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    QVERIFY(testfiles::MakeSparseFile(m_strPage, 2000LL * 1000 * 1000));
    platform::CLocalFile file;
    QCOMPARE(file.Open(m_strPage.toStdString()), 0);
    StoreRequest store;
    const ServerAddressResult address = ParseServerName(m_server.ServerField().toStdString());
    QVERIFY(address);
    store.address = address.Value();
    store.strUserName = CSshdServer::UserName().toStdString();
    store.strPassword = CSshdServer::Password().toStdString();
    store.strRemotePath = "/htdocs/index.html";
    // Declared before the connection, which keeps a pointer to it, so it is destroyed after the
    // connection.
    CCancelFlag cancel;
    CSftpConnection connection(UploadTimeouts{});
    connection.SetCancelFlag(&cancel);
    const QString strTemporary = Stored(QStringLiteral("/htdocs/.index.html.ferno-upload"));
    QElapsedTimer sinceCancel;
    std::atomic<bool> bDone{false};
    std::thread canceller([&] {
        while (!bDone && !cancel.IsSet()) {
            if (QFileInfo(strTemporary).size() > 1024 * 1024) {
                // Started before the flag is set, so the measured time covers the whole reaction.
                // The main thread reads the timer after join(), and the check that the flag was
                // set comes before that.
                sinceCancel.start();
                cancel.Set();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    platform::LocalFileFacts facts;
    // Store() is given these facts along with the open file, so they are read just before the
    // call.
    QCOMPARE(file.ReadFacts(facts), 0);
    const UploadResult result = connection.Store(store, file, facts);
    bDone = true;
    canceller.join();
    QVERIFY(cancel.IsSet());
    QVERIFY(!result);
    // A stop ends every wait at once, the removal of the temporary file included.
    QVERIFY2(sinceCancel.elapsed() < 500, qPrintable(QString::number(sinceCancel.elapsed())));
    // The failure has to be counted against the copy, the step that was running when the flag was
    // set.
    QCOMPARE(result.Failure().nStep, UploadStep::Copy);
    // The stop ended the session; the temporary file goes on a login of its own within the
    // bound, or, on a machine too busy for a login that quick, is named as left behind.
    if (result.LeftOver().empty())
        QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    else
        QCOMPARE(result.LeftOver(), std::string("/htdocs/.index.html.ferno-upload"));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("previous copy"));
}

void SftpUploadTest::refusedRenameKeepsTheCopyInPlace() {
    // internal-sftp -P rename,posix-rename: the copy in place moves nowhere, the new one cannot
    // take the name; the upload fails in time with the cause, and the folder holds the old copy
    // alone.
    QVERIFY2(m_server.RestartForbidding(QStringLiteral("rename,posix-rename")),
             qPrintable(m_server.ErrorText()));
    // Lifts the restriction on whatever way the function is left, a failed check included. The
    // server is shared, and later tests need their renames.
    const auto restore = qScopeGuard([this] { m_server.RestartForbidding({}); });
    TrustInKnownHosts();
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    QVERIFY(testfiles::WriteFile(m_strPage, "new copy"));
    CFileUpdateCheck check;
    Bind(check);
    m_log.m_lines.clear();
    QElapsedTimer took;
    took.start();
    // Gives the checker a remembered write time the page does not have, so the pass sees a change
    // without the page's own time being moved.
    check.m_ftLastWrite = {1, 0};
    check.OnFileChanged();
    QVERIFY2(took.elapsed() <= 2000, qPrintable(QString::number(took.elapsed())));
    // Three lines and no more: the second says that the upload failed and the third gives the
    // cause, so there is no retry and no note about a file left behind.
    QVERIFY2(m_log.m_lines.size() == 3, Lines(m_log.m_lines).constData());
    QCOMPARE(m_log.m_lines[1], FormatText(res::kUploadFailed, "index.html"));
    // The control character takes the place of the server's reason, and the text is cut there.
    // What remains is the message's fixed beginning with the path, so the test need not repeat its
    // wording.
    const QString strRefused =
        QString::fromStdString(FormatText(res::kRenameRefusedBy, "/htdocs/index.html", "\x01"))
            .section('\x01', 0, 0);
    QVERIFY2(
        HasLineWith(m_log.m_lines, {strRefused, QString::fromUtf8(res::kSftpStatusPermission)}),
        m_log.m_lines[2].c_str());
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("previous copy"));
}

void SftpUploadTest::noRoomForTheTemporaryKeepsTheCopy() {
    // A 1 MB disk holds the 800 kB copy in place but not a 300 kB temporary beside it: the
    // upload fails in time with a cause in Japanese, and the copy in place stays alone.
    const QString strDir = m_server.LocalPath(QStringLiteral("/htdocs"));
    // Owner and group are read before mounting. Afterwards the same path leads to the new file
    // system's root directory, which has an owner of its own.
    const QFileInfo dirInfo(strDir);
    if (::mount("tmpfs", QFile::encodeName(strDir).constData(), "tmpfs", 0, "size=1m") != 0)
        QSKIP("this machine lets no tmpfs be mounted here");
    // Detaching works even if something still has a file open there. The guard runs before
    // cleanup(), which then finds the original directory.
    const auto unmount =
        qScopeGuard([&] { ::umount2(QFile::encodeName(strDir).constData(), MNT_DETACH); });
    // Without the original owner the login could not write here, and the upload would fail for
    // lack of permission and not for lack of room.
    QVERIFY(::chown(QFile::encodeName(strDir).constData(), dirInfo.ownerId(), dirInfo.groupId()) ==
            0);
    TrustInKnownHosts();
    // size=1m is 1,048,576 bytes. The 800,000 here leave less than 250,000, so the 300,000 of the
    // new page do not fit beside them.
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
    // The cause has to name the server by address and port.
    QVERIFY2(m_log.m_lines[2].find("127.0.0.1 のポート " + std::to_string(m_server.Port())) !=
                 std::string::npos,
             m_log.m_lines[2].c_str());
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    QVERIFY(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))) == live);
}

void SftpUploadTest::twentySavesInARow() {
    TrustInKnownHosts();
    CFileUpdateCheck check;
    Bind(check);
    for (int nSave = 0; nSave < 20; ++nSave) {
        // The save's number seeds the content, so two saves differ and a skipped upload would show
        // as the page of the save before.
        const QByteArray content = testfiles::RandomBytes(200 * 1000, static_cast<quint32>(nSave));
        QVERIFY2(Save(check, content),
                 qPrintable(QString::number(nSave) + '\n' + Joined(m_log.m_lines)));
        QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))), content);
    }
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
}

void SftpUploadTest::configPortApplies() {
    // No port in the field: ssh takes the one ~/.ssh/config gives for the alias.
    QVERIFY(testfiles::WriteFile(m_home.filePath(QStringLiteral(".ssh/config")),
                                 "Host ferno-test-alias\n    HostName 127.0.0.1\n    Port " +
                                     Port().toUtf8() + '\n'));
    // known_hosts is empty in this test, so the key is unknown and the question is asked; its text
    // is how the test learns which port was used.
    CAnswer answer(true);
    CFileUpdateCheck check;
    Bind(check);
    // With neither port nor address in the field, the connection can only succeed if ssh resolves
    // the alias through the config file.
    check.m_ftpInfo.strServerName = "sftp://ferno-test-alias";
    check.m_pCertificateQuestion = &answer;
    QVERIFY2(Save(check, "through the alias"), qPrintable(Joined(m_log.m_lines)));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("through the alias"));
    // The question names the port ssh connected to.
    QCOMPARE(answer.m_asked.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(answer.m_asked[0].strServer),
             QStringLiteral("ferno-test-alias:") + Port());
}

void SftpUploadTest::keptSession_data() {
    QTest::addColumn<bool>("cut"); // the server ends the session between two saves
    QTest::newRow("ten saves, one login") << false;
    QTest::newRow("the server ended the session meanwhile") << true;
}

// Counts logins in sshd's log to see whether the session was reused, and compares the page after
// each save so that reuse does not cost correctness.
void SftpUploadTest::keptSession() {
    QFETCH(bool, cut);
    TrustInKnownHosts();
    CFileUpdateCheck check;
    Bind(check);
    // The checker holds its open session in this object between passes.
    check.m_pKept = std::make_shared<CKeptConnections>();
    const qsizetype nMark = m_server.Log().size();
    for (int nSave = 0; nSave < 10; ++nSave) {
        // The cut comes before the sixth save: saves 0 to 4 share the first login and 5 to 9 the
        // second, which gives the expected 2. Without the cut all ten share one.
        if (cut && nSave == 5)
            QVERIFY(m_server.CutSessions() > 0);
        const QByteArray content = testfiles::RandomBytes(4096, static_cast<quint32>(nSave));
        QVERIFY2(Save(check, content),
                 qPrintable(QString::number(nSave) + '\n' + Joined(m_log.m_lines)));
        QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))), content);
    }
    // A fresh login after the cut, and no line but the saves' own.
    QCOMPARE(LoginRequestsSince(nMark), cut ? 2 : 1);
    // A session that ended between two saves must be replaced without the user seeing a failed
    // upload.
    QVERIFY2(!Contains(m_log.m_lines, FormatText(res::kUploadFailed, "index.html")),
             qPrintable(Joined(m_log.m_lines)));
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    // Ends the kept session here, so it does not run on into the next test on the same server.
    check.m_pKept->CloseAll();
}

// The stale row repeats the second one with a file already at the set-aside name, which would
// otherwise stand in the way of moving the live copy there.
void SftpUploadTest::renameOrder_data() {
    QTest::addColumn<QString>("forbidden"); // internal-sftp -P
    QTest::addColumn<bool>("aside");        // whether the copy in place moved aside
    QTest::addColumn<bool>("stale");        // an old copy left aside by an earlier upload
    QTest::newRow("posix-rename: one atomic rename") << QString() << false << false;
    // Refused though offered: the copy in place moves aside, the new one takes the name, the old
    // one goes.
    QTest::newRow("posix-rename refused: moved aside first")
        << QStringLiteral("posix-rename") << true << false;
    QTest::newRow("posix-rename refused, a stale copy aside")
        << QStringLiteral("posix-rename") << true << true;
}

void SftpUploadTest::renameOrder() {
    QFETCH(QString, forbidden);
    QFETCH(bool, aside);
    QFETCH(bool, stale);
    if (!forbidden.isEmpty())
        QVERIFY2(m_server.RestartForbidding(forbidden), qPrintable(m_server.ErrorText()));
    // The guard checks the same condition as the restart above, so the row without restrictions
    // does not restart the server.
    const auto restore = qScopeGuard([&] {
        if (!forbidden.isEmpty())
            m_server.RestartForbidding({});
    });
    TrustInKnownHosts();
    QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/index.html")), "previous copy"));
    CFileUpdateCheck check;
    Bind(check);
    if (stale)
        QVERIFY(testfiles::WriteFile(Stored(QStringLiteral("/htdocs/.index.html.ferno-old")),
                                     "older copy"));
    // Created after the live and the stale copy were written, so the list starts with what the
    // upload does.
    CNameEvents names(m_server.LocalPath(QStringLiteral("/htdocs")));
    QVERIFY(names.IsValid());
    QVERIFY2(Save(check, "new copy"), qPrintable(Joined(m_log.m_lines)));
    const QStringList events = names.Events();
    const QString strName = QStringLiteral("index.html");
    const QString strAside = QStringLiteral(".index.html.ferno-old");
    // At no moment is neither copy on the server.
    QVERIFY2(AlwaysACopy(events, strName, strAside), qPrintable(events.join(' ')));
    const QString strTemporary = QStringLiteral(".index.html.ferno-upload");
    // The plain case: the temporary file appears and takes the live name in one rename, so readers
    // find either the old page or the new one.
    QStringList expected{'+' + strTemporary, strTemporary + '>' + strName};
    // SFTP's own rename links the new name, then unlinks the old one.
    if (aside)
        expected = QStringList{'+' + strTemporary, strName + '>' + strAside, '+' + strName,
                               '-' + strTemporary, '-' + strAside};
    // The stale copy goes right after the temporary file appears and before the live copy moves.
    // With N live, A aside and T temporary the whole list is: +T, -A, N>A, +N, -T, -A.
    if (stale)
        expected.insert(1, '-' + strAside);
    // Compares the exact order, not just the set of names: deleting the old copy before the new
    // one is in place would end with the same files.
    QVERIFY2(events == expected, qPrintable(events.join(" ")));
    QCOMPARE(testfiles::ReadFile(Stored(QStringLiteral("/htdocs/index.html"))),
             QByteArray("new copy"));
    QCOMPARE(HtdocsEntries(), QStringList{strName});
}

// The modes are octal. The two that are carried over differ in who may read besides the owner, so
// a fixed mode for new files could not satisfy both rows.
void SftpUploadTest::oldCopysMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("stored");
    QTest::newRow("0640 carried over") << 0640 << true;
    QTest::newRow("0604 carried over") << 0604 << true;
    // Without the owner's write bit: someone made it read-only on purpose.
    QTest::newRow("0444 refused as read-only") << 0444 << false;
}

void SftpUploadTest::oldCopysMode() {
    QFETCH(int, mode);
    QFETCH(bool, stored);
    TrustInKnownHosts();
    const QString strLive = Stored(QStringLiteral("/htdocs/index.html"));
    QVERIFY(testfiles::WriteFile(strLive, "previous copy"));
    // Set after writing, because the mode a new file gets depends on the umask of the process.
    QCOMPARE(::chmod(QFile::encodeName(strLive).constData(), static_cast<mode_t>(mode)), 0);
    CFileUpdateCheck check;
    Bind(check);
    QCOMPARE(Save(check, "new copy"), stored);
    struct stat facts = {};
    QCOMPARE(::stat(QFile::encodeName(strLive).constData(), &facts), 0);
    // The mask drops the file type and keeps the permission bits: 0100640 & 07777 is 0640. The
    // refused row is checked too, so a refusal must leave the mode as it was.
    QCOMPARE(static_cast<int>(facts.st_mode & 07777), mode);
    QCOMPARE(HtdocsEntries(), QStringList{QStringLiteral("index.html")});
    if (stored) {
        QCOMPARE(testfiles::ReadFile(strLive), QByteArray("new copy"));
        return;
    }
    QCOMPARE(testfiles::ReadFile(strLive), QByteArray("previous copy"));
    // The message shows the mode in octal without the leading zero: 0444 appears as "444".
    const std::string strCause = FormatText(res::kReadOnlyCopy, "/htdocs/index.html", "444");
    // The refusal belongs to the step that opens the remote file, so it comes before any byte of
    // the page is sent.
    QVERIFY2(Contains(m_log.m_lines,
                      FormatText(res::kErrorWithText, res::kSftpOpOpenRemote, strCause.c_str())),
             qPrintable(Joined(m_log.m_lines)));
}

QTEST_GUILESS_MAIN(SftpUploadTest)
#include "SftpUploadTest.moc"
