// The upload against the servers people run, Debian's vsftpd, ProFTPD and Pure-FTPd, over plain
// FTP, explicit and implicit TLS: every save stored byte for byte, reported done only once the
// server holds it whole, and nothing else left in the upload folder; a stored file keeps its mode,
// a server that refuses renaming gets each save under its name, a slow one is no failure, and a
// copy torn by a write never replaces the one in place.
#include "log/Format.h"
#include "res/Strings.h"
#include "sftp/SftpSession.h"
#include "support/RealFtpServers.h"
#include "support/RecordingLogSink.h"
#include "support/SkipOrFail.h"
#include "support/SmallDisk.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "support/UploadRun.h"
#include "watch/FileUpdateCheck.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace {

using Kind = CRealFtpServer::Kind;
using Security = CRealFtpServer::Security;

const QString kUploadDir = QStringLiteral("/htdocs/");
constexpr int kSavesInARow = 20;
constexpr int kPageSize = 200 * 1000;

const Kind kKinds[] = {Kind::Vsftpd, Kind::ProFtpd, Kind::PureFtpd};
const Security kSecurities[] = {Security::Plain, Security::Explicit, Security::Implicit};

// A page of Japanese and ASCII lines of about nSize bytes whose line ends alternate between LF
// and CRLF, as a file edited on two systems has them. Never a lone CR.
QByteArray TextPage(int nSize) {
    QByteArray page;
    for (int nLine = 0; page.size() < nSize; ++nLine) {
        page +=
            QStringLiteral("<p>%1 行目: 保存するたびに送ります。 ferno</p>").arg(nLine).toUtf8();
        page += nLine % 2 ? "\r\n" : "\n";
    }
    return page;
}

// What TYPE A must put on the wire: every line ends in CRLF, a CRLF already there stays one.
QByteArray WireText(const QByteArray& local) {
    QByteArray wire;
    wire.reserve(local.size() + local.size() / 16);
    for (qsizetype n = 0; n < local.size(); ++n) {
        if (local[n] == '\n' && (n == 0 || local[n - 1] != '\r'))
            wire += '\r';
        wire += local[n];
    }
    return wire;
}

QByteArray ExpectedStore(Kind nKind, bool bBinary, const QByteArray& local) {
    if (bBinary)
        return local;
    QByteArray wire = WireText(local);
    return CRealFtpServer::StoresTextLineEndsAsLf(nKind) ? wire.replace("\r\n", "\n") : wire;
}

// A row for each server that can be made to read uploads slowly.
void AddRateLimitedRows() {
    QTest::addColumn<Kind>("kind");
    for (const Kind nKind : kKinds) {
        if (CRealFtpServer::CanLimitUploadRate(nKind))
            QTest::newRow(qPrintable(CRealFtpServer::Name(nKind))) << nKind;
    }
}

QString SizeName(int nSize) {
    if (nSize >= 1000 * 1000)
        return QStringLiteral("%1MB").arg(nSize / (1000 * 1000));
    if (nSize >= 1000)
        return QStringLiteral("%1kB").arg(nSize / 1000);
    return QStringLiteral("%1B").arg(nSize);
}

} // namespace

class RealServerUploadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void storesEachFileWhole_data();
    void storesEachFileWhole();
    void storesEverySaveOfARow_data();
    void storesEverySaveOfARow();
    void keepsTheStoredFilesMode_data();
    void keepsTheStoredFilesMode();
    void keepsOneWholeCopyWhateverTheHostAllows_data();
    void keepsOneWholeCopyWhateverTheHostAllows();
    void noRoomForTheTemporaryKeepsTheCopy_data();
    void noRoomForTheTemporaryKeepsTheCopy();
    void stopDuringTheFinalReplyIsBounded_data();
    void stopDuringTheFinalReplyIsBounded();
    void slowServerIsNotAFailure_data();
    void slowServerIsNotAFailure();
    void tornCopyIsNeverPutInPlace_data();
    void tornCopyIsNeverPutInPlace();

