// One FTP store over libcurl's easy interface, each failure named by the upload step it ended.
#pragma once

#include "watch/CancelFlag.h"
#include "watch/FtpReply.h"
#include "watch/LocalFile.h"
#include "watch/PieceReader.h"
#include "watch/ServerAddress.h"
#include "watch/TlsObserver.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
    // With TLS: the only public key accepted, "sha256//<base64>", in place of the certificate
    // check; empty: the certificate must verify.
    std::string strPinnedKey;
};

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

    // Logs in, changes to the directory and stores nSize bytes of the file under the remote path,
    // on a connection of its own that ends with the call. True only once the server has
    // confirmed the store with its final reply.
    bool Store(const FTPSTORE& store, const CLocalFile& file, std::uint64_t nSize,
               FTPFAILURE& failure);

    // A set flag abandons the store within a tenth of a second; not owned, may be null.
    void SetCancelFlag(const CCancelFlag* pCancel) { m_pCancel = pCancel; }

    // After a failed store: whether the certificate ended it, and the certificate itself.
    TLSREFUSAL TlsRefusal() const { return m_nTlsRefusal; }
    const CPeerCertificate* PeerCertificate() const { return m_tls.Certificate(); }

private:
    struct CurlDeleter {
        void operator()(CURL* pCurl) const { curl_easy_cleanup(pCurl); }
    };
    struct SlistDeleter {
        void operator()(curl_slist* pList) const { curl_slist_free_all(pList); }
    };

    CURLcode SetOptions(const FTPSTORE& store);
    CURLcode SetTlsOptions(const FTPSTORE& store);
    FTPFAILURE Failure(CURLcode nResult, const FTPSTORE& store);
    bool TlsFailure(CURLcode nResult, const FTPSTORE& store, FTPFAILURE& failure);
    void TakeCommand(std::string_view command);
    void TakeReply(std::string_view bytes);
    std::size_t FillBatch(char* pDest, std::size_t nRoom);
    // The waits that libcurl does not bound the way we need.
    enum class WAIT { None, ConnectBack, FinalReply };
    void Await(WAIT nWait, long nSeconds);
    void TakeReplyLine(std::string strLine);

    static int OnDebug(CURL* pCurl, curl_infotype nType, char* pData, std::size_t nSize,
                       void* pThis);
    static std::size_t OnRead(char* pDest, std::size_t nSize, std::size_t nItems, void* pThis);
    static int OnProgress(void* pThis, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    FTPTIMEOUTS m_timeouts;
    FTPTLSOPTIONS m_tlsOptions;
    const CCancelFlag* m_pCancel = nullptr;
    CTlsObserver m_tls; // outlives the handle, whose OpenSSL contexts point to it

    // Released in reverse order: the reader with the transfer buffer, the handle (which ends
    // the connection), then the command list the handle points to.
    std::unique_ptr<curl_slist, SlistDeleter> m_pCommands;
    std::unique_ptr<CURL, CurlDeleter> m_pCurl;
    std::unique_ptr<CPieceReader> m_pReader;
    char m_szCurlError[CURL_ERROR_SIZE] = {};

    // What the control connection has seen, which names the step a failure belongs to.
    FTPSTEP m_nStep = FTPSTEP::Connect;
    CFtpReplyLines m_replyLines;
    std::string m_strReplyLine;
    int m_nReplyCode = 0;
    bool m_bReplyToLastCommand = false;
    bool m_bQuitSent = false;
    bool m_bLastCommandWasStore = false;
    bool m_bLastCommandWasProt = false;
    bool m_bActive = false;
    bool m_bTls = false;
    bool m_bDataUnprotected = false;
    TLSREFUSAL m_nTlsRefusal = TLSREFUSAL::None;
    WAIT m_nWaiting = WAIT::None;
    WAIT m_nOverdue = WAIT::None;
    std::chrono::steady_clock::time_point m_tDeadline;
};
