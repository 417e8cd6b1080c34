// One FTP store over libcurl: the options that make it safe, the copy in 1024-byte pieces and the
// tracking of the control connection that names the step of a failure.
#include "watch/FtpConnection.h"

#include "log/Format.h"
#include "watch/CurlTransfer.h"
#include "res/Strings.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <algorithm>
#include <cstring>

namespace {

// libcurl's default upload buffer; each read callback is filled up to it from whole pieces. One
// piece per callback gave about 0.25 of curl's own throughput, full batches 1.0 (1 GiB, loopback).
constexpr long kBatchBytes = 64 * 1024;

bool IsVerb(std::string_view verb, std::initializer_list<std::string_view> verbs) {
    return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
}

// The contexts libcurl hands to CURLOPT_SSL_CTX_FUNCTION are OpenSSL's only when libcurl was
// built on OpenSSL of the major version this program was; anything else would be misread.
bool CurlUsesOurOpenSsl(std::string& strCurlTls) {
    const curl_version_info_data* pInfo = curl_version_info(CURLVERSION_NOW);
    strCurlTls = pInfo->ssl_version != nullptr ? pInfo->ssl_version : "";
    const std::string strExpected = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
    return strCurlTls.rfind(strExpected, 0) == 0 &&
           OpenSSL_version_num() >> 28 == OPENSSL_VERSION_NUMBER >> 28;
}

// libcurl 7.87.0 to 7.88.1 forget TLS on the data connection of active mode and send the file
// in clear although PROT P was agreed (curl issue 10666, mended in 8.0.0); measured here with
// 7.88.1 against a server that insists on TLS, which answered "522 SSL handshake failed".
bool CurlLosesActiveModeTls() {
    const unsigned nVersion = curl_version_info(CURLVERSION_NOW)->version_num;
    return nVersion >= 0x075700 && nVersion < 0x080000;
}

} // namespace

CFtpConnection::CFtpConnection(const FTPTIMEOUTS& timeouts, const FTPTLSOPTIONS& tls)
    : m_timeouts(timeouts), m_tlsOptions(tls) {}

CFtpConnection::~CFtpConnection() = default;

bool CFtpConnection::Store(const FTPSTORE& store, const CLocalFile& file, std::uint64_t nSize,
                           FTPFAILURE& failure) {
    m_bTls = store.address.nSecurity != FTPSECURITY::Plain;
    if (m_bTls && !store.bPassive && CurlLosesActiveModeTls()) {
        failure = {
            FTPSTEP::Connect, FTPFAILURE::Thrown, 0,
            FormatText(res::kTlsActiveModeUnsafe, curl_version_info(CURLVERSION_NOW)->version)};
        return false;
    }
    m_pCurl.reset(curl_easy_init());
    if (!m_pCurl) {
        failure = {FTPSTEP::Connect, FTPFAILURE::Thrown, 0, curl_easy_strerror(CURLE_FAILED_INIT)};
        return false;
    }
    CURLcode nResult = SetOptions(store);
    if (nResult == CURLE_OK) {
        m_pReader = std::make_unique<CPieceReader>(file, nSize);
        nResult = PerformTransfer(m_pCurl.get(), m_pCancel);
    }
    if (nResult == CURLE_OK)
        return true;
    failure = Failure(nResult, store);
    return false;
}

