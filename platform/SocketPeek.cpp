// poll(), recv(MSG_PEEK) and SO_ERROR on libcurl's connections.
#include "platform/SocketPeek.h"

#include <poll.h>
#include <sys/socket.h>

namespace platform {

bool HasIncoming(int fd) {
    pollfd entry{fd, POLLIN, 0};
    // A timeout of 0 only looks. poll reports POLLHUP and POLLERR without being asked for them.
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::string PeekIncoming(int fd, std::size_t nMax) {
    std::string strBytes(nMax, '\0');
    const ssize_t nRead = ::recv(fd, strBytes.data(), nMax, MSG_PEEK | MSG_DONTWAIT);
    // End of file and errors both give an empty string, so the result alone does not tell a closed
    // peer from a quiet one.
    strBytes.resize(nRead > 0 ? static_cast<std::size_t>(nRead) : 0);
    return strBytes;
}

bool IsBroken(int fd) {
    int nError = 0;
    socklen_t nSize = sizeof nError;
    // Reading SO_ERROR also clears it, so a later call may have only the poll below to go by.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nSize) != 0)
        return true;
    if (nError != 0)
        return true;
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLERR | POLLHUP)) != 0;
}

} // namespace platform
