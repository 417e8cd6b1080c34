// One SFTP store over libcurl: the host key check in front of the login, the ways of logging in,
// the copy under a temporary name, the rename after it, and the clean-up of a failed copy.
#include "transfer/SftpConnection.h"

#include "log/Format.h"
#include "platform/Socket.h"
#include "res/Strings.h"
#include "transfer/CurlTransfer.h"
#include "transfer/FtpReply.h"
#include "transfer/WholeFile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// libssh2 cuts each write into packets of about 30 kB and keeps all of them in flight before it
// waits for the server's acknowledgements, so a larger buffer keeps the pipe fuller. 1 GiB on
// loopback against OpenSSH's sshd, against curl -T in the same run: 64 KiB gave 0.84 of curl's
// throughput, 512 KiB 1.18, 2 MiB 1.23; 512 KiB takes most of the gain for a quarter of the memory.
constexpr long kBatchBytes = 512 * 1024;

// The default key files of OpenSSH's client that libssh2 can read, in the client's order.
constexpr const char* kDefaultKeyFiles[] = {"id_rsa", "id_ecdsa", "id_ed25519", "id_dsa"};

std::string Base64(const unsigned char* pData, std::size_t nSize, bool bPadded) {
    std::string strText(4 * ((nSize + 2) / 3) + 1, '\0');
    const int nLength = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(strText.data()), pData,
                                        static_cast<int>(nSize));
    strText.resize(static_cast<std::size_t>(std::max(nLength, 0)));
    if (!bPadded)
        strText.erase(strText.find_last_not_of('=') + 1);
    return strText;
}

// The unpadded base64 of the SHA-256 of a key blob: OpenSSH's fingerprint after "SHA256:".
std::string KeyDigest(const unsigned char* pBlob, std::size_t nSize) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (EVP_Digest(pBlob, nSize, digest, &nDigest, EVP_sha256(), nullptr) != 1)
        return {};
    return Base64(digest, nDigest, false);
}

