// The few socket calls the upload makes on sockets that libcurl owns.
#pragma once

#include <cstdint>

namespace platform {

// Bytes written to the socket that its peer has not acknowledged yet (SIOCOUTQ), or -1.
std::int64_t UnsentBytes(int fd);
// Ends the sending direction: the peer reads everything queued, then its end of file.
void ShutdownSend(int fd);
// Reads and drops whatever the peer sent, without waiting, so that the close that follows
// sends FIN rather than RST.
void DrainReceived(int fd);
void CloseSocket(int fd);
// Reads and drops what the peer sent, without waiting; true once the peer has closed its end
// (or the connection is gone), which on a data connection means it has read everything.
bool PeerHasClosed(int fd);
// The receive window the peer advertised last (TCP_INFO), or -1. It grows as the peer's
// program reads what its kernel holds for it.
std::int64_t PeerReceiveWindow(int fd);
// Shuts the socket down both ways: every later read and write on it fails at once, so a library
// blocked on a peer that has stopped answering gives up and releases what it holds. The
// descriptor stays open for its owner to close.
void ShutDownSocket(int nSocket);

} // namespace platform
