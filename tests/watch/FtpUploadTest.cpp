// The upload of a changed file against real loopback servers: pyftpdlib for what a server does,
// the scripted fault server for what it does wrong. Every case checks the log lines and the beep.
#include "log/Format.h"
#include "res/Strings.h"
#include "support/FaultFtpServer.h"
#include "support/FtpTestServer.h"
#include "support/RecordingLogSink.h"
#include "support/TestFiles.h"
#include "support/UploadRun.h"
#include "transfer/ServerNotes.h"
#include "watch/FileUpdateCheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Short enough that a silent server costs a test a few seconds, long enough for a loaded machine.
constexpr long kShortWaitSeconds = 2;
// Far beyond the bound in faults(), which allows the short wait plus 20 seconds: if the wrong wait
// were in charge, the case would last about a minute and fail.
constexpr long kLongWaitSeconds = 60;

// For tests that don't care which wait ends an upload, but should not hang for long when something
// goes wrong.
UploadTimeouts ShortTimeouts() {
    return {kShortWaitSeconds, kShortWaitSeconds, kShortWaitSeconds, kShortWaitSeconds};
}

// All waits long but the one named, so that only that one can end a silent server's upload.
UploadTimeouts OnlyShort(const QString& strWait) {
    // Starts with four long waits and shortens the one named. An empty or unknown name falls
    // through to all four short; the rows of faults_data with an empty wait rely on that.
    UploadTimeouts timeouts{kLongWaitSeconds, kLongWaitSeconds, kLongWaitSeconds, kLongWaitSeconds};
    if (strWait == "connect")
        timeouts.nConnectSeconds = kShortWaitSeconds;
    else if (strWait == "reply")
        timeouts.nReplySeconds = kShortWaitSeconds;
    else if (strWait == "stall")
        timeouts.nStallSeconds = kShortWaitSeconds;
    else if (strWait == "accept")
        timeouts.nAcceptSeconds = kShortWaitSeconds;
    else
        timeouts = ShortTimeouts();
    return timeouts;
}

// Binds a checker to the file and runs one upload of it.
UploadRun RunUpload(const QString& strPath, const FTPINFORMATIONS& ftpInfo,
                    const UploadTimeouts& timeouts = {}) {
    // A new checker for each call, so neither the noted time nor the noted size carries over to
    // the next one. Tests that need a checker's memory over several passes build it themselves. No
    // sink is set while binding, so the binding line is not among the run's lines.
    CFileUpdateCheck checker;
    checker.SetFileName(strPath.toStdString());
    checker.m_ftpInfo = ftpInfo;
    checker.m_ftpTimeouts = timeouts;
    return RunChangedUpload(checker);
}

// Turns the Qt strings into the UTF-8 the checker works with. The upload path is taken as raw
// bytes and has to end in a slash, because the file name is put right behind it.
FTPINFORMATIONS InfoFor(const QString& strServer, const QString& strUser,
                        const QString& strPassword, const QByteArray& uploadPath,
                        bool bBinary = true, bool bPassive = true) {
    FTPINFORMATIONS info;
    info.strServerName = strServer.toStdString();
    info.strUserName = strUser.toStdString();
    info.strPassword = strPassword.toStdString();
    info.strUploadPath = uploadPath.toStdString();
    info.bBinary = bBinary ? 1 : 0;
    info.bPassive = bPassive ? 1 : 0;
    return info;
}

// Takes the name as bytes, so that names in Japanese or with control characters are compared
// exactly as they went in.
std::string ChangeLine(const QByteArray& name) {
    return FormatText(res::kChangeDetected, name.constData());
}
std::string DoneLine(const QByteArray& name) {
    return FormatText(res::kUploadDone, name.constData());
}
std::string FailedLine(const QByteArray& name) {
    return FormatText(res::kUploadFailed, name.constData());
}

// A loopback port with nothing listening on it.
quint16 ClosedPort() {
    // Binding to port 0 lets the kernel choose a free port, and getsockname tells which one. The
    // socket is closed without ever listening, so a connection to that port is refused at once
    // instead of timing out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof address;
    const bool bBound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0;
    ::close(fd);
    // Port 0 refuses every connection too.
    return bBound ? ntohs(address.sin_port) : 0;
}

// Where a copy is stored until the server has confirmed it: hidden, beside the name.
QByteArray TemporaryPath(const QByteArray& remotePath) {
    // The position behind the last slash: 8 for /upload/page.html, which gives
    // /upload/.page.html.ferno-upload. Without a slash lastIndexOf gives -1, the position becomes
    // 0 and the whole path counts as the name.
    const qsizetype nName = remotePath.lastIndexOf('/') + 1;
    return remotePath.left(nName) + '.' + remotePath.mid(nName) + ".ferno-upload";
}

// The store under the temporary name, then its rename onto the name, in this order.
bool StoredThenRenamed(const QByteArrayList& commands, const QByteArray& remotePath) {
    // indexOf gives -1 for a missing command. The chain below then fails for each of the three: a
    // missing STOR fails the first test, a missing RNFR cannot come after the STOR, and the RNTO
    // has to follow the RNFR directly, since FTP wants the pair together. The first match counts,
    // so callers pass the commands of one upload.
    const QByteArray temporary = TemporaryPath(remotePath);
    const qsizetype nStore = commands.indexOf("STOR " + temporary);
    const qsizetype nFrom = commands.indexOf("RNFR " + temporary);
    const qsizetype nTo = commands.indexOf("RNTO " + remotePath);
    return nStore >= 0 && nStore < nFrom && nFrom + 1 == nTo;
}

// A cause format's host and port as the fault server on loopback has them.
QByteArray AtLoopback(const char* pszFormat) {
    // The port is not known while the data rows are made, as the server starts later. A {port}
    // mark stands in the text until faults() puts the number there.
    return QByteArray(pszFormat).replace("%s", "127.0.0.1").replace("%d", "{port}");
}

} // namespace

// Two kinds of server are at work. m_server runs for the whole class and keeps its files from case
// to case; the fault servers are local to a test function, so their scenario and their files end
// with it. The helpers below check the log and the beep, and the tests add what they expect of the
// commands and the stored bytes.
class FtpUploadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void storesContent_data();
    void storesContent();
    void transferModes_data();
    void transferModes();
    void remotePaths_data();
    void remotePaths();
    void failures_data();
    void failures();
    void faults_data();
    void faults();
    void passwordIsMaskedAsAWord_data();
    void passwordIsMaskedAsAWord();
    void emptyUserNameLogsInAsAnonymous_data();
    void emptyUserNameLogsInAsAnonymous();
    void fileShrinkingDuringCopyIsSentAgainLater();
    void longCauseIsCutOnACharacter();
    void twoChangedFilesUploadOneAfterTheOther();
    void ipv6Loopback();
    void fileOf4GiBIsSentWhole();
    void failedStoreRemovesItsTemporaryFile_data();
    void failedStoreRemovesItsTemporaryFile();
    void tornCopyIsNotPutInPlaceAndSentAgain();
    void slowServerIsNotAFailure();
    void directStoresFromThenOn_data();
    void directStoresFromThenOn();
    void renameOntoAnExistingFileMovesItAsideFirst();
    void replaceRefusedForThisFile_data();
    void replaceRefusedForThisFile();
    void directStoresAreSaidOncePerServer();
    void textModeSendsCrlf_data();
    void textModeSendsCrlf();
    void replacedCopyKeepsItsMode();
    void cancelEndsTheStoreAndRemovesItsCopy_data();
    void cancelEndsTheStoreAndRemovesItsCopy();

private:
    QString LocalFile(const QByteArray& name) const {
        return m_localDir.filePath(QString::fromUtf8(name));
    }
    // The shared server's login for a given path and mode. It can be called once the server has
    // started, since the server's name carries its port.
    FTPINFORMATIONS ServerInfo(const QByteArray& uploadPath, bool bBinary = true,
                               bool bPassive = true) const {
        return InfoFor(m_server.ServerName(), m_server.UserName(), m_server.Password(), uploadPath,
                       bBinary, bPassive);
    }
    void VerifySuccess(const UploadRun& run, const QByteArray& name);
    void VerifyFailure(const UploadRun& run, const QByteArray& name, const char* pszLabel);

    CFtpTestServer m_server;
    std::unique_ptr<QTemporaryDir> m_pLocalDirOwner;
    QDir m_localDir;
};

// One start for all cases; if it fails, QtTest runs none of them.
void FtpUploadTest::initTestCase() {
    QVERIFY2(m_server.Start(), qPrintable(m_server.ErrorText()));
}