private:
    // The running server of that kind and security, started on first use; null with the
    // reason in strError if it could not start.
    CRealFtpServer* Server(Kind nKind, Security nSecurity, QString& strError);
    // Uploads the local file the way the program does on a change and gives the log lines.
    std::vector<std::string> Upload(const CRealFtpServer& server, const QString& strName,
                                    bool bPassive, bool bBinary) const;
    void Prepare(CFileUpdateCheck& checker, const CRealFtpServer& server, const QString& strName,
                 bool bPassive, bool bBinary) const;
    // Empty when the upload logged its success and the server holds exactly the expected bytes
    // under the name and nothing else in the folder; else what went wrong.
    QByteArray CheckStored(const CRealFtpServer& server, const QString& strName,
                           const std::vector<std::string>& lines, const QByteArray& expected) const;

    CTestCertificates m_certs;
    std::map<std::pair<Kind, Security>, std::unique_ptr<CRealFtpServer>> m_servers;
    std::map<std::pair<Kind, Security>, QString> m_startErrors;
    std::unique_ptr<QTemporaryDir> m_pLocalDir;
    QTemporaryDir m_home; // the user's home of ssh: ~/.ssh/known_hosts
    QElapsedTimer m_clock;
};

void RealServerUploadTest::initTestCase() {
    m_clock.start();
    const QString strReason = CRealFtpServer::CannotRunReason();
    if (!strReason.isEmpty())
        FERNO_SKIP_OR_FAIL(qPrintable(strReason));
    QVERIFY2(m_certs.Make(), qPrintable(m_certs.ErrorText()));
    // ssh finds the SFTP servers' host keys in a known_hosts of the test's own, and asks for the
    // password through the program's askpass.
    QVERIFY(m_home.isValid() && QDir(m_home.path()).mkpath(QStringLiteral(".ssh")));
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qunsetenv("SSH_AUTH_SOCK");
    CSftpSession::SetDefaultAskpassPath(FERNO_ASKPASS_BUILT);
}

void RealServerUploadTest::cleanupTestCase() {
    m_servers.clear();
    qInfo("the real-server rows took %.1f s", double(m_clock.elapsed()) / 1000);
}

void RealServerUploadTest::init() {
    m_pLocalDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pLocalDir->isValid());
}

CRealFtpServer* RealServerUploadTest::Server(Kind nKind, Security nSecurity, QString& strError) {
    const auto key = std::make_pair(nKind, nSecurity);
    if (const auto found = m_servers.find(key); found != m_servers.end())
        return found->second.get();
    if (const auto failed = m_startErrors.find(key); failed != m_startErrors.end()) {
        strError = failed->second;
        return nullptr;
    }
    auto pServer = std::make_unique<CRealFtpServer>(nKind, nSecurity, &m_certs);
    if (!pServer->Start()) {
        strError = CRealFtpServer::Name(nKind) + ' ' + CRealFtpServer::Name(nSecurity) +
                   QStringLiteral(" did not start: ") + pServer->ErrorText();
        m_startErrors[key] = strError;
        return nullptr;
    }
    return (m_servers[key] = std::move(pServer)).get();
}

void RealServerUploadTest::Prepare(CFileUpdateCheck& checker, const CRealFtpServer& server,
                                   const QString& strName, bool bPassive, bool bBinary) const {
    checker.SetFileName(QDir(m_pLocalDir->path()).filePath(strName).toStdString());
    checker.m_ftpInfo.strServerName = server.ServerField().toStdString();
    checker.m_ftpInfo.strUserName = server.UserName().toStdString();
    checker.m_ftpInfo.strPassword = server.Password().toStdString();
    checker.m_ftpInfo.strUploadPath = kUploadDir.toStdString();
    checker.m_ftpInfo.bBinary = bBinary ? 1 : 0;
    checker.m_ftpInfo.bPassive = bPassive ? 1 : 0;
    checker.m_ftpTimeouts.nConnectSeconds = 10;
    checker.m_ftpTls.strCaFile = m_certs.CaFile().toStdString();
    if (!server.KnownHostsLine().isEmpty()) {
        QFile knownHosts(m_home.filePath(QStringLiteral(".ssh/known_hosts")));
        QVERIFY(knownHosts.open(QIODevice::Append) &&
                knownHosts.write(server.KnownHostsLine().toUtf8() + '\n') > 0);
    }
}

std::vector<std::string> RealServerUploadTest::Upload(const CRealFtpServer& server,
                                                      const QString& strName, bool bPassive,
                                                      bool bBinary) const {
    CFileUpdateCheck checker;
    Prepare(checker, server, strName, bPassive, bBinary);
    return RunChangedUpload(checker).lines;
}

