// ProFTPD with mod_sftp run for a test: unpacking, host keys, configuration, start and stop.
#include "ProftpdSftpServer.h"

#include "support/ScriptServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Ten minutes, given to each tool that RunTool starts, so a long fetch is allowed for.
constexpr int kFetchTimeoutMs = 600000;

// Runs a tool to its end and returns its standard output and error together. A null array means
// failure (not started, timed out or a nonzero exit code), with the command line and its output in
// strError. Callers must test isNull(), because a tool that succeeds may print nothing.
QByteArray RunTool(const QString& strProgram, const QStringList& arguments, QString& strError) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(strProgram, arguments);
    if (!process.waitForFinished(kFetchTimeoutMs) || process.exitCode() != 0) {
        strError = strProgram + ' ' + arguments.join(' ') + ": " +
                   QString::fromLocal8Bit(process.readAll());
        return {};
    }
    QByteArray output = process.readAll();
    // A silent success, such as chown's, can read as a null array. It becomes an empty but
    // non-null one here, or callers would take it for a failure.
    return output.isNull() ? QByteArray("") : output;
}

// Binds to port 0 on loopback, which makes the kernel pick an unused port, and reads the number
// back with getsockname. Returns 0 when a call fails.
quint16 FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(address);
    quint16 nPort = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0)
        nPort = ntohs(address.sin_port);
    // Closed before returning, so that the server can bind the same port itself.
    if (fd >= 0)
        ::close(fd);
    return nPort;
}

// Debian 13's ProFTPD has the delay, listing and transfer modules as loadable ones, which their
// directives (DelayTable, AllowOverwrite) need loaded first; Debian 12's has them built in and
// refuses to load them.
QString LoadedModules(const QString& strRoot) {
    // The module's .so file in the unpacked tree decides. With only mod_ls.so there the result is
    // "LoadModule mod_ls.c" and a newline; with none of the three it is empty.
    QString strConfig;
    for (const char* pszModule : {"mod_delay", "mod_ls", "mod_xfer"}) {
        if (QFileInfo::exists(strRoot + QStringLiteral("/usr/lib/proftpd/") +
                              QLatin1String(pszModule) + QStringLiteral(".so")))
            strConfig += QStringLiteral("LoadModule %1.c\n").arg(QLatin1String(pszModule));
    }
    return strConfig;
}

} // namespace

CProftpdSftpServer::CProftpdSftpServer()
    : m_dir(QStringLiteral("/run/ferno-proftpd-sftp-XXXXXX")) {}

CProftpdSftpServer::~CProftpdSftpServer() {
    // The server is stopped here, before the members go, because m_dir's destructor removes the
    // directory that holds its configuration, keys and logs. It gets five seconds to end by itself
    // before it is killed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString CProftpdSftpServer::LocalPath(const QString& strRemotePath) const {
    // The remote path must begin with a slash, as none is added: "/htdocs/a.txt" becomes
    // root/htdocs/a.txt under m_dir, the same root that DefaultRoot names in the configuration.
    return m_dir.filePath(QStringLiteral("root") + strRemotePath);
}

