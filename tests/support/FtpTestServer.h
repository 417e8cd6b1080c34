// A real FTP server for tests: pyftpdlib on a free loopback port, with one user, a writable tree
// (/ and /upload/ in it) and a read-only directory /readonly/, and a log of the commands it got;
// optionally FTPS, explicit or implicit, that requires TLS and session reuse on both connections.
#pragma once

#include "support/ScriptServer.h"

class CTestCertificates;

class CFtpTestServer : public CScriptServer {
public:
    struct Options {
        QString strUserName = QStringLiteral("ferno");
        QString strPassword = QStringLiteral("s3cret-Pass");
        QString strAddress = QStringLiteral("127.0.0.1"); // or "::1"
        double dAuthFailedDelay = 3.0; // pyftpdlib's own delay of a refused login
        bool bAnonymous = false;       // also let "anonymous" in, to /anonymous/ as its "/"
        QString strTls;                // "explicit" or "implicit" FTPS; empty: plain FTP
        const CTestCertificates* pCertificates = nullptr;  // with strTls
        QString strCertificate = QStringLiteral("server"); // the one the server shows
        QString strChainFile;     // with strTls: a PEM chain to show instead, with its key's name
        bool bLogCloses = false;  // "CLOSED" in the log when a control connection has ended
        bool bRefuseProt = false; // with strTls: PROT P refused with 534
        int nReadLimit = 0;       // bytes per second a plain data connection takes in; 0: any
    };

    CFtpTestServer();
    explicit CFtpTestServer(const Options& options);

    bool Start();
    // From now on new connections see another certificate of the set; waits until they do.
    bool SwitchCertificate(const QString& strName);
    // Waits, at most nTimeoutMs, until n more control connections have ended (bLogCloses), and
    // gives their command lines.
    QByteArrayList TakeClosedConnections(int nConnections, int nTimeoutMs = 10000);
    // The server field that reaches this server: "ftpes://" or "ftps://" before the address
    // for FTPS, the bare address for plain FTP.
    QString ServerField() const;

    QString UserName() const { return m_options.strUserName; }
    QString Password() const { return m_options.strPassword; }
    // Local directory that the server shows as "/".
    QString RootDir() const;
    // The local path of a path on the server, such as "/upload/index.html".
    QString LocalPath(const QString& strRemotePath) const;
    // The bytes of a stored file, or a null array when there is none.
    QByteArray StoredFile(const QString& strRemotePath) const;

private:
    Options m_options;
};