QByteArray RealServerUploadTest::CheckStored(const CRealFtpServer& server, const QString& strName,
                                             const std::vector<std::string>& lines,
                                             const QByteArray& expected) const {
    const QByteArray name = strName.toUtf8();
    const std::vector<std::string> done = {FormatText(res::kChangeDetected, name.constData()),
                                           FormatText(res::kUploadDone, name.constData())};
    // Read at once, with no wait: the success line must come only after the server's final
    // reply, by which time the server has the whole file in place.
    const QByteArray stored = server.StoredFile(kUploadDir + strName);
    const QStringList entries = server.Entries(kUploadDir);
    QByteArray problems;
    if (lines != done)
        problems += "logged:\n" + Lines(lines);
    if (stored.isNull())
        problems += "nothing stored\n";
    else if (stored != expected)
        problems += QByteArray("stored ") + QByteArray::number(stored.size()) + " bytes, not the " +
                    QByteArray::number(expected.size()) + " expected\n";
    if (entries != QStringList{strName})
        problems +=
            "the upload folder holds: " + entries.join(QStringLiteral(", ")).toUtf8() + '\n';
    return problems;
}

void RealServerUploadTest::storesEachFileWhole_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Security>("security");
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<int>("size");
    for (const Kind nKind : kKinds) {
        for (const Security nSecurity : kSecurities) {
            if (!CRealFtpServer::Offers(nKind, nSecurity))
                continue;
            // This libcurl generation leaves an active-mode data connection in clear, which the
            // upload refuses (FtpsUploadTest), so active mode is a plain-FTP row.
            for (const bool bPassive : {true, false}) {
                if (!bPassive && nSecurity != Security::Plain)
                    continue;
                for (const bool bBinary : {true, false}) {
                    for (const int nSize : {0, kPageSize, 20 * 1000 * 1000}) {
                        const QString strRow =
                            QStringLiteral("%1 %2 %3 %4 %5")
                                .arg(CRealFtpServer::Name(nKind), CRealFtpServer::Name(nSecurity),
                                     bPassive ? QStringLiteral("passive")
                                              : QStringLiteral("active"),
                                     bBinary ? QStringLiteral("binary") : QStringLiteral("text"),
                                     SizeName(nSize));
                        QTest::newRow(qPrintable(strRow))
                            << nKind << nSecurity << bPassive << bBinary << nSize;
                    }
                }
            }
        }
    }
}

void RealServerUploadTest::storesEachFileWhole() {
    QFETCH(Kind, kind);
    QFETCH(Security, security);
    QFETCH(bool, passive);
    QFETCH(bool, binary);
    QFETCH(int, size);

    QString strError;
    CRealFtpServer* pServer = Server(kind, security, strError);
    QVERIFY2(pServer, qPrintable(strError));
    QVERIFY(pServer->ClearDir(kUploadDir));
    const QString strName = binary ? QStringLiteral("photo.bin") : QStringLiteral("index.html");
    const QByteArray local =
        binary ? testfiles::RandomBytes(size, quint32(size) + 7) : TextPage(size);
    QVERIFY(testfiles::WriteFile(QDir(m_pLocalDir->path()).filePath(strName), local));

    const std::vector<std::string> lines = Upload(*pServer, strName, passive, binary);
    const QByteArray problems =
        CheckStored(*pServer, strName, lines, ExpectedStore(kind, binary, local));
    QVERIFY2(problems.isEmpty(), (problems + pServer->LogText().right(3000).toUtf8()).constData());
}

void RealServerUploadTest::storesEverySaveOfARow_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Security>("security");
    for (const Kind nKind : kKinds) {
        for (const Security nSecurity : {Security::Explicit, Security::Implicit}) {
            if (CRealFtpServer::Offers(nKind, nSecurity))
                QTest::newRow(
                    qPrintable(CRealFtpServer::Name(nKind) + ' ' + CRealFtpServer::Name(nSecurity)))
                    << nKind << nSecurity;
        }
    }
}

