// The libcurl options of an upload: those of every connection (the server, the login, safety,
// TLS) and those of the store itself (the commands around it, the copy, the callbacks).
#include "transfer/FtpConnection.h"

#include "platform/LocalFile.h"
#include "transfer/CurlTransfer.h"
#include "transfer/KeptConnectionKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

namespace {

// libcurl's upload buffer, filled by one read of the file per callback. 64 KiB batches cost a
// system call per 64 KiB; larger ones brought the 1 GiB loopback upload level with curl's own.
constexpr long kBatchBytes = 512 * 1024;

// The contexts libcurl hands to CURLOPT_SSL_CTX_FUNCTION are OpenSSL's only when libcurl was
// built on OpenSSL of the major version this program was; anything else would be misread.
bool CurlUsesOurOpenSsl() {
    const curl_version_info_data* pInfo = curl_version_info(CURLVERSION_NOW);
    const std::string strCurlTls = pInfo->ssl_version != nullptr ? pInfo->ssl_version : "";
    const std::string strExpected = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
    return strCurlTls.rfind(strExpected, 0) == 0 &&
           OpenSSL_version_num() >> 28 == OPENSSL_VERSION_NUMBER >> 28;
}

} // namespace

std::string CFtpConnection::ConnectionKey(const StoreRequest& store, const TrustOptions& tls) {
    const ServerAddress& address = store.address;
    return KeptConnectionKey({std::to_string(static_cast<int>(address.nProtocol)),
                              std::to_string(static_cast<int>(address.nSecurity)), address.strHost,
                              std::to_string(address.nPort), store.strUserName, store.strPassword,
                              store.bBinary ? "I" : "A", store.bPassive ? "P" : "A",
                              store.strPinnedKey, tls.strCaFile});
}

