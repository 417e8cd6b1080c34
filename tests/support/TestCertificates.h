// Certificates made fresh for a test by make_certs.py: a test authority, a server certificate
// signed by it, and the faulty ones (self-signed, wrong host, expired, unknown authority), with
// their fingerprints and key pins as a library other than the program's computed them.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class CTestCertificates {
public:
    // Makes them all; false with the reason in ErrorText() if it could not.
    bool Make();
    QString ErrorText() const { return m_strError; }

    // The test authority's certificate, the one trust store file the tests hand over.
    QString CaFile() const { return File("ca", ".pem"); }
    QString CertFile(const QString& strName) const { return File(strName, ".pem"); }
    QString KeyFile(const QString& strName) const { return File(strName, ".key"); }
    QByteArray Pem(const QString& strName) const;
    // SHA-256 of the certificate, colon-separated upper-case hex.
    QByteArray Fingerprint(const QString& strName) const;
    // "sha256//<base64>" of its public key.
    QByteArray KeyPin(const QString& strName) const;

private:
    QString File(const QString& strName, const char* pszSuffix) const;

    QTemporaryDir m_dir;
    QString m_strError;
};