// Runs before each function and each data row: a new, empty local directory, and an emptied
// command list, so that the commands taken later belong to this case. Files stored on the shared
// server stay.
void FtpUploadTest::init() {
    m_pLocalDirOwner = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pLocalDirOwner->isValid());
    m_localDir.setPath(m_pLocalDirOwner->path());
    m_server.TakeCommands();
}

// Expects exactly two lines and one beep, so a notice logged in between makes it fail as well. A
// failed check returns from this helper alone: the calling test is marked as failed but runs on.
void FtpUploadTest::VerifySuccess(const UploadRun& run, const QByteArray& name) {
    const std::vector<std::string> expected{ChangeLine(name), DoneLine(name)};
    QVERIFY2(run.lines == expected, Lines(run.lines).constData());
    QCOMPARE(run.beeps, std::vector<unsigned>{platform::MB_ICONINFORMATION});
}

// A failure is three lines and one error beep. The third line names the step and frames the cause;
// the frame is checked here and the cause itself is left to the callers, who get it through
// CauseOf.
void FtpUploadTest::VerifyFailure(const UploadRun& run, const QByteArray& name,
                                  const char* pszLabel) {
    QVERIFY2(run.lines.size() == 3, Lines(run.lines).constData());
    QCOMPARE(run.lines[0], ChangeLine(name));
    QCOMPARE(run.lines[1], FailedLine(name));
    // The frame is spelled out here, not taken from the resources, so this helper pins its
    // wording.
    const QByteArray prefix = QByteArray(pszLabel) + " で、エラー「";
    QVERIFY2(QByteArray::fromStdString(run.lines[2]).startsWith(prefix), run.lines[2].c_str());
    QVERIFY2(QByteArray::fromStdString(run.lines[2]).endsWith("」が発生しました。"),
             run.lines[2].c_str());
    QCOMPARE(run.beeps, std::vector<unsigned>{platform::MB_ICONERROR});
}

void FtpUploadTest::storesContent_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArray>("stored");

    // 307207 bytes: the odd 7 at the end leave the last piece partly filled.
    const QByteArray random = testfiles::RandomBytes(300 * 1024 + 7, 1);
    QTest::newRow("binary, every byte value") << random << true << random;
    // QByteArray("") is empty but not null. storesContent tells the two apart, so a file that was
    // not stored at all does not pass for an empty one.
    QTest::newRow("empty file") << QByteArray("") << true << QByteArray("");
    // Two whole pieces of 1024 bytes and a single byte more. The row after it ends exactly on a
    // piece, where an off-by-one would send too little or wait for more.
    const QByteArray bytes2049 = testfiles::RandomBytes(2049, 2);
    QTest::newRow("2049 bytes") << bytes2049 << true << bytes2049;
    const QByteArray bytes1024 = testfiles::RandomBytes(1024, 3);
    QTest::newRow("one whole piece") << bytes1024 << true << bytes1024;
    const QByteArray crlfText = "<html>\r\n<p>日本語</p>\r\n</html>\r\n";
    QTest::newRow("CRLF text, type I: unchanged") << crlfText << true << crlfText;
    // pyftpdlib stores type A with its own line end, LF; the bytes on the wire are
    // textModeSendsCrlf's concern.
    const QByteArray lfText = "<html>\n<p>日本語</p>\n</html>\n";
    // Both rows expect the same stored bytes: the CR LF text is not given a second CR on the way,
    // and the LF text comes back as it was.
    QTest::newRow("CRLF text, type A") << crlfText << false << lfText;
    QTest::newRow("LF text, type A") << lfText << false << lfText;
}

void FtpUploadTest::storesContent() {
    QFETCH(QByteArray, content);
    QFETCH(bool, binary);
    QFETCH(QByteArray, stored);

    const QByteArray name = "page.html";
    QVERIFY(testfiles::WriteFile(LocalFile(name), content));
    const UploadRun run = RunUpload(LocalFile(name), ServerInfo("/upload/", binary));
    VerifySuccess(run, name);
    const QByteArray onServer = m_server.StoredFile("/upload/page.html");
    QVERIFY(!onServer.isNull());
    // The size is compared first because its message shows two plain numbers. The content goes
    // through QVERIFY, which doesn't try to print 300 KB of random bytes.
    QCOMPARE(onServer.size(), stored.size());
    QVERIFY(onServer == stored);
    const QByteArrayList commands = m_server.TakeCommands();
    QVERIFY(commands.contains(binary ? "TYPE I" : "TYPE A"));
    QVERIFY2(StoredThenRenamed(commands, "/upload/page.html"), commands.join('\n'));
    // After the rename nothing may be left under the temporary name.
    QVERIFY(m_server.StoredFile(QString::fromUtf8(TemporaryPath("/upload/page.html"))).isNull());
}

// All four combinations of the two switches, since they act on different commands: TYPE for one,
// the opening of the data connection for the other.
void FtpUploadTest::transferModes_data() {
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("binary");
    QTest::newRow("passive, binary") << true << true;
    QTest::newRow("passive, ASCII") << true << false;
    QTest::newRow("active, binary") << false << true;
    QTest::newRow("active, ASCII") << false << false;
}

void FtpUploadTest::transferModes() {
    QFETCH(bool, passive);
    QFETCH(bool, binary);

    // Ends in LF, and one text serves all four rows: in ASCII mode it travels with CR LF, and
    // pyftpdlib turns that back into LF when it stores the file.
    const QByteArray content = "mode test\n";
    QVERIFY(testfiles::WriteFile(LocalFile("mode.txt"), content));
    VerifySuccess(RunUpload(LocalFile("mode.txt"), ServerInfo("/upload/", binary, passive)),
                  "mode.txt");
    QCOMPARE(m_server.StoredFile("/upload/mode.txt"), content);
    const QByteArrayList commands = m_server.TakeCommands();
    const QByteArray log = commands.join('\n');
    // One connection, in the order of the upload's steps.
    QCOMPARE(commands.count("QUIT"), 1);
    QVERIFY2(commands.indexOf("USER ferno") < commands.indexOf("CWD /upload/"), log);
    QVERIFY2(commands.indexOf("CWD /upload/") < commands.indexOf(binary ? "TYPE I" : "TYPE A"),
             log);
    QVERIFY2(StoredThenRenamed(commands, "/upload/mode.txt"), log);
    QVERIFY2(commands.indexOf("RNTO /upload/mode.txt") < commands.indexOf("QUIT"), log);
    // Either command will do: libcurl asks with the extended form first and falls back to the
    // older one. The two checks together also show that one mode does not slip into the other.
    QCOMPARE(HasCommand(commands, "EPSV") || HasCommand(commands, "PASV"), passive);
    QCOMPARE(HasCommand(commands, "EPRT") || HasCommand(commands, "PORT"), !passive);
}

// libcurl is given a URL, where several of these characters have a meaning of their own.
// Unescaped, '#' or '?' could end the path, and ";type=a" is FTP's suffix for the transfer type.
// "%2F%41.txt", decoded once too often, would become "/A.txt".
void FtpUploadTest::remotePaths_data() {
    QTest::addColumn<QByteArray>("uploadPath");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("root") << QByteArray("/") << QByteArray("index.html");
    QTest::newRow("one level") << QByteArray("/upload/") << QByteArray("index.html");
    QTest::newRow("nested") << QByteArray("/upload/sub/deeper/") << QByteArray("page.html");
    QTest::newRow("Japanese name") << QByteArray("/upload/") << QByteArray("日本語のファイル.txt");
    QTest::newRow("Japanese directory") << QByteArray("/upload/資料 2024/") << QByteArray("a.txt");
    QTest::newRow("space") << QByteArray("/upload/") << QByteArray("a b.txt");
    QTest::newRow("hash") << QByteArray("/upload/") << QByteArray("a#b.txt");
    QTest::newRow("percent") << QByteArray("/upload/") << QByteArray("100%.txt");
    QTest::newRow("escape look-alike") << QByteArray("/upload/") << QByteArray("%2F%41.txt");
    QTest::newRow("URL delimiters") << QByteArray("/upload/") << QByteArray("a?b;type=a&c@d.txt");
}

void FtpUploadTest::remotePaths() {
    QFETCH(QByteArray, uploadPath);
    QFETCH(QByteArray, name);

    // The directory has to be there beforehand: the upload doesn't create it, and the "missing
    // upload directory" row of failures_data expects a 550.
    QVERIFY(QDir().mkpath(m_server.LocalPath(QString::fromUtf8(uploadPath))));
    // The name is part of the content, so a copy stored under the wrong name by another row does
    // not match here.
    const QByteArray content = "content of " + name;
    QVERIFY(testfiles::WriteFile(LocalFile(name), content));
    VerifySuccess(RunUpload(LocalFile(name), ServerInfo(uploadPath)), name);
    QCOMPARE(m_server.StoredFile(QString::fromUtf8(uploadPath + name)), content);
    const QByteArrayList commands = m_server.TakeCommands();
    // The whole path goes out in a single CWD, with its raw bytes and its slash at the end, and
    // not directory by directory.
    QVERIFY2(commands.contains("CWD " + uploadPath), commands.join('\n'));
    QVERIFY2(StoredThenRenamed(commands, uploadPath + name), commands.join('\n'));
}

