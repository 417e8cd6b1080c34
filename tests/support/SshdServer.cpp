// OpenSSH's sshd and ssh-agent run for a test: user, chroot, host key, configuration, start, stop.
#include "support/SshdServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Used twice for each sshd try, once for the process to start and once for its first greeting, so
// a single try may last up to 40 s.
constexpr int kStartTimeoutMs = 20000;
constexpr int kToolTimeoutMs = 30000;
const char* const kUser = "fernosftp";
const char* const kPassword = "Sftp-s3cret";

// Runs a tool to its end; its standard output, or a null array with the reason in strError.
QByteArray Run(const QString& strProgram, const QStringList& arguments, QString& strError,
               const QByteArray& input = {}, const QProcessEnvironment* pEnvironment = nullptr) {
    QProcess process;
    // With no environment given, the tool inherits the test's own.
    if (pEnvironment != nullptr)
        process.setProcessEnvironment(*pEnvironment);
    process.start(strProgram, arguments);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        strError = strProgram + ": " + process.errorString();
        return {};
    }
    // The input is written and the channel closed at once: chpasswd reads until end of file, and a
    // tool that gets no input sees the end instead of waiting for some.
    process.write(input);
    process.closeWriteChannel();
    // A timeout, a crash and a non-zero exit code all count as failure and give the null array.
    if (!process.waitForFinished(kToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        strError = strProgram + ' ' + arguments.join(' ') + ": " +
                   QString::fromLocal8Bit(process.readAllStandardError());
        return {};
    }
    QByteArray output = process.readAllStandardOutput();
    // Tools such as chown succeed without printing anything. An empty but non-null array keeps
    // that apart from a failure, because callers test only isNull().
    return output.isNull() ? QByteArray("") : output;
}

sockaddr_in Loopback(quint16 nPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. The socket
// is closed again, so the port was free but is not reserved; Launch copes with losing it. Gives 0
// if a call fails.
quint16 FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t nLength = sizeof(address);
    quint16 nPort = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0)
        nPort = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return nPort;
}

// Whether an SSH server greets on the port within two seconds.
bool Greets(quint16 nPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = Loopback(nPort);
    char greeting[8] = {};
    pollfd waiting{fd, POLLIN, 0};
    // Each step runs only if the one before it succeeded. The server speaks first in SSH, so
    // nothing needs sending, and MSG_WAITALL gathers the eight bytes of "SSH-2.0-" even if they
    // arrive in pieces.
    const bool bGreets =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::poll(&waiting, 1, 2000) == 1 &&
        ::recv(fd, greeting, sizeof(greeting), MSG_WAITALL) == 8 &&
        QByteArray(greeting, 8) == "SSH-2.0-";
    ::close(fd);
    return bGreets;
}

bool IsRoot() {
    return ::geteuid() == 0;
}

} // namespace

// The X's are replaced by random characters and the directory is made right here. A failure shows
// only later, when Prepare asks isValid().
CSshdServer::CSshdServer() : m_dir(QStringLiteral("/run/ferno-sshd-XXXXXX")) {}

// Runs before the members are destroyed, so sshd has ended by the time m_dir removes its files.
CSshdServer::~CSshdServer() {
    Stop();
}

QString CSshdServer::UserName() {
    return QString::fromLatin1(kUser);
}

QString CSshdServer::Password() {
    return QString::fromLatin1(kPassword);
}

QString CSshdServer::ServerField() const {
    return QStringLiteral("sftp://127.0.0.1:%1").arg(m_nPort);
}

// The path must start with a slash, since "root" is joined to it directly: "/htdocs/a.html" gives
// "root/htdocs/a.html" below the run's directory.
QString CSshdServer::LocalPath(const QString& strRemotePath) const {
    return m_dir.filePath(QStringLiteral("root") + strRemotePath);
}