CURLcode CFtpConnection::SetOptions(const FTPSTORE& store) {
    CURL* pCurl = m_pCurl.get();
    CURLcode nResult = CURLE_OK;
    auto Set = [&](CURLoption nOption, auto value) {
        if (nResult == CURLE_OK)
            nResult = curl_easy_setopt(pCurl, nOption, value);
    };

    // Every byte of the path escaped, "/" as %2F, so the URL says nothing but the one path; the
    // credentials travel beside it, never inside.
    char* pszPath = curl_easy_escape(pCurl, store.strRemotePath.data(),
                                     static_cast<int>(store.strRemotePath.size()));
    if (pszPath == nullptr)
        return CURLE_OUT_OF_MEMORY;
    const bool bImplicitTls = store.address.nSecurity == FTPSECURITY::ImplicitTls;
    const std::string strUrl = std::string(bImplicitTls ? "ftps://" : "ftp://") +
                               ServerAuthority(store.address) + "/" + pszPath;
    curl_free(pszPath);

    const std::string strChangeDir = "CWD " + store.strDirectory;
    m_pCommands.reset(curl_slist_append(nullptr, strChangeDir.c_str()));
    if (!m_pCommands)
        return CURLE_OUT_OF_MEMORY;

    Set(CURLOPT_ERRORBUFFER, m_szCurlError);
    Set(CURLOPT_URL, strUrl.c_str());
    Set(CURLOPT_PROTOCOLS_STR, bImplicitTls ? "ftps" : "ftp");
    Set(CURLOPT_PROXY, ""); // an HTTP proxy would turn the steps into one request
    Set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // libcurl would send an empty user name as a bare "USER "; FTP's name for no name is
    // "anonymous", and with no password either libcurl's anonymous login applies.
    if (!store.strUserName.empty() || !store.strPassword.empty()) {
        Set(CURLOPT_USERNAME, store.strUserName.empty() ? "anonymous" : store.strUserName.c_str());
        Set(CURLOPT_PASSWORD, store.strPassword.c_str());
    }
    // The directory is entered by its own command, and STOR gets the whole absolute path.
    Set(CURLOPT_QUOTE, m_pCommands.get());
    Set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    Set(CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    Set(CURLOPT_TRANSFERTEXT, store.bBinary ? 0L : 1L);
    Set(CURLOPT_FTPPORT, store.bPassive ? nullptr : "-");
    m_bActive = !store.bPassive;
    Set(CURLOPT_FTP_USE_EPSV, 1L);
    Set(CURLOPT_FTP_USE_EPRT, 1L);
    // A PASV reply's address can point anywhere; the data goes to the host we logged in to.
    Set(CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // Without this the QUIT would happen later, out of sight, in the handle's cleanup.
    Set(CURLOPT_FORBID_REUSE, 1L);
    Set(CURLOPT_FRESH_CONNECT, 1L);
    Set(CURLOPT_NOSIGNAL, 1L);
    Set(CURLOPT_CONNECTTIMEOUT, m_timeouts.nConnectSeconds);
    Set(CURLOPT_SERVER_RESPONSE_TIMEOUT, m_timeouts.nReplySeconds);
    Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    Set(CURLOPT_LOW_SPEED_TIME, m_timeouts.nStallSeconds);
    Set(CURLOPT_ACCEPTTIMEOUT_MS, m_timeouts.nAcceptSeconds * 1000L);

    Set(CURLOPT_UPLOAD, 1L);
    Set(CURLOPT_UPLOAD_BUFFERSIZE, kBatchBytes);
    Set(CURLOPT_READFUNCTION, &CFtpConnection::OnRead);
    Set(CURLOPT_READDATA, this);
    // The trace goes to OnDebug only, which keeps command verbs and reply lines, never arguments.
    Set(CURLOPT_DEBUGFUNCTION, &CFtpConnection::OnDebug);
    Set(CURLOPT_DEBUGDATA, this);
    Set(CURLOPT_VERBOSE, 1L);
    Set(CURLOPT_XFERINFOFUNCTION, &CFtpConnection::OnProgress);
    Set(CURLOPT_XFERINFODATA, this);
    Set(CURLOPT_NOPROGRESS, 0L);
    if (nResult == CURLE_OK && m_bTls)
        nResult = SetTlsOptions(store);
    return nResult;
}

CURLcode CFtpConnection::SetTlsOptions(const FTPSTORE& store) {
    CURL* pCurl = m_pCurl.get();
    CURLcode nResult = CURLE_OK;
    auto Set = [&](CURLoption nOption, auto value) {
        if (nResult == CURLE_OK)
            nResult = curl_easy_setopt(pCurl, nOption, value);
    };
    std::string strCurlTls;
    if (!CurlUsesOurOpenSsl(strCurlTls))
        return CURLE_NOT_BUILT_IN;
    // Both connections protected, or no upload: with this level libcurl never falls back to
    // clear text, fails when AUTH or PROT P is refused, and sends USER only after the handshake.
    Set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // libcurl's default asks "AUTH SSL" first; RFC 4217 names "AUTH TLS".
    Set(CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // The data connection resumes the control connection's session, which servers that guard
    // against stolen data connections insist on (vsftpd's require_ssl_reuse, FileZilla Server).
    Set(CURLOPT_SSL_SESSIONID_CACHE, 1L);
    if (!m_tlsOptions.strCaFile.empty())
        Set(CURLOPT_CAINFO, m_tlsOptions.strCaFile.c_str());
    if (store.strPinnedKey.empty()) {
        Set(CURLOPT_SSL_VERIFYPEER, 1L);
        Set(CURLOPT_SSL_VERIFYHOST, 2L);
    } else {
        // The user trusted this one key for this server; it stands in for the chain and the
        // name, on the control and on the data connection alike.
        Set(CURLOPT_SSL_VERIFYPEER, 0L);
        Set(CURLOPT_SSL_VERIFYHOST, 0L);
        Set(CURLOPT_PINNEDPUBLICKEY, store.strPinnedKey.c_str());
    }
    Set(CURLOPT_SSL_CTX_FUNCTION, &CTlsObserver::OnSslContext);
    Set(CURLOPT_SSL_CTX_DATA, &m_tls);
    return nResult;
}

FTPFAILURE CFtpConnection::Failure(CURLcode nResult, const FTPSTORE& store) {
    const std::string& strPassword = store.strPassword;
    FTPFAILURE failure;
    failure.nStep = m_nStep;
    if (m_bTls && TlsFailure(nResult, store, failure))
        return failure;
    if (m_pReader && m_pReader->ReadError() != 0) {
        failure.nKind = FTPFAILURE::LocalError;
        failure.nCode = m_pReader->ReadError();
        return failure;
    }
    if (m_pReader && m_pReader->Shrank()) {
        failure.strText = FormatText(res::kFileShrank, static_cast<long long>(m_pReader->Size()),
                                     static_cast<long long>(m_pReader->BytesRead()));
        return failure;
    }
    if (m_nOverdue == WAIT::ConnectBack) {
        failure.strText = FormatText(res::kNoConnectBack, m_timeouts.nAcceptSeconds);
        return failure;
    }
    if (m_nOverdue == WAIT::FinalReply) {
        failure.strText = FormatText(res::kNoFinalReply, m_timeouts.nReplySeconds);
        return failure;
    }
    const bool bRefused = m_bReplyToLastCommand && m_nReplyCode >= 400;
    if (bRefused && m_nStep == FTPSTEP::ChangeDir) {
        failure.nKind = FTPFAILURE::ServerCode;
        failure.nCode = m_nReplyCode;
    }
    // libcurl 7.88.1 writes a harmless complaint into the error buffer when it sets up the
    // listening socket of active mode, and keeps only the first text: the code's text then says
    // more.
    const std::string_view curlError = m_szCurlError;
    const bool bCurlErrorUseful =
        !curlError.empty() && curlError.find("inet_ntop() failed") == std::string_view::npos;
    std::string_view cause = curl_easy_strerror(nResult);
    if (bRefused)
        cause = m_strReplyLine;
    else if (bCurlErrorUseful)
        cause = curlError;
    failure.strText = LogSafeText(cause, strPassword);
    return failure;
}

// The failures that only a protected connection has, with texts of their own.
bool CFtpConnection::TlsFailure(CURLcode nResult, const FTPSTORE& store, FTPFAILURE& failure) {
    const auto CauseOr = [this, &store](const char* pszFallback) {
        return LogSafeText(m_bReplyToLastCommand   ? std::string_view(m_strReplyLine)
                           : m_szCurlError[0] != 0 ? std::string_view(m_szCurlError)
                                                   : std::string_view(pszFallback),
                           store.strPassword);
    };
    if (m_bDataUnprotected) {
        failure.strText = res::kTlsDataUnprotected;
        return true;
    }
    switch (nResult) {
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION: {
        std::string strCurlTls;
        CurlUsesOurOpenSsl(strCurlTls);
        failure.strText = FormatText(res::kTlsUnavailable, strCurlTls.c_str());
        return true;
    }
    case CURLE_USE_SSL_FAILED:
        failure.strText =
            FormatText(m_bLastCommandWasProt ? res::kTlsDataNotProtected : res::kTlsNotRequested,
                       CauseOr(curl_easy_strerror(nResult)).c_str());
        return true;
    case CURLE_SSL_CONNECT_ERROR:
        // A server that speaks plain FTP on the port answers the handshake with its greeting.
        if (m_nStep != FTPSTEP::Connect || store.address.nSecurity != FTPSECURITY::ImplicitTls)
            return false;
        failure.strText =
            FormatText(res::kTlsNoImplicitHandshake, CauseOr(curl_easy_strerror(nResult)).c_str());
        return true;
    case CURLE_PEER_FAILED_VERIFICATION:
        // The data connection's certificate is checked too; only the control connection's
        // failure is the unknown certificate the user may be asked about.
        if (m_nStep == FTPSTEP::Connect && store.strPinnedKey.empty() && m_tls.Certificate())
            m_nTlsRefusal = TLSREFUSAL::Unverified;
        return false;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        m_nTlsRefusal = TLSREFUSAL::KeyChanged;
        return false;
    default:
        return false;
    }
}

void CFtpConnection::TakeCommand(std::string_view command) {
    const std::string_view verb = FtpCommandVerb(command);
    // libcurl ends every connection with QUIT, a failed one too: its 221 must not hide the
    // refusal that ended the upload.
    if (verb == "QUIT") {
        m_bQuitSent = true;
        return;
    }
    m_bReplyToLastCommand = false;
    m_bLastCommandWasStore = verb == "STOR";
    m_bLastCommandWasProt = verb == "PROT";
    if (verb == "CWD")
        m_nStep = std::max(m_nStep, FTPSTEP::ChangeDir);
    else if (IsVerb(verb, {"TYPE", "EPSV", "PASV", "EPRT", "PORT", "PRET", "STOR"}))
        m_nStep = std::max(m_nStep, FTPSTEP::OpenRemote);
}

void CFtpConnection::TakeReply(std::string_view bytes) {
    if (m_bQuitSent)
        return;
    for (std::string& strLine : m_replyLines.Take(bytes))
        TakeReplyLine(std::move(strLine));
}

void CFtpConnection::TakeReplyLine(std::string strLine) {
    m_nReplyCode = FtpReplyCode(strLine);
    m_strReplyLine = std::move(strLine);
    m_bReplyToLastCommand = true;
    if (m_nWaiting == WAIT::FinalReply)
        m_nWaiting = WAIT::None;
    // In active mode the server connects to us after its preliminary reply to STOR.
    if (m_bActive && m_bLastCommandWasStore && m_nReplyCode >= 100 && m_nReplyCode < 200)
        Await(WAIT::ConnectBack, m_timeouts.nAcceptSeconds);
}

std::size_t CFtpConnection::FillBatch(char* pDest, std::size_t nRoom) {
    m_nStep = std::max(m_nStep, FTPSTEP::Copy);
    // Whatever libcurl's version: no byte of the file goes out before the data connection has
    // a handshake of its own besides the control connection's.
    if (m_bTls && m_tls.ProtectedConnections() < 2) {
        m_bDataUnprotected = true;
        return CURL_READFUNC_ABORT;
    }
    if (m_nWaiting == WAIT::ConnectBack)
        m_nWaiting = WAIT::None;
    const std::ptrdiff_t nGiven = m_pReader->Fill(pDest, nRoom);
    if (nGiven < 0)
        return CURL_READFUNC_ABORT;
    if (nGiven == 0) {
        m_nStep = std::max(m_nStep, FTPSTEP::AfterUpload);
        Await(WAIT::FinalReply, m_timeouts.nReplySeconds);
    }
    return static_cast<std::size_t>(nGiven);
}

void CFtpConnection::Await(WAIT nWait, long nSeconds) {
    m_nWaiting = nWait;
    m_tDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
}

int CFtpConnection::OnDebug(CURL*, curl_infotype nType, char* pData, std::size_t nSize,
                            void* pThis) {
    auto* pConnection = static_cast<CFtpConnection*>(pThis);
    if (nType == CURLINFO_HEADER_OUT)
        pConnection->TakeCommand({pData, nSize});
    else if (nType == CURLINFO_HEADER_IN)
        pConnection->TakeReply({pData, nSize});
    return 0;
}

std::size_t CFtpConnection::OnRead(char* pDest, std::size_t nSize, std::size_t nItems,
                                   void* pThis) {
    return static_cast<CFtpConnection*>(pThis)->FillBatch(pDest, nSize * nItems);
}

int CFtpConnection::OnProgress(void* pThis, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl 7.88 waits a fixed minute for the reply that confirms a store, and looks at its
    // accept time-out only when another of its timers wakes the transfer; this callback runs
    // about once a second meanwhile and holds both waits to ours.
    auto* pConnection = static_cast<CFtpConnection*>(pThis);
    if (pConnection->m_nWaiting == WAIT::None ||
        std::chrono::steady_clock::now() < pConnection->m_tDeadline)
        return 0;
    pConnection->m_nOverdue = pConnection->m_nWaiting;
    return 1;
}