void FtpUploadTest::failures_data() {
    QTest::addColumn<QString>("server");   // empty: the test server
    QTest::addColumn<QString>("user");     // "-": the test server's
    QTest::addColumn<QString>("password"); // "-": the test server's
    QTest::addColumn<QByteArray>("uploadPath");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("localKind"); // file, missing, directory, fifo, unreadable
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<int>("code");         // -1: a report without a code
    QTest::addColumn<QByteArray>("cause"); // the cause, or the start of it
    QTest::addColumn<bool>("reachesServer");

    const QString same = QStringLiteral("-");
    const QString none;
    const QByteArray file = "index.html";
    // At the login the server's reply number is part of the text, so the report carries no code of
    // its own, hence the -1.
    QTest::newRow("wrong password")
        << none << same << QStringLiteral("wrong-Pass-9") << QByteArray("/upload/") << file
        << "file" << QByteArray(res::kOpConnect) << -1 << QByteArray("530 ") << true;
    QTest::newRow("unknown user") << none << QStringLiteral("nobody") << same
                                  << QByteArray("/upload/") << file << "file"
                                  << QByteArray(res::kOpConnect) << -1 << QByteArray("530 ")
                                  << true;
    // Here the number appears twice: the cause starts with "550 " and ends in the code "(550)".
    QTest::newRow("missing upload directory")
        << none << same << same << QByteArray("/no-such-dir/") << file << "file"
        << QByteArray(res::kOpChangeDir) << 550 << QByteArray("550 ") << true;
    QTest::newRow("local file missing")
        << none << same << same << QByteArray("/upload/") << file << "missing"
        << QByteArray(res::kOpOpenLocal) << ENOENT
        << QByteArray::fromStdString(CFileUpdateCheck::GetWin32ErrorText(ENOENT)) << false;
    // Opening the directory is already reported as an error, with EISDIR, so no connection is
    // made.
    QTest::newRow("local path is a directory")
        << none << same << same << QByteArray("/upload/") << file << "directory"
        << QByteArray(res::kOpOpenLocal) << EISDIR
        << QByteArray::fromStdString(CFileUpdateCheck::GetWin32ErrorText(EISDIR)) << false;
    // A plain open of a FIFO for reading would wait until somebody writes to it. The row expects
    // an error instead, at the step that takes the size, so a watched FIFO cannot hang the upload.
    QTest::newRow("local path is a FIFO")
        << none << same << same << QByteArray("/upload/") << file << "fifo"
        << QByteArray(res::kOpLocalSize) << EINVAL
        << QByteArray::fromStdString(CFileUpdateCheck::GetWin32ErrorText(EINVAL)) << false;
    QTest::newRow("local file unreadable")
        << none << same << same << QByteArray("/upload/") << file << "unreadable"
        << QByteArray(res::kOpOpenLocal) << EACCES
        << QByteArray::fromStdString(CFileUpdateCheck::GetWin32ErrorText(EACCES)) << false;
    // The cause is compared up to the first space of its template, with the host put in for %s.
    // The rest varies, as the port is a different one in each run.
    QTest::newRow("server down") << QStringLiteral("127.0.0.1:%1").arg(ClosedPort()) << same << same
                                 << QByteArray("/upload/") << file << "file"
                                 << QByteArray(res::kOpConnect) << -1
                                 << QByteArray(res::kCauseConnectFailed)
                                        .left(QByteArray(res::kCauseConnectFailed).indexOf(' '))
                                        .replace("%s", "127.0.0.1")
                                 << false;
    // The top-level domain "invalid" is reserved so that it does not resolve, which makes this row
    // independent of the network it runs in.
    QTest::newRow("host not found")
        << QStringLiteral("no-such-host.invalid") << same << same << QByteArray("/upload/") << file
        << "file" << QByteArray(res::kOpConnect) << -1
        << QByteArray(FormatText(res::kCauseHostNotFound, "no-such-host.invalid").c_str()) << false;
    // A user name belongs in its own field. With an @ in the server field the upload is refused
    // before any connection is made.
    QTest::newRow("server field with a user part")
        << QStringLiteral("ferno@127.0.0.1") << same << same << QByteArray("/upload/") << file
        << "file" << QByteArray(res::kOpConnect) << -1 << QByteArray(res::kServerHasUserPart)
        << false;

    const auto Refused = [](const char* pszField) {
        return QByteArray(FormatText(res::kControlCharacterIn, pszField).c_str());
    };
    // FTP commands end in CR LF, so a line break inside a field would start a second command, here
    // an MKD. Such a field is refused before the connection, as the last column says. In the rows
    // that follow, the step named depends on the field: connect for the login fields, change
    // directory for the path, open for the file name.
    QTest::newRow("CR LF in password")
        << none << same << QStringLiteral("x\r\nMKD injected") << QByteArray("/upload/") << file
        << "file" << QByteArray(res::kOpConnect) << -1 << Refused(res::kFieldPassword) << false;
    // A bare LF is refused just like the pair, since a server may take it as the end of a line.
    QTest::newRow("LF in user name")
        << none << QStringLiteral("ferno\nMKD injected") << same << QByteArray("/upload/") << file
        << "file" << QByteArray(res::kOpConnect) << -1 << Refused(res::kFieldUserName) << false;
    QTest::newRow("CR LF in server name")
        << QStringLiteral("127.0.0.1\r\n") << same << same << QByteArray("/upload/") << file
        << "file" << QByteArray(res::kOpConnect) << -1 << Refused(res::kFieldServerName) << false;
    QTest::newRow("CR LF in upload path")
        << none << same << same << QByteArray("/upload/\r\nMKD injected/") << file << "file"
        << QByteArray(res::kOpChangeDir) << -1 << Refused(res::kFieldUploadPath) << false;
    QTest::newRow("CR LF in file name")
        << none << same << same << QByteArray("/upload/") << QByteArray("a\r\nMKD injected")
        << "file" << QByteArray(res::kOpOpenRemote) << -1 << Refused(res::kFieldFileName) << false;
    // DEL, 0x7f, lies above the printable ASCII characters and would slip through a test for codes
    // below 0x20.
    QTest::newRow("DEL in file name")
        << none << same << same << QByteArray("/upload/") << QByteArray("a\x7f.txt") << "file"
        << QByteArray(res::kOpOpenRemote) << -1 << Refused(res::kFieldFileName) << false;
}

void FtpUploadTest::failures() {
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, uploadPath);
    QFETCH(QByteArray, name);
    QFETCH(QString, localKind);
    QFETCH(QByteArray, label);
    QFETCH(int, code);
    QFETCH(QByteArray, cause);
    QFETCH(bool, reachesServer);

    const QString strRemote = QString::fromUtf8(uploadPath + name);
    // The shared server may still hold this file from an earlier test: remotePaths stores
    // /upload/index.html. Without the removal the last check of this function would find that old
    // copy.
    QFile::remove(m_server.LocalPath(strRemote));
    const QString strPath = LocalFile(name);
    // Sets up the local side. "missing" matches no branch, so nothing is created.
    if (localKind == "file" || localKind == "unreadable")
        QVERIFY(testfiles::WriteFile(strPath, "local content\n"));
    else if (localKind == "directory")
        QVERIFY(QDir().mkpath(strPath));
    else if (localKind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(strPath).constData(), 0644), 0);
    if (localKind == "unreadable") {
        // Root is not bound by file permissions, so the open would succeed and the row would fail
        // without reason.
        if (::geteuid() == 0)
            QSKIP("root reads a file of mode 000, so its open cannot fail here");
        QVERIFY(QFile::setPermissions(strPath, QFileDevice::Permissions()));
    }
    const FTPINFORMATIONS info = InfoFor(
        server.isEmpty() ? m_server.ServerName() : server, user == "-" ? m_server.UserName() : user,
        password == "-" ? m_server.Password() : password, uploadPath);

    const UploadRun run = RunUpload(strPath, info);
    VerifyFailure(run, name, label.constData());
    const QByteArray reported = CauseOf(run.lines[2]);
    // A report with a code ends in the number in brackets, such as "(550)" or an errno. A report
    // without one must not look as if it had it.
    if (code >= 0) {
        const QByteArray codeEnd = '(' + QByteArray::number(code) + ')';
        QVERIFY2(reported.endsWith(codeEnd), run.lines[2].c_str());
        QVERIFY2(reported.startsWith(cause), run.lines[2].c_str());
    } else {
        QVERIFY2(reported.startsWith(cause), run.lines[2].c_str());
        QVERIFY2(!reported.endsWith(')') || !reported.contains('('), run.lines[2].c_str());
    }
    // The password never reaches the log, whatever the server or the client said.
    for (const std::string& strLine : run.lines)
        QVERIFY(!QByteArray::fromStdString(strLine).contains(m_server.Password().toUtf8()));

    const QByteArrayList commands = m_server.TakeCommands();
    // Checks in both directions: a refusal on our side must leave the server without a single
    // command, and a failure reported by the server must really have come from there.
    QCOMPARE(!commands.isEmpty(), reachesServer);
    // No MKD was sent, and the directory it would have made exists neither in the upload directory
    // nor in the root, the two places a relative name could have led to.
    QVERIFY2(!HasCommand(commands, "MKD"), commands.join('\n'));
    QVERIFY(!QFileInfo::exists(m_server.LocalPath("/upload/injected")));
    QVERIFY(!QFileInfo::exists(m_server.LocalPath("/injected")));
    QVERIFY(m_server.StoredFile(strRemote).isNull());
}

