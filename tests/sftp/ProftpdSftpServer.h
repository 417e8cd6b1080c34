// ProFTPD 1.3.8's mod_sftp for tests: unpacked from Debian's package by fetch_ftp_servers.sh and
// run in the foreground on a free loopback port with RSA and ECDSA host keys, password logins
// of the sshd fixture's user, chrooted to a directory of the run's own with a writable /htdocs/.
// Needs root and the user CSshdServer makes.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class CProftpdSftpServer {
public:
    CProftpdSftpServer();
    ~CProftpdSftpServer();
    CProftpdSftpServer(const CProftpdSftpServer&) = delete;
    CProftpdSftpServer& operator=(const CProftpdSftpServer&) = delete;

    // False with the reason in ErrorText() when it could not start.
    bool Start(const QString& strUser);
    QString ErrorText() const { return m_strError; }
    quint16 Port() const { return m_nPort; }
    // known_hosts lines for its host keys.
    QByteArray KnownHostsLines() const { return m_knownHosts; }
    QString LocalPath(const QString& strRemotePath) const;

private:
    QTemporaryDir m_dir; // under /run, root's all the way up, as a chroot must be
    QProcess m_process;
    quint16 m_nPort = 0;
    QByteArray m_knownHosts;
    QString m_strError;
};
