// Looks at a connection without taking from it: whether the peer has said something or gone.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// True when the peer has sent bytes not yet read, has closed its end, or the connection broke.
bool HasIncoming(int fd);
// Up to nMax bytes the peer has sent, left in place for their reader; empty when none.
std::string PeekIncoming(int fd, std::size_t nMax);
// True when the connection has failed (the peer reset it).
bool IsBroken(int fd);

} // namespace platform
