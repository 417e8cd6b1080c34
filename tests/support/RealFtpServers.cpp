// Starts Debian's FTP servers from their unpacked packages, each with a configuration, a user and
// a chroot of its own, and stops them with the test.
#include "support/RealFtpServers.h"

#include "support/ScriptServer.h"
#include "support/TestCertificates.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiMap>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Runs vsftpd, ProFTPD or Pure-FTPd as a child process on a loopback port, with a throwaway system
// user whose home is the chroot. Start prepares the folders, the user and any quota tables once,
// then picks a port, writes a configuration and launches, up to three times, until the server
// answers. The steps share the run folder: keys, tables, configuration and logs lie there under
// fixed names that later steps and the accessors use again. Stop, which the destructor also calls,
// ends the process before it deletes the user. Failed steps leave their reason in m_strError.
constexpr int kFetchTimeoutMs = 15 * 60 * 1000;
constexpr int kToolTimeoutMs = 30000;
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;
// Start takes a new port for each of these tries, while Restart spends them all on the port it
// already has.
constexpr int kStartTries = 3;
const QString kUserPrefix =
    QStringLiteral("fernoftp-"); // another process may take the free port before the server does
// The sbin folders are named outright because a user's PATH often lacks them, and useradd, userdel
// and chpasswd usually live there.
const QString kSystemTools[] = {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                QStringLiteral("/usr/bin"), QStringLiteral("/bin")};

QString Tool(const QString& strName) {
    return QStandardPaths::findExecutable(
        strName, QStringList(std::begin(kSystemTools), std::end(kSystemTools)));
}

// Runs a tool to its end; false with what it said in strError.
bool RunTool(const QString& strTool, const QStringList& arguments, const QByteArray& input,
             QString& strError) {
    // The merged channels put the tool's error output into strError, where RunUserTool looks for
    // the word "lock".
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(strTool, arguments);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        strError = strTool + QStringLiteral(": ") + process.errorString();
        return false;
    }
    process.write(input);
    // Closing the channel gives the tool its end of input; chpasswd reads until then and would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    const bool bFinished = process.waitForFinished(kToolTimeoutMs);
    if (bFinished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    strError = strTool + ' ' + arguments.join(' ') + QStringLiteral(": ") +
               QString::fromLocal8Bit(process.readAll()).trimmed();
    // A tool that overran its time is killed and waited for here, so that no QProcess is destroyed
    // while its program still runs.
    if (!bFinished) {
        process.kill();
        process.waitForFinished(kToolTimeoutMs);
    }
    return false;
}

// useradd and userdel fail while another process holds the lock on /etc/passwd.
bool RunUserTool(const QString& strTool, const QStringList& arguments, const QByteArray& input,
                 QString& strError) {
    for (int nTry = 0; nTry < 20; ++nTry) {
        if (RunTool(Tool(strTool), arguments, input, strError))
            return true;
        // Only a failure that mentions a lock is worth another try; a different one, such as a
        // missing tool, returns at once with its message in strError.
        if (!strError.contains(QLatin1String("lock")))
            return false;
        // The random part, 100 to 299 ms in all, keeps two test processes from retrying in step.
        // Twenty rounds sleep between 2 and 6 seconds altogether.
        QThread::msleep(100 + QRandomGenerator::global()->bounded(200));
    }
    return false;
}

// The alphabet leaves out l, 0 and 1, which are easily misread, and holds neither '-' nor ':'. The
// user name can therefore be split at its dashes and the chpasswd line at its colon. The "- 1"
// keeps the string's closing zero byte out of the draw.
QString RandomText(int nLength) {
    static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyz23456789";
    QString strText;
    for (int n = 0; n < nLength; ++n)
        strText +=
            QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof(kAlphabet) - 1))]);
    return strText;
}

// A loopback port that nothing listens on now.
quint16 FreePort() {
    const int nSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (nSocket < 0)
        return 0;
    // The port stays zero in the cleared structure, which asks the kernel to choose a free one;
    // getsockname then tells which it took. The socket is closed again before the server starts,
    // so the port is only likely to be free, not reserved.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(address);
    quint16 nPort = 0;
    if (::bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) == 0)
        nPort = ntohs(address.sin_port);
    ::close(nSocket);
    return nPort;
}

