// The end of a store as the server sees it: the copy ends only once the server has acknowledged
// every byte, and the bound on the final reply starts again while the server is still reading
// what it was sent, on the data socket held half-closed until that reply (FtpCloseHold.cpp).
#include "transfer/FtpConnection.h"

#include "platform/Socket.h"

#include <thread>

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
            m_state.nOverdue = WaitKind::Drain;
            return false;
        }
        if (m_pCancel != nullptr && m_pCancel->IsSet())
            return false;
        // A reply now (a disk full, a refusal) is the store's end: libcurl reads it at once.
        if (ServerSpoke())
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(nLook < 100 ? 200 : 5000));
    }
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
        CloseTrackedSocket(fd);
    }
    m_state.heldSockets.clear();
}
