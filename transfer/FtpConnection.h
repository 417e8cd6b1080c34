// One FTP store over libcurl's easy interface, each failure named by the upload step it ended.
#pragma once

#include "platform/LocalFile.h"
#include "transfer/CancelFlag.h"
#include "transfer/FtpReply.h"
#include "transfer/PieceReader.h"
#include "transfer/ServerAddress.h"
#include "transfer/TlsObserver.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The steps of one upload in the order the upload enters them.
enum class FTPSTEP { Connect, ChangeDir, OpenRemote, OpenLocal, LocalSize, Copy, AfterUpload };

// How long each wait may last, in seconds.
struct FTPTIMEOUTS {
    // TCP connect, greeting and login; servers delay the answer to a wrong password by about 3 s.
    long nConnectSeconds = 15;
    long nReplySeconds = 30;  // every later reply, the one that confirms the store included
    long nStallSeconds = 30;  // a copy that moves less than 1 byte/s for this long ends
    long nAcceptSeconds = 15; // active mode: the server's data connection back to us
};

// What certificates are checked against. There is no setting for the user: tests and benchmarks
// hand their own authority here instead of switching the check off.
struct FTPTLSOPTIONS {
    std::string strCaFile; // PEM file of the authorities to trust; empty: the system's store
};

// A failed upload: the step, and the cause in the form its report takes.
struct FTPFAILURE {
    enum KIND {
        Thrown,     // strText alone: the server's refusal, or the client's own text
        ServerCode, // the server's reply line in strText and its reply code in nCode
        LocalError, // the local file: nCode is the errno
    };
    FTPSTEP nStep = FTPSTEP::Connect;
    KIND nKind = Thrown;
    int nCode = 0;
    std::string strText;
    // The file changed while it was copied: the copy was not put in place, and the new content
    // is for the next pass.
    bool bChangedDuringCopy = false;
    // The server stored the copy under its temporary name but refuses to rename files.
    bool bRenameRefused = false;
    // The temporary file that could not be removed after the failure; empty when none is left.
    std::string strLeftOver;
};

// What one store sends. Every text has been checked for control characters by the caller.
struct FTPSTORE {
    SERVERADDRESS address;
    std::string strUserName;
    std::string strPassword;
    std::string strDirectory;  // the argument of CWD
    std::string strRemotePath; // the stored file's absolute path on the server
    bool bBinary = true;
    bool bPassive = true;
    // Store under the name itself, for a server that refuses to rename; otherwise the copy goes
    // to a temporary name and is renamed onto the name once the server has confirmed it.
    bool bDirect = false;
    // With TLS: the only public key accepted, "sha256//<base64>", in place of the certificate
    // check; empty: the certificate must verify.
    std::string strPinnedKey;
};

// A copy the local file ended (a failed read, a file shorter than its size) as the failure's
// cause; false when the reader has nothing to say.
bool TakeReaderFailure(const CPieceReader* pReader, FTPFAILURE& failure);

// The hidden name a copy is stored under until it is whole: ".NAME.ferno-upload" beside NAME.
std::string TemporaryRemotePath(const std::string& strRemotePath);

// Stores files over libcurl, one connection per store. Reusable: every Store() starts from a
// fresh state, and what it leaves to read (the certificate, why TLS refused it) belongs to the
// last store.
class CFtpConnection {
public:
    // Why the server's certificate ended a store, when it did.
    enum class TLSREFUSAL {
        None,
        Unverified, // the certificate of the control connection did not verify
        KeyChanged, // the server's key is not the pinned one
    };

    CFtpConnection(const FTPTIMEOUTS& timeouts, const FTPTLSOPTIONS& tls);
    ~CFtpConnection();

    CFtpConnection(const CFtpConnection&) = delete;
    CFtpConnection& operator=(const CFtpConnection&) = delete;

    // Logs in, changes to the directory and stores the file, whose size and last-write time
    // were taken as before, under the remote path, on a connection of its own that ends with
    // the call. True only once the server has confirmed the store with its final reply and the
    // copy is in place under its name.
    bool Store(const FTPSTORE& store, const platform::CLocalFile& file,
               const platform::LOCALFILEFACTS& before, FTPFAILURE& failure);

    // A set flag abandons the store within a tenth of a second; not owned, may be null.
    void SetCancelFlag(const CCancelFlag* pCancel) { m_pCancel = pCancel; }

    // After a failed store: whether the certificate ended it, and the certificate itself.
    TLSREFUSAL TlsRefusal() const { return m_state.nTlsRefusal; }
    const CPeerCertificate* PeerCertificate() const { return m_tls.Certificate(); }
    // The certificate's facts for the question, with the reasons it did not verify.
    CERTIFICATE_FACTS CertificateFacts(const SERVERADDRESS& address) const;

private:
    struct CurlDeleter {
        void operator()(CURL* pCurl) const { curl_easy_cleanup(pCurl); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* pList) const { curl_slist_free_all(pList); }
    };
    using CURLHANDLE = std::unique_ptr<CURL, CurlDeleter>;
    using COMMANDLIST = std::unique_ptr<curl_slist, SlistDeleter>;

