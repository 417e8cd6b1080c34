// How a failed store is reported: the step it ended, and its cause in the user's language, with
// the server's own reply line where the server refused.
#include "transfer/FtpConnection.h"

#include "log/Format.h"
#include "res/Strings.h"
#include "transfer/WholeFile.h"

PeerCertificateFacts CFtpConnection::CertificateFacts(const ServerAddress& address) const {
    PeerCertificateFacts facts;
    if (const CPeerCertificate* pCertificate = m_tls.Certificate())
        facts = pCertificate->Facts(address);
    if (m_state.bNoTrustStore)
        facts.reasons.insert(facts.reasons.begin(), res::kNoTrustStore);
    return facts;
}

bool TakeReaderFailure(const CPieceReader* pReader, UploadFailure& failure) {
    if (pReader == nullptr)
        return false;
    if (pReader->ReadError() != 0) {
        failure.nKind = UploadFailure::LocalError;
        failure.nCode = pReader->ReadError();
        return true;
    }
    if (pReader->Shrank()) {
        failure.strText = FormatText(res::kFileShrank, static_cast<long long>(pReader->Size()),
                                     static_cast<long long>(pReader->BytesRead()));
        return true;
    }
    return false;
}

UploadFailure CFtpConnection::Failure(CURLcode nResult, const StoreRequest& store) {
    UploadFailure failure;
    failure.nStep = m_state.nStep;
    if (m_state.bTls && TlsFailure(nResult, store, failure))
        return failure;
    if (m_state.bChanged) {
        failure.nStep = UploadStep::Copy;
        failure.bChangedDuringCopy = true;
        failure.strText = res::kFileChangedDuringCopy;
        return failure;
    }
    if (TakeReaderFailure(m_pReader.get(), failure))
        return failure;
    if (m_state.bReadOnly)
        return ReadOnlyFailure(store.strRemotePath, m_state.strMode);
    // libcurl gives up on a reply far shorter than an endless one, and says the connection went.
    if (m_state.replyLines.IsOverlong()) {
        failure.strText = res::kReplyTooLong;
        return failure;
    }
    if (m_state.bServerSpoke && !m_state.bFinalReplySeen) {
        // Its reply is the cause; under TLS it cannot be read past libcurl.
        const std::string strWords = LogSafeText(m_state.strServerWords, store.strPassword);
        m_state.nStoreCode = strWords.empty() ? 0 : FtpReplyCode(strWords);
        m_state.strStoreReply = strWords;
        failure.strText = strWords.empty() ? FormatText(res::kServerAnsweredDuringCopy,
                                                        CauseOf(nResult, store).c_str())
                                           : strWords;
        return failure;
    }
    if (m_state.nOverdue == WaitKind::ConnectBack) {
        failure.strText = FormatText(res::kNoConnectBack, m_timeouts.nAcceptSeconds);
        return failure;
    }
    if (m_state.nOverdue == WaitKind::Drain) {
        failure.strText = FormatText(res::kDataNotTaken, m_timeouts.nStallSeconds);
        return failure;
    }
    if (m_state.nOverdue == WaitKind::FinalReply) {
        failure.strText = FormatText(res::kNoFinalReply, m_timeouts.nReplySeconds);
        return failure;
    }
    // A final reply that says the server could not write the file (a full disk, a quota) ends
    // the copy, not what follows it: the file never was whole on the server. The same reply
    // while the copy still goes (whichever comes first is timing) is said the same way.
    if (m_state.bFinalReplySeen && IsFtpWriteFailure(m_state.nStoreCode))
        failure.nStep = UploadStep::Copy;
    const bool bRefused = m_state.bReplyToLastCommand && m_state.nReplyCode >= 400;
    if (bRefused && m_state.nStep == UploadStep::ChangeDir) {
        failure.nKind = UploadFailure::ServerCode;
        failure.nCode = m_state.nReplyCode;
    }
    failure.strText =
        LogSafeText(bRefused ? m_state.strReplyLine : CauseOf(nResult, store), store.strPassword);
    return failure;
}