void RealServerUploadTest::storesEverySaveOfARow() {
    // A page saved again and again, as an editor does: each save a new upload over TLS, each
    // stored whole before the next. A TLS ending that loses the last records shows here.
    QFETCH(Kind, kind);
    QFETCH(Security, security);

    QString strError;
    CRealFtpServer* pServer = Server(kind, security, strError);
    QVERIFY2(pServer, qPrintable(strError));
    QVERIFY(pServer->ClearDir(kUploadDir));
    const QString strName = QStringLiteral("page.bin");
    int nWhole = 0;
    QByteArray problems;
    for (int nSave = 0; nSave < kSavesInARow; ++nSave) {
        const QByteArray local = testfiles::RandomBytes(kPageSize, quint32(nSave) + 100);
        QVERIFY(testfiles::WriteFile(QDir(m_pLocalDir->path()).filePath(strName), local));
        const std::vector<std::string> lines = Upload(*pServer, strName, true, true);
        const QByteArray saveProblems = CheckStored(*pServer, strName, lines, local);
        if (saveProblems.isEmpty())
            ++nWhole;
        else if (problems.size() < 4000)
            problems += "save " + QByteArray::number(nSave + 1) + ": " + saveProblems;
    }
    QVERIFY2(
        nWhole == kSavesInARow,
        qPrintable(QStringLiteral("stored %1 of %2 saves whole\n").arg(nWhole).arg(kSavesInARow) +
                   QString::fromUtf8(problems)));
}

void RealServerUploadTest::keepsTheStoredFilesMode_data() {
    QTest::addColumn<Kind>("kind");
    // The servers that can say a file's mode (MLST UNIX.mode) and set it (SITE CHMOD); vsftpd
    // has neither MLST nor another way to read a mode.
    QTest::newRow("proftpd") << Kind::ProFtpd;
    QTest::newRow("pure-ftpd") << Kind::PureFtpd;
}

void RealServerUploadTest::keepsTheStoredFilesMode() {
    // A page the site made private to the web server's group stays so after the next save,
    // though the new copy comes in under another name.
    QFETCH(Kind, kind);
    QString strError;
    CRealFtpServer* pServer = Server(kind, Security::Plain, strError);
    QVERIFY2(pServer, qPrintable(strError));
    QVERIFY(pServer->ClearDir(kUploadDir));
    const QString strName = QStringLiteral("settings.php");
    const QString strLocal = QDir(m_pLocalDir->path()).filePath(strName);
    QVERIFY(testfiles::WriteFile(strLocal, testfiles::RandomBytes(5000, 1)));
    QByteArray problems = CheckStored(*pServer, strName, Upload(*pServer, strName, true, true),
                                      testfiles::ReadFile(strLocal));
    QVERIFY2(problems.isEmpty(), problems.constData());
    const QString strStored = pServer->LocalPath(kUploadDir + strName);
    QVERIFY(::chmod(QFile::encodeName(strStored).constData(), 0640) == 0);

    const QByteArray second = testfiles::RandomBytes(6000, 2);
    QVERIFY(testfiles::WriteFile(strLocal, second));
    problems = CheckStored(*pServer, strName, Upload(*pServer, strName, true, true), second);
    QVERIFY2(problems.isEmpty(), problems.constData());
    struct stat facts = {};
    QVERIFY(::stat(QFile::encodeName(strStored).constData(), &facts) == 0);
    QCOMPARE(facts.st_mode & 07777, mode_t(0640));
}

// The settings shared hosts commonly use to restrict what a login may do.
enum class Hosting { RenamesDenied, RenameToDenied, DotFilesDenied };
Q_DECLARE_METATYPE(Hosting)

void RealServerUploadTest::keepsOneWholeCopyWhateverTheHostAllows_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Security>("security");
    QTest::addColumn<Hosting>("hosting");
    for (const Kind nKind : kKinds) {
        const QString strServer = CRealFtpServer::Name(nKind);
        QTest::newRow(qPrintable(strServer + " renames denied"))
            << nKind << Security::Plain << Hosting::RenamesDenied;
        if (CRealFtpServer::CanRefuseRenameTo(nKind))
            QTest::newRow(qPrintable(strServer + " RNTO denied"))
                << nKind << Security::Plain << Hosting::RenameToDenied;
        QTest::newRow(qPrintable(strServer + " dot files denied"))
            << nKind << Security::Plain << Hosting::DotFilesDenied;
    }
    // mod_sftp refuses SFTP's renames, posix-rename included, by <Limit RNFR RNTO>.
    QTest::newRow("proftpd sftp renames denied")
        << Kind::ProFtpd << Security::Sftp << Hosting::RenamesDenied;
    // PathDenyFilter refuses the open of the hidden name with permission denied, nothing more.
    QTest::newRow("proftpd sftp dot names denied")
        << Kind::ProFtpd << Security::Sftp << Hosting::DotFilesDenied;
}

