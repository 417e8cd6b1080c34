// What libcurl calls back during a store: the trace of the control connection, which names the
// step of a failure, the reads of the copy, the waits it bounds, and the data socket's close.
#include "transfer/FtpConnection.h"

#include "platform/Socket.h"

#include <algorithm>
#include <thread>

namespace {

bool IsVerb(std::string_view verb, std::initializer_list<std::string_view> verbs) {
    return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
}

} // namespace

void CFtpConnection::TakeCommand(std::string_view command) {
    const std::string_view verb = FtpCommandVerb(command);
    // libcurl ends every connection with QUIT, a failed one too: its 221 must not hide the
    // refusal that ended the upload.
    if (verb == "QUIT") {
        m_state.bQuitSent = true;
        return;
    }
    m_state.bReplyToLastCommand = false;
    m_state.strLastVerb = verb;
    if (verb == "CWD")
        m_state.nStep = std::max(m_state.nStep, FTPSTEP::ChangeDir);
    else if (IsVerb(verb, {"TYPE", "EPSV", "PASV", "EPRT", "PORT", "PRET", "STOR"}))
        m_state.nStep = std::max(m_state.nStep, FTPSTEP::OpenRemote);
    if (verb == "STOR")
        m_state.bStoreSent = true;
}

void CFtpConnection::TakeReply(std::string_view bytes) {
    if (m_state.bQuitSent)
        return;
    if (m_state.strLastVerb == "MLST")
        TakeMode(bytes);
    for (std::string& strLine : m_state.replyLines.Take(bytes))
        TakeReplyLine(std::move(strLine));
}

void CFtpConnection::TakeReplyLine(std::string strLine) {
    m_state.nReplyCode = FtpReplyCode(strLine);
    m_state.strReplyLine = std::move(strLine);
    m_state.bReplyToLastCommand = true;
    const std::string& strVerb = m_state.strLastVerb;
    const bool bRefused = m_state.nReplyCode >= 400;
    if (strVerb == "STOR" && m_state.bAllGiven && m_state.nReplyCode >= 200) {
        // The final reply: the server has everything it will get, and the held data socket
        // can go.
        m_state.bFinalReplySeen = true;
        m_state.nWaiting = WAIT::None;
        ReleaseHeldSockets();
        // The commands after it (the rename) have libcurl's bound again.
        SetReplyBound(m_timeouts.nReplySeconds + kReplyMarginSeconds);
    }
    if (strVerb == "STOR" && !m_state.bAllGiven) {
        m_state.bStoreAccepted = m_state.bStoreAccepted || m_state.nReplyCode < 200;
        m_state.bStoreRefused = m_state.bStoreRefused || bRefused;
    }
    if (strVerb == "RNFR" && bRefused)
        m_state.bRenameFromRefused = true;
    if (strVerb == "RNTO" && bRefused)
        m_state.bRenameToRefused = true;
    // In active mode the server connects to us after its preliminary reply to STOR.
    if (m_state.bActive && strVerb == "STOR" && m_state.nReplyCode >= 100 &&
        m_state.nReplyCode < 200)
        Await(WAIT::ConnectBack, m_timeouts.nAcceptSeconds);
}

void CFtpConnection::TakeMode(std::string_view bytes) {
    if (!m_state.strMode.empty() || bytes.empty() || bytes.front() != ' ')
        return;
    m_state.strMode = FtpUnixMode(bytes.substr(1));
    // Set on the copy once it has its name: the list is libcurl's POSTQUOTE, which it reads only
    // after the store, so a command added to its end now is sent then.
    if (!m_state.strMode.empty() && m_pAfterCommands)
        (void)curl_slist_append(m_pAfterCommands.get(),
                                ("*SITE CHMOD " + m_state.strMode + " " + m_strRemotePath).c_str());
}

std::size_t CFtpConnection::FillBatch(char* pDest, std::size_t nRoom) {
    m_state.nStep = std::max(m_state.nStep, FTPSTEP::Copy);
    // Whatever libcurl's version: no byte of the file goes out before the data connection has
    // a handshake of its own besides the control connection's.
    if (m_state.bTls && m_tls.ProtectedConnections() < 2) {
        m_state.bDataUnprotected = true;
        return CURL_READFUNC_ABORT;
    }
    if (m_state.nWaiting == WAIT::ConnectBack)
        m_state.nWaiting = WAIT::None;
    const std::ptrdiff_t nGiven = m_pReader->Fill(pDest, nRoom);
    if (nGiven < 0)
        return CURL_READFUNC_ABORT;
    if (nGiven != 0 || m_state.bAllGiven)
        return static_cast<std::size_t>(nGiven);
    // A file written while it was read gives a copy that is neither the old nor the new
    // content; such a copy never takes the name.
    platform::LOCALFILEFACTS after;
    if (m_pFile->ReadFacts(after) != 0 || after != m_before) {
        m_state.bChanged = true;
        return CURL_READFUNC_ABORT;
    }
    m_state.bAllGiven = true;
    m_state.nStep = std::max(m_state.nStep, FTPSTEP::AfterUpload);
    // The end of the copy waits until the server has acknowledged every byte: libcurl closes
    // the data connection at the end and bounds the final reply from there, and a slow server
    // may still be reading a send buffer of megabytes then.
    if (!AwaitDrained())
        return CURL_READFUNC_ABORT;
    Await(WAIT::FinalReply, m_timeouts.nReplySeconds);
    // libcurl bounds the final reply from when STOR was sent, however long the copy took;
    // OnProgress holds the wait to ours, which starts again while the server is still reading.
    SetReplyBound(kFinalReplyBoundSeconds);
    return 0;
}