    // The waits that libcurl does not bound the way we need.
    enum class WAIT { None, ConnectBack, Drain, FinalReply };
    // libcurl looks at its own reply bound before it calls back; ours must come first.
    static constexpr long kReplyMarginSeconds = 2;
    // libcurl's bound while ours holds the final reply: far beyond anything ours allows.
    static constexpr long kFinalReplyBoundSeconds = 24 * 60 * 60;

    // Everything one store learns on its way; reset at the start of every Store().
    struct UPLOADSTATE {
        FTPSTEP nStep = FTPSTEP::Connect;
        CFtpReplyLines replyLines;
        std::string strReplyLine;
        std::string strLastVerb;
        int nReplyCode = 0;
        bool bReplyToLastCommand = false;
        bool bQuitSent = false;
        bool bStoreSent = false;
        bool bStoreAccepted = false; // a preliminary reply to STOR: the file exists now
        bool bStoreRefused = false;
        bool bAllGiven = false; // the reader has handed out the last byte
        bool bFinalReplySeen = false;
        bool bChanged = false; // the file changed while it was copied
        bool bRenameFromRefused = false;
        bool bRenameToRefused = false;
        bool bActive = false;
        bool bTls = false;
        bool bDataUnprotected = false;
        bool bNoTrustStore = false;
        std::string strMode; // the permission bits of the copy being replaced, from MLST
        TLSREFUSAL nTlsRefusal = TLSREFUSAL::None;
        WAIT nWaiting = WAIT::None;
        WAIT nOverdue = WAIT::None;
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
    CURLcode SetConnectionOptions(CURL* pCurl, const FTPSTORE& store, const std::string& strPath);
    CURLcode SetTlsOptions(CURL* pCurl, const FTPSTORE& store, bool bObserve);
    // Options of the store itself: the commands around it, the copy and the callbacks.
    CURLcode SetStoreOptions(const FTPSTORE& store, const std::string& strStorePath);
    bool Transfer(const FTPSTORE& store, const platform::CLocalFile& file, FTPFAILURE& failure);
    // Commands on a connection of their own after the store's: false if one was refused.
    bool RunCommands(const FTPSTORE& store, const std::vector<std::string>& commands,
                     long nTimeoutMs);
    bool RenameAfterRefusal(const FTPSTORE& store, const std::string& strTemporary,
                            FTPFAILURE& failure);
    void RemoveTemporary(const FTPSTORE& store, const std::string& strTemporary,
                         FTPFAILURE& failure);

    FTPFAILURE Failure(CURLcode nResult, const FTPSTORE& store);
    bool TlsFailure(CURLcode nResult, const FTPSTORE& store, FTPFAILURE& failure);
    std::string CauseOf(CURLcode nResult, const FTPSTORE& store) const;

    void TakeCommand(std::string_view command);
    void TakeReply(std::string_view bytes);
    void TakeReplyLine(std::string strLine);
    void TakeMode(std::string_view bytes);
    std::size_t FillBatch(char* pDest, std::size_t nRoom);
    void Await(WAIT nWait, long nSeconds);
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

    static int OnDebug(CURL* pCurl, curl_infotype nType, char* pData, std::size_t nSize,
                       void* pThis);
    static std::size_t OnRead(char* pDest, std::size_t nSize, std::size_t nItems, void* pThis);
    static int OnProgress(void* pThis, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int OnCloseSocket(void* pThis, curl_socket_t fd);
    static int OnSocketOptions(void* pThis, curl_socket_t fd, curlsocktype nPurpose);

    FTPTIMEOUTS m_timeouts;
    FTPTLSOPTIONS m_tlsOptions;
    const CCancelFlag* m_pCancel = nullptr;
    CTlsObserver m_tls; // outlives the handle, whose OpenSSL contexts point to it
    UPLOADSTATE m_state;
    const platform::CLocalFile* m_pFile = nullptr;
    platform::LOCALFILEFACTS m_before;
    std::string m_strRemotePath;

    // Released in reverse order: the reader, the handle (which ends the connection and closes
    // its sockets through OnCloseSocket), then the command lists the handle points to.
    COMMANDLIST m_pCommands;
    COMMANDLIST m_pPreCommands;
    COMMANDLIST m_pAfterCommands;
    CURLHANDLE m_pCurl;
    std::unique_ptr<CPieceReader> m_pReader;
    char m_szCurlError[CURL_ERROR_SIZE] = {};
};
