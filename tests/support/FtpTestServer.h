// A real FTP server for tests: pyftpdlib on a free loopback port, with one user, a writable tree
// (/ and /upload/ in it) and a read-only directory /readonly/, and a log of the commands it got.
#pragma once

#include "support/ScriptServer.h"

class CFtpTestServer : public CScriptServer {
public:
    struct OPTIONS {
        QString strUserName = QStringLiteral("ferno");
        QString strPassword = QStringLiteral("s3cret-Pass");
        QString strAddress = QStringLiteral("127.0.0.1"); // or "::1"
        double dAuthFailedDelay = 3.0; // pyftpdlib's own delay of a refused login
        bool bAnonymous = false;       // also let "anonymous" in, to /anonymous/ as its "/"
    };

    CFtpTestServer();
    explicit CFtpTestServer(const OPTIONS& options);

    bool Start();

    QString UserName() const { return m_options.strUserName; }
    QString Password() const { return m_options.strPassword; }
    // Local directory that the server shows as "/".
    QString RootDir() const;
    // The local path of a path on the server, such as "/upload/index.html".
    QString LocalPath(const QString& strRemotePath) const;
    // The bytes of a stored file, or a null array when there is none.
    QByteArray StoredFile(const QString& strRemotePath) const;

private:
    OPTIONS m_options;
};
