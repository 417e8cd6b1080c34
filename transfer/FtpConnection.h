// One FTP store over libcurl's easy interface, each failure named by the upload step it ended.
#pragma once

#include "platform/LocalFile.h"
#include "transfer/CancelFlag.h"
#include "transfer/CurlTransfer.h"
#include "transfer/FtpReply.h"
#include "transfer/PieceReader.h"
#include "transfer/RemoteStore.h"
#include "transfer/ServerAddress.h"
#include "transfer/TlsObserver.h"
#include "transfer/UploadResult.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// What certificates are checked against. There is no setting for the user: tests and benchmarks
// hand their own authority here instead of switching the check off.
struct TrustOptions {
    std::string strCaFile; // PEM file of the authorities to trust; empty: the system's store
};

// A copy the local file ended (a failed read, a file shorter than its size) as the failure's
// cause; false when the reader has nothing to say.
bool TakeReaderFailure(const CPieceReader* pReader, UploadFailure& failure);

// Stores files over libcurl, one connection per store, or one logged-in connection for many
// with KeepConnection(). Reusable: every Store() starts from a fresh state, and what it leaves to
// read (the certificate, why TLS refused it) belongs to the last store.
class CFtpConnection : public CRemoteStore {
public:
    // Why the server's certificate ended a store, when it did.
    enum class TlsRefusalKind {
        None,
        Unverified, // the certificate of the control connection did not verify
        KeyChanged, // the server's key is not the pinned one
    };

    CFtpConnection(const UploadTimeouts& timeouts, const TrustOptions& tls);
    ~CFtpConnection() override;

    CFtpConnection(const CFtpConnection&) = delete;
    CFtpConnection& operator=(const CFtpConnection&) = delete;

    // Logs in, changes to the directory, stores the file under its temporary name and renames
    // it onto the name (RNTO replaces); a server whose RNTO does not replace gets the copy in
    // place moved aside first. Ok only once the copy is in place under its name.
    UploadResult Store(const StoreRequest& store, const platform::CLocalFile& file,
                       const platform::LocalFileFacts& before) override;
    bool HasAtomicReplace() const override { return true; }
    void SetCancelFlag(const CCancelFlag* pCancel) override { m_pCancel = pCancel; }

    // Before a store: the logged-in control connection stays open after it for the next store
    // with the same settings, until the connection goes. A kept connection the server has closed
    // meanwhile is replaced by a fresh login, with no failure.
    void KeepConnection() { m_bKeep = true; }
    // Whether a logged-in connection is open for the next store.
    bool HoldsConnection() const { return m_pCurl && m_nControlSocket >= 0; }
    // The key under which a kept connection serves a later store: every setting the login and
    // the store depend on, hashed, so that no password sits in it.
    static std::string ConnectionKey(const StoreRequest& store, const TrustOptions& tls);
    // Before a store: leave out MLST, which this server does not know.
    void SkipModeQuery(bool bSkip) { m_bSkipModeQuery = bSkip; }
    // After a store: the server answered MLST with "not understood" (500, 502).
    bool ModeQueryUnknown() const { return m_state.bModeQueryUnknown; }
    // How long the close of a kept connection waits for the reply to its QUIT.
    static constexpr std::chrono::milliseconds kQuitWait{200};

    // After a failed store: whether the certificate ended it, and the certificate itself.
    TlsRefusalKind TlsRefusal() const { return m_state.nTlsRefusal; }
    const CPeerCertificate* PeerCertificate() const { return m_tls.Certificate(); }
    // The certificate's facts for the question, with the reasons it did not verify.
    PeerCertificateFacts CertificateFacts(const ServerAddress& address) const;

private:
    struct CurlDeleter {
        void operator()(CURL* pCurl) const { curl_easy_cleanup(pCurl); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* pList) const { curl_slist_free_all(pList); }
    };
    using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
    using CommandList = std::unique_ptr<curl_slist, SlistDeleter>;

    // The waits that libcurl does not bound the way we need.
    enum class WaitKind { None, ConnectBack, Drain, FinalReply };
    // libcurl looks at its own reply bound before it calls back; ours must come first.
    static constexpr long kReplyMarginSeconds = 2;
    // libcurl's bound while ours holds the final reply: far beyond anything ours allows.
    static constexpr long kFinalReplyBoundSeconds = 24 * 60 * 60;