void RealServerUploadTest::keepsOneWholeCopyWhateverTheHostAllows() {
    // After every save the folder holds exactly the copy in place or the new one, nothing else:
    // a refused rename fails that upload with the server's reply, in time, and keeps the copy in
    // place; a server that cannot rename or refuses the hidden name gets direct stores, said once.
    QFETCH(Kind, kind);
    QFETCH(Security, security);
    QFETCH(Hosting, hosting);
    CRealFtpServer server(kind, security, &m_certs);
    if (hosting == Hosting::RenamesDenied)
        server.RefuseRenames();
    else if (hosting == Hosting::RenameToDenied)
        server.RefuseRenameTo();
    else
        server.RefuseDotFiles();
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    const QString strName = QStringLiteral("index.html");
    const QString strStored = server.LocalPath(kUploadDir + strName);
    QByteArray live = "the page the site serves now\n";
    QVERIFY(testfiles::WriteFile(strStored, live));
    QVERIFY(::chown(QFile::encodeName(strStored).constData(),
                    QFileInfo(server.LocalPath(kUploadDir)).ownerId(),
                    QFileInfo(server.LocalPath(kUploadDir)).groupId()) == 0);

    CFileUpdateCheck checker;
    Prepare(checker, server, strName, true, true);
    const QByteArray name = strName.toUtf8();
    const std::string strDone = FormatText(res::kUploadDone, name.constData());
    const std::string strFailed = FormatText(res::kUploadFailed, name.constData());
    const auto IsNotice = [](const std::string& strLine) {
        const QByteArray line = QByteArray::fromStdString(strLine);
        return line.startsWith(QByteArray(res::kCannotRenameDirect).left(30)) ||
               line.startsWith(QByteArray(res::kTemporaryNameRefused).left(30));
    };
    const std::string strRefused =
        FormatText(res::kRenameRefusedBy, (kUploadDir + strName).toUtf8().constData(), "\x01");
    const QByteArray refused =
        QByteArray::fromStdString(strRefused.substr(0, strRefused.find('\x01')));
    // The server's own reason: its reply on FTP, the status of the rename on SFTP.
    const QByteArray reply =
        security == Security::Sftp ? QByteArray(res::kSftpStatusPermission) : QByteArray("550 ");
    const std::string strLeftOver = FormatText(res::kTemporaryLeftOver, "\x01");
    const QByteArray leftOver =
        QByteArray::fromStdString(strLeftOver.substr(0, strLeftOver.find('\x01')));
    int nNotices = 0;
    int nStored = 0;
    UploadRun run;
    for (int nSave = 0; nSave < 3; ++nSave) {
        const QByteArray content = testfiles::RandomBytes(kPageSize, quint32(nSave) + 40);
        QVERIFY(testfiles::WriteFile(QDir(m_pLocalDir->path()).filePath(strName), content));
        run = RunChangedUpload(checker);
        const qint64 nMs = run.nElapsedMs;
        std::vector<std::string> lines = run.lines;
        nNotices += int(std::erase_if(lines, IsNotice));
        const QByteArray context = Lines(run.lines) + server.LogText().right(2000).toUtf8();
        // A notice of direct stores names the reply that refused the rename or the name; no
        // temporary file is said to be left where the folder holds none.
        for (const std::string& strLine : run.lines) {
            const QByteArray line = QByteArray::fromStdString(strLine);
            QVERIFY2(!IsNotice(strLine) || line.contains(reply) || line.contains("553 "),
                     context.constData());
            QVERIFY2(!line.startsWith(leftOver), context.constData());
        }
        const QStringList entries = server.Entries(kUploadDir);
        QVERIFY2(entries == QStringList{strName}, qPrintable(entries.join(", ") + "\n" + context));
        const QByteArray stored = server.StoredFile(kUploadDir + strName);
        QVERIFY2(lines.size() == 2 || lines.size() == 3, context.constData());
        if (lines[1] == strDone) {
            QVERIFY2(stored == content, context.constData());
            live = content;
            ++nStored;
            continue;
        }
        // A refusal: the copy in place is untouched, and the server's own reply says why.
        QVERIFY2(lines.size() == 3 && lines[1] == strFailed, context.constData());
        QVERIFY2(stored == live, context.constData());
        const QByteArray cause = QByteArray::fromStdString(lines[2]);
        QVERIFY2(cause.contains(refused), context.constData());
        QVERIFY2(cause.contains(reply), context.constData());
        QVERIFY2(nMs <= 2000, qPrintable(QString::number(nMs) + " ms\n" + context));
    }
    QVERIFY2(nNotices <= 1, qPrintable(QString::number(nNotices)));
    // Dot files denied: the hidden name is refused, and every save goes in directly.
    if (hosting == Hosting::DotFilesDenied) {
        QVERIFY2(nNotices == 1 && nStored == 3, Lines(run.lines).constData());
    }
    if (CRealFtpServer::LogsCommands(kind)) {
        const QByteArrayList commands = server.ReceivedCommands();
        // The copy in place was never deleted on the way.
        QVERIFY2(!commands.contains("DELE " + (kUploadDir + strName).toUtf8()),
                 commands.join('\n'));
    }
}

