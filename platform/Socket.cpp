// Socket shutdown through the POSIX call.
#include "platform/Socket.h"

#include <sys/socket.h>

namespace platform {

void ShutDownSocket(int nSocket) {
    if (nSocket >= 0)
        ::shutdown(nSocket, SHUT_RDWR);
}

} // namespace platform