    // Everything one store learns on its way; reset at the start of every Store().
    struct UploadState {
        UploadStep nStep = UploadStep::Connect;
        CFtpReplyLines replyLines;
        std::string strReplyLine;
        std::string strLastVerb;
        int nReplyCode = 0;
        bool bReplyToLastCommand = false;
        bool bQuitSent = false;
        bool bCommandSent = false;    // any command of this store, the login's included
        bool bFreshLogin = false;     // this store opened its own control connection
        bool bDirectoryKnown = false; // CWD left out: this connection entered the directory
        // The reply to EPSV or PASV has come and the data connection is not opened yet: libcurl
        // 7.88 opens it only when it runs again, and when it read the reply in the same run as it
        // sent the command, it waits on nothing until then (measured: 100 ms, the wait's bound).
        bool bPassiveReplyTaken = false;
        // MLST left out before the store, as this server tells no mode: the type and size of
        // the copy in place are asked only where a failure needs them.
        bool bOldCopyUnasked = false;
        bool bModeQueryUnknown = false;
        bool bStoreSent = false;
        bool bStoreAccepted = false; // a preliminary reply to STOR: the file exists now
        bool bStoreRefused = false;
        bool bAllGiven = false; // the reader has handed out the last byte
        bool bFinalReplySeen = false;
        bool bChanged = false; // the file changed while it was copied
        int nStoreCode = 0;    // the reply to STOR that refused it or ended the copy
        std::string strStoreReply;
        int nRenameCode = 0; // the refusal of RNFR or RNTO after the store
        std::string strRenameVerb;
        std::string strRenameReply;
        std::int64_t nOldSize = -1; // the size of the copy being replaced, from MLST
        bool bReadOnly = false;     // the copy being replaced has no owner write bit
        bool bOldIsFile = false;    // MLST says the name is a file, not a directory or a link
        int nControlSocket = -1;
        // The server spoke on the control connection while the copy was still going: its
        // final reply, heard at once rather than after the copy's bounds.
        bool bServerSpoke = false;
        bool bDataReset = false; // the data connection broke before the final reply
        std::string strServerWords;
        bool bActive = false;
        bool bTls = false;
        bool bDataUnprotected = false;
        bool bNoTrustStore = false;
        std::string strMode; // the permission bits of the copy being replaced, from MLST
        TlsRefusalKind nTlsRefusal = TlsRefusalKind::None;
        WaitKind nWaiting = WaitKind::None;
        WaitKind nOverdue = WaitKind::None;
        std::chrono::steady_clock::time_point tDeadline;
        int nLastSocket = -1; // the socket libcurl opened last: at the copy, the data's
        // Data sockets libcurl closed before the final reply: half-closed and held, so that the
        // server reads every byte before a close with unread TLS records can reset them.
        std::vector<int> heldSockets;
        // After the last byte: whether the server has closed the data connection, and when it
        // last read from it (its receive window moved).
        bool bServerReadAll = false;
        std::int64_t nLastPeerWindow = -1;
        std::chrono::steady_clock::time_point tLastServerRead;
    };

    // Options of every connection: the server, the login, the safety options and TLS.
    CURLcode SetConnectionOptions(CURL* pCurl, const StoreRequest& store,
                                  const std::string& strPath);
    CURLcode SetTlsOptions(CURL* pCurl, const StoreRequest& store, bool bObserve);
    // Options of the store itself: the commands around it, the copy and the callbacks.
    CURLcode SetStoreOptions(const StoreRequest& store, const std::string& strStorePath);
    bool Transfer(const StoreRequest& store, const platform::CLocalFile& file,
                  UploadFailure& failure, bool bFresh);
    // A refused STOR after CWD was left out: the directory may have gone since, which only CWD
    // names as the step that failed. Nothing was made, so the store is sent again with it.
    bool StoreRefusedInKnownDirectory() const;
    // A kept connection that the server closed or refused before the store began: the store
    // is tried again on a fresh login.
    bool KeptConnectionLost(CURLcode nResult) const;
    // Sends QUIT on the kept connection and closes it, waiting at most kQuitWait for the reply.
    void CloseConnection();
    // What the server answered to a batch of commands: how many of the ones that must succeed
    // it accepted, and its reply to the first it refused.
    struct CommandsAnswer {
        std::size_t nDone = 0;
        int nCode = 0;
        std::string strReply;
        bool bAllDone = false;
        bool bOptionalRefused = false; // a "*" command was refused
        std::string strFacts;          // the fact line of an MLST among them, without its blank
    };
    CommandsAnswer RunCommands(const StoreRequest& store, const std::vector<std::string>& commands,
                               long nTimeoutMs);
    UploadResult PutInPlaceAfterRefusal(const StoreRequest& store);
    // Where MLST was left out before the store: asks it now, for the type and size of the copy
    // in place.
    void AskOldCopy(const StoreRequest& store);
    UploadResult MoveAsideAndIn(const StoreRequest& store);
    UploadFailure StoreFailure(const StoreRequest& store, UploadFailure failure);
    void RemoveTemporary(const StoreRequest& store, UploadFailure& failure);
    // Whether the server has spoken on the control connection during the copy: a final reply,
    // which ends the copy now.
    bool ServerSpoke();
    void WakeSockets();