// A known_hosts line's key is base64 of the blob; empty when it does not decode.
std::string DecodedBase64(std::string_view text) {
    std::string strBlob(3 * (text.size() / 4) + 3, '\0');
    const int nLength = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(strBlob.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (nLength < 0)
        return {};
    // EVP_DecodeBlock counts the padding as zero bytes.
    const std::size_t nPadding = static_cast<std::size_t>(
        std::count(text.end() - std::min<std::size_t>(text.size(), 2), text.end(), '='));
    strBlob.resize(static_cast<std::size_t>(nLength) - std::min<std::size_t>(nPadding, nLength));
    return strBlob;
}

// The blob starts with the algorithm's name as an SSH string: a 32-bit big-endian length, then
// the bytes.
std::string KeyType(const unsigned char* pBlob, std::size_t nSize) {
    if (nSize < 4)
        return "?";
    const std::size_t nName = (std::size_t{pBlob[0]} << 24) | (std::size_t{pBlob[1]} << 16) |
                              (std::size_t{pBlob[2]} << 8) | pBlob[3];
    if (nName == 0 || nName > 64 || nName > nSize - 4)
        return "?";
    const std::string strName(reinterpret_cast<const char*>(pBlob + 4), nName);
    return LogSafeText(strName, {});
}

// A path as an argument of libcurl's SFTP commands: in double quotes, '"' and '\' escaped.
std::string Quoted(const std::string& strPath) {
    std::string strQuoted = "\"";
    for (const char c : strPath) {
        if (c == '"' || c == '\\')
            strQuoted += '\\';
        strQuoted += c;
    }
    return strQuoted + "\"";
}

// An absolute path as a URL's path: every byte but "/" escaped, so the URL says just this path.
std::string UrlPath(CURL* pCurl, const std::string& strPath) {
    std::string strUrlPath;
    std::size_t nStart = 0;
    while (nStart <= strPath.size()) {
        const std::size_t nSlash = std::min(strPath.find('/', nStart), strPath.size());
        const std::string strPart = strPath.substr(nStart, nSlash - nStart);
        char* pszPart = curl_easy_escape(pCurl, strPart.data(), static_cast<int>(strPart.size()));
        if (pszPart == nullptr)
            return {};
        strUrlPath += pszPart;
        curl_free(pszPart);
        if (nSlash < strPath.size())
            strUrlPath += '/';
        nStart = nSlash + 1;
    }
    return strUrlPath;
}

std::string HomeSshPath(const char* pszName) {
    const char* pszHome = std::getenv("HOME");
    if (pszHome == nullptr || *pszHome == '\0')
        return {};
    return std::string(pszHome) + "/.ssh/" + pszName;
}

// The key files to offer when the password is empty: those of the defaults that can be read.
std::vector<std::string> ReadableKeyFiles() {
    std::vector<std::string> keyFiles;
    for (const char* pszName : kDefaultKeyFiles) {
        const std::string strPath = HomeSshPath(pszName);
        platform::CLocalFile file;
        if (!strPath.empty() && file.Open(strPath) == 0)
            keyFiles.push_back(strPath);
    }
    return keyFiles;
}

bool HasAgent() {
    const char* pszSocket = std::getenv("SSH_AUTH_SOCK");
    return pszSocket != nullptr && *pszSocket != '\0';
}

// libcurl's texts of an SFTP status end in "(STATUS/-31)": the server's status code.
bool SftpStatus(std::string_view text, std::string& strText, int& nStatus) {
    const std::size_t nOpen = text.rfind(" (");
    if (nOpen == std::string_view::npos || text.substr(nOpen).find("/-31)") == std::string::npos)
        return false;
    nStatus = std::atoi(std::string(text.substr(nOpen + 2)).c_str());
    const std::size_t nColon = text.substr(0, nOpen).find(": ");
    strText =
        std::string(nColon == std::string_view::npos ? text.substr(0, nOpen)
                                                     : text.substr(nColon + 2, nOpen - nColon - 2));
    return true;
}

// libcurl names an SFTP status by libssh2's text only, in its quote commands' failures.
int SftpStatusOfText(std::string_view text) {
    static constexpr struct {
        std::string_view text;
        int nStatus;
    } kTexts[] = {
        {"No such file or directory", kSftpNoSuchFile},
        {"Permission denied", kSftpPermissionDenied},
        {"Operation failed", kSftpFailure},
        {"Operation not supported", kSftpOpUnsupported},
        {"Disk full", kSftpNoSpace},
        {"User quota exceeded", kSftpQuotaExceeded},
    };
    for (const auto& entry : kTexts)
        if (text.find(entry.text) != std::string_view::npos)
            return entry.nStatus;
    return 0;
}

// The cause of an SFTP status in the user's language; libssh2's text where there is no word.
std::string SftpCause(int nStatus, const std::string& strText) {
    switch (nStatus) {
    case kSftpNoSuchFile:
        return res::kSftpCauseNoSuchFile;
    case kSftpPermissionDenied:
        return res::kSftpCausePermission;
    case kSftpFailure:
        return res::kSftpCauseFailure;
    case kSftpOpUnsupported:
        return res::kSftpCauseUnsupported;
    case kSftpNoSpace:
        return res::kSftpCauseNoSpace;
    case kSftpQuotaExceeded:
        return res::kSftpCauseQuota;
    default:
        return strText;
    }
}

} // namespace

CSftpConnection::CSftpConnection(const UploadTimeouts& timeouts) : m_timeouts(timeouts) {}

CSftpConnection::~CSftpConnection() = default;

std::string CSftpConnection::KnownHostsPath() {
    return HomeSshPath("known_hosts");
}

