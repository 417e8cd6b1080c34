// Socket calls on libcurl's connections: queue size, half-close, drain, shutdown and close.
#include "platform/Socket.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

void CloseSocket(int fd) {
    ::close(fd);
}

void ShutDownSocket(int nSocket) {
    if (nSocket >= 0)
        ::shutdown(nSocket, SHUT_RDWR);
}

} // namespace platform
