// One FTP store over libcurl: the copy under a temporary name, its rename onto the name once the
// server has confirmed it, and the removal of what a failed store left behind.
#include "transfer/FtpConnection.h"

#include "log/Format.h"
#include "res/Strings.h"
#include "transfer/CurlTransfer.h"

namespace {

// libcurl 7.87.0 to 7.88.1 forget TLS on the data connection of active mode and send the file
// in clear although PROT P was agreed (curl issue 10666, mended in 8.0.0); measured here with
// 7.88.1 against a server that insists on TLS, which answered "522 SSL handshake failed".
bool CurlLosesActiveModeTls() {
    const unsigned nVersion = curl_version_info(CURLVERSION_NOW)->version_num;
    return nVersion >= 0x075700 && nVersion < 0x080000;
}

// Removing a temporary file after a failure may take this long, on a connection of its own.
constexpr long kCleanUpMs = 3000;
// After a cancel the whole stop must end within half a second; the removal gets what is left.
constexpr long kCleanUpAfterCancelMs = 300;

} // namespace

std::string TemporaryRemotePath(const std::string& strRemotePath) {
    const std::size_t nSlash = strRemotePath.rfind('/');
    const std::size_t nName = nSlash == std::string::npos ? 0 : nSlash + 1;
    return strRemotePath.substr(0, nName) + "." + strRemotePath.substr(nName) + ".ferno-upload";
}

CFtpConnection::CFtpConnection(const FTPTIMEOUTS& timeouts, const FTPTLSOPTIONS& tls)
    : m_timeouts(timeouts), m_tlsOptions(tls) {}

CFtpConnection::~CFtpConnection() {
    m_pReader.reset();
    m_pCurl.reset();
    ReleaseHeldSockets();
}

bool CFtpConnection::Store(const FTPSTORE& store, const platform::CLocalFile& file,
                           const platform::LOCALFILEFACTS& before, FTPFAILURE& failure) {
    m_state = UPLOADSTATE{};
    m_tls.Reset();
    m_pFile = &file;
    m_before = before;
    m_strRemotePath = store.strRemotePath;
    m_state.bTls = store.address.nSecurity != FTPSECURITY::Plain;
    if (m_state.bTls && !store.bPassive && CurlLosesActiveModeTls()) {
        failure = {
            FTPSTEP::Connect, FTPFAILURE::Thrown, 0,
            FormatText(res::kTlsActiveModeUnsafe, curl_version_info(CURLVERSION_NOW)->version)};
        return false;
    }
    const std::string strTemporary = TemporaryRemotePath(store.strRemotePath);
    const bool bStored = Transfer(store, file, failure);
    if (store.bDirect)
        return bStored;
    if (bStored && m_state.bRenameToRefused)
        return RenameAfterRefusal(store, strTemporary, failure);
    // A STOR refused at once made no file; one never answered may have, and is removed too,
    // but said to be left over only where the server had begun to write it.
    if (!bStored && m_state.bStoreSent && !m_state.bStoreRefused) {
        const bool bBegun = m_state.bStoreAccepted;
        RemoveTemporary(store, strTemporary, failure);
        if (!bBegun)
            failure.strLeftOver.clear();
    }
    return bStored;
}

bool CFtpConnection::Transfer(const FTPSTORE& store, const platform::CLocalFile& file,
                              FTPFAILURE& failure) {
    m_pCurl.reset(curl_easy_init());
    if (!m_pCurl) {
        failure = {FTPSTEP::Connect, FTPFAILURE::Thrown, 0, curl_easy_strerror(CURLE_FAILED_INIT)};
        return false;
    }
    m_szCurlError[0] = 0;
    const std::string strStorePath =
        store.bDirect ? store.strRemotePath : TemporaryRemotePath(store.strRemotePath);
    CURLcode nResult = SetConnectionOptions(m_pCurl.get(), store, strStorePath);
    if (nResult == CURLE_OK)
        nResult = SetStoreOptions(store, strStorePath);
    if (nResult == CURLE_OK) {
        m_pReader = std::make_unique<CPieceReader>(file, m_before.nSize, !store.bBinary);
        nResult = PerformTransfer(m_pCurl.get(), m_pCancel);
    }
    // The connection ends here, before any clean-up opens another one.
    m_pCurl.reset();
    ReleaseHeldSockets();
    if (nResult == CURLE_OK)
        return true;
    failure = Failure(nResult, store);
    return false;
}

bool CFtpConnection::RenameAfterRefusal(const FTPSTORE& store, const std::string& strTemporary,
                                        FTPFAILURE& failure) {
    // Some servers rename only onto a free name: the old copy goes first, then the new one
    // takes its place at once.
    std::vector<std::string> commands{"*DELE " + store.strRemotePath, "RNFR " + strTemporary,
                                      "RNTO " + store.strRemotePath};
    if (!m_state.strMode.empty())
        commands.push_back("*SITE CHMOD " + m_state.strMode + " " + store.strRemotePath);
    if (RunCommands(store, commands, m_timeouts.nReplySeconds * 1000L))
        return true;
    failure = {FTPSTEP::AfterUpload, FTPFAILURE::Thrown, 0,
               FormatText(res::kRenameRefused, strTemporary.c_str())};
    failure.bRenameRefused = true;
    RemoveTemporary(store, strTemporary, failure);
    return false;
}

void CFtpConnection::RemoveTemporary(const FTPSTORE& store, const std::string& strTemporary,
                                     FTPFAILURE& failure) {
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    if (!RunCommands(store, {"DELE " + strTemporary},
                     bCancelled ? kCleanUpAfterCancelMs : kCleanUpMs))
        failure.strLeftOver = strTemporary;
}

bool CFtpConnection::RunCommands(const FTPSTORE& store, const std::vector<std::string>& commands,
                                 long nTimeoutMs) {
    CURLHANDLE pCurl(curl_easy_init());
    if (!pCurl)
        return false;
    COMMANDLIST pList;
    for (const std::string& strCommand : commands) {
        curl_slist* pNext = curl_slist_append(pList.get(), strCommand.c_str());
        if (pNext == nullptr)
            return false;
        (void)pList.release();
        pList.reset(pNext);
    }
    CCurlOptions options(pCurl.get());
    options.Fail(SetConnectionOptions(pCurl.get(), store, ""));
    options.Set(CURLOPT_QUOTE, pList.get());
    options.Set(CURLOPT_NOBODY, 1L);
    options.Set(CURLOPT_TIMEOUT_MS, nTimeoutMs);
    options.Set(CURLOPT_CONNECTTIMEOUT_MS, nTimeoutMs);
    if (options.Result() != CURLE_OK)
        return false;
    // A cancel already set would end this at once; the time-out bounds it instead.
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    return PerformTransfer(pCurl.get(), bCancelled ? nullptr : m_pCancel) == CURLE_OK;
}