UploadResult CSftpConnection::Store(const StoreRequest& store, const platform::CLocalFile& file,
                                    const platform::LOCALFILEFACTS& before) {
    m_pFile = &file;
    m_before = before;
    m_bRenameFailed = false;
    m_nRenameStatus = 0;
    m_strLeftOver.clear();
    // Any pin counts: one of a TLS certificate's key is a key this server does not show.
    m_strPinnedKey = store.strPinnedKey;
    m_strKnownHosts = KnownHostsPath();
    // libssh2 reads nothing when the file is not there, which is what a missing HOME means too.
    if (m_strKnownHosts.empty())
        m_strKnownHosts = "/dev/null";
    // With a password, that is the way; without one, the agent and each key file in turn, one
    // key file a connection, since libcurl offers one.
    std::vector<std::string> keyFiles;
    if (store.strPassword.empty())
        keyFiles = ReadableKeyFiles();
    if (store.strPassword.empty() && keyFiles.empty() && !HasAgent())
        return UploadFailure::Text(UploadStep::Connect, LoginRefusal(store, keyFiles));
    CURLcode nResult = CURLE_OK;
    {
        // A stop shuts the socket down, which ends libssh2's waits at once.
        const CCancelFlag::CWaker waker(m_pCancel, [this] { WakeSocket(); });
        std::size_t nKeyFile = 0;
        do {
            nResult = Attempt(store, nKeyFile < keyFiles.size() ? keyFiles[nKeyFile] : "");
        } while (nResult == CURLE_LOGIN_DENIED && ++nKeyFile < keyFiles.size());
    }
    if (nResult == CURLE_OK)
        return m_strLeftOver.empty() ? UploadResult{} : UploadResult::OkLeaving(m_strLeftOver);
    UploadFailure failure = Failure(nResult, store, keyFiles);
    // After the last byte the copy in place may have moved aside already (a rename refused, a
    // connection lost between the renames): it goes back to its name where it is missing.
    if (m_bRenameFailed || (m_nStep == UploadStep::AfterUpload && !store.bDirect))
        return AfterRenameFailure(store, std::move(failure));
    // A copy begun and not put in place leaves its temporary file, which is removed on a
    // connection of its own, bounded so that a stop still ends in time.
    if (m_nStep == UploadStep::Copy || m_nStep == UploadStep::AfterUpload) {
        if (!RemoveTemporary(store))
            failure.strLeftOver = TemporaryRemotePath(store.strRemotePath);
    }
    return failure;
}

UploadResult CSftpConnection::AfterRenameFailure(const StoreRequest& store, UploadFailure failure) {
    // The copy in place may have moved aside already: it moves back, and the new copy goes.
    const MoveAsidePlan plan = MoveAside(store.strRemotePath);
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    const long nBoundMs = CleanUpBoundMs(bCancelled);
    if (RemoteExists(store, plan.strName, nBoundMs) == CURLE_REMOTE_FILE_NOT_FOUND) {
        std::string strError;
        const CURLcode nBack =
            RunCommands(store, {"rename " + Quoted(plan.strAside) + " " + Quoted(plan.strName)},
                        nBoundMs, strError);
        if (nBack != CURLE_OK && SftpStatusOfText(strError) != kSftpNoSuchFile) {
            failure.strText += "。" + FormatText(res::kOldCopyAside, plan.strAside.c_str());
            failure.strLeftOver = plan.strAside;
            return failure;
        }
    }
    if (!RemoveTemporary(store))
        failure.strLeftOver = plan.strTemporary;
    return failure;
}

CURLcode CSftpConnection::RemoteExists(const StoreRequest& store, const std::string& strPath,
                                       long nTimeoutMs) {
    // Only a key seen and accepted in this store may hear the login again.
    if (m_strAcceptedKey.empty())
        return CURLE_PEER_FAILED_VERIFICATION;
    m_strPinnedKey = m_strAcceptedKey;
    CurlPtr pCurl(curl_easy_init());
    if (!pCurl)
        return CURLE_FAILED_INIT;
    const std::string strUrlPath = UrlPath(pCurl.get(), strPath);
    if (strUrlPath.empty())
        return CURLE_OUT_OF_MEMORY;
    // libcurl's SFTP has no stat of its own; opening the file to read its first byte tells,
    // and a missing file is the one answer that says "not there".
    CURLcode nResult = SetCommonOptions(
        pCurl.get(), store, "sftp://" + ServerAuthority(store.address) + strUrlPath, {});
    if (nResult == CURLE_OK)
        nResult = curl_easy_setopt(pCurl.get(), CURLOPT_RANGE, "0-0");
    if (nResult == CURLE_OK)
        nResult = curl_easy_setopt(
            pCurl.get(), CURLOPT_WRITEFUNCTION,
            +[](char*, std::size_t nSize, std::size_t nItems, void*) { return nSize * nItems; });
    if (nResult == CURLE_OK)
        nResult = curl_easy_setopt(pCurl.get(), CURLOPT_TIMEOUT_MS, nTimeoutMs);
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    if (nResult == CURLE_OK)
        nResult = PerformTransfer(pCurl.get(), bCancelled ? nullptr : m_pCancel);
    return nResult;
}