void FtpUploadTest::faults_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QByteArray>("cause"); // the start of the cause
    QTest::addColumn<QString>("wait");     // the one short time-out, which must end the upload
    QTest::addColumn<int>("heardMs");      // the server spoke: reported within this, or 0

    const int nLarge = 16 * 1024 * 1024; // more than every buffer between us and the server
    // The connect time-out covers the greeting and the login; later replies have their own.
    const QByteArray connectTimedOut = AtLoopback(res::kCauseTimedOut);
    const QByteArray timedOut = AtLoopback(res::kCauseTimedOut);
    // In the rows with a named wait the server falls silent at one step. The upload has to end
    // through exactly that wait and has to name the step at which it stood.
    QTest::newRow("no greeting") << "no-greeting" << 1000 << QByteArray(res::kOpConnect)
                                 << connectTimedOut << "connect" << 0;
    QTest::newRow("no reply to USER") << "silent:USER" << 1000 << QByteArray(res::kOpConnect)
                                      << connectTimedOut << "connect" << 0;
    QTest::newRow("no reply to PASS") << "silent:PASS" << 1000 << QByteArray(res::kOpConnect)
                                      << connectTimedOut << "connect" << 0;
    QTest::newRow("no reply to CWD")
        << "silent:CWD" << 1000 << QByteArray(res::kOpChangeDir) << timedOut << "reply" << 0;
    // TYPE, EPSV and STOR are reported as the same step, opening the remote file, because all
    // three come before the first byte of the file.
    QTest::newRow("no reply to TYPE")
        << "silent:TYPE" << 1000 << QByteArray(res::kOpOpenRemote) << timedOut << "reply" << 0;
    QTest::newRow("no reply to EPSV")
        << "silent:EPSV" << 1000 << QByteArray(res::kOpOpenRemote) << timedOut << "reply" << 0;
    QTest::newRow("no reply to STOR")
        << "silent:STOR" << 1000 << QByteArray(res::kOpOpenRemote) << timedOut << "reply" << 0;
    // Needs the large file: a small one would fit into the socket buffers, and the copy would look
    // finished although the server reads nothing.
    QTest::newRow("stall during the copy") << "stall" << nLarge << QByteArray(res::kOpCopy)
                                           << AtLoopback(res::kCauseTimedOut) << "stall" << 0;
    // An empty wait means that no time-out is expected. The broken connection itself ends the
    // upload, and the cause says so.
    QTest::newRow("reset during the copy") << "reset:65536" << nLarge << QByteArray(res::kOpCopy)
                                           << AtLoopback(res::kCauseConnectionReset) << "" << 0;
    // A 452 is reported as lack of room for the temporary copy: the text has the server's reply,
    // the 5000 bytes to be sent, and the words for an unknown size, because no size of a copy in
    // place is known here.
    QTest::newRow("452 instead of 226")
        << "final:452 Insufficient storage space." << 5000 << QByteArray(res::kOpCopy)
        << QByteArray(FormatText(res::kNoRoomForTemporary, "452 Insufficient storage space.",
                                 5000LL, res::kSizeUnknown)
                          .c_str())
        << "" << 0;
    // All the data is out, so the step is the one after the copy. The text names the length of the
    // wait, here 2 seconds.
    QTest::newRow("no final reply")
        << "silent-final" << 5000 << QByteArray(res::kOpAfterUpload)
        << QByteArray(FormatText(res::kNoFinalReply, kShortWaitSeconds).c_str()) << "reply" << 0;
    // In active mode the server has to connect to us. That it doesn't is noticed by the accept
    // wait, not by the reply wait.
    QTest::newRow("no connection back in active mode")
        << "no-connect-back" << 1000 << QByteArray(res::kOpOpenRemote)
        << QByteArray(FormatText(res::kNoConnectBack, kShortWaitSeconds).c_str()) << "accept" << 0;
    // The server's word on the control connection ends the copy at once, whole.
    QTest::newRow("426 and a reset data connection")
        << "reset-reply:65536" << nLarge << QByteArray(res::kOpCopy)
        << QByteArray("426 Connection closed; transfer aborted.") << "" << 2000;
    // The number is 451, not 452; the words "No space left on device" in the reply make it a lack
    // of room all the same. The lines of the reply appear joined by spaces.
    QTest::newRow("multi-line 451 while the copy goes")
        << "full-reply:65536" << nLarge << QByteArray(res::kOpCopy)
        << QByteArray(FormatText(res::kNoRoomForTemporary,
                                 "451 Error during write to file: No space left on device 0.001 "
                                 "seconds (measured here), 1.00 Mbytes per second",
                                 static_cast<long long>(nLarge), res::kSizeUnknown)
                          .c_str())
        << "" << 2000;
    // The data was taken, but the rename onto the name was refused. The cause names the final
    // path, not the temporary one, together with the server's reply.
    QTest::newRow("rename refused")
        << "refuse-rename" << 5000 << QByteArray(res::kOpAfterUpload)
        << QByteArray(
               FormatText(res::kRenameRefusedBy, "/up/data.bin", "550 Permission denied.").c_str())
        << "" << 0;
    // An endless line in the greeting phase. libcurl gives up on it, and the report has a text of
    // its own, since there is no usable reply to quote.
    QTest::newRow("reply longer than libcurl takes")
        << "long-line:1000000" << 1000 << QByteArray(res::kOpConnect)
        << QByteArray(res::kReplyTooLong) << "" << 2000;
}

void FtpUploadTest::faults() {
    QFETCH(QString, scenario);
    QFETCH(int, size);
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, cause);
    QFETCH(QString, wait);
    QFETCH(int, heardMs);

    CFaultFtpServer server;
    QVERIFY2(server.Start(scenario), qPrintable(server.ErrorText()));
    // Now that the server has started, the port can replace the mark that AtLoopback left in the
    // expected cause.
    cause.replace("{port}", QByteArray::number(server.Port()));
    const QByteArray name = "data.bin";
    QVERIFY(testfiles::WriteFile(LocalFile(name), testfiles::RandomBytes(size, 4)));
    // Only the connect-back needs active mode; the fault server's data connections are passive.
    const bool bPassive = scenario != "no-connect-back";
    const UploadRun run =
        RunUpload(LocalFile(name),
                  InfoFor(server.ServerName(), "ferno", "s3cret-Pass", "/up/", true, bPassive),
                  OnlyShort(wait));

    VerifyFailure(run, name, label.constData());
    const QByteArray reported = CauseOf(run.lines[2]);
    QVERIFY2(reported.startsWith(cause), run.lines[2].c_str());
    // This password was really sent to the server, so its absence from the report is worth
    // checking here too.
    QVERIFY2(!reported.contains("s3cret-Pass"), run.lines[2].c_str());
    // Ended by the short wait, far before any long one; libcurl measures a stall over a window
    // of about 5 s on top of the stall time.
    const qint64 nShortMs = wait.isEmpty() ? 0 : kShortWaitSeconds * 1000;
    // The lower bound shows that the upload did wait and did not fail early for another reason;
    // 100 ms allow for rounding. With a wait of 2 s the run has to last between 1.9 and 22 s, and
    // without one less than 20 s.
    QVERIFY2(run.nElapsedMs >= nShortMs - 100, qPrintable(QString::number(run.nElapsedMs)));
    QVERIFY2(run.nElapsedMs < nShortMs + 20000, qPrintable(QString::number(run.nElapsedMs)));
    if (heardMs > 0)
        QVERIFY2(run.nElapsedMs <= heardMs, qPrintable(QString::number(run.nElapsedMs)));
}

