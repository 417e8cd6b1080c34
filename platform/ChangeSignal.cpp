// The directory change signal on inotify, with the parent's watch that finds a replaced
// directory again.
#include "platform/ChangeSignal.h"

#include "platform/ErrorText.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// IN_CLOSE_WRITE on top of IN_MODIFY catches a writer that opens, truncates nothing and closes;
// the moves catch editors that save by writing a new file and renaming it over the old one.
// IN_DELETE_SELF and IN_MOVE_SELF come whatever the mask; IN_MOVE_SELF leaves the watch on the
// moved directory, so it is ended by hand.
constexpr std::uint32_t kChangeMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE |
                                      IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR;

// What in the parent takes the directory away or brings it back, and the parent's own end. The
// parent is watched all along: the directory's own IN_DELETE_SELF waits for the last descriptor
// on it to close, and a shell that sits in it or the watcher's own held descriptor keep one
// open. IN_MASK_CREATE keeps the parent's watch from taking over the directory's when both are
// one directory ("/").
constexpr std::uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_CREATE;

constexpr std::uint32_t kWatchEnded = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

// A full kernel queue (16384 events by default) is about 0.5 MiB; this bound keeps one test
// short even while another process keeps writing, and leaves the rest for the next test.
constexpr int kMaxReadsPerDrain = 128;

// Beyond this many names a pass over every file costs less than keeping them.
constexpr std::size_t kMaxNames = 65536;

void Merge(CChangeSignal::Changes& into, CChangeSignal::Changes& from) {
    into.bAll = into.bAll || from.bAll;
    if (into.bAll)
        into.names.clear();
    else
        into.names.merge(from.names);
    if (into.names.size() > kMaxNames) {
        into.bAll = true;
        into.names.clear();
    }
    from = {};
}

void SplitPath(const std::string& strPath, std::string& strDirectory, std::string& strParent,
               std::string& strName) {
    strDirectory = strPath;
    while (strDirectory.size() > 1 && strDirectory.back() == '/')
        strDirectory.pop_back();
    const std::size_t nSlash = strDirectory.rfind('/');
    if (nSlash == std::string::npos) {
        // Moved in, not copied: GCC 12 takes the copy of the literal for an overlapping one
        // (-Wrestrict).
        strParent = std::string(".");
        strName = strDirectory;
    } else {
        strParent = nSlash == 0 ? "/" : strDirectory.substr(0, nSlash);
        strName = strDirectory.substr(nSlash + 1);
    }
}

} // namespace

CChangeSignal::CChangeSignal() = default;

CChangeSignal::~CChangeSignal() {
    Close();
}

bool CChangeSignal::Open(const std::string& strDirectory) {
    Close();
    m_nLastError = 0;
    m_nOverflows = 0;
    m_nSeen = m_nTested = m_nCleared = 0;
    m_incoming = {};
    m_tested = {};
    m_bParentGoneTold = false;
    SplitPath(strDirectory, m_strDirectory, m_strParent, m_strName);

    CFileDescriptor fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.IsOpen()) {
        m_nLastError = errno;
        return false;
    }
    const int nWatch = ::inotify_add_watch(fd.Get(), strDirectory.c_str(), kChangeMask);
    if (nWatch < 0) {
        m_nLastError = errno;
        return false;
    }
    m_fd = std::move(fd);
    m_nDirectoryWatch = nWatch;
    NoteWatchedDirectory();
    // Without the parent's watch (not readable, say) the directory's own end still tells.
    m_nParentWatch = ::inotify_add_watch(m_fd.Get(), m_strParent.c_str(), kParentMask);
    UpdateNotifier();
    return true;
}

void CChangeSignal::Close() {
    m_pNotifier.reset();
    // Closing the inotify descriptor removes its watches as well.
    m_fd.Reset();
    m_nDirectoryWatch = -1;
    m_nParentWatch = -1;
}

bool CChangeSignal::IsSet() {
    if (!m_fd.IsOpen())
        return false;
    Drain();
    // The parent's watch may have missed the directory's return (it was not there to watch, or
    // the queue overflowed); one more look costs two system calls per test while it is gone.
    if (m_nDirectoryWatch < 0) {
        TryWatchParent();
        TryWatchDirectory();
    }
    m_nTested = m_nSeen;
    Merge(m_tested, m_incoming);
    return m_nSeen != m_nCleared;
}

CChangeSignal::Changes CChangeSignal::ReArm() {
    if (!m_fd.IsOpen())
        return {};
    // Only what the last test saw is cleared; a change still queued in the kernel came after that
    // test and sets the signal at the next one. Nothing is read here: a read each time was a
    // tenth of a pass over 10,000 unchanged files.
    m_nCleared = m_nTested;
    return std::exchange(m_tested, {});
}

void CChangeSignal::SeeChange(const char* pszName) {
    ++m_nSeen;
    if (!m_incoming.bAll && *pszName != '\0')
        m_incoming.names.emplace(pszName);
}

void CChangeSignal::SeeChangeOfAll() {
    ++m_nSeen;
    m_incoming.bAll = true;
    m_incoming.names.clear();
}

void CChangeSignal::SetOnChange(std::function<void()> onChange) {
    m_onChange = std::move(onChange);
    UpdateNotifier();
}

void CChangeSignal::SetOnDirectoryEvent(std::function<void(DirectoryEvent)> onEvent) {
    m_onDirectoryEvent = std::move(onEvent);
}

