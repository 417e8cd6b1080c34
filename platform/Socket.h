// Ending a network connection that a library owns, without closing its descriptor.
#pragma once

namespace platform {

// Shuts the socket down both ways: every later read and write on it fails at once, so a library
// blocked on a peer that has stopped answering gives up and releases what it holds. The
// descriptor stays open for its owner to close.
void ShutDownSocket(int nSocket);

} // namespace platform
