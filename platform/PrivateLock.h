// A lock beside a private file, held while one running copy of the program changes the file.
#pragma once

#include "platform/FileDescriptor.h"

#include <string>

namespace platform {

enum class PrivateLockState {
    Locked,
    Busy,       // another holder kept it for the whole wait
    Symlink,    // a symbolic link at the lock's path
    NotRegular, // a FIFO, a device, a directory or a socket at the lock's path
    Error,      // a system call failed (nError)
};

// An advisory lock (flock) on a file of its own that the holder removes when it lets go; the
// kernel lets go of it for a copy that dies, so no lock is ever left stale. Nothing at the path
// is opened that is not a regular file, and no open or wait blocks: a FIFO in its place gets a
// state, never a hang.
class CPrivateLock {
public:
    CPrivateLock() = default;
    ~CPrivateLock() { Release(); }
    CPrivateLock(const CPrivateLock&) = delete;
    CPrivateLock& operator=(const CPrivateLock&) = delete;

    // Tries for at most nWaitMs; nError is the errno for Error.
    PrivateLockState Take(const std::string& strPath, int nWaitMs, int& nError);
    // Removes the lock file while it is still locked, then lets go.
    void Release();

private:
    std::string m_strPath;
    CFileDescriptor m_file;
};

} // namespace platform
