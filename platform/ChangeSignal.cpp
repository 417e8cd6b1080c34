// The directory change signal on inotify.
#include "platform/ChangeSignal.h"

#include "platform/ErrorText.h"

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

// IN_CLOSE_WRITE on top of IN_MODIFY catches a writer that opens, truncates nothing and closes;
// the moves catch editors that save by writing a new file and renaming it over the old one.
constexpr std::uint32_t kChangeMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE |
                                      IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// A full kernel queue (16384 events by default) is about 0.5 MiB; this bound keeps one test
// short even while another process keeps writing, and leaves the rest for the next test.
constexpr int kMaxReadsPerDrain = 128;

} // namespace

CChangeSignal::~CChangeSignal() {
    Close();
}

bool CChangeSignal::Open(const std::string& strDirectory) {
    Close();
    m_nLastError = 0;
    m_nOverflows = 0;
    m_nSeen = m_nTested = m_nCleared = 0;

    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        m_nLastError = errno;
        return false;
    }
    if (::inotify_add_watch(fd, strDirectory.c_str(), kChangeMask) < 0) {
        m_nLastError = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void CChangeSignal::Close() {
    if (m_fd < 0)
        return;
    // Closing the inotify descriptor removes its watch as well.
    ::close(m_fd);
    m_fd = -1;
}

bool CChangeSignal::IsSet() {
    if (m_fd < 0)
        return false;
    Drain();
    m_nTested = m_nSeen;
    return m_nSeen != m_nCleared;
}

void CChangeSignal::ReArm() {
    if (m_fd < 0)
        return;
    // Only what the last test saw is cleared; a change still queued in the kernel came after that
    // test and sets the signal at the next one. Nothing is read here: a pass re-arms once per
    // watched file, and a read each time was a tenth of a pass over 10,000 unchanged files.
    m_nCleared = m_nTested;
}

std::string CChangeSignal::GetLastErrorText() const {
    return GetSystemErrorText(m_nLastError);
}

void CChangeSignal::Drain() {
    alignas(inotify_event) char buffer[4096];
    for (int nRead = 0; nRead < kMaxReadsPerDrain; ++nRead) {
        const ssize_t nBytes = ::read(m_fd, buffer, sizeof buffer);
        if (nBytes < 0 && errno == EINTR)
            continue;
        if (nBytes < 0 && errno == EAGAIN)
            return;
        if (nBytes <= 0) {
            // An unexpected read failure: an extra pass over unchanged files costs little, a
            // missed change costs an upload.
            ++m_nSeen;
            return;
        }
        for (ssize_t nAt = 0; nAt < nBytes;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + nAt);
            if (pEvent->mask & IN_Q_OVERFLOW)
                ++m_nOverflows;
            ++m_nSeen;
            nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
    }
}

} // namespace platform
