// pyftpdlib on loopback with a writable and a read-only directory.
#include "support/FtpTestServer.h"

#include <QDir>
#include <QFile>

CFtpTestServer::CFtpTestServer() : CFtpTestServer(OPTIONS{}) {}

CFtpTestServer::CFtpTestServer(const OPTIONS& options) : m_options(options) {
    m_strAddress = options.strAddress;
}

QString CFtpTestServer::RootDir() const {
    return WorkDir() + QStringLiteral("/root");
}

QString CFtpTestServer::LocalPath(const QString& strRemotePath) const {
    return RootDir() + strRemotePath;
}

QByteArray CFtpTestServer::StoredFile(const QString& strRemotePath) const {
    QFile file(LocalPath(strRemotePath));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray content = file.readAll();
    if (content.isNull())
        content = QByteArray(""); // empty but present
    return content;
}

bool CFtpTestServer::Start() {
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
    return CScriptServer::Start(QStringLiteral("ftp_server.py"), arguments);
}