std::string CChangeSignal::GetLastErrorText() const {
    return GetSystemErrorText(m_nLastError);
}

void CChangeSignal::UpdateNotifier() {
    if (!m_onChange || !m_fd.IsOpen()) {
        m_pNotifier.reset();
        return;
    }
    if (m_pNotifier && m_pNotifier->socket() == m_fd.Get())
        return;
    m_pNotifier = std::make_unique<QSocketNotifier>(m_fd.Get(), QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
}

void CChangeSignal::OnReadable() {
    const std::uint64_t nBefore = m_nSeen;
    Drain();
    // The callback may close the signal; nothing of it is touched afterwards.
    if (m_nSeen != nBefore && m_nSeen != m_nCleared && m_onChange)
        m_onChange();
}

void CChangeSignal::Drain() {
    alignas(inotify_event) char buffer[4096];
    for (int nRead = 0; nRead < kMaxReadsPerDrain && m_fd.IsOpen(); ++nRead) {
        const ssize_t nBytes = ::read(m_fd.Get(), buffer, sizeof buffer);
        if (nBytes < 0 && errno == EINTR)
            continue;
        if (nBytes < 0 && errno == EAGAIN)
            return;
        if (nBytes <= 0) {
            // An unexpected read failure: an extra pass over unchanged files costs little, a
            // missed change costs an upload.
            SeeChangeOfAll();
            return;
        }
        for (ssize_t nAt = 0; nAt < nBytes;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + nAt);
            TakeEvent(pEvent->wd, pEvent->mask, pEvent->len > 0 ? pEvent->name : "");
            nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
    }
}

void CChangeSignal::TakeEvent(int nWatch, std::uint32_t nMask, const char* pszName) {
    if (nMask & IN_Q_OVERFLOW) {
        ++m_nOverflows;
        // What was dropped is not known.
        SeeChangeOfAll();
        // The directory's end or replacement may be among what was dropped.
        if (m_nDirectoryWatch >= 0 && !IsWatchedDirectoryAtPath())
            LoseDirectory();
        return;
    }
    if (nWatch == m_nDirectoryWatch && nWatch >= 0) {
        if (nMask & kWatchEnded)
            LoseDirectory();
        else
            SeeChange(pszName);
        return;
    }
    if (nWatch == m_nParentWatch && nWatch >= 0) {
        if (nMask & kWatchEnded) {
            LoseParent();
            // A parent moved away takes the directory along, out of the path that is watched.
            if (m_nDirectoryWatch >= 0 && !IsWatchedDirectoryAtPath())
                LoseDirectory();
            return;
        }
        if (!(nMask & IN_ISDIR) || m_strName != pszName)
            return;
        // Deleted, moved away, or another directory renamed over it; or an event of one that is
        // already the watched one again.
        if (m_nDirectoryWatch >= 0 && !IsWatchedDirectoryAtPath())
            LoseDirectory();
        else if (m_nDirectoryWatch < 0 && (nMask & (IN_CREATE | IN_MOVED_TO)))
            TryWatchDirectory();
    }
    // Anything else is the tail of a watch already ended.
}

void CChangeSignal::LoseDirectory() {
    // A moved directory keeps its watch; a deleted one has lost it already, and then this fails
    // harmlessly.
    ::inotify_rm_watch(m_fd.Get(), m_nDirectoryWatch);
    m_nDirectoryWatch = -1;
    Tell(DirectoryEvent::Gone);
    // "rm -rf DIR && mkdir DIR" may be over before this runs: the parent is watched first, then
    // DIR looked for, so that a DIR made in between is not missed.
    TryWatchParent();
    TryWatchDirectory();
}

void CChangeSignal::LoseParent() {
    if (m_nParentWatch >= 0)
        ::inotify_rm_watch(m_fd.Get(), m_nParentWatch);
    m_nParentWatch = -1;
    if (!m_bParentGoneTold) {
        m_bParentGoneTold = true;
        Tell(DirectoryEvent::ParentGone);
    }
}

bool CChangeSignal::TryWatchParent() {
    if (m_nParentWatch >= 0)
        return true;
    m_nParentWatch = ::inotify_add_watch(m_fd.Get(), m_strParent.c_str(), kParentMask);
    if (m_nParentWatch >= 0)
        return true;
    LoseParent();
    return false;
}

bool CChangeSignal::TryWatchDirectory() {
    if (m_nDirectoryWatch >= 0)
        return true;
    const int nWatch = ::inotify_add_watch(m_fd.Get(), m_strDirectory.c_str(), kChangeMask);
    if (nWatch < 0)
        return false;
    m_nDirectoryWatch = nWatch;
    NoteWatchedDirectory();
    m_bParentGoneTold = false;
    // Whatever the new directory holds was written where no watch could see it.
    SeeChangeOfAll();
    Tell(DirectoryEvent::Back);
    return true;
}

void CChangeSignal::NoteWatchedDirectory() {
    struct stat st = {};
    m_watchedId = ::stat(m_strDirectory.c_str(), &st) == 0
                      ? std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino)
                      : std::pair<std::uint64_t, std::uint64_t>(0, 0);
}

bool CChangeSignal::IsWatchedDirectoryAtPath() const {
    struct stat st = {};
    return ::stat(m_strDirectory.c_str(), &st) == 0 &&
           std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino) == m_watchedId;
}

void CChangeSignal::Tell(DirectoryEvent nEvent) {
    if (m_onDirectoryEvent)
        m_onDirectoryEvent(nEvent);
}

} // namespace platform
