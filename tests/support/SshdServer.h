// OpenSSH's sshd for tests: started on a free loopback port with a host key, a configuration and
// a log of the run's own, one system user chrooted with internal-sftp (a writable /htdocs/ and a
// read-only /readonly/ in the chroot), and an ssh-agent of the test's own. Needs root, as sshd
// does for password logins and chroots; CI runs as root.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class CSshdServer {
public:
    CSshdServer();
    ~CSshdServer();

    CSshdServer(const CSshdServer&) = delete;
    CSshdServer& operator=(const CSshdServer&) = delete;

    // Makes the user, the chroot and the host key and starts sshd; false with the reason in
    // ErrorText() when it could not.
    bool Start();
    // Before Start: the host key types sshd offers ("ed25519", "ecdsa", "rsa"), ed25519 alone
    // unless set. The first is the one KnownHostsLine() and Fingerprint() describe.
    void SetHostKeyTypes(const QStringList& types) { m_hostKeyTypes = types; }
    // The host key of that type as a known_hosts line without the host ("TYPE BASE64"), and
    // its fingerprint.
    QString HostKeyOfType(const QString& strType) const;
    QString FingerprintOfType(const QString& strType) const;
    // The host key's file of that type, to sign a host certificate for it.
    QString HostKeyPath(const QString& strType) const;
    // Before Start: lines added to sshd_config (a HostCertificate, say).
    void AddConfigLine(const QString& strLine) { m_extraConfig += strLine + '\n'; }
    void Stop();
    // Stops sshd and starts it again on the same port with the same keys and the lines added.
    bool Restart();
    // Stops sshd, gives it a new host key and starts it again on the same port.
    bool RestartWithNewHostKey();
    // Stops sshd and starts it again on the same port with these SFTP requests refused
    // (internal-sftp -P, as "rename,posix-rename"); empty: none.
    bool RestartForbidding(const QString& strRequests);
    // Ends, by their process ids, the session processes that sshd started for the connections
    // open now (the listener goes on), as a network cut would end them.
    int CutSessions();
    // Sends the signal to those processes instead: SIGSTOP makes a server that stops answering.
    int SignalSessions(int nSignal);
    // Lets the key (a public key file's line) log in.
    bool AuthorizeKey(const QByteArray& publicKeyLine);

    QString ErrorText() const { return m_strError; }
    quint16 Port() const { return m_nPort; }
    QString ServerField() const; // "sftp://127.0.0.1:PORT"
    static QString UserName();
    static QString Password();
    // "[127.0.0.1]:PORT TYPE BASE64", a known_hosts line for the host key.
    QString KnownHostsLine() const;
    // The host key's fingerprint as OpenSSH's ssh-keygen -l shows it: "SHA256:...".
    QString Fingerprint() const;
    QString HostKeyType() const;
    // The local path of a path in the chroot, such as "/htdocs/index.html".
    QString LocalPath(const QString& strRemotePath) const;
    // sshd's log (LogLevel DEBUG) since the start, with internal-sftp's line for each request
    // ("rename old \"A\" new \"B\"", "posix-rename old ...", "remove name ...").
    QByteArray Log() const;
    // Makes a key pair without a passphrase at strPath (and strPath.pub).
    static bool MakeClientKey(const QString& strPath, QString* pError);
    // The same of a type ("ed25519", "ecdsa", "rsa") and with a passphrase when one is given.
    static bool MakeClientKeyOfType(const QString& strPath, const QString& strType,
                                    const QString& strPassphrase, QString* pError);

private:
    bool Prepare();
    bool MakeHostKey();
    bool Launch();

    QString HostKeyFile(const QString& strType) const;

    QStringList m_hostKeyTypes{QStringLiteral("ed25519")};
    QString m_extraConfig;
    QTemporaryDir m_dir; // under /run: every part of a chroot's path must be root's, none /tmp
    QProcess m_process;
    quint16 m_nPort = 0;
    QString m_strError;
    QString m_strForbiddenRequests;
};

// An ssh-agent of the test's own on a socket in a temporary directory.
class CSshAgent {
public:
    CSshAgent();
    ~CSshAgent();
    CSshAgent(const CSshAgent&) = delete;
    CSshAgent& operator=(const CSshAgent&) = delete;

    bool Start(QString* pError);
    bool AddKey(const QString& strKeyPath, QString* pError);
    QString SocketPath() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};