CURLcode CFtpConnection::SetConnectionOptions(CURL* pCurl, const StoreRequest& store,
                                              const std::string& strPath) {
    CCurlOptions options(pCurl);
    // Every byte of the path escaped, "/" as %2F, so the URL says nothing but the one path; the
    // credentials travel beside it, never inside.
    char* pszPath = curl_easy_escape(pCurl, strPath.data(), static_cast<int>(strPath.size()));
    if (pszPath == nullptr)
        return CURLE_OUT_OF_MEMORY;
    const bool bImplicitTls = store.address.nSecurity == FtpSecurity::ImplicitTls;
    const std::string strUrl = std::string(bImplicitTls ? "ftps://" : "ftp://") +
                               ServerAuthority(store.address) + "/" + pszPath;
    curl_free(pszPath);

    options.Set(CURLOPT_URL, strUrl.c_str());
    options.Set(CURLOPT_PROTOCOLS_STR, bImplicitTls ? "ftps" : "ftp");
    options.Set(CURLOPT_PROXY, ""); // an HTTP proxy would turn the steps into one request
    options.Set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // libcurl would send an empty user name as a bare "USER "; FTP's name for no name is
    // "anonymous", and with no password either libcurl's anonymous login applies.
    if (!store.strUserName.empty() || !store.strPassword.empty()) {
        options.Set(CURLOPT_USERNAME,
                    store.strUserName.empty() ? "anonymous" : store.strUserName.c_str());
        options.Set(CURLOPT_PASSWORD, store.strPassword.c_str());
    }
    // Paths are absolute; libcurl changes no directory of its own.
    options.Set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    options.Set(CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    options.Set(CURLOPT_FTPPORT, store.bPassive ? nullptr : "-");
    options.Set(CURLOPT_FTP_USE_EPSV, 1L);
    options.Set(CURLOPT_FTP_USE_EPRT, 1L);
    // A PASV reply's address can point anywhere; the data goes to the host we logged in to.
    options.Set(CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // Without this the QUIT would happen later, out of sight, in the handle's cleanup; a kept
    // connection's QUIT is sent by CloseConnection(), bounded.
    const bool bKeep = m_bKeep && pCurl == m_pCurl.get();
    options.Set(CURLOPT_FORBID_REUSE, bKeep ? 0L : 1L);
    options.Set(CURLOPT_FRESH_CONNECT, bKeep ? 0L : 1L);
    options.Set(CURLOPT_NOSIGNAL, 1L);
    options.Set(CURLOPT_CONNECTTIMEOUT, m_timeouts.nConnectSeconds);
    // A little beyond ours, so that a final reply that never comes is reported by OnProgress,
    // whose bound starts when the server has had every byte.
    options.Set(CURLOPT_SERVER_RESPONSE_TIMEOUT, m_timeouts.nReplySeconds + kReplyMarginSeconds);
    if (options.Result() == CURLE_OK && store.address.nSecurity != FtpSecurity::Plain)
        options.Fail(SetTlsOptions(pCurl, store, pCurl == m_pCurl.get()));
    return options.Result();
}

CURLcode CFtpConnection::SetTlsOptions(CURL* pCurl, const StoreRequest& store, bool bObserve) {
    CCurlOptions options(pCurl);
    if (bObserve && !CurlUsesOurOpenSsl())
        return CURLE_NOT_BUILT_IN;
    // Both connections protected, or no upload: with this level libcurl never falls back to
    // clear text, fails when AUTH or PROT P is refused, and sends USER only after the handshake.
    options.Set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // libcurl's default asks "AUTH SSL" first; RFC 4217 names "AUTH TLS".
    options.Set(CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    options.Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The data connection resumes the control connection's session, which servers that guard
    // against stolen data connections insist on (vsftpd's require_ssl_reuse, FileZilla Server).
    options.Set(CURLOPT_SSL_SESSIONID_CACHE, 1L);
    // Without a store of authorities there is nothing a certificate could verify against: every
    // certificate is then unverified, and the user is asked about it like any other.
    std::string strCaFile = m_tlsOptions.strCaFile;
    if (strCaFile.empty()) {
        char* pszDefault = nullptr;
        if (curl_easy_getinfo(pCurl, CURLINFO_CAINFO, &pszDefault) == CURLE_OK &&
            pszDefault != nullptr)
            strCaFile = pszDefault;
    }
    if (!strCaFile.empty() && !platform::FileExists(strCaFile)) {
        m_state.bNoTrustStore = true;
        options.Set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        options.Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else if (!m_tlsOptions.strCaFile.empty()) {
        options.Set(CURLOPT_CAINFO, m_tlsOptions.strCaFile.c_str());
    }
    if (store.strPinnedKey.empty()) {
        options.Set(CURLOPT_SSL_VERIFYPEER, 1L);
        options.Set(CURLOPT_SSL_VERIFYHOST, 2L);
    } else {
        // The user trusted this one key for this server; it replaces the chain and the name
        // check, on the control and on the data connection alike.
        options.Set(CURLOPT_SSL_VERIFYPEER, 0L);
        options.Set(CURLOPT_SSL_VERIFYHOST, 0L);
        options.Set(CURLOPT_PINNEDPUBLICKEY, store.strPinnedKey.c_str());
    }
    if (bObserve) {
        options.Set(CURLOPT_SSL_CTX_FUNCTION, &CTlsObserver::OnSslContext);
        options.Set(CURLOPT_SSL_CTX_DATA, &m_tls);
    }
    return options.Result();
}

CURLcode CFtpConnection::SetStoreOptions(const StoreRequest& store,
                                         const std::string& strStorePath) {
    CURL* pCurl = m_pCurl.get();
    CCurlOptions options(pCurl);
    // The directory is entered by its own command, so that its failure has its own step; a kept
    // connection that entered it for an earlier store is there still.
    m_pCommands.reset();
    if (!m_state.bDirectoryKnown) {
        m_pCommands.reset(curl_slist_append(nullptr, ("CWD " + store.strDirectory).c_str()));
        if (!m_pCommands)
            return CURLE_OUT_OF_MEMORY;
    }
    // TYPE A set by us after libcurl's TYPE I, so that libcurl leaves the bytes alone: it would
    // turn every LF into CRLF, CRLF into CR CR LF; the reader makes only bare LFs CRLF.
    m_pPreCommands.reset();
    const auto Append = [](CommandList& pList, const std::string& strCommand) {
        curl_slist* pNext = curl_slist_append(pList.get(), strCommand.c_str());
        if (pNext != nullptr) {
            (void)pList.release();
            pList.reset(pNext);
        }
        return pNext != nullptr;
    };
    if (!store.bBinary && !Append(m_pPreCommands, "TYPE A"))
        return CURLE_OUT_OF_MEMORY;
    // The mode of the copy being replaced, where the server tells it, so that the new copy gets
    // it too; "*": a server without MLST, or without the file, is no failure.
    m_state.bOldCopyUnasked = !store.bDirect && !m_bSkipModeQuery && m_bModeUntold;
    if (!store.bDirect && !m_bSkipModeQuery && !m_bModeUntold &&
        !Append(m_pPreCommands, "*MLST " + store.strRemotePath))
        return CURLE_OUT_OF_MEMORY;
    m_pAfterCommands.reset();
    if (!store.bDirect) {
        // The copy takes the name only after the server's final reply, RNTO replacing the copy in
        // place in one step; a refusal ends the transfer, and OnDebug's tracking of it decides
        // what follows.
        m_pAfterCommands.reset(curl_slist_append(nullptr, ("RNFR " + strStorePath).c_str()));
        if (m_pAfterCommands)
            m_pAfterCommands.reset(curl_slist_append(m_pAfterCommands.release(),
                                                     ("RNTO " + store.strRemotePath).c_str()));
        if (!m_pAfterCommands)
            return CURLE_OUT_OF_MEMORY;
    }
    m_state.bActive = !store.bPassive;

    options.Set(CURLOPT_ERRORBUFFER, m_szCurlError);
    options.Set(CURLOPT_QUOTE, m_pCommands.get());
    options.Set(CURLOPT_PREQUOTE, m_pPreCommands.get());
    options.Set(CURLOPT_POSTQUOTE, m_pAfterCommands.get());
    options.Set(CURLOPT_TRANSFERTEXT, 0L);
    options.Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    options.Set(CURLOPT_LOW_SPEED_TIME, m_timeouts.nStallSeconds);
    options.Set(CURLOPT_ACCEPTTIMEOUT_MS, m_timeouts.nAcceptSeconds * 1000L);

    options.Set(CURLOPT_UPLOAD, 1L);
    options.Set(CURLOPT_UPLOAD_BUFFERSIZE, kBatchBytes);
    options.Set(CURLOPT_READFUNCTION, &CFtpConnection::OnRead);
    options.Set(CURLOPT_READDATA, this);
    options.Set(CURLOPT_CLOSESOCKETFUNCTION, &CFtpConnection::OnCloseSocket);
    options.Set(CURLOPT_CLOSESOCKETDATA, this);
    options.Set(CURLOPT_SOCKOPTFUNCTION, &CFtpConnection::OnSocketOptions);
    options.Set(CURLOPT_SOCKOPTDATA, this);
    // The trace goes to OnDebug only, which keeps command verbs and reply lines, never arguments.
    options.Set(CURLOPT_DEBUGFUNCTION, &CFtpConnection::OnDebug);
    options.Set(CURLOPT_DEBUGDATA, this);
    options.Set(CURLOPT_VERBOSE, 1L);
    options.Set(CURLOPT_XFERINFOFUNCTION, &CFtpConnection::OnProgress);
    options.Set(CURLOPT_XFERINFODATA, this);
    options.Set(CURLOPT_NOPROGRESS, 0L);
    return options.Result();
}
