// The certificate a server presented in a TLS handshake, and what the user is told about it.
#pragma once

#include "transfer/CertificateQuestion.h"
#include "transfer/ServerAddress.h"

#include <memory>
#include <string>

struct x509_st;

class CPeerCertificate {
public:
    // Keeps a reference of its own to the certificate. nChainError is OpenSSL's result of the
    // chain check (0: the chain verified).
    CPeerCertificate(x509_st* pCertificate, int nChainError);
    ~CPeerCertificate();

    CPeerCertificate(const CPeerCertificate&) = delete;
    CPeerCertificate& operator=(const CPeerCertificate&) = delete;

    // A certificate from PEM text, or none if the text holds none.
    static std::unique_ptr<CPeerCertificate> FromPem(const std::string& strPem,
                                                     int nChainError = 0);

    // SHA-256 of the certificate, colon-separated upper-case hex, as certificate viewers show it.
    std::string Fingerprint() const;
    // SHA-256 of the public key, in libcurl's pinned-key form "sha256//<base64>".
    std::string KeyPin() const;
    // Subject, issuer, validity, fingerprint, and every reason why the certificate does not
    // verify for that server: its chain, its dates and its names.
    PeerCertificateFacts Facts(const ServerAddress& address) const;

private:
    x509_st* m_pCertificate;
    int m_nChainError;
};
