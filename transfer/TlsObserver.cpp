// Hooks in libcurl's OpenSSL contexts that watch, and never change, what the handshakes decide.
#include "transfer/TlsObserver.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>

namespace {

// Where a context keeps its observer, for the one callback that gets no pointer of its own.
int ObserverIndex() {
    static const int nIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return nIndex;
}

} // namespace

CTlsObserver::CTlsObserver() = default;

CTlsObserver::~CTlsObserver() = default;

CURLcode CTlsObserver::OnSslContext(CURL*, void* pSslContext, void* pThis) {
    auto* pContext = static_cast<SSL_CTX*>(pSslContext);
    if (ObserverIndex() < 0 || SSL_CTX_set_ex_data(pContext, ObserverIndex(), pThis) != 1)
        return CURLE_OUT_OF_MEMORY;
    // Runs instead of the chain check and runs it itself, so the result is OpenSSL's own; with
    // verification off (a pinned key) OpenSSL still calls it and ignores the result.
    SSL_CTX_set_cert_verify_callback(pContext, &CTlsObserver::OnVerifyChain, pThis);
    SSL_CTX_set_info_callback(pContext, &CTlsObserver::OnInfo);
    return CURLE_OK;
}

int CTlsObserver::OnVerifyChain(x509_store_ctx_st* pStore, void* pThis) {
    const int nVerified = X509_verify_cert(pStore);
    const int nError = nVerified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(pStore);
    if (X509* pLeaf = X509_STORE_CTX_get0_cert(pStore); pLeaf != nullptr)
        static_cast<CTlsObserver*>(pThis)->m_pCertificate =
            std::make_unique<CPeerCertificate>(pLeaf, nError);
    return nVerified;
}

void CTlsObserver::OnInfo(const ssl_st* pSsl, int nWhere, int) {
    if ((nWhere & SSL_CB_HANDSHAKE_DONE) == 0)
        return;
    auto* pObserver =
        static_cast<CTlsObserver*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(pSsl), ObserverIndex()));
    if (pObserver == nullptr)
        return;
    // TLS 1.3 may report the end of a handshake again after later messages of the same
    // connection; each connection counts once. Both connections live until the copy is over.
    auto& done = pObserver->m_handshakesDone;
    if (std::find(done.begin(), done.end(), pSsl) == done.end())
        done.push_back(pSsl);
}
