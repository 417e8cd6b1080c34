// What libcurl calls back during a store: the trace of the control connection, which names the
// step of a failure, the reads of the copy, the waits it bounds, and the data socket's close.
#include "transfer/FtpConnection.h"

#include "platform/Socket.h"
#include "platform/SocketPeek.h"
#include "transfer/WholeFile.h"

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
    m_state.bCommandSent = true;
    m_state.strLastVerb = verb;
    if (verb == "CWD")
        m_state.nStep = std::max(m_state.nStep, UploadStep::ChangeDir);
    else if (IsVerb(verb, {"TYPE", "EPSV", "PASV", "EPRT", "PORT", "PRET", "STOR"}))
        m_state.nStep = std::max(m_state.nStep, UploadStep::OpenRemote);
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
    if (strVerb == "EPSV" || strVerb == "PASV")
        m_state.bPassiveReplyTaken = m_state.nReplyCode == 229 || m_state.nReplyCode == 227;
    if (strVerb == "CWD")
        m_strEnteredDirectory = m_state.nReplyCode / 100 == 2 ? m_strDirectory : "";
    if (strVerb == "MLST" && (m_state.nReplyCode == 500 || m_state.nReplyCode == 502))
        m_state.bModeQueryUnknown = true;
    if (strVerb == "STOR" && (m_state.nReplyCode >= 200 || m_state.bServerSpoke)) {
        m_state.nStoreCode = m_state.nReplyCode;
        m_state.strStoreReply = m_state.strReplyLine;
    }
    if (strVerb == "STOR" && m_state.bAllGiven && m_state.nReplyCode >= 200) {
        // The final reply: the server has everything it will get, and the held data socket
        // can go.
        m_state.bFinalReplySeen = true;
        m_state.nWaiting = WaitKind::None;
        ReleaseHeldSockets();
        // The commands after it (the rename) have libcurl's bound again.
        SetReplyBound(m_timeouts.nReplySeconds + kReplyMarginSeconds);
    }
    if (strVerb == "STOR" && !m_state.bAllGiven) {
        m_state.bStoreAccepted = m_state.bStoreAccepted || m_state.nReplyCode < 200;
        m_state.bStoreRefused = m_state.bStoreRefused || bRefused;
    }
    if ((strVerb == "RNFR" || strVerb == "RNTO") && bRefused && m_state.nRenameCode == 0) {
        m_state.nRenameCode = m_state.nReplyCode;
        m_state.strRenameVerb = strVerb;
        m_state.strRenameReply = m_state.strReplyLine;
    }
    // In active mode the server connects to us after its preliminary reply to STOR.
    if (m_state.bActive && strVerb == "STOR" && m_state.nReplyCode >= 100 &&
        m_state.nReplyCode < 200)
        Await(WaitKind::ConnectBack, m_timeouts.nAcceptSeconds);
}

void CFtpConnection::TakeMode(std::string_view bytes) {
    if (!m_state.strMode.empty() || bytes.empty() || bytes.front() != ' ')
        return;
    m_state.nOldSize = FtpFactSize(bytes.substr(1));
    m_state.bOldIsFile = FtpFact(bytes.substr(1), "type=") == "file";
    m_state.strMode = FtpUnixMode(bytes.substr(1));
    m_bModeUntold = m_state.strMode.empty();
    // A copy its owner may not write is refused as a direct STOR onto it would be; a rename
    // would replace it whatever its mode.
    m_state.bReadOnly = IsReadOnlyMode(m_state.strMode);
    // Set on the copy once it has its name: the list is libcurl's POSTQUOTE, which it reads only
    // after the store, so a command added to its end now is sent then.
    if (!m_state.strMode.empty() && m_pAfterCommands)
        (void)curl_slist_append(m_pAfterCommands.get(),
                                ("*SITE CHMOD " + m_state.strMode + " " + m_strRemotePath).c_str());
}

std::size_t CFtpConnection::FillBatch(char* pDest, std::size_t nRoom) {
    m_state.nStep = std::max(m_state.nStep, UploadStep::Copy);
    // Whatever libcurl's version: no byte of the file goes out before the data connection has
    // a handshake of its own besides the control connection's (made by an earlier store, where
    // the connection was kept).
    const std::size_t nHandshakes = m_state.bFreshLogin ? 2 : 1;
    if (m_state.bTls && m_tls.ProtectedConnections() < nHandshakes) {
        m_state.bDataUnprotected = true;
        return CURL_READFUNC_ABORT;
    }
    if (m_state.nWaiting == WaitKind::ConnectBack)
        m_state.nWaiting = WaitKind::None;
    if (m_state.bReadOnly || ServerSpoke())
        return CURL_READFUNC_ABORT;
    const std::ptrdiff_t nGiven = m_pReader->Fill(pDest, nRoom);
    if (nGiven < 0)
        return CURL_READFUNC_ABORT;
    if (nGiven != 0 || m_state.bAllGiven)
        return static_cast<std::size_t>(nGiven);
    // A file written while it was read gives a copy that is neither the old nor the new
    // content; such a copy never takes the name.
    platform::LocalFileFacts after;
    if (m_pFile->ReadFacts(after) != 0 || after != m_before) {
        m_state.bChanged = true;
        return CURL_READFUNC_ABORT;
    }
    m_state.bAllGiven = true;
    m_state.nStep = std::max(m_state.nStep, UploadStep::AfterUpload);
    // The end of the copy waits until the server has acknowledged every byte: libcurl closes
    // the data connection at the end and bounds the final reply from there, and a slow server
    // may still be reading a send buffer of megabytes then.
    if (!AwaitDrained())
        return CURL_READFUNC_ABORT;
    Await(WaitKind::FinalReply, m_timeouts.nReplySeconds);
    // libcurl bounds the final reply from when STOR was sent, however long the copy took;
    // OnProgress holds the wait to ours, which starts again while the server is still reading.
    SetReplyBound(kFinalReplyBoundSeconds);
    return 0;
}