// The mask has four asterisks whatever the length of the password, so the log doesn't give the
// length away either.
void FtpUploadTest::passwordIsMaskedAsAWord_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("cause");
    QTest::newRow("echoed") << "s3cret-Pass"
                            << "450 Refused for s3cret-Pass today."
                            << "450 Refused for **** today.";
    QTest::newRow("at the end") << "s3cret"
                                << "450 s3cret"
                                << "450 ****";
    // The slash separates words, so both occurrences count as whole words and both are masked.
    QTest::newRow("twice") << "pw12"
                           << "450 pw12/pw12"
                           << "450 ****/****";
    // The password itself ends in a character that is not part of a word. A rule that asked for a
    // word boundary right behind it would find none before the space and leave the password
    // readable.
    QTest::newRow("ends in a sign") << "x!"
                                    << "450 bad x! here"
                                    << "450 bad **** here";
    // A plain replacement would turn "privileges" into "****rivileges". It would garble the
    // message and also tell the reader that the password is the letter p.
    QTest::newRow("inside a word") << "p"
                                   << "550 Not enough privileges."
                                   << "550 Not enough privileges.";
    // The boundaries have to be found between whole characters, not between the bytes of their
    // UTF-8 form.
    QTest::newRow("Japanese") << "秘密"
                              << "450 秘密 は違います"
                              << "450 **** は違います";
}

void FtpUploadTest::passwordIsMaskedAsAWord() {
    QFETCH(QString, password);
    QFETCH(QString, reply);
    QFETCH(QString, cause);

    CFaultFtpServer server;
    // The server gives this reply after the data. The replies in the rows are 450 and 550, not the
    // 452 that faults_data shows turning into a longer text, so the cause is the reply alone and
    // can be compared as a whole.
    QVERIFY2(server.Start("final:" + reply), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("a.txt"), "a"));
    const UploadRun run =
        RunUpload(LocalFile("a.txt"), InfoFor(server.ServerName(), "ferno", password, "/up/"),
                  ShortTimeouts());
    VerifyFailure(run, "a.txt", res::kOpAfterUpload);
    QCOMPARE(QString::fromUtf8(CauseOf(run.lines[2])), cause);
}

// An empty user name means anonymous. A password that was entered is sent as it is; without one,
// no PASS with an empty argument may go out.
void FtpUploadTest::emptyUserNameLogsInAsAnonymous_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("passwordSent");
    QTest::newRow("no password") << QString() << false;
    QTest::newRow("e-mail as password") << QStringLiteral("guest@example.com") << true;
}

void FtpUploadTest::emptyUserNameLogsInAsAnonymous() {
    QFETCH(QString, password);
    QFETCH(bool, passwordSent);

    // A server of its own, because anonymous login is an option that has to be set before the
    // start and the shared server runs without it.
    CFtpTestServer::Options options;
    options.bAnonymous = true;
    CFtpTestServer server(options);
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("anon.txt"), "anonymous upload"));
    VerifySuccess(RunUpload(LocalFile("anon.txt"), InfoFor(server.ServerName(), "", password, "/")),
                  "anon.txt");
    // The upload path was "/", yet the file is found under /anonymous/: that directory is the root
    // the anonymous user sees.
    QCOMPARE(server.StoredFile("/anonymous/anon.txt"), QByteArray("anonymous upload"));
    const QByteArrayList commands = server.TakeCommands();
    QVERIFY2(commands.contains("USER anonymous"), commands.join('\n'));
    // Without a password the text looked for is "PASS " with nothing behind it, and it must not be
    // among the commands.
    QCOMPARE(commands.contains("PASS " + password.toUtf8()), passwordSent);
}

void FtpUploadTest::fileShrinkingDuringCopyIsSentAgainLater() {
    const QByteArray name = "growing.log";
    const QString strPath = LocalFile(name);
    QVERIFY(testfiles::WriteFile(strPath, testfiles::RandomBytes(100000, 5)));
    // The server cuts the file to 100 bytes after it has been sized, before its data is read.
    CFaultFtpServer server;
    QVERIFY2(server.Start("truncate:" + strPath + ":100"), qPrintable(server.ErrorText()));

    // Built by hand instead of through RunUpload, because the second pass depends on what this
    // same checker noted in the first.
    CRecordingLogSink sink;
    CBeepRecorder beeps;
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    checker.SetFileName(strPath.toStdString());
    checker.m_ftpInfo = InfoFor(server.ServerName(), "ferno", "pw", "/up/");
    checker.m_ftpTimeouts = ShortTimeouts();
    // Moves the time after binding, so that the first signal finds a change.
    QVERIFY(testfiles::ShiftWriteTime(strPath, -10));
    checker.OnFileChanged();
    // Four lines, because the sink was attached before binding and is not cleared: the watch line,
    // the change, the failure and its cause, which has index 3.
    QVERIFY2(sink.m_lines.size() == 4, Lines(sink.m_lines).constData());
    QCOMPARE(sink.m_lines[3], FormatText(res::kErrorWithText, res::kOpCopy,
                                         FormatText(res::kFileShrank, 100000LL, 100LL).c_str()));
    QVERIFY(server.WaitForCommand("STOR").contains("STOR /up/.growing.log.ferno-upload"));

    // The cut changed the file, so the next signal sends it again, now whole (to a server
    // that cuts nothing: this one would change the file again, and that copy would not count).
    CFaultFtpServer normalServer;
    QVERIFY2(normalServer.Start("normal"), qPrintable(normalServer.ErrorText()));
    checker.m_ftpInfo = InfoFor(normalServer.ServerName(), "ferno", "pw", "/up/");
    QVERIFY(testfiles::ShiftWriteTime(strPath, -10));
    checker.OnFileChanged();
    QVERIFY2(sink.m_lines.size() == 6, Lines(sink.m_lines).constData());
    QCOMPARE(sink.m_lines[5], DoneLine(name));
    // The fault server logs how many data bytes it received. 100 is the size after the cut, so the
    // second pass measured the file again.
    QVERIFY(normalServer.WaitForCommand("DATA").contains("DATA 100"));
    QCOMPARE(beeps.m_beeps,
             (std::vector<unsigned>{platform::MB_ICONERROR, platform::MB_ICONINFORMATION}));
}

void FtpUploadTest::longCauseIsCutOnACharacter() {
    // "450 x" is 5 bytes and "あ" 3: 5 + 3 * 168 = 509, and one more character would pass 511.
    QByteArray reply = "450 x";
    for (int i = 0; i < 300; ++i)
        reply += "あ";
    CFaultFtpServer server;
    QVERIFY2(server.Start("final:" + QString::fromUtf8(reply)), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("a.txt"), "a"));
    // The reply has 5 + 3 * 300 = 905 bytes and comes after the data, so the failure is reported
    // for the step after the upload.
    const UploadRun run = RunUpload(
        LocalFile("a.txt"), InfoFor(server.ServerName(), "ferno", "pw", "/up/"), ShortTimeouts());
    VerifyFailure(run, "a.txt", res::kOpAfterUpload);
    const QByteArray reported = CauseOf(run.lines[2]);
    // A cut at 511 bytes sharp would keep two of the three bytes of a character and leave invalid
    // UTF-8 in the log. The cut moves back to 509, and what remains is an unchanged beginning of
    // the reply.
    QCOMPARE(reported.size(), 509);
    QCOMPARE(reported, reply.left(509));
}