// Connects to the port; with a greeting given also waits for the server's first bytes to be it
// ("220" of FTP, "SSH-" of SSH).
bool Answers(quint16 nPort, const QByteArray& greeting) {
    const int nSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (nSocket < 0)
        return false;
    // A server that accepts but sends nothing holds a recv for at most two seconds, so
    // WaitUntilListening gets to look at its deadline again.
    timeval timeout{2, 0};
    ::setsockopt(nSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(nPort);
    bool bAnswers = ::connect(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (bAnswers && !greeting.isEmpty()) {
        QByteArray first(greeting.size(), '\0');
        qsizetype nRead = 0;
        // TCP may deliver the greeting in pieces, so reading goes on until its full length is
        // there. If the peer closes after "22", nRead is 2 and the comparison with "220" fails, as
        // it should for a server not yet ready.
        while (nRead < greeting.size()) {
            const ssize_t n =
                ::recv(nSocket, first.data() + nRead, std::size_t(greeting.size() - nRead), 0);
            if (n <= 0)
                break;
            nRead += n;
        }
        bAnswers = first.left(nRead) == greeting;
    }
    ::close(nSocket);
    return bAnswers;
}

// The folder the packages are unpacked into, kept between runs: the build tree's when the test
// was given one.
QString CacheDir() {
    const QString strDir = qEnvironmentVariable("FERNO_REAL_SERVERS_DIR");
    return strDir.isEmpty() ? QDir::tempPath() + QStringLiteral("/ferno-real-ftp-servers") : strDir;
}

// Unpacks the packages once a process; the unpacked root, or empty with the reason.
QString UnpackedRoot(QString& strError) {
    // Both results are static, so a failed fetch is remembered as well: later servers in the same
    // process get the same error at once instead of waiting for the script again.
    static QString strRoot;
    static QString strFetchError;
    if (strRoot.isEmpty() && strFetchError.isEmpty()) {
        QProcess fetch;
        fetch.setProcessChannelMode(QProcess::MergedChannels);
        fetch.start(
            QStringLiteral("/bin/bash"),
            {CScriptServer::ScriptDir() + QStringLiteral("/fetch_ftp_servers.sh"), CacheDir()});
        const bool bFinished = fetch.waitForFinished(kFetchTimeoutMs);
        const QByteArray output = fetch.readAll();
        // Exit code 0 is not enough: the last thing in the merged output, white space aside, must
        // be "OK".
        if (bFinished && fetch.exitCode() == 0 && output.trimmed().endsWith("OK"))
            strRoot = CacheDir() + QStringLiteral("/root");
        else
            strFetchError = QStringLiteral("fetch_ftp_servers.sh failed: ") +
                            QString::fromLocal8Bit(output) + fetch.errorString();
        if (!bFinished) {
            fetch.kill();
            fetch.waitForFinished(kToolTimeoutMs);
        }
    }
    // On success this empties the caller's string. The methods that pass m_strError here just to
    // build a path thereby also clear the message of an earlier try.
    strError = strFetchError;
    return strRoot;
}

bool WriteText(const QString& strPath, const QString& strText, QFile::Permissions permissions) {
    QFile file(strPath);
    // The permissions are set before the text is written, so that a password hash or a private key
    // is not in the file while it still has the default mode. Truncating lets a later try or a
    // restart write the same path again.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.setPermissions(permissions) && file.write(strText.toUtf8()) >= 0;
}

bool CopyPrivate(const QString& strFrom, const QString& strTo) {
    // QFile::copy does not overwrite, so a copy left by an earlier Start has to go first. The
    // result is ignored because there is usually nothing to remove.
    QFile::remove(strTo);
    return QFile::copy(strFrom, strTo) &&
           QFile::setPermissions(strTo, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

// The certificates are not owned and may be null for Plain and Sftp. Only Prepare reads them,
// copying what the server needs into the run folder, so they must live until Start returns.
CRealFtpServer::CRealFtpServer(Kind nKind, Security nSecurity,
                               const CTestCertificates* pCertificates)
    : m_nKind(nKind), m_nSecurity(nSecurity), m_pCertificates(pCertificates) {}

CRealFtpServer::~CRealFtpServer() {
    // The destructor's body runs before the members are destroyed, so the server is stopped while
    // m_process and m_runDir still exist.
    Stop();
}

// An empty string means the servers can run. A test can ask this before it makes a server and skip
// with the text, and Start asks it again.
QString CRealFtpServer::CannotRunReason() {
    if (::geteuid() != 0)
        return QStringLiteral("the real FTP servers need root: they chroot a system user that "
                              "the test makes");
    for (const char* pszTool : {"useradd", "userdel", "chpasswd"}) {
        if (Tool(QLatin1String(pszTool)).isEmpty())
            return QStringLiteral("no %1 on this machine").arg(QLatin1String(pszTool));
    }
    return {};
}

// SFTP exists here only through ProFTPD's mod_sftp, and Pure-FTPd has no implicit TLS. So vsftpd
// with Implicit gives true, Pure-FTPd with Implicit false, and Plain and Explicit are true for all
// three.
bool CRealFtpServer::Offers(Kind nKind, Security nSecurity) {
    if (nSecurity == Security::Sftp)
        return nKind == Kind::ProFtpd;
    return !(nKind == Kind::PureFtpd && nSecurity == Security::Implicit);
}

QString CRealFtpServer::Name(Kind nKind) {
    switch (nKind) {
    case Kind::Vsftpd:
        return QStringLiteral("vsftpd");
    case Kind::ProFtpd:
        return QStringLiteral("proftpd");
    case Kind::PureFtpd:
        return QStringLiteral("pure-ftpd");
    }
    // Reached only with a value outside the cases above; the switch has no default, so a compiler
    // can warn when a new kind is left out.
    return {};
}

QString CRealFtpServer::Name(Security nSecurity) {
    switch (nSecurity) {
    case Security::Plain:
        return QStringLiteral("ftp");
    case Security::Explicit:
        return QStringLiteral("ftpes");
    case Security::Implicit:
        return QStringLiteral("ftps");
    case Security::Sftp:
        return QStringLiteral("sftp");
    }
    return {};
}

// For the wire bytes "a\r\nb\r\n" sent as text, vsftpd stores all six bytes, while the other two
// store the four bytes "a\nb\n".
bool CRealFtpServer::StoresTextLineEndsAsLf(Kind nKind) {
    // vsftpd converts only with ascii_upload_enable, which Debian leaves off, so it stores the
    // bytes of the wire. ProFTPD drops the CR of each CRLF; Pure-FTPd drops every CR.
    return nKind != Kind::Vsftpd;
}

// Call Stop before starting the same object again: MakeUser overwrites m_strUser, the only record
// of which user RemoveUser has to delete. After a failure the user may already exist, and it stays
// until Stop or the destructor.
bool CRealFtpServer::Start() {
    m_strError = CannotRunReason();
    if (!m_strError.isEmpty() || !Offers(m_nKind, m_nSecurity)) {
        if (m_strError.isEmpty())
            m_strError = Name(m_nKind) + QStringLiteral(" offers no ") + Name(m_nSecurity);
        return false;
    }
    // The order matters. MakeUser hands over a folder that Prepare made, and the quota record
    // carries the user name that MakeUser chose.
    if (!Prepare() || !MakeUser() || !MakeQuotaTables())
        return false;
    for (int nTry = 0; nTry < kStartTries; ++nTry) {
        QStringList arguments;
        // A new port for each try, since the last one may have been taken between FreePort and the
        // server's own bind. The configuration names the port and so is written again too.
        m_nTriedPort = FreePort();
        if (m_nTriedPort == 0) {
            m_strError = QStringLiteral("no free loopback port");
            return false;
        }
        if (!WriteConfig(arguments))
            return false;
        if (Launch(arguments) && WaitUntilListening()) {
            // m_nPort is set only once the server has answered; until then the port is held in
            // m_nTriedPort, which the configuration and the probes use.
            m_nPort = m_nTriedPort;
            return true;
        }
        // The logs are added while the failure is fresh, and the process is then killed so that
        // two servers never write to the same run folder.
        m_strError += QStringLiteral("\n") + LogText();
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
    return false;
}

namespace {

// The processes below pid (the server's sessions), read from /proc.
QList<qint64> Descendants(qint64 nPid) {
    // Maps each parent to its children in one pass over /proc. Entries that are not numbers are
    // skipped, as are processes that end before their stat file is opened.
    QMultiMap<qint64, qint64> children;
    for (const QString& strEntry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool bNumber = false;
        const qint64 nChild = strEntry.toLongLong(&bNumber);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(strEntry));
        if (!bNumber || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, never ") ".
        const QByteArray line = stat.readAll();
        // Cutting after the last ')' leaves the state first and the parent second: "812 (vsftpd) S
        // 640 ..." becomes "S 640 ...", so fields[1] is 640.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), nChild);
    }
    QList<qint64> found;
    // Walks down level by level: each process found is queued so that its own children are looked
    // up too. The starting pid itself is not in the result.
    QList<qint64> pending{nPid};
    while (!pending.isEmpty()) {
        for (const qint64 nChild : children.values(pending.takeFirst())) {
            found << nChild;
            pending << nChild;
        }
    }
    return found;
}

} // namespace

// Call it only after a successful Start, since it works from the running process and the port that
// start settled on. User, password, keys and quota tables stay as they are; only the configuration
// is written anew, so the option members take effect as they stand now.
bool CRealFtpServer::Restart() {
    // A service manager's restart ends the sessions too, not only the listener.
    const QList<qint64> sessions = Descendants(m_process.processId());
    // The sessions were listed before the listener ends, because orphaned processes get another
    // parent and could no longer be found below its pid.
    for (const qint64 nSession : sessions)
        ::kill(static_cast<pid_t>(nSession), SIGKILL);
    m_process.terminate();
    if (!m_process.waitForFinished(kStopTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
    QStringList arguments;
    if (!WriteConfig(arguments))
        return false;
    // The old listening socket may linger a moment after the process ends.
    for (int nTry = 0; nTry < kStartTries; ++nTry) {
        // WriteConfig used m_nTriedPort, which still holds the port from Start, so the address a
        // client already knows stays valid across the restart.
        if (Launch(arguments) && WaitUntilListening())
            return true;
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
    m_strError = QStringLiteral("did not start again: ") + LogText();
    // With no server behind it, the old port is withdrawn. The user remains until Stop.
    m_nPort = 0;
    return false;
}

void CRealFtpServer::Stop() {
    // The server first gets SIGTERM and five seconds to end in its own way, and only then SIGKILL.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(kStopTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(kStopTimeoutMs);
        }
    }
    m_nPort = 0;
    // The user goes last, once the server process has ended. A second Stop finds no process and an
    // empty user name, and so changes nothing.
    RemoveUser();
}

bool CRealFtpServer::Prepare() {
    QString strRoot = UnpackedRoot(m_strError);
    if (strRoot.isEmpty())
        return false;
    if (!m_runDir.isValid()) {
        m_strError = QStringLiteral("no temporary directory");
        return false;
    }
    // The servers' users pass through the run folder to their home; the keys in it stay root's.
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                    QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::ExeOther;
    // The home folder itself stays root's with mode 0755. MakeUser gives only home/htdocs to the
    // login, so uploads have to go to /htdocs/ or below it.
    QDir run(m_runDir.path());
    // vsftpd refuses a chroot its user can write to, and wants an empty folder of root's.
    if (!QFile::setPermissions(m_runDir.path(), open) || !run.mkpath("home/htdocs") ||
        !run.mkpath("empty") || !QFile::setPermissions(RunPath("home"), open) ||
        !QFile::setPermissions(RunPath("empty"), open)) {
        m_strError = QStringLiteral("cannot make the server's folders in ") + m_runDir.path();
        return false;
    }
    // SFTP needs a host key and no certificate, so it leaves before the check that would refuse a
    // null m_pCertificates.
    if (m_nSecurity == Security::Sftp)
        return MakeHostKey();
    // The copies get fixed names that the configurations refer to, and only their owner, root, can
    // read them.
    if (m_nSecurity != Security::Plain &&
        (!m_pCertificates ||
         !CopyPrivate(m_pCertificates->CertFile("server"), RunPath("server.pem")) ||
         !CopyPrivate(m_pCertificates->KeyFile("server"), RunPath("server.key")))) {
        m_strError = QStringLiteral("no server certificate");
        return false;
    }
    return true;
}

// mod_sftp reads host keys in PEM only.
bool CRealFtpServer::MakeHostKey() {
    // ssh-keygen asks before it overwrites a key, and with its input closed nobody could answer,
    // so the files of an earlier Start are removed first.
    QFile::remove(RunPath("host_ecdsa"));
    QFile::remove(RunPath("host_ecdsa.pub"));
    // ssh-keygen also writes host_ecdsa.pub beside the key; KnownHostsLine reads that half.
    return RunTool(Tool(QStringLiteral("ssh-keygen")),
                   {QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("PEM"),
                    QStringLiteral("-t"), QStringLiteral("ecdsa"), QStringLiteral("-N"), QString(),
                    QStringLiteral("-f"), RunPath("host_ecdsa")},
                   {}, m_strError);
}

// The limit table with the login's record, and an empty tally: what the login stores from now
// on counts.
bool CRealFtpServer::MakeQuotaTables() {
    // Without a limit there is nothing to make. Only the ProFTPD configuration refers to these
    // tables.
    if (m_nStoredBytesLimit <= 0)
        return true;
    const QString strTool = UnpackedRoot(m_strError) + QStringLiteral("/usr/sbin/ftpquota");
    const QString strLimits = QStringLiteral("--table-path=") + RunPath("ftpquota.limittab");
    const QString strTally = QStringLiteral("--table-path=") + RunPath("ftpquota.tallytab");
    // The && chain keeps the order and stops at the first failure: a record can be added only to a
    // table that exists. The record's name is the login, so it limits this user alone.
    return RunTool(Tool(QStringLiteral("perl")),
                   {strTool, QStringLiteral("--create-table"), QStringLiteral("--type=limit"),
                    strLimits},
                   {}, m_strError) &&
           RunTool(Tool(QStringLiteral("perl")),
                   {strTool, QStringLiteral("--create-table"), QStringLiteral("--type=tally"),
                    strTally},
                   {}, m_strError) &&
           RunTool(Tool(QStringLiteral("perl")),
                   {strTool, QStringLiteral("--add-record"), QStringLiteral("--type=limit"),
                    QStringLiteral("--name=") + m_strUser, QStringLiteral("--quota-type=user"),
                    QStringLiteral("--limit-type=hard"),
                    QStringLiteral("--bytes-upload=%1").arg(m_nStoredBytesLimit), strLimits},
                   {}, m_strError);
}

bool CRealFtpServer::MakeUser() {
    // Leftovers are cleared before the new user is made, so crashed runs do not pile up in
    // /etc/passwd.
    RemoveUsersOfEndedRuns();
    // Process 4194304 gives a name such as "fernoftp-4194304-ab2c", 21 characters, well inside the
    // 32 that Linux allows. The pid tells later runs whether the maker still lives; the random end
    // keeps several servers of one process apart.
    m_strUser = QStringLiteral("%1%2-%3").arg(kUserPrefix).arg(::getpid()).arg(RandomText(4));
    m_strPassword = RandomText(20);
    // No shell: a user left behind by a test that crashed can log in nowhere else.
    if (!RunUserTool(QStringLiteral("useradd"),
                     {QStringLiteral("--system"), QStringLiteral("--user-group"),
                      QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                      RunPath("home"), QStringLiteral("--shell"),
                      QStringLiteral("/usr/sbin/nologin"), m_strUser},
                     {}, m_strError)) {
        // No user was made, so the name is cleared and RemoveUser will not try to delete it. The
        // failures further down keep the name, because by then the user exists.
        m_strUser.clear();
        return false;
    }
    // The password goes in through standard input, which keeps it out of the process list and out
    // of the error text that RunTool builds from the arguments.
    if (!RunUserTool(QStringLiteral("chpasswd"), {},
                     (m_strUser + ':' + m_strPassword + '\n').toUtf8(), m_strError))
        return false;
    // getpwnam returns a pointer to storage that the next lookup may overwrite, so the entry is
    // used at once and not kept.
    const passwd* pUser = ::getpwnam(m_strUser.toUtf8().constData());
    if (!pUser || ::chown(QFile::encodeName(RunPath("home/htdocs")).constData(), pUser->pw_uid,
                          pUser->pw_gid) != 0) {
        m_strError = QStringLiteral("cannot give /htdocs/ to ") + m_strUser;
        return false;
    }
    // This comes after chpasswd, since the Pure-FTPd entry copies the password hash that chpasswd
    // has just stored.
    return m_nKind != Kind::PureFtpd || MakePureFtpdUser();
}

// A run that crashed left its users behind; their names hold the process that made them.
void CRealFtpServer::RemoveUsersOfEndedRuns() {
    // The names are collected first and deleted after endpwent, because userdel rewrites the very
    // database this loop is reading.
    QStringList ended;
    ::setpwent();
    while (const passwd* pUser = ::getpwent()) {
        const QString strName = QString::fromUtf8(pUser->pw_name);
        if (!strName.startsWith(kUserPrefix))
            continue;
        bool bNumber = false;
        // From "fernoftp-4321-ab2c", mid leaves "4321-ab2c" and section takes "4321". A name
        // without a number there is left alone.
        const pid_t nPid = strName.mid(kUserPrefix.size()).section('-', 0, 0).toInt(&bNumber);
        // Signal 0 only asks whether the process exists. ESRCH alone counts as ended, since
        // another error can mean a living process. The test for a positive pid matters because
        // kill gives zero and negative values a different meaning. This process's own users are
        // kept, as its pid is alive.
        if (bNumber && nPid > 0 && ::kill(nPid, 0) != 0 && errno == ESRCH)
            ended << strName;
    }
    ::endpwent();
    for (const QString& strName : ended) {
        // The error is dropped: a leftover that cannot be deleted now does not stop this run, and
        // a later one tries again.
        QString strError;
        RunUserTool(QStringLiteral("userdel"), {QStringLiteral("--force"), strName}, {}, strError);
    }
}

void CRealFtpServer::RemoveUser() {
    if (m_strUser.isEmpty())
        return;
    // A local string, so that a failing userdel does not overwrite the reason in m_strError that a
    // test may still want to print.
    QString strError;
    // --force: a session the server had not ended yet still runs as the user.
    RunUserTool(QStringLiteral("userdel"), {QStringLiteral("--force"), m_strUser}, {}, strError);
    // The name is cleared even if userdel failed; RemoveUsersOfEndedRuns in a later process can
    // still find the user by its prefix.
    m_strUser.clear();
}

// Pure-FTPd lets a system user in only with a login shell, so it gets a virtual user of its own
// database that maps to the system user, as hosting set-ups commonly do. The entry takes the
// system user's own hash: pure-pw's argon2id costs about 2 s of every login.
bool CRealFtpServer::MakePureFtpdUser() {
    const QString strRoot = UnpackedRoot(m_strError);
    const QByteArray name = m_strUser.toUtf8();
    const passwd* pUser = ::getpwnam(name.constData());
    // The hash is in the shadow file, which only privileged processes can read; CannotRunReason
    // has already asked for root.
    const spwd* pShadow = ::getspnam(name.constData());
    if (!pUser || !pShadow) {
        m_strError = QStringLiteral("no password entry for ") + m_strUser;
        return false;
    }
    // name:hash:uid:gid:gecos:home/./ (chrooted there), then the unused limits.
    const QString strEntry = QStringLiteral("%1:%2:%3:%4::%5/./::::::::::::\n")
                                 .arg(m_strUser, QString::fromUtf8(pShadow->sp_pwdp))
                                 .arg(pUser->pw_uid)
                                 .arg(pUser->pw_gid)
                                 .arg(RunPath("home"));
    // The text holds a password hash, hence a file that only its owner can read.
    if (!WriteText(RunPath("pureftpd.passwd"), strEntry, QFile::ReadOwner | QFile::WriteOwner)) {
        m_strError = QStringLiteral("cannot write the Pure-FTPd user");
        return false;
    }
    // The server does not read the text file itself: mkdb turns it into the pureftpd.pdb that
    // PureFtpdArguments names in its login option.
    return RunTool(strRoot + QStringLiteral("/usr/bin/pure-pw"),
                   {QStringLiteral("mkdb"), RunPath("pureftpd.pdb"), QStringLiteral("-f"),
                    RunPath("pureftpd.passwd")},
                   {}, m_strError);
}

// Fills arguments with the program first and its options after it, the form Launch expects. An
// empty list stands for failure. m_nTriedPort must be set before the call, as it goes into what is
// written.
bool CRealFtpServer::WriteConfig(QStringList& arguments) {
    switch (m_nKind) {
    case Kind::Vsftpd:
        arguments = VsftpdArguments();
        break;
    case Kind::ProFtpd:
        arguments = ProFtpdArguments();
        break;
    case Kind::PureFtpd:
        arguments = PureFtpdArguments();
        break;
    }
    // The general message is used only if no earlier step has left a more exact one.
    if (arguments.isEmpty() && m_strError.isEmpty())
        m_strError = QStringLiteral("cannot write the configuration");
    return !arguments.isEmpty();
}

QStringList CRealFtpServer::VsftpdArguments() {
    // background=NO keeps the listener in the process that QProcess started, so that terminate
    // reaches it and Descendants finds its sessions. log_ftp_protocol makes vsftpd write the "FTP
    // command" lines that ReceivedCommands picks out.
    QString strConfig = QStringLiteral("listen=YES\n"
                                       "listen_ipv6=NO\n"
                                       "listen_address=127.0.0.1\n"
                                       "listen_port=%1\n"
                                       "background=NO\n"
                                       "anonymous_enable=NO\n"
                                       "local_enable=YES\n"
                                       "write_enable=YES\n"
                                       "local_umask=022\n"
                                       "chroot_local_user=YES\n"
                                       "secure_chroot_dir=%2\n"
                                       "vsftpd_log_file=%3\n"
                                       "xferlog_enable=YES\n"
                                       "log_ftp_protocol=YES\n")
                            .arg(m_nTriedPort)
                            .arg(RunPath("empty"), RunPath("vsftpd.log"));
    // No such PAM service: PAM's "other" rules check the password against /etc/shadow, and
    // nothing is written under /etc/pam.d.
    strConfig += QStringLiteral("pam_service_name=ferno-test-vsftpd\n");
    // Explicit and implicit TLS share these lines. The two force options make vsftpd refuse logins
    // and transfers that are not encrypted, so a client that quietly falls back to plain FTP fails
    // its test.
    if (m_nSecurity != Security::Plain) {
        strConfig += QStringLiteral("ssl_enable=YES\n"
                                    "rsa_cert_file=%1\n"
                                    "rsa_private_key_file=%2\n"
                                    "force_local_logins_ssl=YES\n"
                                    "force_local_data_ssl=YES\n")
                         .arg(RunPath("server.pem"), RunPath("server.key"));
    }
    if (m_nSecurity == Security::Implicit)
        strConfig += QStringLiteral("implicit_ssl=YES\n");
    if (m_bRefuseRenames)
        strConfig += QStringLiteral("cmds_denied=RNFR,RNTO\n");
    // RNFR is still accepted here, so a client meets the refusal only at the second half of its
    // rename.
    if (m_bRefuseRenameTo)
        strConfig += QStringLiteral("cmds_denied=RNTO\n");
    // The braces are a vsftpd pattern in which the dot is literal and the star matches any text:
    // ".htaccess" is refused, "a.html" is not.
    if (m_bRefuseDotFiles)
        strConfig += QStringLiteral("deny_file={.*}\n");
    // vsftpd takes bytes a second, so the number goes in unchanged; ProFtpdArguments has to divide
    // it.
    if (m_nUploadRate > 0)
        strConfig += QStringLiteral("local_max_rate=%1\n").arg(m_nUploadRate);
    // Of the three servers, only vsftpd is given the idle limit.
    if (m_nIdleSeconds > 0)
        strConfig += QStringLiteral("idle_session_timeout=%1\n").arg(m_nIdleSeconds);
    const QString strPath = RunPath("vsftpd.conf");
    // vsftpd refuses a configuration file that others can write.
    if (!WriteText(strPath, strConfig, QFile::ReadOwner | QFile::WriteOwner))
        return {};
    return {UnpackedRoot(m_strError) + QStringLiteral("/usr/sbin/vsftpd"), strPath};
}

// ProFTPD's modules below DIR/usr/lib/proftpd: the path, and a LoadModule for each of those the
// configuration uses that this build ships as a module. Debian 13's ProFTPD has the delay, listing
// and transfer modules as loadable ones, Debian 12's has them built in and refuses to load them.
static QString ProFtpdModules(const QString& strRoot) {
    const QString strDir = strRoot + QStringLiteral("/usr/lib/proftpd");
    QString strConfig = QStringLiteral("ModulePath %1\n").arg(strDir);
    for (const char* pszModule : {"mod_delay", "mod_ls", "mod_xfer"}) {
        // The presence of the .so file decides, so the same code serves both builds without asking
        // for a version.
        if (QFileInfo::exists(strDir + '/' + QLatin1String(pszModule) + QStringLiteral(".so")))
            strConfig += QStringLiteral("LoadModule %1.c\n").arg(QLatin1String(pszModule));
    }
    return strConfig;
}

QStringList CRealFtpServer::ProFtpdArguments() {
    const QString strRoot = UnpackedRoot(m_strError);
    // The pid file, scoreboard and logs all go into the run folder, so servers running side by
    // side share none of them and nothing is written to the system's own places.
    QString strConfig = QStringLiteral("ServerName \"Ferno test\"\n"
                                       "ServerType standalone\n"
                                       "Port %1\n"
                                       "DefaultAddress 127.0.0.1\n"
                                       "SocketBindTight on\n"
                                       "UseIPv6 off\n"
                                       "User nobody\n"
                                       "Group nogroup\n"
                                       "PidFile %2\n"
                                       "ScoreboardFile %3\n"
                                       "DelayTable none\n"
                                       "WtmpLog off\n"
                                       "UseReverseDNS off\n"
                                       "SystemLog %4\n"
                                       "TransferLog %5\n")
                            .arg(m_nTriedPort)
                            .arg(RunPath("proftpd.pid"), RunPath("proftpd.scoreboard"),
                                 RunPath("proftpd.log"), RunPath("xfer.log"));
    // The modules come first: a directive of a module not loaded yet is unknown.
    strConfig.prepend(ProFtpdModules(strRoot));
    // The password is checked against /etc/shadow; the user has no login shell.
    strConfig += QStringLiteral("AuthOrder mod_auth_unix.c\n"
                                "RequireValidShell off\n"
                                "DefaultRoot ~\n"
                                "Umask 022\n"
                                "AllowOverwrite on\n"
                                "LogFormat commands \"%m %J\"\n"
                                "ExtendedLog %1 ALL commands\n")
                     .arg(RunPath("commands.log"));
    // ProFTPD refuses the two commands through a Limit block; the next option limits RNTO alone
    // and lets RNFR pass.
    if (m_bRefuseRenames)
        strConfig += QStringLiteral("<Limit RNFR RNTO>\n  DenyAll\n</Limit>\n");
    if (m_bRefuseRenameTo)
        strConfig += QStringLiteral("<Limit RNTO>\n  DenyAll\n</Limit>\n");
    if (m_bRefuseDotFiles)
        // ProFTPD's parser takes the backslash of "\." itself; a bracket says the dot alone.
        strConfig += QStringLiteral("PathDenyFilter \"(^|/)[.]\"\n");
    // The table paths must match those in MakeQuotaTables, which has filled them before the first
    // launch.
    if (m_nStoredBytesLimit > 0)
        strConfig += QStringLiteral("LoadModule mod_quotatab.c\n"
                                    "LoadModule mod_quotatab_file.c\n"
                                    "QuotaEngine on\n"
                                    "QuotaLog %1\n"
                                    "QuotaLimitTable file:%2\n"
                                    "QuotaTallyTable file:%3\n")
                         .arg(RunPath("quota.log"), RunPath("ftpquota.limittab"),
                              RunPath("ftpquota.tallytab"));
    // The division is done in double so that small rates survive: 1536 bytes a second become 1.5,
    // where an integer would give 1.
    if (m_nUploadRate > 0) // in KiB a second
        strConfig += QStringLiteral("TransferRate STOR %1\n").arg(double(m_nUploadRate) / 1024);
    strConfig += ProFtpdSecurity();
    const QString strPath = RunPath("proftpd.conf");
    if (!WriteText(strPath, strConfig, QFile::ReadOwner | QFile::WriteOwner))
        return {};
    // -n: in the foreground; -q: no warnings about a missing /etc/proftpd on stdout.
    return {strRoot + QStringLiteral("/usr/sbin/proftpd"), QStringLiteral("-n"),
            QStringLiteral("-q"), QStringLiteral("-c"), strPath};
}

// The lines of mod_tls or mod_sftp that the security asks for.
QString CRealFtpServer::ProFtpdSecurity() const {
    switch (m_nSecurity) {
    case Security::Plain:
        return {};
    case Security::Explicit:
    case Security::Implicit:
        // TLSRequired on covers both the control and the data connections. Implicit differs from
        // explicit by the one option added at the end.
        return QStringLiteral("LoadModule mod_tls.c\n"
                              "TLSEngine on\n"
                              "TLSLog %1\n"
                              "TLSProtocol TLSv1.2 TLSv1.3\n"
                              "TLSRequired on\n"
                              "TLSECCertificateFile %2\n"
                              "TLSECCertificateKeyFile %3\n"
                              "TLSVerifyClient off\n")
                   .arg(RunPath("tls.log"), RunPath("server.pem"), RunPath("server.key")) +
               (m_nSecurity == Security::Implicit ? QStringLiteral("TLSOptions UseImplicitSSL\n")
                                                  : QString());
    case Security::Sftp:
        // The host key is the one MakeHostKey made, whose public half KnownHostsLine hands to the
        // client. Password is the only login method offered, as the fixture sets up no user keys.
        return QStringLiteral("LoadModule mod_sftp.c\n"
                              "SFTPEngine on\n"
                              "SFTPLog %1\n"
                              "SFTPHostKey %2\n"
                              "SFTPAuthMethods password\n")
            .arg(RunPath("sftp.log"), RunPath("host_ecdsa"));
    }
    return {};
}

QStringList CRealFtpServer::PureFtpdArguments() {
    const QString strRoot = UnpackedRoot(m_strError);
    // Pure-FTPd is set up by its command line alone. No option sends it to the background, so it
    // remains the child that m_process watches and stops.
    QStringList arguments = {
        strRoot + QStringLiteral("/usr/sbin/pure-ftpd"),
        QStringLiteral("--bind=127.0.0.1,%1").arg(m_nTriedPort),
        QStringLiteral("--login=puredb:") + RunPath("pureftpd.pdb"),
        QStringLiteral("--chrooteveryone"),
        QStringLiteral("--noanonymous"),
        QStringLiteral("--dontresolve"),
        QStringLiteral("--minuid=1"), // the fixture's user is a system user
        QStringLiteral("--syslogfacility=none"),
        QStringLiteral("--altlog=clf:") + RunPath("xfer.log"),
        QStringLiteral("--pidfile=") + RunPath("pure-ftpd.pid"),
    };
    if (m_bRefuseRenames)
        arguments << QStringLiteral("--norename");
    if (m_bRefuseDotFiles)
        arguments << QStringLiteral("--prohibitdotfileswrite");
    if (m_nSecurity != Security::Plain) {
        // Pure-FTPd reads the key and the certificate from one file.
        QFile key(RunPath("server.key"));
        QFile cert(RunPath("server.pem"));
        // An empty list makes WriteConfig report the failure. PEM is plain ASCII, so the way
        // through QString leaves its bytes unchanged.
        if (!key.open(QIODevice::ReadOnly) || !cert.open(QIODevice::ReadOnly) ||
            !WriteText(RunPath("pure-ftpd.pem"),
                       QString::fromLatin1(key.readAll() + cert.readAll()),
                       QFile::ReadOwner | QFile::WriteOwner))
            return {};
        // 3: TLS on the control connection and on every data connection.
        arguments << QStringLiteral("--tls=3")
                  << QStringLiteral("--certfile=") + RunPath("pure-ftpd.pem");
    }
    return arguments;
}

bool CRealFtpServer::Launch(const QStringList& arguments) {
    // Output goes to a file and not to a pipe, so the server cannot block on output nobody reads.
    // Append keeps the messages of failed tries and of the time before a restart for LogText.
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(RunPath("server.out"), QIODevice::Append);
    m_process.setStandardErrorFile(RunPath("server.out"), QIODevice::Append);
    m_process.start(arguments.first(), arguments.mid(1));
    // This only tells that the program could be executed; whether it accepts connections is left
    // to WaitUntilListening.
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_strError = arguments.first() + QStringLiteral(": ") + m_process.errorString();
        return false;
    }
    return true;
}

bool CRealFtpServer::WaitUntilListening() {
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        // No event loop runs here, so waitForFinished(0) is what lets QProcess notice that its
        // child has ended. Without it, a server that refuses its configuration would be probed
        // until the deadline.
        if (m_process.state() != QProcess::Running || m_process.waitForFinished(0)) {
            m_strError = Name(m_nKind) + QStringLiteral(" ended at start");
            return false;
        }
        // FTP and SSH servers speak first, so their opening bytes prove that the right protocol is
        // up. With implicit TLS the client has to begin the handshake and no readable greeting
        // comes, so a bare connection must do.
        const QByteArray greeting = m_nSecurity == Security::Sftp       ? QByteArray("SSH-")
                                    : m_nSecurity == Security::Implicit ? QByteArray()
                                                                        : QByteArray("220");
        if (Answers(m_nTriedPort, greeting))
            return true;
        // A refused connection on loopback returns at once; the pause keeps the loop from spinning
        // while the server starts.
        QThread::msleep(50);
    }
    m_strError = Name(m_nKind) + QStringLiteral(" did not answer on its port");
    return false;
}

QString CRealFtpServer::ServerField() const {
    // The port is 0 before a successful Start and after Stop, so ask for the field anew after each
    // Start.
    QString strAddress = QStringLiteral("127.0.0.1:%1").arg(m_nPort);
    switch (m_nSecurity) {
    case Security::Plain:
        return strAddress;
    case Security::Explicit:
        return QStringLiteral("ftpes://") + strAddress;
    case Security::Implicit:
        return QStringLiteral("ftps://") + strAddress;
    case Security::Sftp:
        return QStringLiteral("sftp://") + strAddress;
    }
    return strAddress;
}

QString CRealFtpServer::KnownHostsLine() const {
    QFile key(RunPath("host_ecdsa.pub"));
    if (m_nSecurity != Security::Sftp || !key.open(QIODevice::ReadOnly))
        return {};
    // A public key file holds the type, the key and a comment; only the first two belong in the
    // line. value() gives an empty array for a missing word where an index would be out of range.
    const QList<QByteArray> words = key.readAll().trimmed().split(' ');
    // known_hosts writes a host on a port other than 22 as "[host]:port", so the line matches only
    // this server's port.
    return QStringLiteral("[127.0.0.1]:%1 ").arg(m_nPort) +
           QString::fromLatin1(words.value(0) + ' ' + words.value(1));
}

QString CRealFtpServer::LocalPath(const QString& strRemotePath) const {
    // The login is chrooted to home, so the server's "/htdocs/a.html" is home/htdocs/a.html in the
    // run folder. The path must begin with a slash.
    return RunPath("home") + strRemotePath;
}

QByteArray CRealFtpServer::StoredFile(const QString& strRemotePath) const {
    QFile file(LocalPath(strRemotePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reading an empty file can give a null array, which callers would take for a missing file.
    QByteArray content = file.readAll();
    if (content.isNull())
        content = QByteArray(""); // an empty stored file is not a missing one
    return content;
}

QStringList CRealFtpServer::Entries(const QString& strRemoteDir) const {
    // Hidden and System are included so that a temporary dot file or a broken link left by an
    // upload is seen too. Sorting by name lets a test compare the list directly; a folder that
    // does not exist gives an empty one.
    return QDir(LocalPath(strRemoteDir))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Name);
}

bool CRealFtpServer::ClearDir(const QString& strRemoteDir) const {
    QDir dir(LocalPath(strRemoteDir));
    bool bCleared = true;
    // remove stands before && so that it is called for the remaining entries even after one has
    // failed. It deletes files only, so a subfolder stays and makes the result false.
    for (const QString& strEntry : Entries(strRemoteDir))
        bCleared = dir.remove(strEntry) && bCleared;
    return bCleared;
}

QByteArrayList CRealFtpServer::ReceivedCommands() const {
    QByteArrayList commands;
    // ProFTPD's own log format puts the command and its argument on a line, such as "DELE
    // /htdocs/a.html", the same form the vsftpd branch cuts out below.
    if (m_nKind == Kind::ProFtpd) {
        QFile log(RunPath("commands.log"));
        if (log.open(QIODevice::ReadOnly))
            commands = log.readAll().split('\n');
        commands.removeAll(QByteArray());
        return commands;
    }
    // vsftpd: ... FTP command: Client "127.0.0.1", "DELE /htdocs/a.html"
    QFile log(RunPath("vsftpd.log"));
    // Pure-FTPd writes neither of these logs, so for it the list is empty.
    if (!log.open(QIODevice::ReadOnly))
        return commands;
    const QByteArray marker = "FTP command: Client \"127.0.0.1\", \"";
    for (const QByteArray& line : log.readAll().split('\n')) {
        const qsizetype nStart = line.indexOf(marker);
        // The part after the marker is DELE /htdocs/a.html" and chopped(1) takes off the closing
        // quote. Lines without that quote are skipped, which also leaves out a last line the
        // server is still writing.
        if (nStart >= 0 && line.endsWith('"'))
            commands << line.mid(nStart + marker.size()).chopped(1);
    }
    return commands;
}

QString CRealFtpServer::LogText() const {
    QString strText;
    // One list serves all three servers, since files that do not exist are passed over. Only the
    // last 8000 bytes of each are taken, which keeps a failure message readable and still shows
    // how the server ended.
    for (const char* pszLog : {"server.out", "vsftpd.log", "proftpd.log", "tls.log", "sftp.log",
                               "quota.log", "xfer.log"}) {
        QFile file(RunPath(QLatin1String(pszLog)));
        if (file.open(QIODevice::ReadOnly))
            strText += QStringLiteral("--- %1\n").arg(QLatin1String(pszLog)) +
                       QString::fromUtf8(file.readAll().right(8000));
    }
    return strText;
}