void CFtpConnection::SetReplyBound(long nSeconds) {
    // A plain field of the handle, read at each wait; setting it between two waits is safe.
    curl_easy_setopt(m_pCurl.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, nSeconds);
}

void CFtpConnection::Await(WaitKind nWait, long nSeconds) {
    m_state.nWaiting = nWait;
    const auto tNow = std::chrono::steady_clock::now();
    m_state.tDeadline = tNow + std::chrono::seconds(nSeconds);
    m_state.tLastServerRead = tNow;
}

bool CFtpConnection::IsOverdue() {
    const auto tNow = std::chrono::steady_clock::now();
    if (m_state.nWaiting == WaitKind::FinalReply && ServerStillReading(tNow))
        m_state.tDeadline = tNow + std::chrono::seconds(m_timeouts.nReplySeconds);
    return m_state.nWaiting != WaitKind::None && tNow >= m_state.tDeadline;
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
    // A server that answers while the copy still goes (a disk full, a data connection it reset)
    // has ended the store; libcurl would go on sending until its bounds.
    if (!pConnection->m_state.bAllGiven && pConnection->m_state.nStep == UploadStep::Copy &&
        pConnection->ServerSpoke())
        return 1;
    if (!pConnection->IsOverdue())
        return 0;
    pConnection->m_state.nOverdue = pConnection->m_state.nWaiting;
    return 1;
}

int CFtpConnection::OnSocketOptions(void* pThis, curl_socket_t fd, curlsocktype) {
    auto* pConnection = static_cast<CFtpConnection*>(pThis);
    UploadState& state = pConnection->m_state;
    state.nLastSocket = fd;
    state.bPassiveReplyTaken = false;
    // A socket opened before any command is a new control connection; a kept one is not used.
    if (!state.bCommandSent) {
        state.nControlSocket = fd;
        state.bFreshLogin = true;
        pConnection->m_nControlSocket = fd;
    }
    std::lock_guard lock(pConnection->m_socketsMutex);
    pConnection->m_openSockets.push_back(fd);
    return CURL_SOCKOPT_OK;
}

bool CFtpConnection::ServerSpoke() {
    if (m_state.bServerSpoke)
        return true;
    const int fd = m_state.nControlSocket;
    if (fd < 0 || fd == m_state.nLastSocket || !platform::HasIncoming(fd))
        return false;
    m_state.bServerSpoke = true;
    // Plain FTP: the reply is there to read as it stands, before libcurl drops the connection.
    if (!m_state.bTls) {
        for (std::string& strReply :
             CFtpReplyLines().Take(platform::PeekIncoming(fd, CFtpReplyLines::kMaxPendingBytes)))
            m_state.strServerWords = std::move(strReply);
    }
    return true;
}

void CFtpConnection::CloseTrackedSocket(int fd) {
    std::lock_guard lock(m_socketsMutex);
    std::erase(m_openSockets, fd);
    platform::CloseSocket(fd);
}

int CFtpConnection::OnCloseSocket(void* pThis, curl_socket_t fd) {
    auto* pConnection = static_cast<CFtpConnection*>(pThis);
    UploadState& state = pConnection->m_state;
    if (fd == state.nLastSocket)
        state.nLastSocket = -1;
    // Broken before the final reply, also once every byte was given: libcurl 8.14 meets a
    // server's reset only as it shuts the data connection down after the copy.
    if (fd != state.nControlSocket && state.nStep >= UploadStep::Copy && !state.bFinalReplySeen &&
        platform::IsBroken(fd))
        state.bDataReset = true;
    if (fd == state.nControlSocket)
        pConnection->HearServerAfterReset();
    if (fd == pConnection->m_nControlSocket)
        pConnection->m_nControlSocket = -1;
    if (pConnection->HoldsAtClose(fd))
        return 0;
    pConnection->CloseTrackedSocket(fd);
    return 0;
}

void CFtpConnection::HearServerAfterReset() {
    // A data connection the server reset comes with its reply on the control connection (426,
    // 451), which libcurl no longer reads; it comes at once, so a short wait hears it.
    if (!m_state.bDataReset || m_state.bServerSpoke || m_state.bFinalReplySeen)
        return;
    const auto tEnd = std::chrono::steady_clock::now() + kResetReplyWait;
    while (std::chrono::steady_clock::now() < tEnd && !ServerSpoke()) {
        if (m_pCancel != nullptr && m_pCancel->IsSet())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
