// Where the data socket is held instead of closed: at the end of every store, until the final
// reply.
#include "transfer/FtpConnection.h"

bool CFtpConnection::HoldsAtClose(int fd) {
    // libcurl before 8.10 closes the data connection as soon as it has written the last byte
    // and waits for the final reply after that (curl issue 6149, from 7.73; still so in 8.7.1,
    // issue 13556). Under TLS 1.3 the server's session tickets are then still unread, so the
    // close resets the connection and the server loses whatever it had not read yet: with
    // 7.88.1 and vsftpd 3.0.3 on loopback, "426 Failure reading network stream." for 41 and 48
    // of 100 uploads by curl -T over ftpes:// and ftps://; held, 100 of 100 each. libcurl 8.14.1
    // shuts the connection down gracefully itself (pull requests 13904 and 14848, 8.10):
    // against vsftpd 3.0.5 it stored 100 of 100 over either without the hold. The hold stays on
    // every version all the same: only on the held socket can the server be seen still reading
    // (ServerStillReading), which is what keeps a slow server from being taken for a silent one.
    if (!m_state.bAllGiven || m_state.bFinalReplySeen)
        return false;
    HoldSocket(fd);
    return true;
}