// How a host gives a login little room: a small disk, or ProFTPD's quota of stored bytes.
enum class Room { SmallDisk, Quota };
Q_DECLARE_METATYPE(Room)

void RealServerUploadTest::noRoomForTheTemporaryKeepsTheCopy_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Security>("security");
    QTest::addColumn<Room>("room");
    for (const Kind nKind : kKinds)
        QTest::newRow(qPrintable(CRealFtpServer::Name(nKind) + " 1 MB disk"))
            << nKind << Security::Plain << Room::SmallDisk;
    QTest::newRow("proftpd sftp 1 MB disk") << Kind::ProFtpd << Security::Sftp << Room::SmallDisk;
    QTest::newRow("proftpd 1 MB quota") << Kind::ProFtpd << Security::Plain << Room::Quota;
    QTest::newRow("proftpd sftp 1 MB quota") << Kind::ProFtpd << Security::Sftp << Room::Quota;
}

void RealServerUploadTest::noRoomForTheTemporaryKeepsTheCopy() {
    // 1 MB of room holds the 800 kB copy in place but not a 300 kB temporary beside it: the
    // upload fails in time, says why, and the copy in place stays, alone in the folder.
    QFETCH(Kind, kind);
    QFETCH(Security, security);
    QFETCH(Room, room);
    constexpr qint64 kRoom = 1000 * 1000;
    CRealFtpServer server(kind, security, &m_certs);
    if (room == Room::Quota)
        server.LimitStoredBytes(kRoom);
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    CSmallDisk disk;
    if (room == Room::SmallDisk && !disk.Mount(server.LocalPath(kUploadDir), kRoom))
        FERNO_SKIP_OR_FAIL(qPrintable(disk.ErrorText()));
    const QString strName = QStringLiteral("index.html");
    const QString strLocal = QDir(m_pLocalDir->path()).filePath(strName);
    const QByteArray live = testfiles::RandomBytes(800 * 1000, 7);
    // The copy in place came through the server, which counted it against the quota.
    QVERIFY(testfiles::WriteFile(strLocal, live));
    const QByteArray problems =
        CheckStored(server, strName, Upload(server, strName, true, true), live);
    QVERIFY2(problems.isEmpty(), (problems + server.LogText().right(3000).toUtf8()).constData());
    QVERIFY(testfiles::WriteFile(strLocal, testfiles::RandomBytes(300 * 1000, 8)));

    CFileUpdateCheck checker;
    Prepare(checker, server, strName, true, true);
    const UploadRun run = RunChangedUpload(checker);
    const QByteArray context = Lines(run.lines) + server.LogText().right(2000).toUtf8();
    QVERIFY2(run.lines.size() == 3, context.constData());
    QCOMPARE(run.lines[1], FormatText(res::kUploadFailed, "index.html"));
    QVERIFY2(run.nElapsedMs <= 2000,
             qPrintable(QString::number(run.nElapsedMs) + " ms\n" + context));
    QCOMPARE(server.Entries(kUploadDir), QStringList{strName});
    QVERIFY(server.StoredFile(kUploadDir + strName) == live);
    // mod_sftp answers the close of a copy over quota with success and then removes it: the
    // upload learns of it only when the rename finds no file, and says so.
    if (security == Security::Sftp && room == Room::Quota) {
        QCOMPARE(run.lines[2],
                 FormatText(res::kErrorWithText, res::kOpAfterUpload,
                            FormatText(res::kTemporaryRemovedByServer,
                                       qPrintable(kUploadDir + "." + strName + ".ferno-upload"))
                                .c_str()));
        return;
    }
    // The line says that the temporary copy found no room, with the server's reply and the
    // sizes the replace needs room for. vsftpd has no MLST to tell the old size.
    const bool bOldSizeKnown = kind != Kind::Vsftpd;
    const std::string strNoRoom = FormatText(res::kNoRoomForTemporary, "\x01", 300000LL,
                                             bOldSizeKnown ? "800000" : res::kSizeUnknown);
    const QByteArray cause = QByteArray::fromStdString(run.lines[2]);
    // The server's word that it could not write ends the copy, whether it comes while the copy
    // goes or as the final reply.
    const std::string strCopy = FormatText(res::kErrorWithText, res::kOpCopy, "\x01");
    QVERIFY2(cause.startsWith(strCopy.substr(0, strCopy.find('\x01')).c_str()),
             context.constData());
    QVERIFY2(cause.contains(QByteArray::fromStdString(strNoRoom.substr(0, strNoRoom.find('\x01')))),
             context.constData());
    QVERIFY2(
        cause.contains(QByteArray::fromStdString(strNoRoom.substr(strNoRoom.find('\x01') + 1))),
        context.constData());
}

