// Debian's own FTP servers for tests: vsftpd, ProFTPD with mod_tls (and mod_sftp for SFTP) and
// Pure-FTPd, unpacked from their packages by fetch_ftp_servers.sh and run in the foreground on a
// free loopback port, each with a configuration written for the run, a system user made for it
// and chrooted to its home, in which "/htdocs/" is the one writable folder, and the test
// authority's server certificate (a host key of the run's own for SFTP).
// They need root (chroot, a system user); CRealFtpServer::CannotRunReason() says when they cannot.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class CTestCertificates;

class CRealFtpServer {
public:
    enum class Kind { Vsftpd, ProFtpd, PureFtpd };
    enum class Security {
        Plain,    // FTP without TLS
        Explicit, // AUTH TLS required before the login, protected data connections required
        Implicit, // TLS from the first byte, protected data connections required
        Sftp,     // SFTP instead of FTP, with a password login (ProFTPD's mod_sftp only)
    };

    CRealFtpServer(Kind nKind, Security nSecurity, const CTestCertificates* pCertificates);
    ~CRealFtpServer();
    CRealFtpServer(const CRealFtpServer&) = delete;
    CRealFtpServer& operator=(const CRealFtpServer&) = delete;

    // Why no real server can run on this machine (not root, no useradd), or empty.
    static QString CannotRunReason();
    // Whether the server offers the security at all (Pure-FTPd has no implicit TLS, only
    // ProFTPD speaks SFTP).
    static bool Offers(Kind nKind, Security nSecurity);
    static QString Name(Kind nKind);
    static QString Name(Security nSecurity);
    // Whether the server turns CRLF into LF when it stores a file sent as TYPE A; one that does
    // not stores the bytes as they came over the wire. Texts without a lone CR only.
    static bool StoresTextLineEndsAsLf(Kind nKind);

    // Before Start: the server refuses RNFR and RNTO, as sites that forbid renaming do.
    void RefuseRenames() { m_bRefuseRenames = true; }
    // Before Start: the server refuses RNTO alone (vsftpd and ProFTPD only).
    void RefuseRenameTo() { m_bRefuseRenameTo = true; }
    static bool CanRefuseRenameTo(Kind nKind) { return nKind != Kind::PureFtpd; }
    // Before Start: the server refuses names that begin with a dot, as shared hosts commonly do
    // (vsftpd deny_file, ProFTPD PathDenyFilter, Pure-FTPd -x).
    void RefuseDotFiles() { m_bRefuseDotFiles = true; }
    // Before Start: the server reads uploads at most this fast, leaving the rest in the socket
    // buffers, as a busy or distant server does. vsftpd and ProFTPD only.
    void LimitUploadRate(int nBytesPerSecond) { m_nUploadRate = nBytesPerSecond; }
    static bool CanLimitUploadRate(Kind nKind) { return nKind != Kind::PureFtpd; }
    // Before Start: ProFTPD's mod_quotatab lets the login store this many bytes in all, counted
    // in its file tables, as hosts set quotas. ProFTPD only.
    void LimitStoredBytes(qint64 nBytes) { m_nStoredBytesLimit = nBytes; }
    // Before Start: vsftpd closes a control connection idle this long ("421 Timeout.").
    void CloseIdleSessionsAfter(int nSeconds) { m_nIdleSeconds = nSeconds; }
    // Whether ReceivedCommands() can tell what the server received (Pure-FTPd logs no commands).
    static bool LogsCommands(Kind nKind) { return nKind != Kind::PureFtpd; }

    // Unpacks the packages if needed, makes the user and starts the server; waits until it
    // accepts connections. False with the reason in ErrorText() if it could not.
    bool Start();
    void Stop();
    // Ends the running server, and every connection to it, and starts it again on the same port
    // with the same user, as an administrator's restart does.
    bool Restart();
    bool IsRunning() const { return m_nPort != 0; }
    QString ErrorText() const { return m_strError; }

    // "127.0.0.1:port", with "ftpes://", "ftps://" or "sftp://" before it: the server field form.
    QString ServerField() const;
    // SFTP: the host key as a known_hosts line, "[127.0.0.1]:PORT TYPE BASE64".
    QString KnownHostsLine() const;
    QString UserName() const { return m_strUser; }
    QString Password() const { return m_strPassword; }
    quint16 Port() const { return m_nPort; }

    // The local path of a path on the server, such as "/htdocs/index.html".
    QString LocalPath(const QString& strRemotePath) const;
    // The bytes of a stored file, or a null array when there is none.
    QByteArray StoredFile(const QString& strRemotePath) const;
    // Every entry of a folder on the server, hidden ones included, sorted.
    QStringList Entries(const QString& strRemoteDir) const;
    // Empties a folder on the server.
    bool ClearDir(const QString& strRemoteDir) const;
    // Every command line the server has received since it started, as its log has them.
    QByteArrayList ReceivedCommands() const;
    // The server's own output and logs, for a failure message.
    QString LogText() const;

private:
    bool Prepare();
    bool MakeUser();
    void RemoveUser();
    static void RemoveUsersOfEndedRuns();
    bool WriteConfig(QStringList& arguments);
    QStringList VsftpdArguments();
    QStringList ProFtpdArguments();
    QStringList PureFtpdArguments();
    bool MakePureFtpdUser();
    bool MakeHostKey();
    bool MakeQuotaTables();
    QString ProFtpdSecurity() const;
    bool Launch(const QStringList& arguments);
    bool WaitUntilListening();
    QString RunPath(const QString& strName) const { return m_runDir.filePath(strName); }

    Kind m_nKind;
    Security m_nSecurity;
    const CTestCertificates* m_pCertificates;
    QTemporaryDir m_runDir; // configuration, logs and the chroot "home/"
    QProcess m_process;
    QString m_strUser;
    QString m_strPassword;
    quint16 m_nPort = 0;
    quint16 m_nTriedPort = 0;
    bool m_bRefuseRenames = false;
    bool m_bRefuseRenameTo = false;
    bool m_bRefuseDotFiles = false;
    int m_nUploadRate = 0;          // bytes a second; 0: as fast as it can
    int m_nIdleSeconds = 0;         // 0: the server's default
    qint64 m_nStoredBytesLimit = 0; // 0: no quota
    QString m_strError;
};