std::string CFtpConnection::CauseOf(CURLcode nResult, const StoreRequest& store) const {
    const char* pszHost = store.address.strHost.c_str();
    const int nPort = store.address.nPort;
    const std::string_view curlError = m_szCurlError;
    switch (nResult) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return FormatText(res::kCauseHostNotFound, pszHost);
    case CURLE_COULDNT_CONNECT:
        return FormatText(res::kCauseConnectFailed, pszHost, nPort);
    case CURLE_OPERATION_TIMEDOUT:
        return FormatText(res::kCauseTimedOut, pszHost, nPort);
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE: // the same bound's own code from 8.6 on
        return res::kReplyTooLong;
#endif
    case CURLE_RECV_ERROR:
        // libcurl's bound on one reply (300 kB in 7.88), which an endless reply passes at once.
        if (curlError.find("Too large response") != std::string_view::npos)
            return res::kReplyTooLong;
        [[fallthrough]];
    case CURLE_SEND_ERROR:
        return FormatText(curlError.find("reset") != std::string_view::npos
                              ? res::kCauseConnectionReset
                              : res::kCauseConnectionLost,
                          pszHost, nPort);
    case CURLE_GOT_NOTHING:
        return FormatText(res::kCauseConnectionLost, pszHost, nPort);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return FormatText(res::kCauseCertificate, pszHost, nPort);
    case CURLE_SSL_CONNECT_ERROR:
        return FormatText(res::kCauseTlsFailed, pszHost, nPort);
    default:
        break;
    }
    // libcurl 7.88.1 writes a harmless complaint into the error buffer when it sets up the
    // listening socket of active mode, and keeps only the first text: the code's text then says
    // more.
    if (!curlError.empty() && curlError.find("inet_ntop() failed") == std::string_view::npos)
        return std::string(curlError);
    return curl_easy_strerror(nResult);
}

// The failures that only a protected connection has, with texts of their own.
bool CFtpConnection::TlsFailure(CURLcode nResult, const StoreRequest& store,
                                UploadFailure& failure) {
    const auto CauseOr = [this, &store, nResult]() {
        return LogSafeText(m_state.bReplyToLastCommand ? m_state.strReplyLine
                                                       : CauseOf(nResult, store),
                           store.strPassword);
    };
    if (m_state.bDataUnprotected) {
        failure.strText = res::kTlsDataUnprotected;
        return true;
    }
    // OpenSSL takes at most 100 kB of certificates in a handshake (its max_cert_list).
    if (std::string_view(m_szCurlError).find("excessive message size") != std::string_view::npos) {
        failure.strText = res::kCertificateChainTooLong;
        return true;
    }
    switch (nResult) {
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION: {
        const char* pszTls = curl_version_info(CURLVERSION_NOW)->ssl_version;
        failure.strText = FormatText(res::kTlsUnavailable, pszTls != nullptr ? pszTls : "");
        return true;
    }
    case CURLE_USE_SSL_FAILED:
        failure.strText = FormatText(m_state.strLastVerb == "PROT" ? res::kTlsDataNotProtected
                                                                   : res::kTlsNotRequested,
                                     CauseOr().c_str());
        return true;
    case CURLE_SSL_CONNECT_ERROR:
        // A server that speaks plain FTP on the port answers the handshake with its greeting.
        if (m_state.nStep != UploadStep::Connect ||
            store.address.nSecurity != FtpSecurity::ImplicitTls)
            return false;
        failure.strText = FormatText(res::kTlsNoImplicitHandshake, CauseOr().c_str());
        return true;
    case CURLE_PEER_FAILED_VERIFICATION:
        // The data connection's certificate is checked too; only the control connection's
        // failure is the unknown certificate the user may be asked about.
        if (m_state.nStep == UploadStep::Connect && store.strPinnedKey.empty() &&
            m_tls.Certificate())
            m_state.nTlsRefusal = TlsRefusalKind::Unverified;
        return false;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        m_state.nTlsRefusal = TlsRefusalKind::KeyChanged;
        return false;
    default:
        return false;
    }
}