bool CFtpConnection::AwaitDrained() {
    // The kernel tells no one when the queue empties; on loopback it takes well under a
    // millisecond per 64 KiB, so the first looks come fast and later ones slow down.
    auto tStalled =
        std::chrono::steady_clock::now() + std::chrono::seconds(m_timeouts.nStallSeconds);
    std::int64_t nLastQueued = -1;
    for (int nLook = 0;; ++nLook) {
        const std::int64_t nQueued =
            m_state.nLastSocket < 0 ? 0 : platform::UnsentBytes(m_state.nLastSocket);
        if (nQueued <= 0)
            return true;
        const auto tNow = std::chrono::steady_clock::now();
        // A server that goes on reading is slow, not silent: the stall bound starts again.
        if (nLastQueued < 0 || nQueued < nLastQueued) {
            nLastQueued = nQueued;
            tStalled = tNow + std::chrono::seconds(m_timeouts.nStallSeconds);
        }
        if (tNow >= tStalled) {
            m_state.nOverdue = WAIT::Drain;
            return false;
        }
        if (m_pCancel != nullptr && m_pCancel->IsSet())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(nLook < 100 ? 200 : 5000));
    }
}

void CFtpConnection::SetReplyBound(long nSeconds) {
    // A plain field of the handle, read at each wait; setting it between two waits is safe.
    curl_easy_setopt(m_pCurl.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, nSeconds);
}

void CFtpConnection::Await(WAIT nWait, long nSeconds) {
    m_state.nWaiting = nWait;
    const auto tNow = std::chrono::steady_clock::now();
    m_state.tDeadline = tNow + std::chrono::seconds(nSeconds);
    m_state.tLastServerRead = tNow;
}

bool CFtpConnection::IsOverdue() {
    const auto tNow = std::chrono::steady_clock::now();
    if (m_state.nWaiting == WAIT::FinalReply && ServerStillReading(tNow))
        m_state.tDeadline = tNow + std::chrono::seconds(m_timeouts.nReplySeconds);
    return m_state.nWaiting != WAIT::None && tNow >= m_state.tDeadline;
}

bool CFtpConnection::ServerStillReading(std::chrono::steady_clock::time_point tNow) {
    // Every byte acknowledged is not every byte read: a server that reads 32 KiB a second
    // still had most of a 192 KiB file in its kernel's buffer when ours was empty (vsftpd and
    // ProFTPD with a rate limit). Its reply comes once it has read the end, which it says by
    // closing the data connection; meanwhile its receive window opens as it reads.
    if (m_state.bServerReadAll || m_state.heldSockets.empty())
        return false;
    const int fd = m_state.heldSockets.back();
    if (platform::PeerHasClosed(fd)) {
        m_state.bServerReadAll = true;
        return true; // the bound counts from now
    }
    const std::int64_t nWindow = platform::PeerReceiveWindow(fd);
    if (nWindow < 0)
        return false;
    if (nWindow != m_state.nLastPeerWindow) {
        m_state.nLastPeerWindow = nWindow;
        m_state.tLastServerRead = tNow;
    }
    // A server that stops reading is still reported: the stall bound, then the reply's.
    return tNow - m_state.tLastServerRead < std::chrono::seconds(m_timeouts.nStallSeconds);
}

void CFtpConnection::HoldSocket(int fd) {
    platform::ShutdownSend(fd);
    m_state.heldSockets.push_back(fd);
}

void CFtpConnection::ReleaseHeldSockets() {
    for (const int fd : m_state.heldSockets) {
        platform::DrainReceived(fd);
        platform::CloseSocket(fd);
    }
    m_state.heldSockets.clear();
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
    // at every turn of the transfer's loop and holds both waits to ours.
    auto* pConnection = static_cast<CFtpConnection*>(pThis);
    // libcurl 7.88 reads the final reply in a loop of its own, where the transfer loop's look at
    // the cancel flag never comes; this callback still does, at most once a second, so a cancel
    // there takes 1 to 2 s.
    if (pConnection->m_pCancel != nullptr && pConnection->m_pCancel->IsSet())
        return 1;
    if (!pConnection->IsOverdue())
        return 0;
    pConnection->m_state.nOverdue = pConnection->m_state.nWaiting;
    return 1;
}

int CFtpConnection::OnSocketOptions(void* pThis, curl_socket_t fd, curlsocktype) {
    static_cast<CFtpConnection*>(pThis)->m_state.nLastSocket = fd;
    return CURL_SOCKOPT_OK;
}

int CFtpConnection::OnCloseSocket(void* pThis, curl_socket_t fd) {
    // libcurl closes the data connection as soon as it has written the last byte and waits for
    // the final reply after that (curl issue 6149, from 7.73; still so in 8.7.1, issue 13556;
    // shut down gracefully from the 8.10 releases). Under TLS 1.3 the server's session tickets
    // are then still unread, so the close resets the connection, and the server loses whatever
    // it had not read yet: with 7.88.1 and vsftpd 3.0.3 on loopback, "426 Failure reading network
    // stream." for 41 and 48 of 100 uploads by curl -T over ftpes:// and ftps://. Half-closed and
    // held until the final reply, the server reads every byte and the end: 100 of 100 each.
    auto* pConnection = static_cast<CFtpConnection*>(pThis);
    if (fd == pConnection->m_state.nLastSocket)
        pConnection->m_state.nLastSocket = -1;
    if (pConnection->m_state.bAllGiven && !pConnection->m_state.bFinalReplySeen) {
        pConnection->HoldSocket(fd);
        return 0;
    }
    platform::CloseSocket(fd);
    return 0;
}
