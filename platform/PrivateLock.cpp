// The lock beside a private file: lstat, a non-blocking open that follows no link, flock.
#include "platform/PrivateLock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace platform {
namespace {

// A copy that writes holds the lock for milliseconds; a short steady pause takes it as soon as
// it is free.
constexpr auto kRetryPause = std::chrono::milliseconds(20);

PrivateLockState KindOf(mode_t nMode) {
    if (S_ISLNK(nMode))
        return PrivateLockState::Symlink;
    return S_ISREG(nMode) ? PrivateLockState::Locked : PrivateLockState::NotRegular;
}

// Opens the lock file, making it if it is missing; whatever else is there is not opened (lstat),
// or, swapped in after the lstat, opened without waiting and refused (fstat).
PrivateLockState OpenLockFile(const std::string& strPath, CFileDescriptor& file, int& nError) {
    struct stat st = {};
    if (::lstat(strPath.c_str(), &st) == 0) {
        if (const PrivateLockState kind = KindOf(st.st_mode); kind != PrivateLockState::Locked)
            return kind;
    } else if (errno != ENOENT) {
        nError = errno;
        return PrivateLockState::Error;
    }
    file.Reset(::open(strPath.c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!file.IsOpen()) {
        nError = errno;
        if (nError == ELOOP)
            return PrivateLockState::Symlink;
        return nError == EISDIR ? PrivateLockState::NotRegular : PrivateLockState::Error;
    }
    if (::fstat(file.Get(), &st) != 0) {
        nError = errno;
        file.Reset();
        return PrivateLockState::Error;
    }
    const PrivateLockState kind = KindOf(st.st_mode);
    if (kind != PrivateLockState::Locked)
        file.Reset();
    return kind;
}

// The holder before us removed the file it locked; a lock on that file guards nothing.
bool StillAtPath(const std::string& strPath, int fd) {
    struct stat atPath = {};
    struct stat held = {};
    return ::lstat(strPath.c_str(), &atPath) == 0 && ::fstat(fd, &held) == 0 &&
           atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino;
}

} // namespace

PrivateLockState CPrivateLock::Take(const std::string& strPath, int nWaitMs, int& nError) {
    Release();
    nError = 0;
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    CFileDescriptor file;
    for (;;) {
        if (!file.IsOpen())
            if (const PrivateLockState state = OpenLockFile(strPath, file, nError);
                state != PrivateLockState::Locked)
                return state;
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0) {
            if (StillAtPath(strPath, file.Get())) {
                m_strPath = strPath;
                m_file = std::move(file);
                return PrivateLockState::Locked;
            }
            file.Reset();
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            nError = errno;
            return PrivateLockState::Error;
        }
        if (std::chrono::steady_clock::now() >= tDeadline)
            return PrivateLockState::Busy;
        std::this_thread::sleep_for(kRetryPause);
    }
}

void CPrivateLock::Release() {
    if (!m_file.IsOpen())
        return;
    // Removed while still locked, so that whoever opened it meanwhile sees that it is gone.
    ::unlink(m_strPath.c_str());
    m_file.Reset();
    m_strPath.clear();
}

} // namespace platform
