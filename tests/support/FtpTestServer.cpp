// pyftpdlib on loopback with a writable and a read-only directory.
#include "support/FtpTestServer.h"

#include "support/TestCertificates.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

// Starts a Python FTP server on loopback with the chosen options and gives tests a view of its
// files and its command log. Start turns the options into script arguments; SwitchCertificate and
// TakeClosedConnections then talk to the running script through the base class. Files are read
// straight from the local root folder, not over FTP.
CFtpTestServer::CFtpTestServer() : CFtpTestServer(Options{}) {}

CFtpTestServer::CFtpTestServer(const Options& options) : m_options(options) {
    m_strAddress = options.strAddress;
}

QString CFtpTestServer::RootDir() const {
    return WorkDir() + QStringLiteral("/root");
}

// Plain concatenation, so strRemotePath must begin with a slash: "/upload/a.html" becomes
// RootDir() + "/upload/a.html".
QString CFtpTestServer::LocalPath(const QString& strRemotePath) const {
    return RootDir() + strRemotePath;
}

QByteArray CFtpTestServer::StoredFile(const QString& strRemotePath) const {
    QFile file(LocalPath(strRemotePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // readAll can give a null array for an empty file, and null is kept for "no such file".
    QByteArray content = file.readAll();
    if (content.isNull())
        content = QByteArray(""); // empty but present
    return content;
}

bool CFtpTestServer::Start() {
    // Both folders exist before the script runs, since it gets the root and the name of the
    // read-only folder as arguments.
    QDir().mkpath(RootDir() + QStringLiteral("/upload"));
    QDir().mkpath(RootDir() + QStringLiteral("/readonly"));
    QStringList arguments{QStringLiteral("--root"),
                          RootDir(),
                          QStringLiteral("--readonly"),
                          QStringLiteral("readonly"),
                          QStringLiteral("--user"),
                          m_options.strUserName,
                          QStringLiteral("--password"),
                          m_options.strPassword,
                          QStringLiteral("--auth-failed-delay"),
                          QString::number(m_options.dAuthFailedDelay)};
    if (m_options.bAnonymous)
        arguments << QStringLiteral("--anonymous") << QStringLiteral("anonymous");
    if (m_options.bLogCloses)
        arguments << QStringLiteral("--log-closes");
    if (m_options.bRefuseProt)
        arguments << QStringLiteral("--refuse-prot");
    if (m_options.nReadLimit > 0)
        arguments << QStringLiteral("--read-limit") << QString::number(m_options.nReadLimit);
    // A chain file replaces only the certificate argument; the key still comes from
    // strCertificate, so the chain's first certificate must belong to that key.
    if (!m_options.strTls.isEmpty() && m_options.pCertificates != nullptr)
        arguments << QStringLiteral("--tls") << m_options.strTls << QStringLiteral("--cert")
                  << (m_options.strChainFile.isEmpty()
                          ? m_options.pCertificates->CertFile(m_options.strCertificate)
                          : m_options.strChainFile)
                  << QStringLiteral("--key")
                  << m_options.pCertificates->KeyFile(m_options.strCertificate);
    return CScriptServer::Start(QStringLiteral("ftp_server.py"), arguments);
}

bool CFtpTestServer::SwitchCertificate(const QString& strName) {
    if (m_options.pCertificates == nullptr)
        return false;
    const QByteArray line = "cert " +
                            QFile::encodeName(m_options.pCertificates->CertFile(strName)) + ' ' +
                            QFile::encodeName(m_options.pCertificates->KeyFile(strName));
    // Waiting for the script's answer keeps a test from connecting before the new certificate is
    // in use.
    return SendLine(line) && WaitForCommand("CERT-SWITCHED").contains("CERT-SWITCHED");
}

QByteArrayList CFtpTestServer::TakeClosedConnections(int nConnections, int nTimeoutMs) {
    QByteArrayList lines;
    QDeadlineTimer deadline(nTimeoutMs);
    // Only the time left is handed to each wait, so nTimeoutMs bounds the whole loop and not one
    // round. On a timeout the lines gathered so far are returned, with fewer "CLOSED" among them
    // than asked for.
    while (lines.count("CLOSED") < nConnections && !deadline.hasExpired())
        lines += WaitForCommand("CLOSED", static_cast<int>(deadline.remainingTime()));
    return lines;
}

QString CFtpTestServer::ServerField() const {
    if (m_options.strTls == QLatin1String("explicit"))
        return QStringLiteral("ftpes://") + ServerName();
    if (m_options.strTls == QLatin1String("implicit"))
        return QStringLiteral("ftps://") + ServerName();
    return ServerName();
}
