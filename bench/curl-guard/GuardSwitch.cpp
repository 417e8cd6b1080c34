// The data socket's hold as the benchmark switches it: on as the program has it, or off, where
// libcurl closes the data connection itself. The linker takes this definition instead of the
// transfer library's FtpCloseHold.cpp, whose only function it is.
#include "GuardSwitch.h"

#include "transfer/FtpConnection.h"

namespace {

bool g_bHold = true;

} // namespace

void SetHoldAtClose(bool bHold) {
    g_bHold = bHold;
}

bool CFtpConnection::HoldsAtClose(int fd) {
    if (!g_bHold || !m_state.bAllGiven || m_state.bFinalReplySeen)
        return false;
    HoldSocket(fd);
    return true;
}