void RealServerUploadTest::stopDuringTheFinalReplyIsBounded_data() {
    AddRateLimitedRows();
}

void RealServerUploadTest::stopDuringTheFinalReplyIsBounded() {
    // The file sits in the socket buffers while a slow server reads it: the upload waits for the
    // final reply. A stop ends that wait within half a second, with the cancelled line, and the
    // temporary file is removed or named.
    QFETCH(Kind, kind);
    CRealFtpServer server(kind, Security::Plain, &m_certs);
    server.LimitUploadRate(32 * 1024);
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    const QString strName = QStringLiteral("slow.bin");
    QVERIFY(testfiles::WriteFile(QDir(m_pLocalDir->path()).filePath(strName),
                                 testfiles::RandomBytes(192 * 1024, 11)));
    CRecordingLogSink sink;
    CCancelFlag cancel;
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    checker.m_pCancel = &cancel;
    Prepare(checker, server, strName, true, true);
    sink.m_lines.clear();
    checker.m_ftLastWrite = {1, 0};
    QElapsedTimer sinceStop;
    std::thread upload([&] { checker.OnFileChanged(); });
    // The kernel takes the whole file in well under a second; the server needs some 6 s.
    QTest::qWait(1500);
    sinceStop.start();
    cancel.Set();
    upload.join();
    const qint64 nMs = sinceStop.elapsed();
    QVERIFY2(nMs <= 500, qPrintable(QString::number(nMs) + " ms\n" + Lines(sink.m_lines)));
    const std::string strCancelled = FormatText(res::kUploadCancelled, "slow.bin");
    QVERIFY2(std::find(sink.m_lines.begin(), sink.m_lines.end(), strCancelled) !=
                 sink.m_lines.end(),
             Lines(sink.m_lines).constData());
    const bool bNamed = sink.m_lines.back() != strCancelled;
    const QStringList entries = server.Entries(kUploadDir);
    QVERIFY2(entries.isEmpty() || bNamed,
             qPrintable(entries.join(", ") + "\n" + Lines(sink.m_lines)));
}

void RealServerUploadTest::slowServerIsNotAFailure_data() {
    AddRateLimitedRows();
}