void FtpUploadTest::twoChangedFilesUploadOneAfterTheOther() {
    CRecordingLogSink sink;
    CBeepRecorder beeps;
    CFileUpdateCheck first;
    CFileUpdateCheck second;
    for (CFileUpdateCheck* pChecker : {&first, &second}) {
        pChecker->m_pLogDlg = &sink;
        pChecker->m_ftpInfo = ServerInfo("/upload/");
    }
    QVERIFY(testfiles::WriteFile(LocalFile("one.html"), "one"));
    QVERIFY(testfiles::WriteFile(LocalFile("two.html"), "two"));
    first.SetFileName(LocalFile("one.html").toStdString());
    second.SetFileName(LocalFile("two.html").toStdString());
    // Drops the two lines that binding logged, so that the sink holds the lines of the uploads
    // alone.
    sink.m_lines.clear();
    QVERIFY(testfiles::ShiftWriteTime(LocalFile("one.html"), 5));
    QVERIFY(testfiles::ShiftWriteTime(LocalFile("two.html"), 5));

    // Each call returns after its upload is finished, which is why the lines of the two files do
    // not mix.
    first.OnFileChanged();
    second.OnFileChanged();

    const std::vector<std::string> expected{ChangeLine("one.html"), DoneLine("one.html"),
                                            ChangeLine("two.html"), DoneLine("two.html")};
    QVERIFY2(sink.m_lines == expected, Lines(sink.m_lines).constData());
    // 64 is the Win32 value of MB_ICONINFORMATION: one success beep for each file.
    QCOMPARE(beeps.m_beeps, (std::vector<unsigned>{64, 64}));
    QCOMPARE(m_server.StoredFile("/upload/one.html"), QByteArray("one"));
    QCOMPARE(m_server.StoredFile("/upload/two.html"), QByteArray("two"));
    // Each with a connection of its own: login, store and QUIT, then the next one.
    const QByteArrayList commands = m_server.TakeCommands();
    const qsizetype nFirstQuit = commands.indexOf("QUIT");
    QCOMPARE(commands.count("QUIT"), 2);
    QCOMPARE(commands.count("USER ferno"), 2);
    QVERIFY(commands.indexOf("RNTO /upload/one.html") < nFirstQuit);
    // The search starts at the first QUIT, so what it finds is the second login and not the first.
    QVERIFY(commands.indexOf("USER ferno", nFirstQuit) > nFirstQuit);
    QVERIFY(commands.indexOf("STOR /upload/.two.html.ferno-upload") > nFirstQuit);
}

// IPv6 has its own form of the server name and its own commands for the data connection, so both
// modes are run against ::1.
void FtpUploadTest::ipv6Loopback() {
    CFtpTestServer::Options options;
    options.strAddress = QStringLiteral("::1");
    CFtpTestServer server(options);
    if (!server.Start())
        QSKIP("no IPv6 loopback on this machine");
    // The brackets keep the colons of the address apart from the one in front of the port.
    QVERIFY(server.ServerName().startsWith("[::1]:"));
    const QByteArray content = testfiles::RandomBytes(5000, 6);
    QVERIFY(testfiles::WriteFile(LocalFile("v6.bin"), content));
    // The second round meets the copy stored by the first, so it also replaces a file over IPv6.
    for (const bool bPassive : {true, false}) {
        VerifySuccess(
            RunUpload(LocalFile("v6.bin"), InfoFor(server.ServerName(), server.UserName(),
                                                   server.Password(), "/upload/", true, bPassive)),
            "v6.bin");
        QCOMPARE(server.StoredFile("/upload/v6.bin"), content);
        const QByteArrayList commands = server.TakeCommands();
        // In EPRT the 2 stands for IPv6, followed by our address and the port. The port changes
        // from run to run, so only the beginning is compared. The older PORT has no room for such
        // an address.
        QVERIFY2(HasCommand(commands, bPassive ? "EPSV" : "EPRT |2|::1|"), commands.join('\n'));
    }
}

void FtpUploadTest::fileOf4GiBIsSentWhole() {
    // Every byte counts: the low 32 bits of this size are 1000.
    const qint64 nSize = (qint64(1) << 32) + 1000;
    const QString strPath = LocalFile("huge.bin");
    // The file is sparse, so it takes hardly any disk space, but its 4294968296 bytes are read and
    // sent all the same. A size cut down to 32 bits would end the copy after 1000 bytes.
    if (!testfiles::MakeSparseFile(strPath, nSize))
        QSKIP("this file system holds no sparse file of 4 GiB");
    CFaultFtpServer server;
    QVERIFY2(server.Start("normal"), qPrintable(server.ErrorText()));
    VerifySuccess(RunUpload(strPath, InfoFor(server.ServerName(), "ferno", "pw", "/up/")),
                  "huge.bin");
    // The server's own count of the received bytes decides, as the success lines alone would not
    // show a copy that is too short.
    QVERIFY(server.WaitForCommand("DATA").contains("DATA " + QByteArray::number(nSize)));
}

// A store can fail while the data goes, after the data, or before the first byte. In each case a
// temporary file may exist on the server, and the upload has to clear it away.
void FtpUploadTest::failedStoreRemovesItsTemporaryFile_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("size");
    QTest::newRow("reset during the copy") << "reset:65536" << 16 * 1024 * 1024;
    QTest::newRow("452 instead of 226") << "final:452 Insufficient storage space." << 5000;
    QTest::newRow("no connection back") << "no-connect-back" << 1000;
}

void FtpUploadTest::failedStoreRemovesItsTemporaryFile() {
    QFETCH(QString, scenario);
    QFETCH(int, size);
    CFaultFtpServer server;
    QVERIFY2(server.Start(scenario), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("page.html"), testfiles::RandomBytes(size, 9)));
    // As in faults(): the missing connection back can occur in active mode alone.
    const bool bPassive = scenario != "no-connect-back";
    const UploadRun run = RunUpload(
        LocalFile("page.html"), InfoFor(server.ServerName(), "ferno", "pw", "/up/", true, bPassive),
        ShortTimeouts());
    // The failure report alone: the copy was removed, so no line says one is left.
    QVERIFY2(run.lines.size() == 3, Lines(run.lines).constData());
    // Waits until the server has logged the DELE. The connection was broken by the fault, so the
    // removal is a step after the failed store.
    const QByteArrayList commands = server.WaitForCommand("DELE ");
    QVERIFY2(commands.contains("DELE /up/.page.html.ferno-upload"), commands.join('\n'));
    // A copy that failed must not be renamed, or an incomplete file would replace the good one.
    QVERIFY2(!HasCommand(commands, "RNFR") && !HasCommand(commands, "RNTO"), commands.join('\n'));
}

void FtpUploadTest::tornCopyIsNotPutInPlaceAndSentAgain() {
    const QByteArray name = "site.css";
    const QString strPath = LocalFile(name);
    QVERIFY(testfiles::WriteFile(strPath, testfiles::RandomBytes(16 * 1024 * 1024, 10)));
    // The server writes to the file while its copy comes in.
    CFaultFtpServer server;
    QVERIFY2(server.Start("append:" + strPath), qPrintable(server.ErrorText()));

    CRecordingLogSink sink;
    CBeepRecorder beeps;
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    checker.SetFileName(strPath.toStdString());
    checker.m_ftpInfo = InfoFor(server.ServerName(), "ferno", "pw", "/up/");
    checker.m_ftpTimeouts = ShortTimeouts();
    // The binding line goes, so that the three lines of the failure can be compared as a whole.
    sink.m_lines.clear();
    // One second after the epoch, a time the file surely does not have: the next signal sees a
    // change without anybody touching the file, whose writing is left to the server here.
    checker.m_ftLastWrite = {1, 0};
    checker.OnFileChanged();
    const std::vector<std::string> expected{
        ChangeLine(name), FailedLine(name),
        FormatText(res::kErrorWithText, res::kOpCopy, res::kFileChangedDuringCopy)};
    QVERIFY2(sink.m_lines == expected, Lines(sink.m_lines).constData());
    const QByteArrayList commands = server.WaitForCommand("DELE ");
    // The transfer itself went through, but the file changed under it, so the copy may mix old and
    // new bytes. It must not take the name, and its temporary file is removed.
    QVERIFY2(!HasCommand(commands, "RNFR") && !HasCommand(commands, "RNTO"), commands.join('\n'));
    QVERIFY2(commands.contains("DELE /up/.site.css.ferno-upload"), commands.join('\n'));

    // The next pass sends the new content, whatever time the file shows.
    CFaultFtpServer normalServer;
    QVERIFY2(normalServer.Start("normal"), qPrintable(normalServer.ErrorText()));
    checker.m_ftpInfo = InfoFor(normalServer.ServerName(), "ferno", "pw", "/up/");
    // No shift of the time beforehand: the torn upload must have left the checker ready to send
    // again by itself.
    checker.OnFileChanged();
    QVERIFY2(sink.m_lines.size() == 5, Lines(sink.m_lines).constData());
    QCOMPARE(sink.m_lines[4], DoneLine(name));
    // Read after the server has appended its bytes, so the number is the size of the grown file,
    // and the count of the second server has to match it.
    const qint64 nNewSize = QFileInfo(strPath).size();
    QVERIFY(normalServer.WaitForCommand("DATA").contains("DATA " + QByteArray::number(nNewSize)));
}