// Empty while there is no log file. sshd's -E appends, so after a restart the lines of the earlier
// runs are still there.
QByteArray CSshdServer::Log() const {
    QFile file(m_dir.filePath(QStringLiteral("sshd.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString CSshdServer::KnownHostsLine() const {
    QFile file(m_dir.filePath(QStringLiteral("host_key.pub")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A .pub file holds the type, the base64 key and perhaps a comment; only the first two words
    // belong in the line. The bracketed host is the known_hosts form for a port other than 22.
    const QList<QByteArray> words = file.readAll().trimmed().split(' ');
    return QStringLiteral("[127.0.0.1]:%1 %2 %3")
        .arg(m_nPort)
        .arg(QString::fromLatin1(words.value(0)), QString::fromLatin1(words.value(1)));
}

QString CSshdServer::HostKeyType() const {
    return KnownHostsLine().section(' ', 1, 1);
}

QString CSshdServer::Fingerprint() const {
    QString strError;
    const QByteArray output =
        Run(QStringLiteral("ssh-keygen"),
            {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
             QStringLiteral("-f"), m_dir.filePath(QStringLiteral("host_key.pub"))},
            strError);
    // ssh-keygen prints the bit count, the fingerprint, the comment and the type, so the second
    // word is wanted. If the tool failed, value(1) gives an empty string.
    return QString::fromLatin1(output.split(' ').value(1));
}

bool CSshdServer::MakeClientKey(const QString& strPath, QString* pError) {
    QString strError;
    // ssh-keygen asks before it overwrites a key, and Run gives it no answer, so an old pair has
    // to go first.
    QFile::remove(strPath);
    QFile::remove(strPath + ".pub");
    const bool bMade = !Run(QStringLiteral("ssh-keygen"),
                            {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                             QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                             QStringLiteral("ferno-test"), QStringLiteral("-f"), strPath},
                            strError)
                            .isNull();
    if (!bMade && pError != nullptr)
        *pError = strError;
    return bMade;
}

// Call it after Start, because Prepare empties the file. sshd reads the file at each login, so no
// restart is needed. Trimming and adding one newline keeps one key to a line whether or not the
// argument ended with one.
bool CSshdServer::AuthorizeKey(const QByteArray& publicKeyLine) {
    QFile file(m_dir.filePath(QStringLiteral("authorized_keys")));
    return file.open(QIODevice::Append) && file.write(publicKeyLine.trimmed() + '\n') > 0;
}

// Checks what the machine offers before it changes anything on it, then makes the user, the
// chroot, an empty key list and the host keys. Only Start calls it, so restarts keep the uploaded
// files and authorized keys.
bool CSshdServer::Prepare() {
    if (!IsRoot()) {
        m_strError = QStringLiteral("sshd needs root for password logins and chroots");
        return false;
    }
    if (!m_dir.isValid()) {
        m_strError = QStringLiteral("no directory under /run: ") + m_dir.errorString();
        return false;
    }
    if (!QFile::exists(QStringLiteral("/usr/sbin/sshd"))) {
        m_strError = QStringLiteral("/usr/sbin/sshd is missing (package openssh-server)");
        return false;
    }
    // sshd's privilege separation directory, made by the service's own start otherwise.
    ::mkdir("/run/sshd", 0755);
    QString strError;
    // Several tests may make the user at once; whoever loses the race finds it made.
    if (Run(QStringLiteral("id"), {UserName()}, strError).isNull() &&
        Run(QStringLiteral("useradd"),
            {QStringLiteral("--system"), QStringLiteral("-M"), QStringLiteral("-d"),
             QStringLiteral("/"), QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"),
             UserName()},
            strError)
            .isNull() &&
        Run(QStringLiteral("id"), {UserName()}, strError).isNull()) {
        // Reached only if the user was missing, could not be added and is still missing, so the
        // reason is that of the last id call.
        m_strError = strError;
        return false;
    }
    // Done on every Start, so a user left from an earlier run has the expected password too. The
    // password goes through standard input and stays out of the argument list.
    if (Run(QStringLiteral("chpasswd"), {}, strError, QByteArray(kUser) + ':' + kPassword + '\n')
            .isNull()) {
        m_strError = strError;
        return false;
    }
    // The chroot and every directory above it belong to root and no one else may write them.
    const QString strRoot = m_dir.filePath(QStringLiteral("root"));
    // QTemporaryDir opens its directory to the owner alone; 0755 lets the SFTP user pass through
    // while only root may write. Only htdocs is handed to that user, which is what makes readonly
    // refuse uploads.
    if (::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) != 0 ||
        !QDir().mkpath(strRoot + "/htdocs") || !QDir().mkpath(strRoot + "/readonly") ||
        Run(QStringLiteral("chown"), {UserName(), strRoot + "/htdocs"}, strError).isNull()) {
        m_strError = QStringLiteral("chroot not made: ") + strError;
        return false;
    }
    QFile keys(m_dir.filePath(QStringLiteral("authorized_keys")));
    keys.open(QIODevice::WriteOnly | QIODevice::Truncate);
    return MakeHostKey();
}

// With the types "ed25519" and "rsa" the files are host_key and host_key_rsa. The result depends
// on m_hostKeyTypes, so the list must not change once the keys are made.
QString CSshdServer::HostKeyFile(const QString& strType) const {
    // The first type keeps the name it always had, so the other accessors describe it.
    return strType == m_hostKeyTypes.value(0)
               ? m_dir.filePath(QStringLiteral("host_key"))
               : m_dir.filePath(QStringLiteral("host_key_") + strType);
}

QString CSshdServer::HostKeyPath(const QString& strType) const {
    return HostKeyFile(strType);
}

// Makes one key pair for each type and stops at the first failure, whose reason Run puts straight
// into m_strError.
bool CSshdServer::MakeHostKey() {
    return std::ranges::all_of(m_hostKeyTypes, [this](const QString& strType) {
        const QString strKey = HostKeyFile(strType);
        // Besides the pair, a certificate signed for the old key is removed, since it would not
        // match the new one.
        QFile::remove(strKey);
        QFile::remove(strKey + ".pub");
        QFile::remove(strKey + "-cert.pub");
        return !Run(QStringLiteral("ssh-keygen"),
                    {QStringLiteral("-q"), QStringLiteral("-t"), strType, QStringLiteral("-N"),
                     QString(), QStringLiteral("-f"), strKey},
                    m_strError)
                    .isNull();
    });
}

QString CSshdServer::HostKeyOfType(const QString& strType) const {
    QFile file(HostKeyFile(strType) + ".pub");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> words = file.readAll().trimmed().split(' ');
    // The comment at the end of the .pub line is dropped, so the text can be compared or put
    // behind any host name.
    return QString::fromLatin1(words.value(0)) + ' ' + QString::fromLatin1(words.value(1));
}

QString CSshdServer::FingerprintOfType(const QString& strType) const {
    QString strError;
    const QByteArray output =
        Run(QStringLiteral("ssh-keygen"),
            {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
             QStringLiteral("-f"), HostKeyFile(strType) + ".pub"},
            strError);
    return QString::fromLatin1(output.split(' ').value(1));
}

// An empty passphrase leaves the private key unencrypted. pError may be null if the reason is not
// wanted.
bool CSshdServer::MakeClientKeyOfType(const QString& strPath, const QString& strType,
                                      const QString& strPassphrase, QString* pError) {
    QString strError;
    QFile::remove(strPath);
    QFile::remove(strPath + ".pub");
    const bool bMade = !Run(QStringLiteral("ssh-keygen"),
                            {QStringLiteral("-q"), QStringLiteral("-t"), strType,
                             QStringLiteral("-N"), strPassphrase, QStringLiteral("-C"),
                             QStringLiteral("ferno-test"), QStringLiteral("-f"), strPath},
                            strError)
                            .isNull();
    if (!bMade && pError != nullptr)
        *pError = strError;
    return bMade;
}

// Writes the configuration afresh each time, so a restart takes in lines added and requests
// forbidden since the last one. A non-zero m_nPort on entry means that this very port must be
// used.
bool CSshdServer::Launch() {
    const QString strConfig = m_dir.filePath(QStringLiteral("sshd_config"));
    QFile config(strConfig);
    // %1 is the run's directory, %2 the user and %3 the options of internal-sftp: forbidding
    // "rename" gives "ForceCommand internal-sftp -l INFO -P rename". internal-sftp runs inside
    // sshd, so the chroot needs no programs or libraries.
    const QString strText = QStringLiteral("ListenAddress 127.0.0.1\n"
                                           "HostKey %1/host_key\n"
                                           "PidFile none\n"
                                           "UsePAM no\n"
                                           "PasswordAuthentication yes\n"
                                           "KbdInteractiveAuthentication no\n"
                                           "PubkeyAuthentication yes\n"
                                           "AuthorizedKeysFile %1/authorized_keys\n"
                                           "StrictModes no\n"
                                           "AllowUsers %2\n"
                                           "Subsystem sftp internal-sftp\n"
                                           "ChrootDirectory %1/root\n"
                                           "ForceCommand internal-sftp%3\n"
                                           "AllowTcpForwarding no\n"
                                           "X11Forwarding no\n"
                                           "MaxStartups 50\n"
                                           "LogLevel DEBUG\n")
                                .arg(m_dir.path(), UserName(),
                                     // -l INFO: each request in the log, to see their order.
                                     QStringLiteral(" -l INFO") +
                                         (m_strForbiddenRequests.isEmpty()
                                              ? QString()
                                              : QStringLiteral(" -P ") + m_strForbiddenRequests));
    // The other host key types, and the lines a test added.
    QString strConfigText = strText;
    // The first type is skipped because the text above already names its file, host_key.
    for (const QString& strType : m_hostKeyTypes.mid(1))
        strConfigText += QStringLiteral("HostKey ") + HostKeyFile(strType) + '\n';
    // Added lines come last. For a keyword that takes a single value sshd keeps the first it
    // reads, so they can add settings but not replace those above.
    strConfigText += m_extraConfig;
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        config.write(strConfigText.toUtf8()) < 0) {
        m_strError = QStringLiteral("no sshd_config");
        return false;
    }
    // Closing flushes the buffered text, so sshd finds the whole file when it starts.
    config.close();
    // A port found free may be taken before sshd binds it; another is tried then.
    const quint16 nFixedPort = m_nPort;
    // On a first start each of the five tries takes a fresh port. With a fixed port there is only
    // one, since a failure returns at the end of the first round.
    for (int nTry = 0; nTry < 5; ++nTry) {
        const quint16 nPort = nFixedPort != 0 ? nFixedPort : FreePort();
        m_process.setProgram(QStringLiteral("/usr/sbin/sshd"));
        // -D keeps sshd in the foreground, so m_process stays the listener itself and
        // SignalSessions can find the sessions below its process id.
        m_process.setArguments({QStringLiteral("-D"), QStringLiteral("-f"), strConfig,
                                QStringLiteral("-p"), QString::number(nPort), QStringLiteral("-E"),
                                m_dir.filePath(QStringLiteral("sshd.log"))});
        m_process.start();
        if (!m_process.waitForStarted(kStartTimeoutMs)) {
            m_strError = QStringLiteral("sshd: ") + m_process.errorString();
            return false;
        }
        // Ready once it greets.
        QDeadlineTimer deadline(kStartTimeoutMs);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (Greets(nPort)) {
                m_nPort = nPort;
                return true;
            }
            QThread::msleep(50);
        }
        // The end of the log usually names the cause, such as a bad configuration line or a port
        // in use.
        m_strError = QStringLiteral("sshd did not start: ") + QString::fromUtf8(Log().right(2000));
        // QProcess cannot start again while its process runs, so this one is ended before the next
        // try.
        Stop();
        if (nFixedPort != 0)
            return false;
    }
    return false;
}

bool CSshdServer::Start() {
    return Prepare() && Launch();
}

bool CSshdServer::Restart() {
    // Stop sets m_nPort to 0, so the port is saved and put back; otherwise Launch would choose
    // another and the client's address would no longer fit.
    const quint16 nPort = m_nPort;
    Stop();
    m_nPort = nPort;
    return Launch();
}

bool CSshdServer::RestartWithNewHostKey() {
    const quint16 nPort = m_nPort;
    Stop();
    m_nPort = nPort;
    // The new key is made while sshd is down, as it loads host keys at its start. A known_hosts
    // line taken earlier then names the same address with the wrong key.
    return MakeHostKey() && Launch();
}

bool CSshdServer::RestartForbidding(const QString& strRequests) {
    const quint16 nPort = m_nPort;
    Stop();
    m_nPort = nPort;
    // Stays in force for later restarts until this is called again; an empty string drops the -P
    // option.
    m_strForbiddenRequests = strRequests;
    return Launch();
}

void CSshdServer::Stop() {
    if (m_process.state() != QProcess::NotRunning) {
        // Sessions are found through the listener's children, so they must go while it still
        // lives. Once it has ended they would belong to another parent and keep their connections
        // open.
        CutSessions();
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    m_nPort = 0;
}

// SIGKILL leaves the session no chance to say goodbye to the client. The result counts processes,
// not connections.
int CSshdServer::CutSessions() {
    return SignalSessions(SIGKILL);
}

// Walks the process tree below the listener, which is only a starting point and gets no signal
// itself. With listener 100, its child 120 and that one's child 125, the signal goes to 120 and
// 125 and the result is 2.
int CSshdServer::SignalSessions(int nSignal) {
    const qint64 nPid = m_process.processId();
    if (nPid <= 0)
        return 0;
    // Each connection has a privileged monitor and, below it, the user's session process that
    // holds the connection too: both go.
    std::vector<pid_t> sessions;
    std::vector<pid_t> parents{static_cast<pid_t>(nPid)};
    while (!parents.empty()) {
        const pid_t nParent = parents.back();
        parents.pop_back();
        // The kernel lists the direct children here, separated by spaces. A process that has ended
        // meanwhile has no such file and is passed over.
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(nParent));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().trimmed().split(' ')) {
            // An empty list still splits into one empty word, which converts to 0. It must be
            // dropped, because kill() with 0 would signal the test's own process group.
            if (const auto nChild = static_cast<pid_t>(child.toLongLong()); nChild > 0) {
                sessions.push_back(nChild);
                parents.push_back(nChild);
            }
        }
    }
    // Signals start only after the whole tree is read: killing a parent first would move its
    // children elsewhere and hide them from the walk.
    int nCut = 0;
    for (const pid_t nSession : sessions)
        if (::kill(nSession, nSignal) == 0)
            ++nCut;
    return nCut;
}

CSshAgent::CSshAgent() = default;

// Asks the agent to end, forces it after five seconds, and waits so that it is gone before its
// directory is removed.
CSshAgent::~CSshAgent() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString CSshAgent::SocketPath() const {
    return m_dir.filePath(QStringLiteral("agent.sock"));
}

bool CSshAgent::Start(QString* pError) {
    // -D keeps the agent a child of the test, and -a sets the socket's path, so its output need
    // not be parsed.
    m_process.start(QStringLiteral("ssh-agent"),
                    {QStringLiteral("-D"), QStringLiteral("-a"), SocketPath()});
    QDeadlineTimer deadline(kStartTimeoutMs);
    // The socket file's appearance is the sign that the agent is up; it is looked for every 20 ms.
    while (!QFile::exists(SocketPath()) && !deadline.hasExpired() &&
           m_process.state() != QProcess::NotRunning)
        QThread::msleep(20);
    if (!QFile::exists(SocketPath())) {
        *pError = QStringLiteral("ssh-agent did not start: ") + m_process.errorString();
        return false;
    }
    return true;
}

bool CSshAgent::AddKey(const QString& strKeyPath, QString* pError) {
    // The socket is set in a copy of the environment handed to ssh-add alone, so the test's own
    // SSH_AUTH_SOCK stays as it was.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), SocketPath());
    QString strError;
    const bool bAdded = !Run(QStringLiteral("ssh-add"), {QStringLiteral("-q"), strKeyPath},
                             strError, {}, &environment)
                             .isNull();
    if (!bAdded)
        *pError = strError;
    return bAdded;
}
