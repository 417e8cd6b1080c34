// Socket calls on libcurl's connections: queue size, half-close, drain, shutdown and close.
#include "platform/Socket.h"

#include <cerrno>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace platform {

std::int64_t UnsentBytes(int fd) {
    int nQueued = 0;
    if (::ioctl(fd, SIOCOUTQ, &nQueued) != 0)
        return -1;
    return nQueued;
}

void ShutdownSend(int fd) {
    ::shutdown(fd, SHUT_WR);
}

void DrainReceived(int fd) {
    char buffer[4096];
    // Ends on an empty queue, on the peer's end of file and on an error alike.
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

bool PeerHasClosed(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t nRead = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // The end of file comes only after all data queued before it, so the data has to be read
        // away first.
        if (nRead > 0)
            continue;
        if (nRead == 0)
            return true;
        if (errno == EINTR)
            continue;
        // An empty queue on a live connection gives EAGAIN, so the peer is still there; another
        // error, such as a reset, counts as closed.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

std::int64_t PeerReceiveWindow(int fd) {
    struct tcp_info info = {};
    socklen_t nLength = sizeof info;
    // The kernel sets nLength to what it filled in. A kernel whose structure ends before this
    // field would leave it 0, which would read as a full receiver.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &nLength) != 0 ||
        nLength < offsetof(struct tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        return -1;
    return info.tcpi_snd_wnd;
}

void CloseSocket(int fd) {
    ::close(fd);
}

void ShutDownSocket(int nSocket) {
    if (nSocket >= 0)
        ::shutdown(nSocket, SHUT_RDWR);
}

} // namespace platform