CURLcode CSftpConnection::Attempt(const StoreRequest& store, const std::string& strKeyFile) {
    m_nStep = UploadStep::Connect;
    m_szCurlError[0] = '\0';
    m_pCurl.reset(curl_easy_init());
    if (!m_pCurl)
        return CURLE_FAILED_INIT;
    CURL* pCurl = m_pCurl.get();
    const MoveAsidePlan plan = MoveAside(store.strRemotePath);
    const std::string strPath =
        UrlPath(pCurl, store.bDirect ? store.strRemotePath : plan.strTemporary);
    if (strPath.empty())
        return CURLE_OUT_OF_MEMORY;
    // libcurl's rename is SFTP version 3's, which never replaces an existing file: the copy in
    // place moves aside ("*": there may be none), the new one takes the name, the old one goes.
    m_pPostCommands.reset(curl_slist_append(
        nullptr, ("*rename " + Quoted(plan.strName) + " " + Quoted(plan.strAside)).c_str()));
    if (!m_pPostCommands ||
        !curl_slist_append(
            m_pPostCommands.get(),
            ("rename " + Quoted(plan.strTemporary) + " " + Quoted(plan.strName)).c_str()) ||
        !curl_slist_append(m_pPostCommands.get(), ("rm " + Quoted(plan.strAside)).c_str()))
        return CURLE_OUT_OF_MEMORY;

    CURLcode nResult = SetCommonOptions(
        pCurl, store, "sftp://" + ServerAuthority(store.address) + strPath, strKeyFile);
    auto Set = [&](CURLoption nOption, auto value) {
        if (nResult == CURLE_OK)
            nResult = curl_easy_setopt(pCurl, nOption, value);
    };
    // A server that cannot rename gets the file under its name, with nothing after the copy.
    Set(CURLOPT_POSTQUOTE, store.bDirect ? nullptr : m_pPostCommands.get());
    Set(CURLOPT_UPLOAD, 1L);
    Set(CURLOPT_UPLOAD_BUFFERSIZE, kBatchBytes);
    Set(CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    Set(CURLOPT_READFUNCTION, &CSftpConnection::OnRead);
    Set(CURLOPT_READDATA, this);
    Set(CURLOPT_XFERINFOFUNCTION, &CSftpConnection::OnProgress);
    Set(CURLOPT_XFERINFODATA, this);
    Set(CURLOPT_NOPROGRESS, 0L);
    Set(CURLOPT_SOCKOPTFUNCTION, &CSftpConnection::OnSocket);
    Set(CURLOPT_SOCKOPTDATA, this);
    Set(CURLOPT_CLOSESOCKETFUNCTION, &CSftpConnection::OnCloseSocket);
    Set(CURLOPT_CLOSESOCKETDATA, this);
    if (nResult != CURLE_OK)
        return nResult;
    m_pReader = std::make_unique<CPieceReader>(*m_pFile, m_before.nSize);
    nResult = PerformTransfer(pCurl, m_pCancel);
    const std::string_view error = m_szCurlError;
    if (nResult == CURLE_QUOTE_ERROR && error.rfind("rename command failed", 0) == 0) {
        m_bRenameFailed = true;
        m_nRenameStatus = SftpStatusOfText(error);
    }
    // The old copy's removal is the last command: the new copy has its name by then, and an old
    // copy that cannot go is named in the log. "No such file": there was no copy in place.
    if (nResult == CURLE_QUOTE_ERROR && error.rfind("rm command failed", 0) == 0) {
        if (SftpStatusOfText(error) != kSftpNoSuchFile)
            m_strLeftOver = plan.strAside;
        return CURLE_OK;
    }
    return nResult;
}

CURLcode CSftpConnection::SetCommonOptions(CURL* pCurl, const StoreRequest& store,
                                           const std::string& strUrl,
                                           const std::string& strKeyFile) {
    CURLcode nResult = CURLE_OK;
    auto Set = [&](CURLoption nOption, auto value) {
        if (nResult == CURLE_OK)
            nResult = curl_easy_setopt(pCurl, nOption, value);
    };
    Set(CURLOPT_ERRORBUFFER, m_szCurlError);
    Set(CURLOPT_URL, strUrl.c_str());
    Set(CURLOPT_PROTOCOLS_STR, "sftp");
    Set(CURLOPT_PROXY, "");
    Set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    Set(CURLOPT_USERNAME, store.strUserName.c_str());
    long nAuthTypes = CURLSSH_AUTH_NONE;
    if (!store.strPassword.empty()) {
        Set(CURLOPT_PASSWORD, store.strPassword.c_str());
        // Some servers take passwords only through keyboard-interactive (a PAM set-up with
        // PasswordAuthentication off); libcurl answers its prompt with the password.
        nAuthTypes = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
    } else {
        if (HasAgent())
            nAuthTypes |= CURLSSH_AUTH_AGENT;
        if (!strKeyFile.empty()) {
            nAuthTypes |= CURLSSH_AUTH_PUBLICKEY;
            // Set always: without it libcurl would look for key files in the working directory.
            Set(CURLOPT_SSH_PRIVATE_KEYFILE, strKeyFile.c_str());
            Set(CURLOPT_SSH_PUBLIC_KEYFILE, ""); // libssh2 derives it from the private key
        }
    }
    Set(CURLOPT_SSH_AUTH_TYPES, nAuthTypes);
    // The host key is judged by OnHostKey before any login is tried; the file is only read,
    // since OnHostKey never answers CURLKHSTAT_FINE_ADD_TO_FILE.
    Set(CURLOPT_SSH_KNOWNHOSTS, m_strKnownHosts.c_str());
    Set(CURLOPT_SSH_KEYFUNCTION, &CSftpConnection::OnHostKey);
    Set(CURLOPT_SSH_KEYDATA, this);
    Set(CURLOPT_FORBID_REUSE, 1L);
    Set(CURLOPT_FRESH_CONNECT, 1L);
    Set(CURLOPT_NOSIGNAL, 1L);
    Set(CURLOPT_CONNECTTIMEOUT, m_timeouts.nConnectSeconds);
    // A backstop behind CheckProgress, which ends a stalled copy first.
    Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    Set(CURLOPT_LOW_SPEED_TIME, m_timeouts.nStallSeconds + 5);
    // The trace goes to OnDebug only, which keeps two of libcurl's own texts and nothing else.
    Set(CURLOPT_DEBUGFUNCTION, &CSftpConnection::OnDebug);
    Set(CURLOPT_DEBUGDATA, this);
    Set(CURLOPT_VERBOSE, 1L);
    return nResult;
}

UploadFailure CSftpConnection::Failure(CURLcode nResult, const StoreRequest& store,
                                       const std::vector<std::string>& keyFiles) const {
    UploadFailure failure;
    failure.nStep = m_nStep;
    const std::string_view curlError = m_szCurlError;
    if (m_nKeyRefusal != HostKeyRefusal::None) {
        failure.nStep = UploadStep::Connect;
        failure.strText = LogSafeText(curlError.empty() ? curl_easy_strerror(nResult) : curlError,
                                      store.strPassword);
        return failure;
    }
    if (TakeReaderFailure(m_pReader.get(), failure))
        return failure;
    if (m_bChanged) {
        failure.nStep = UploadStep::Copy;
        failure.bChangedDuringCopy = true;
        failure.strText = res::kFileChangedDuringCopy;
        return failure;
    }
    if (m_bOverdue) {
        failure.strText = FormatText(res::kNoFinalReply, m_timeouts.nReplySeconds);
        return failure;
    }
    if (m_bStalled) {
        failure.strText = FormatText(res::kCopyStalled, m_timeouts.nStallSeconds);
        return failure;
    }
    if (nResult == CURLE_LOGIN_DENIED) {
        failure.strText = LoginRefusal(store, keyFiles);
        return failure;
    }
    // libssh2 keeps a failed write's status to itself, and libcurl says only "Error in the SSH
    // layer": a full disk or a quota is what a server that took the open refuses a write for.
    if (m_nStep == UploadStep::Copy && nResult == CURLE_SSH && curlError.empty()) {
        failure.strText = FormatText(res::kSftpWriteFailed, static_cast<long long>(m_before.nSize));
        return failure;
    }
    if (m_bRenameFailed) {
        const std::string strCause =
            SftpCause(m_nRenameStatus, LogSafeText(curlError, store.strPassword));
        if (SftpRenameRefusal(m_nRenameStatus) == RenameRefusal::CannotRename)
            return CannotRenameFailure(strCause);
        return RenameRefusedFailure(store.strRemotePath, strCause);
    }
    std::string strStatus;
    int nStatus = 0;
    if (m_nStep == UploadStep::OpenRemote && SftpStatus(curlError, strStatus, nStatus)) {
        // Opening a file to create it finds no such file only when its directory is missing,
        // which is reported as a refused change of directory is, with the code; a refused open
        // keeps the thrown form, its code in the text as an FTP reply line has it.
        const std::string strSafeStatus = LogSafeText(strStatus, store.strPassword);
        if (nStatus == kSftpNoSuchFile) {
            failure.nStep = UploadStep::ChangeDir;
            failure.nKind = UploadFailure::ServerCode;
            failure.nCode = nStatus;
            failure.strText = strSafeStatus;
        } else {
            failure.strText =
                FormatText(res::kSftpStatus, SftpCause(nStatus, strSafeStatus).c_str(), nStatus);
        }
        return failure;
    }
    failure.strText =
        LogSafeText(curlError.empty() ? curl_easy_strerror(nResult) : curlError, store.strPassword);
    return failure;
}

std::string CSftpConnection::LoginRefusal(const StoreRequest& store,
                                          const std::vector<std::string>& keyFiles) const {
    std::string strWays;
    const auto Add = [&strWays](const std::string& strWay) {
        strWays += (strWays.empty() ? "" : res::kSshWaySeparator) + strWay;
    };
    if (!store.strPassword.empty()) {
        Add(res::kSshWayPassword);
    } else {
        if (HasAgent())
            Add(res::kSshWayAgent);
        for (const std::string& strKeyFile : keyFiles)
            Add(FormatText(res::kSshWayKeyFile, LogSafeText(strKeyFile, {}).c_str()));
    }
    if (strWays.empty())
        strWays = res::kSshWaysNone;
    const std::string strMethods =
        m_strServerMethods.empty() ? res::kSshWaysUnknown : LogSafeText(m_strServerMethods, {});
    const std::string strCause = curl_easy_strerror(CURLE_LOGIN_DENIED);
    return FormatText(res::kSshLoginRefused, strCause.c_str(), strWays.c_str(), strMethods.c_str());
}

bool CSftpConnection::RemoveTemporary(const StoreRequest& store) {
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    std::string strError;
    const CURLcode nResult =
        RunCommands(store, {"rm " + Quoted(TemporaryRemotePath(store.strRemotePath))},
                    CleanUpBoundMs(bCancelled), strError);
    return nResult == CURLE_OK || SftpStatusOfText(strError) == kSftpNoSuchFile;
}

CURLcode CSftpConnection::RunCommands(const StoreRequest& store,
                                      const std::vector<std::string>& commands, long nTimeoutMs,
                                      std::string& strError) {
    // Only a key seen and accepted in this store may hear the login again.
    if (m_strAcceptedKey.empty())
        return CURLE_PEER_FAILED_VERIFICATION;
    m_strPinnedKey = m_strAcceptedKey;
    CurlPtr pCurl(curl_easy_init());
    if (!pCurl)
        return CURLE_FAILED_INIT;
    const std::string strDirectory =
        store.strRemotePath.substr(0, store.strRemotePath.rfind('/') + 1);
    const std::string strPath = UrlPath(pCurl.get(), strDirectory);
    SlistPtr pCommands;
    for (const std::string& strCommand : commands) {
        curl_slist* pNext = curl_slist_append(pCommands.get(), strCommand.c_str());
        if (pNext == nullptr)
            return CURLE_OUT_OF_MEMORY;
        (void)pCommands.release();
        pCommands.reset(pNext);
    }
    if (strPath.empty())
        return CURLE_OUT_OF_MEMORY;
    m_pReader.reset();
    m_nStep = UploadStep::AfterUpload;
    char szError[CURL_ERROR_SIZE] = {};
    CURLcode nResult = SetCommonOptions(pCurl.get(), store,
                                        "sftp://" + ServerAuthority(store.address) + strPath, {});
    // The commands alone: no listing of the directory follows them.
    if (nResult == CURLE_OK)
        nResult = curl_easy_setopt(pCurl.get(), CURLOPT_ERRORBUFFER, szError);
    if (nResult == CURLE_OK)
        nResult = curl_easy_setopt(pCurl.get(), CURLOPT_QUOTE, pCommands.get());
    if (nResult == CURLE_OK)
        nResult = curl_easy_setopt(pCurl.get(), CURLOPT_NOBODY, 1L);
    // Bounded as a whole, so that a server that has gone keeps no one waiting for long.
    if (nResult == CURLE_OK)
        nResult = curl_easy_setopt(pCurl.get(), CURLOPT_TIMEOUT_MS, nTimeoutMs);
    // A cancel already set would end this at once; the time-out bounds it instead.
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    if (nResult == CURLE_OK)
        nResult = PerformTransfer(pCurl.get(), bCancelled ? nullptr : m_pCancel);
    strError = szError;
    return nResult;
}

int CSftpConnection::CheckHostKey(const curl_khkey* pKnown, const curl_khkey* pFound,
                                  curl_khmatch nMatch) {
    // libcurl hands the server's key as its raw blob (len set).
    const auto* pBlob = reinterpret_cast<const unsigned char*>(pFound->key);
    const std::size_t nBlob = pFound->len != 0 ? pFound->len : std::strlen(pFound->key);
    const std::string strDigest = KeyDigest(pBlob, nBlob);
    if (strDigest.empty())
        return CURLKHSTAT_REJECT;
    m_hostKey = {KeyType(pBlob, nBlob), "SHA256:" + strDigest, kSshPinPrefix + strDigest};
    // Loud and final: a key other than the one known for this host is what an attacker in the
    // middle would show.
    if (nMatch == CURLKHMATCH_MISMATCH) {
        m_nKeyRefusal = HostKeyRefusal::Changed;
        m_bKnownHostsRefused = true;
        if (pKnown != nullptr && pKnown->len == 0) {
            const std::string strKnown = DecodedBase64(pKnown->key);
            m_strExpectedFingerprint =
                "SHA256:" +
                KeyDigest(reinterpret_cast<const unsigned char*>(strKnown.data()), strKnown.size());
        }
        return CURLKHSTAT_REJECT;
    }
    if (!m_strPinnedKey.empty() && m_strPinnedKey != m_hostKey.strKeyPin) {
        m_nKeyRefusal = HostKeyRefusal::Changed;
        if (m_strPinnedKey.rfind(kSshPinPrefix, 0) == 0)
            m_strExpectedFingerprint =
                "SHA256:" + m_strPinnedKey.substr(std::strlen(kSshPinPrefix));
        return CURLKHSTAT_REJECT;
    }
    if (nMatch != CURLKHMATCH_OK && m_strPinnedKey.empty()) {
        m_nKeyRefusal = HostKeyRefusal::Unknown;
        return CURLKHSTAT_REJECT;
    }
    m_strAcceptedKey = m_hostKey.strKeyPin;
    return CURLKHSTAT_FINE;
}

std::size_t CSftpConnection::FillBatch(char* pDest, std::size_t nRoom) {
    m_nStep = std::max(m_nStep, UploadStep::Copy);
    const std::ptrdiff_t nGiven = m_pReader->Fill(pDest, nRoom);
    if (nGiven < 0)
        return CURL_READFUNC_ABORT;
    if (nGiven == 0) {
        // The file's last byte has been read: a file changed meanwhile is a mix of two saves.
        platform::LOCALFILEFACTS after;
        if (m_pFile->ReadFacts(after) != 0 || !(after == m_before)) {
            m_bChanged = true;
            return CURL_READFUNC_ABORT;
        }
        m_nStep = UploadStep::AfterUpload;
        m_tDeadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(m_timeouts.nReplySeconds);
    }
    return static_cast<std::size_t>(nGiven);
}

int CSftpConnection::OnHostKey(CURL*, const curl_khkey* pKnown, const curl_khkey* pFound,
                               curl_khmatch nMatch, void* pThis) {
    return static_cast<CSftpConnection*>(pThis)->CheckHostKey(pKnown, pFound, nMatch);
}

int CSftpConnection::OnDebug(CURL*, curl_infotype nType, char* pData, std::size_t nSize,
                             void* pThis) {
    if (nType != CURLINFO_TEXT)
        return 0;
    auto* pConnection = static_cast<CSftpConnection*>(pThis);
    std::string_view text(pData, nSize);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    constexpr std::string_view kMethods = "SSH authentication methods available: ";
    if (text.substr(0, kMethods.size()) == kMethods)
        pConnection->m_strServerMethods = std::string(text.substr(kMethods.size()));
    else if (text == "Authentication complete")
        pConnection->m_nStep = std::max(pConnection->m_nStep, UploadStep::OpenRemote);
    return 0;
}

std::size_t CSftpConnection::OnRead(char* pDest, std::size_t nSize, std::size_t nItems,
                                    void* pThis) {
    return static_cast<CSftpConnection*>(pThis)->FillBatch(pDest, nSize * nItems);
}

int CSftpConnection::OnProgress(void* pThis, curl_off_t, curl_off_t, curl_off_t, curl_off_t nSent) {
    return static_cast<CSftpConnection*>(pThis)->CheckProgress(nSent);
}

int CSftpConnection::OnSocket(void* pThis, curl_socket_t nSocket, curlsocktype nPurpose) {
    auto* pConnection = static_cast<CSftpConnection*>(pThis);
    if (nPurpose == CURLSOCKTYPE_IPCXN) {
        std::lock_guard lock(pConnection->m_socketMutex);
        pConnection->m_nSocket = nSocket;
    }
    return CURL_SOCKOPT_OK;
}

int CSftpConnection::OnCloseSocket(void* pThis, curl_socket_t nSocket) {
    auto* pConnection = static_cast<CSftpConnection*>(pThis);
    std::lock_guard lock(pConnection->m_socketMutex);
    if (pConnection->m_nSocket == nSocket)
        pConnection->m_nSocket = CURL_SOCKET_BAD;
    platform::CloseSocket(static_cast<int>(nSocket));
    return 0;
}

void CSftpConnection::WakeSocket() {
    std::lock_guard lock(m_socketMutex);
    if (m_nSocket != CURL_SOCKET_BAD)
        platform::ShutDownSocket(static_cast<int>(m_nSocket));
}

int CSftpConnection::CheckProgress(curl_off_t nSent) {
    // Runs about once a second. libcurl 7.88 bounds neither the wait for the close and the
    // rename after the last byte nor, with this libssh2, a server's answer to a command; and when
    // it ends a transfer whose server has stopped reading, its SSH disconnect gives up after a
    // second and leaves the libssh2 session allocated (seen as a leak of about 300 kB per stalled
    // copy). Ending the stalled copy here, with the socket shut down first, makes every later
    // call on it fail at once, so the session is released.
    const auto tNow = std::chrono::steady_clock::now();
    // A stop may come while the server is silent too; the socket goes the same way then.
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    if (!m_bOverdue && !m_bStalled && !bCancelled) {
        if (m_nStep == UploadStep::AfterUpload && tNow >= m_tDeadline) {
            m_bOverdue = true;
        } else if (m_nStep == UploadStep::Copy && nSent == m_nSent &&
                   tNow - m_tLastSent >= std::chrono::seconds(m_timeouts.nStallSeconds)) {
            m_bStalled = true;
        } else {
            if (nSent != m_nSent || m_nStep != UploadStep::Copy) {
                m_nSent = nSent;
                m_tLastSent = tNow;
            }
            return 0;
        }
    }
    WakeSocket();
    return 1;
}
