// What the TLS handshakes of one transfer showed: the server's certificate with the result of its
// check, and how many connections finished their handshake.
#pragma once

#include "transfer/PeerCertificate.h"

#include <curl/curl.h>

#include <memory>
#include <vector>

struct ssl_st;
struct x509_store_ctx_st;

class CTlsObserver {
public:
    CTlsObserver();
    ~CTlsObserver();

    CTlsObserver(const CTlsObserver&) = delete;
    CTlsObserver& operator=(const CTlsObserver&) = delete;

    // For CURLOPT_SSL_CTX_FUNCTION, with the observer as CURLOPT_SSL_CTX_DATA: libcurl calls it
    // with the OpenSSL context of every connection it protects, control and data alike.
    static CURLcode OnSslContext(CURL* pCurl, void* pSslContext, void* pThis);

    // The certificate of the last full handshake, or none before one.
    const CPeerCertificate* Certificate() const { return m_pCertificate.get(); }
    // Connections whose handshake is complete; a resumed session counts like a new one.
    std::size_t ProtectedConnections() const { return m_handshakesDone.size(); }
    // Forgets what earlier transfers showed, for the next one.
    void Reset() {
        m_pCertificate.reset();
        m_handshakesDone.clear();
    }

private:
    static int OnVerifyChain(x509_store_ctx_st* pStore, void* pThis);
    static void OnInfo(const ssl_st* pSsl, int nWhere, int nResult);

    std::unique_ptr<CPeerCertificate> m_pCertificate;
    std::vector<const ssl_st*> m_handshakesDone;
};