void RealServerUploadTest::slowServerIsNotAFailure() {
    // The kernel takes the last byte long before a slow server reads it: a server that reads
    // 32 KiB a second needs some 6 s for this file, most of which sits in the socket buffers
    // once it is sent. Its final reply is still in time, though the bound is 1 s.
    QFETCH(Kind, kind);
    CRealFtpServer server(kind, Security::Plain, &m_certs);
    server.LimitUploadRate(32 * 1024);
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    const QString strName = QStringLiteral("slow.bin");
    const QByteArray content = testfiles::RandomBytes(192 * 1024, 9);
    QVERIFY(testfiles::WriteFile(QDir(m_pLocalDir->path()).filePath(strName), content));

    CFileUpdateCheck checker;
    Prepare(checker, server, strName, true, true);
    checker.m_ftpTimeouts.nReplySeconds = 1;
    const UploadRun run = RunChangedUpload(checker);
    const QByteArray problems = CheckStored(server, strName, run.lines, content);
    QVERIFY2(problems.isEmpty(), (problems + server.LogText().right(3000).toUtf8()).constData());
    // Else the server was not slow and the row proves nothing.
    QVERIFY2(run.nElapsedMs > 3000, qPrintable(QString::number(run.nElapsedMs)));
}

void RealServerUploadTest::tornCopyIsNeverPutInPlace_data() {
    AddRateLimitedRows();
}

void RealServerUploadTest::tornCopyIsNeverPutInPlace() {
    // An editor writes the file in place while it is being sent, its start and its end: a copy
    // read across that write is a mix of old and new. Such a copy never replaces the page the
    // site serves and is not called done; a copy read whole before the write may be. Either
    // way the next pass stores what the file holds now. The file is larger than loopback's
    // socket buffers take, so the program is still reading it when the server is storing.
    QFETCH(Kind, kind);
    CRealFtpServer server(kind, Security::Plain, &m_certs);
    server.LimitUploadRate(2 * 1024 * 1024);
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    const QString strName = QStringLiteral("page.html");
    const QString strStored = server.LocalPath(kUploadDir + strName);
    const QByteArray served = "the page the site serves now\n";
    QVERIFY(testfiles::WriteFile(strStored, served));
    const QString strLocal = QDir(m_pLocalDir->path()).filePath(strName);
    const QByteArray before = testfiles::RandomBytes(8 * 1024 * 1024, 21);
    QVERIFY(testfiles::WriteFile(strLocal, before));

    const QByteArray rewrite = testfiles::RandomBytes(64 * 1024, 22);
    QByteArray after = before;
    after.replace(0, rewrite.size(), rewrite);
    after.replace(after.size() - rewrite.size(), rewrite.size(), rewrite);
    std::atomic<bool> bRewritten = false;
    std::thread editor([&] {
        // Once the server has stored its first 256 KiB.
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            const QStringList entries = server.Entries(kUploadDir);
            if (std::any_of(entries.begin(), entries.end(), [&](const QString& strEntry) {
                    return strEntry != strName &&
                           QFileInfo(server.LocalPath(kUploadDir + strEntry)).size() >= 256 * 1024;
                }))
                break;
            QThread::msleep(10);
        }
        QFile file(strLocal);
        bRewritten = file.open(QIODevice::ReadWrite) && file.write(rewrite) == rewrite.size() &&
                     file.seek(before.size() - rewrite.size()) &&
                     file.write(rewrite) == rewrite.size();
    });
    CRecordingLogSink sink;
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    Prepare(checker, server, strName, true, true);
    sink.m_lines.clear();
    checker.m_ftLastWrite = {1, 0};
    checker.OnFileChanged();
    editor.join();
    QVERIFY(bRewritten);
    const QByteArray log = Lines(sink.m_lines);
    const QByteArray stored = server.StoredFile(kUploadDir + strName);
    const bool bDone =
        std::find(sink.m_lines.begin(), sink.m_lines.end(),
                  FormatText(res::kUploadDone, strName.toUtf8().constData())) != sink.m_lines.end();
    qInfo(bDone ? "the copy was read whole before the write and put in place"
                : "the copy was read across the write and held back");
    if (bDone) {
        QVERIFY2(stored == before,
                 (log + "a copy called done is not the file before the write").constData());
    } else {
        QVERIFY2(log.contains(res::kFileChangedDuringCopy), log.constData());
        QVERIFY2(stored == served, "the page in place was replaced by a copy not called done");
    }
    QCOMPARE(server.Entries(kUploadDir), QStringList{strName});

    sink.m_lines.clear();
    checker.OnFileChanged();
    const QByteArray problems = CheckStored(server, strName, sink.m_lines, after);
    QVERIFY2(problems.isEmpty(), (problems + server.LogText().right(3000).toUtf8()).constData());
}

QTEST_GUILESS_MAIN(RealServerUploadTest)
#include "RealServerUploadTest.moc"