void FtpUploadTest::slowServerIsNotAFailure() {
    // 128 KiB/s: the last bytes reach the server seconds after they were handed to the kernel,
    // longer than the bound on the final reply.
    CFaultFtpServer server;
    QVERIFY2(server.Start("slow-read:131072"), qPrintable(server.ErrorText()));
    // 768 KiB at 128 KiB a second take about 6 seconds, three times the short reply wait, while
    // the upload itself never stands still.
    const QByteArray content = testfiles::RandomBytes(768 * 1024, 11);
    QVERIFY(testfiles::WriteFile(LocalFile("big.bin"), content));
    const UploadRun run =
        RunUpload(LocalFile("big.bin"), InfoFor(server.ServerName(), "ferno", "pw", "/up/"),
                  OnlyShort("reply"));
    VerifySuccess(run, "big.bin");
    // At least 4 seconds have to pass. A faster run would mean that the reply wait of 2 seconds
    // was not put to the test.
    QVERIFY2(run.nElapsedMs > 2 * kShortWaitSeconds * 1000,
             qPrintable(QString::number(run.nElapsedMs)));
    // The fault server's copy of the data is compared up to 1 MiB; this content is smaller, so it
    // is compared in full.
    QCOMPARE(server.LastData(), content.left(1 << 20));
}

void FtpUploadTest::directStoresFromThenOn_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QByteArray>("notice"); // the line that says so, once, with the reply
    QTest::addColumn<int>("renames");       // RNFR of the temporary tried before the switch
    QTest::addColumn<bool>("removed");      // whether the refused way's temporary was removed
    // The server does not know RNFR: every save from then goes in under its own name.
    QTest::newRow("rename unknown")
        << QByteArray("no-rename")
        << QByteArray::fromStdString(
               FormatText(res::kCannotRenameDirect, "502 Command not implemented."))
        << 1 << true;
    // Dot files denied: the hidden name's refusal is said once with the server's reply, and
    // every save of the watch goes in under its own name.
    QTest::newRow("hidden name refused")
        << QByteArray("deny-dot")
        << QByteArray::fromStdString(FormatText(res::kTemporaryNameRefused,
                                                "/up/.index.html.ferno-upload",
                                                "550 Permission denied."))
        << 0 << false;
}

void FtpUploadTest::directStoresFromThenOn() {
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, notice);
    QFETCH(int, renames);
    QFETCH(bool, removed);
    CFaultFtpServer server;
    QVERIFY2(server.Start(fault.constData()), qPrintable(server.ErrorText()));
    const QByteArray name = "index.html";
    QVERIFY(testfiles::WriteFile(LocalFile(name), "first"));
    CRecordingLogSink sink;
    CBeepRecorder beeps;
    // One checker for both passes: that the server refuses the usual way has to be remembered from
    // the first pass to the second.
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    checker.SetFileName(LocalFile(name).toStdString());
    checker.m_ftpInfo = InfoFor(server.ServerName(), "ferno", "pw", "/up/");
    checker.m_ftpTimeouts = ShortTimeouts();
    sink.m_lines.clear();
    for (int nPass = 0; nPass < 2; ++nPass) {
        // Moves the time by 10 seconds in the first pass and by another 20 in the second, so that
        // each signal finds a time other than the one noted.
        QVERIFY(testfiles::ShiftWriteTime(LocalFile(name), -10 * (nPass + 1)));
        checker.OnFileChanged();
    }
    // Said once, when the server first refused; both stores are done.
    const std::vector<std::string> expected{ChangeLine(name), notice.toStdString(), DoneLine(name),
                                            ChangeLine(name), DoneLine(name)};
    QVERIFY2(sink.m_lines == expected, Lines(sink.m_lines).constData());
    QCOMPARE(beeps.m_beeps, (std::vector<unsigned>{64, 64}));
    const QByteArrayList commands = server.TakeCommands();
    const QByteArray log = commands.join('\n');
    // An unknown RNFR shows up after the temporary file is stored, so there is one attempt and
    // something to remove. With the hidden name refused, the store itself fails: no RNFR, and
    // nothing to remove.
    QCOMPARE(commands.count("RNFR /up/.index.html.ferno-upload"), renames);
    QVERIFY2(commands.contains("DELE /up/.index.html.ferno-upload") == removed, log);
    // Two direct stores but one temporary one: the first pass tries the usual way and then stores
    // directly within the same pass; the second goes direct from the start.
    QCOMPARE(commands.count("STOR /up/index.html"), 2);
    QCOMPARE(commands.count("STOR /up/.index.html.ferno-upload"), 1);
}

void FtpUploadTest::replaceRefusedForThisFile_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QByteArray>("label"); // the step the failure names
    QTest::addColumn<QByteArray>("cause");
    QTest::addColumn<QByteArrayList>("never"); // commands, by their start, never sent
    // MLST says the copy in place has no owner write bit: a direct STOR would be refused, so the
    // rename that would replace it whatever its mode is not tried, and the temporary goes.
    QTest::newRow("read-only copy")
        << QByteArray("mode:0444") << QByteArray(res::kOpOpenRemote)
        << QByteArray::fromStdString(FormatText(res::kReadOnlyCopy, "/up/a.html", "444"))
        << QByteArrayList{"RNFR", "RNTO"};
    // RNTO refused where MLST says the name is a directory: that upload fails with the server's
    // reply, nothing under the name moves, and the temporary goes.
    QTest::newRow("directory under the name")
        << QByteArray("dir-at-name") << QByteArray(res::kOpAfterUpload)
        << QByteArray::fromStdString(
               FormatText(res::kRenameRefusedBy, "/up/a.html", "550 Is a directory."))
        << QByteArrayList{"RNFR /up/a.html"};
}

// The first upload succeeds because there is nothing to replace yet. These faults show at the
// second one, when a copy stands under the name.
void FtpUploadTest::replaceRefusedForThisFile() {
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, label);
    QFETCH(QByteArray, cause);
    QFETCH(QByteArrayList, never);
    CFaultFtpServer server;
    QVERIFY2(server.Start(fault.constData()), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("a.html"), "version 1"));
    const FTPINFORMATIONS info = InfoFor(server.ServerName(), "ferno", "pw", "/up/");
    VerifySuccess(RunUpload(LocalFile("a.html"), info, ShortTimeouts()), "a.html");
    // Drops the commands of the first upload, which did rename. The list of commands that must not
    // be sent applies to the second alone.
    server.TakeCommands();
    QVERIFY(testfiles::WriteFile(LocalFile("a.html"), "version 2"));
    const UploadRun run = RunUpload(LocalFile("a.html"), info, ShortTimeouts());
    VerifyFailure(run, "a.html", label.constData());
    QCOMPARE(CauseOf(run.lines[2]), cause);
    const QByteArrayList commands = server.TakeCommands();
    const QByteArray log = commands.join('\n');
    for (const QByteArray& command : never)
        QVERIFY2(!HasCommand(commands, command), log);
    QVERIFY2(commands.contains("DELE /up/.a.html.ferno-upload"), log);
}

void FtpUploadTest::directStoresAreSaidOncePerServer() {
    // A login that may neither rename nor delete: the first file's temporary is left and named,
    // the switch to direct stores is said once for the server, and the next file of the same
    // watch goes in directly without a word.
    CFaultFtpServer server;
    QVERIFY2(server.Start("locked"), qPrintable(server.ErrorText()));
    // Shared by both checkers. What the first learns about the server reaches the second through
    // it, which is why the notice comes once per server and not once per file.
    const auto notes = std::make_shared<CServerNotes>();
    CRecordingLogSink sink;
    std::vector<std::unique_ptr<CFileUpdateCheck>> checkers;
    for (const QByteArray& name : {QByteArray("index.html"), QByteArray("style.css")}) {
        QVERIFY(testfiles::WriteFile(LocalFile(name), name));
        auto pChecker = std::make_unique<CFileUpdateCheck>();
        pChecker->SetFileName(LocalFile(name).toStdString());
        pChecker->m_ftpInfo = InfoFor(server.ServerName(), "ferno", "pw", "/up/");
        pChecker->m_ftpTimeouts = ShortTimeouts();
        pChecker->m_pServerNotes = notes;
        // Attached after SetFileName, so the two binding lines don't go into the sink and need not
        // be cleared.
        pChecker->m_pLogDlg = &sink;
        // A noted time that the file cannot have makes the first signal count as a change.
        pChecker->m_ftLastWrite = {1, 0};
        checkers.push_back(std::move(pChecker));
    }
    for (const auto& pChecker : checkers)
        pChecker->OnFileChanged();
    // For index.html the refusal and the leftover are both logged, yet the file ends as done,
    // because the direct store worked. For style.css there are just the two usual lines.
    const std::vector<std::string> expected{
        ChangeLine("index.html"),
        FormatText(res::kCannotRenameDirect, "550 Not enough privileges."),
        FormatText(res::kTemporaryLeftOver, "/up/.index.html.ferno-upload"),
        DoneLine("index.html"),
        ChangeLine("style.css"),
        DoneLine("style.css")};
    QVERIFY2(sink.m_lines == expected, Lines(sink.m_lines).constData());
}