    UploadFailure Failure(CURLcode nResult, const StoreRequest& store);
    bool TlsFailure(CURLcode nResult, const StoreRequest& store, UploadFailure& failure);
    std::string CauseOf(CURLcode nResult, const StoreRequest& store) const;

    void TakeCommand(std::string_view command);
    void TakeReply(std::string_view bytes);
    void TakeReplyLine(std::string strLine);
    void TakeMode(std::string_view bytes);
    std::size_t FillBatch(char* pDest, std::size_t nRoom);
    void Await(WaitKind nWait, long nSeconds);
    // libcurl's own bound on a reply, in seconds.
    void SetReplyBound(long nSeconds);
    bool IsOverdue();
    // Whether the final reply's bound should start again now: the server is still reading
    // what the kernel acknowledged for it, or has just closed the data connection.
    bool ServerStillReading(std::chrono::steady_clock::time_point tNow);
    // Waits until the server has acknowledged every byte of the data connection; false if it
    // stopped taking them or the store was cancelled.
    bool AwaitDrained();
    void HoldSocket(int fd);
    void ReleaseHeldSockets();
    void CloseTrackedSocket(int fd);
    // Holds the data socket open, half-closed, from the end of the copy until the final reply.
    bool HoldsAtClose(int fd);
    void HearServerAfterReset();
    static constexpr std::chrono::milliseconds kResetReplyWait{1000};

    static int OnDebug(CURL* pCurl, curl_infotype nType, char* pData, std::size_t nSize,
                       void* pThis);
    static std::size_t OnRead(char* pDest, std::size_t nSize, std::size_t nItems, void* pThis);
    static int OnProgress(void* pThis, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int OnCloseSocket(void* pThis, curl_socket_t fd);
    static int OnSocketOptions(void* pThis, curl_socket_t fd, curlsocktype nPurpose);

    UploadTimeouts m_timeouts;
    TrustOptions m_tlsOptions;
    const CCancelFlag* m_pCancel = nullptr;
    CTlsObserver m_tls; // outlives the handle, whose OpenSSL contexts point to it
    UploadState m_state;
    const platform::CLocalFile* m_pFile = nullptr;
    platform::LocalFileFacts m_before;
    std::string m_strRemotePath;
    std::string m_strDirectory; // the store's, which its CWD enters

    // Released in reverse order: the reader, the handle (which ends the connection and closes
    // its sockets through OnCloseSocket), then the command lists the handle points to.
    CommandList m_pCommands;
    CommandList m_pPreCommands;
    CommandList m_pAfterCommands;
    CurlMultiHandle m_pMulti; // holds the kept connection between stores
    CurlHandle m_pCurl;
    std::unique_ptr<CPieceReader> m_pReader;
    char m_szCurlError[CURL_ERROR_SIZE] = {};

    // The sockets libcurl has open, which a stop shuts down from its own thread so that every
    // wait of libcurl's ends at once; the lock keeps a socket from being closed meanwhile.
    std::mutex m_socketsMutex;
    std::vector<int> m_openSockets;

    bool m_bKeep = false;
    bool m_bSkipModeQuery = false;
    // This server's MLST has named a file without its mode (pyftpdlib and others give only type
    // and size): before a store it tells nothing the store needs, so a kept connection leaves it
    // out from then on.
    bool m_bModeUntold = false;
    // The control connection's socket while it is open, across stores.
    int m_nControlSocket = -1;
    // The directory this control connection last entered with CWD; empty when none. Paths are
    // absolute, so CWD only names the step a missing directory fails: a later store to the same
    // directory leaves it out.
    std::string m_strEnteredDirectory;
    CURLcode m_nLastResult = CURLE_OK;
};
