// One SFTP store over libcurl and libssh2: the host key checked before any login, the file sent
// under a temporary name and renamed onto its name once the server has taken every byte.
#pragma once

#include "platform/LocalFile.h"
#include "transfer/CancelFlag.h"
#include "transfer/FtpConnection.h"
#include "transfer/PieceReader.h"
#include "transfer/RemoteStore.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A host key as the server showed it.
struct SftpHostKey {
    std::string strType;        // the key's algorithm name, such as "ssh-ed25519"
    std::string strFingerprint; // OpenSSH's form: "SHA256:" and unpadded base64
    std::string strKeyPin;      // the pinned-keys file's form: kSshPinPrefix and the same base64
};

// The pinned-keys file holds TLS pins as "sha256//<base64>"; a host key's pin has this prefix.
inline constexpr const char* kSshPinPrefix = "sha256//ssh:";

class CSftpConnection : public CRemoteStore {
public:
    // Why the host key ended a store, when it did.
    enum class HostKeyRefusal {
        None,
        Unknown, // neither known_hosts nor a pin vouches for the key
        Changed, // the key differs from the pinned one or from known_hosts' line for the host
    };

    explicit CSftpConnection(const UploadTimeouts& timeouts);
    ~CSftpConnection() override;

    CSftpConnection(const CSftpConnection&) = delete;
    CSftpConnection& operator=(const CSftpConnection&) = delete;

    // Checks the host key, logs in, stores the file under a temporary name in the remote path's
    // directory and puts it in place: libcurl's SFTP rename never replaces, so the copy in place
    // moves aside, the new one takes the name, and the old one goes. store.strPinnedKey, when it
    // has kSshPinPrefix, is the only host key accepted besides a known_hosts match. Ok only once
    // the new copy has the name. A file changed while it was read never takes the name.
    UploadResult Store(const StoreRequest& store, const platform::CLocalFile& file,
                       const platform::LOCALFILEFACTS& before) override;
    bool HasAtomicReplace() const override { return false; }
    void SetCancelFlag(const CCancelFlag* pCancel) override { m_pCancel = pCancel; }

    // After a failed store: whether the host key ended it, the key the server showed, and with
    // Changed the fingerprint of the key it was held against.
    HostKeyRefusal KeyRefusal() const { return m_nKeyRefusal; }
    const SftpHostKey& HostKey() const { return m_hostKey; }
    const std::string& ExpectedFingerprint() const { return m_strExpectedFingerprint; }
    bool RefusedByKnownHosts() const { return m_bKnownHostsRefused; }

    // $HOME/.ssh/known_hosts, which is only ever read.
    static std::string KnownHostsPath();

private:
    struct CurlDeleter {
        void operator()(CURL* pCurl) const { curl_easy_cleanup(pCurl); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* pList) const { curl_slist_free_all(pList); }
    };
    using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
    using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

    CURLcode Attempt(const StoreRequest& store, const std::string& strKeyFile);
    CURLcode SetCommonOptions(CURL* pCurl, const StoreRequest& store, const std::string& strUrl,
                              const std::string& strKeyFile);
    UploadFailure Failure(CURLcode nResult, const StoreRequest& store,
                          const std::vector<std::string>& keyFiles) const;
    std::string LoginRefusal(const StoreRequest& store,
                             const std::vector<std::string>& keyFiles) const;
    // Runs libcurl's SFTP commands on a connection of its own; the result, and in strError
    // libcurl's text of the command that failed.
    CURLcode RunCommands(const StoreRequest& store, const std::vector<std::string>& commands,
                         long nTimeoutMs, std::string& strError);
    bool RemoveTemporary(const StoreRequest& store);
    // CURLE_OK when the path is there, CURLE_REMOTE_FILE_NOT_FOUND when it is not.
    CURLcode RemoteExists(const StoreRequest& store, const std::string& strPath, long nTimeoutMs);
    UploadResult AfterRenameFailure(const StoreRequest& store, UploadFailure failure);
    void WakeSocket();
    static int OnCloseSocket(void* pThis, curl_socket_t nSocket);
    int CheckHostKey(const curl_khkey* pKnown, const curl_khkey* pFound, curl_khmatch nMatch);
    std::size_t FillBatch(char* pDest, std::size_t nRoom);

    static int OnHostKey(CURL*, const curl_khkey* pKnown, const curl_khkey* pFound,
                         curl_khmatch nMatch, void* pThis);
    static int OnDebug(CURL*, curl_infotype nType, char* pData, std::size_t nSize, void* pThis);
    static std::size_t OnRead(char* pDest, std::size_t nSize, std::size_t nItems, void* pThis);
    static int OnProgress(void* pThis, curl_off_t, curl_off_t, curl_off_t, curl_off_t nSent);
    static int OnSocket(void* pThis, curl_socket_t nSocket, curlsocktype nPurpose);
    int CheckProgress(curl_off_t nSent);

    UploadTimeouts m_timeouts;
    const CCancelFlag* m_pCancel = nullptr;
    const platform::CLocalFile* m_pFile = nullptr;
    platform::LOCALFILEFACTS m_before;

    // The key of the store's first connection, required of any later one.
    std::string m_strPinnedKey;
    std::string m_strAcceptedKey;
    std::string m_strKnownHosts;

    // Released in reverse order: the reader, the handle, then the lists the handle points to.
    SlistPtr m_pPostCommands;
    CurlPtr m_pCurl;
    std::unique_ptr<CPieceReader> m_pReader;
    char m_szCurlError[CURL_ERROR_SIZE] = {};

    UploadStep m_nStep = UploadStep::Connect;
    std::string m_strServerMethods;
    SftpHostKey m_hostKey;
    std::string m_strExpectedFingerprint;
    HostKeyRefusal m_nKeyRefusal = HostKeyRefusal::None;
    bool m_bKnownHostsRefused = false;
    bool m_bChanged = false;
    bool m_bOverdue = false;
    bool m_bStalled = false;
    std::chrono::steady_clock::time_point m_tDeadline;
    // The copy's progress as libcurl last reported it, and when it last moved.
    curl_off_t m_nSent = -1;
    std::chrono::steady_clock::time_point m_tLastSent;
    curl_socket_t m_nSocket = CURL_SOCKET_BAD;
    // A stop shuts the socket down from its own thread; the lock keeps it from closing meanwhile.
    std::mutex m_socketMutex;
    std::string m_strLeftOver; // the old copy, when it could not go after the new one took the name
    bool m_bRenameFailed = false; // the rename of the new copy onto the name failed
    int m_nRenameStatus = 0;
};