void FtpUploadTest::renameOntoAnExistingFileMovesItAsideFirst() {
    CFaultFtpServer server;
    QVERIFY2(server.Start("no-rename-over"), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("a.html"), "version 1"));
    const FTPINFORMATIONS info = InfoFor(server.ServerName(), "ferno", "pw", "/up/");
    // Puts the first copy in place. The rename onto a free name is accepted, so this upload takes
    // the ordinary way.
    VerifySuccess(RunUpload(LocalFile("a.html"), info, ShortTimeouts()), "a.html");
    server.TakeCommands();
    QVERIFY(testfiles::WriteFile(LocalFile("a.html"), "version 2"));
    VerifySuccess(RunUpload(LocalFile("a.html"), info, ShortTimeouts()), "a.html");
    const QByteArrayList commands = server.TakeCommands();
    const QByteArray log = commands.join('\n');
    // Refused onto the old copy; then the old copy moves aside, the new one takes its name and
    // only then does the old one go: at no moment is neither on the server.
    QVERIFY2(!commands.contains("DELE /up/a.html"), log);
    // The old copy may be moved only after the direct rename was tried and refused, so the first
    // RNTO onto the name has to come before it.
    const qsizetype nAside = commands.indexOf("RNFR /up/a.html");
    QVERIFY2(nAside > commands.indexOf("RNTO /up/a.html"), log);
    // The six commands have to follow each other without a gap. The new copy gets the old one's
    // mode before the old one is deleted, so the delete comes last, when everything else is in
    // order.
    QCOMPARE(commands.mid(nAside, 6),
             (QByteArrayList{"RNFR /up/a.html", "RNTO /up/.a.html.ferno-old",
                             "RNFR /up/.a.html.ferno-upload", "RNTO /up/a.html",
                             "SITE CHMOD 640 /up/a.html", "DELE /up/.a.html.ferno-old"}));
}

// A bare LF becomes CR LF and an existing CR LF stays as it is, so no CR is doubled. In the mixed
// row the two LFs in a row become two line ends, and the last line, which has none, isn't given
// one.
void FtpUploadTest::textModeSendsCrlf_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("mixed, Japanese")
        << QByteArray("一\r\n二\n\n三") << QByteArray("一\r\n二\r\n\r\n三");
    // 1000000 bytes that grow to 1200000 on the wire, so the conversion has to carry on correctly
    // from one batch to the next, wherever a line is cut.
    const QByteArray lines = QByteArray("line\n").repeated(200000);
    QTest::newRow("more than one batch") << lines << QByteArray("line\r\n").repeated(200000);
}

void FtpUploadTest::textModeSendsCrlf() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, wire);
    CFaultFtpServer server;
    QVERIFY2(server.Start("normal"), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("t.txt"), content));
    VerifySuccess(
        RunUpload(LocalFile("t.txt"), InfoFor(server.ServerName(), "ferno", "pw", "/up/", false)),
        "t.txt");
    // For the long row this covers the first 1048576 of 1200000 bytes; the byte count in the DATA
    // line below covers the length of the whole.
    QCOMPARE(server.LastData(), wire.left(1 << 20));
    const QByteArrayList commands = server.TakeCommands();
    QVERIFY2(commands.contains("DATA " + QByteArray::number(wire.size())), commands.join('\n'));
    // The type in force at the store is A.
    const qsizetype nStore = commands.indexOf("STOR /up/.t.txt.ferno-upload");
    qsizetype nType = nStore;
    // Goes back from the STOR to the nearest TYPE, since an earlier one may have set another type.
    // If there is none, the walk ends at the first command and the comparison fails.
    while (nType > 0 && !commands[nType].startsWith("TYPE"))
        --nType;
    QCOMPARE(commands[nType], QByteArray("TYPE A"));
}

void FtpUploadTest::replacedCopyKeepsItsMode() {
    // The fault server says every file it has is of mode 0640: the first store finds none, the
    // second one finds the first copy and gives the new one its mode once it has its name.
    CFaultFtpServer server;
    QVERIFY2(server.Start("normal"), qPrintable(server.ErrorText()));
    QVERIFY(testfiles::WriteFile(LocalFile("a.php"), "<?php"));
    const FTPINFORMATIONS info = InfoFor(server.ServerName(), "ferno", "pw", "/up/");
    VerifySuccess(RunUpload(LocalFile("a.php"), info), "a.php");
    QByteArrayList commands = server.TakeCommands();
    QVERIFY2(commands.contains("MLST /up/a.php"), commands.join('\n'));
    // The first store found no copy, so there is no mode to hand on and no SITE command is sent.
    QVERIFY2(!HasCommand(commands, "SITE"), commands.join('\n'));
    VerifySuccess(RunUpload(LocalFile("a.php"), info), "a.php");
    commands = server.TakeCommands();
    const QByteArray log = commands.join('\n');
    // The mode has to be asked for before the store: after the rename the old copy is gone, and
    // its mode with it.
    QVERIFY2(commands.indexOf("MLST /up/a.php") < commands.indexOf("STOR /up/.a.php.ferno-upload"),
             log);
    // Directly behind the RNTO, so that the file stands under its name with a wrong mode for as
    // short a time as possible.
    QCOMPARE(commands.indexOf("SITE CHMOD 640 /up/a.php"), commands.indexOf("RNTO /up/a.php") + 1);
}

void FtpUploadTest::cancelEndsTheStoreAndRemovesItsCopy_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QByteArray>("cancelAfter"); // the server's log line after which it comes
    QTest::addColumn<int>("boundMs");
    // A copy in progress is stopped through libcurl's frequent callbacks, so half a second is
    // bound enough.
    QTest::newRow("during the copy") << "slow-read:65536" << QByteArray("STOR") << 500;
    // libcurl 7.88 waits for the final reply in a loop of its own, which waits on the socket a
    // second at a time and calls back at most once a second: measured 1.0 to 1.7 s.
    QTest::newRow("waiting for the final reply") << "silent-final" << QByteArray("DATA") << 2500;
}

// Drives CFtpConnection directly instead of going through a checker, because the test needs the
// result itself and the exact moment at which Store returns.
void FtpUploadTest::cancelEndsTheStoreAndRemovesItsCopy() {
    QFETCH(QString, scenario);
    QFETCH(QByteArray, cancelAfter);
    QFETCH(int, boundMs);
    CFaultFtpServer server;
    QVERIFY2(server.Start(scenario), qPrintable(server.ErrorText()));
    const QString strPath = LocalFile("big.bin");
    QVERIFY(testfiles::WriteFile(strPath, testfiles::RandomBytes(4 * 1024 * 1024, 12)));
    platform::CLocalFile file;
    // Store takes an open file together with its facts, so both are prepared here, as separate
    // steps that can fail on their own.
    QCOMPARE(file.Open(strPath.toStdString()), 0);
    platform::LocalFileFacts facts;
    QCOMPARE(file.ReadFacts(facts), 0);
    StoreRequest store;
    const ServerAddressResult address = ParseServerName(server.ServerName().toStdString());
    QVERIFY(address);
    store.address = address.Value();
    store.strUserName = "ferno";
    store.strPassword = "pw";
    store.strDirectory = "/up/";
    store.strRemotePath = "/up/big.bin";

    CCancelFlag cancel;
    // With the stall wait alone short, the silent final reply could last a minute; an end within
    // the bound is then due to the cancel and not to a time-out.
    CFtpConnection connection(OnlyShort("stall"), {});
    connection.SetCancelFlag(&cancel);
    // Written by the second thread and read by this one after join(), so it needs no lock.
    std::chrono::steady_clock::time_point tCancel;
    std::thread canceller([&] {
        // Waits for the server's log line first, so that the cancel hits the intended phase; the
        // 300 ms let the store settle into it. At 64 KiB a second the 4 MiB would take 64 seconds,
        // so the copy is surely still going.
        server.WaitForCommand(cancelAfter);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tCancel = std::chrono::steady_clock::now();
        cancel.Set();
    });
    // Blocks until the store has ended. The end is timed right after it, before the join, so that
    // waiting for the other thread isn't counted.
    const UploadResult result = connection.Store(store, file, facts);
    const auto tEnd = std::chrono::steady_clock::now();
    canceller.join();
    QVERIFY(!result);
    const UploadFailure& failure = result.Failure();
    const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - tCancel).count();
    QVERIFY2(nMs < boundMs, qPrintable(QString::number(nMs)));
    // An empty name says that no temporary file was left behind; the DELE awaited below confirms
    // it from the server's side.
    QVERIFY2(failure.strLeftOver.empty(), failure.strLeftOver.c_str());
    QVERIFY(server.WaitForCommand("DELE ").contains("DELE /up/.big.bin.ferno-upload"));
}

QTEST_GUILESS_MAIN(FtpUploadTest)
#include "FtpUploadTest.moc"