// Meant for one call per object, since the known_hosts lines are appended to m_knownHosts and
// never cleared.
bool CProftpdSftpServer::Start(const QString& strUser) {
    if (::geteuid() != 0) {
        m_strError = QStringLiteral("ProFTPD needs root for its chroot and password logins");
        return false;
    }
    // The unpacked tree is kept outside m_dir, so it outlives this object and a later run can find
    // it.
    QString strCache = qEnvironmentVariable("FERNO_REAL_SERVERS_DIR");
    if (strCache.isEmpty())
        strCache = QDir::tempPath() + QStringLiteral("/ferno-real-ftp-servers");
    if (RunTool(QStringLiteral("/bin/bash"),
                {CScriptServer::ScriptDir() + QStringLiteral("/fetch_ftp_servers.sh"), strCache},
                m_strError)
            .isNull())
        return false;
    const QString strRoot = strCache + QStringLiteral("/root");
    const QString strHtdocs = m_dir.filePath(QStringLiteral("root/htdocs"));
    // The steps depend on their order: chown needs the directory to exist. Only htdocs goes to the
    // user, while the chroot above it stays root's. QTemporaryDir creates its directory for the
    // owner alone, so it is opened to 0755 for the logged-in user to reach what lies below.
    if (!QDir().mkpath(strHtdocs) ||
        RunTool(QStringLiteral("chown"), {strUser, strHtdocs}, m_strError).isNull() ||
        !QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup | QFile::ReadOther |
                                                 QFile::ExeOther))
        return false;
    // mod_sftp reads host keys in PEM.
    for (const QString& strType : {QStringLiteral("rsa"), QStringLiteral("ecdsa")}) {
        const QString strKey = m_dir.filePath(QStringLiteral("host_") + strType);
        // Passing -N keeps ssh-keygen from stopping to ask for a passphrase. It writes host_rsa
        // for SFTPHostKey and host_rsa.pub for the known_hosts line, and likewise for ecdsa.
        if (RunTool(QStringLiteral("ssh-keygen"),
                    {QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("PEM"),
                     QStringLiteral("-t"), strType, QStringLiteral("-N"), QString(),
                     QStringLiteral("-f"), strKey},
                    m_strError)
                .isNull())
            return false;
    }
    // Chosen before the known_hosts lines and the configuration are built, as both contain it.
    m_nPort = FreePort();
    for (const QString& strType : {QStringLiteral("rsa"), QStringLiteral("ecdsa")}) {
        QFile pub(m_dir.filePath(QStringLiteral("host_") + strType + ".pub"));
        if (!pub.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> words = pub.readAll().trimmed().split(' ');
        m_knownHosts += QStringLiteral("[127.0.0.1]:%1 ").arg(m_nPort).toUtf8() + words.value(0) +
                        ' ' + words.value(1) + '\n';
    }
    // The first arg() fills %1; the second fills %2 to %4 in one pass, so a percent sign in a path
    // is not taken for a placeholder. %4 stands directly before DelayTable because the module
    // lines are either empty or end in a newline. ModulePath has to precede each LoadModule, and
    // mod_sftp has to be loaded before the SFTP directives.
    const QString strConfig = QStringLiteral("ServerName \"Ferno SFTP test\"\n"
                                             "ServerType standalone\n"
                                             "Port %1\n"
                                             "DefaultAddress 127.0.0.1\n"
                                             "SocketBindTight on\n"
                                             "UseIPv6 off\n"
                                             "User nobody\n"
                                             "Group nogroup\n"
                                             "PidFile %2/proftpd.pid\n"
                                             "ScoreboardFile %2/proftpd.scoreboard\n"
                                             "WtmpLog off\n"
                                             "UseReverseDNS off\n"
                                             "SystemLog %2/proftpd.log\n"
                                             "ModulePath %3/usr/lib/proftpd\n"
                                             "%4DelayTable none\n"
                                             "AuthOrder mod_auth_unix.c\n"
                                             "RequireValidShell off\n"
                                             "DefaultRoot %2/root\n"
                                             "Umask 022\n"
                                             "AllowOverwrite on\n"
                                             "LoadModule mod_sftp.c\n"
                                             "SFTPEngine on\n"
                                             "SFTPLog %2/sftp.log\n"
                                             "SFTPHostKey %2/host_rsa\n"
                                             "SFTPHostKey %2/host_ecdsa\n"
                                             "SFTPAuthMethods password\n")
                                  .arg(m_nPort)
                                  .arg(m_dir.path(), strRoot, LoadedModules(strRoot));
    QFile config(m_dir.filePath(QStringLiteral("proftpd.conf")));
    if (!config.open(QIODevice::WriteOnly) || config.write(strConfig.toUtf8()) < 0) {
        m_strError = QStringLiteral("no proftpd.conf");
        return false;
    }
    // Flushes the buffered text to disk before the server reads it.
    config.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // With -n the server does not detach, so m_process stays the server itself and the destructor
    // can stop it.
    m_process.start(
        strRoot + QStringLiteral("/usr/sbin/proftpd"),
        {QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-c"), config.fileName()});
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        QString strError;
        // A scan that prints an ssh-rsa key shows that mod_sftp is answering, not merely that the
        // port is open. Until then a failed scan returns a null array, which contains nothing, and
        // the loop tries again; its message goes to the local strError and leaves m_strError
        // alone.
        if (RunTool(QStringLiteral("ssh-keyscan"),
                    {QStringLiteral("-p"), QString::number(m_nPort), QStringLiteral("127.0.0.1")},
                    strError)
                .contains("ssh-rsa"))
            return true;
        QThread::msleep(100);
    }
    // The server's merged output goes into the message. If it is still running after the deadline,
    // the destructor ends it.
    m_strError =
        QStringLiteral("proftpd did not start: ") + QString::fromLocal8Bit(m_process.readAll());
    return false;
}
