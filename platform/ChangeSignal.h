// The change signal of one directory: set by any change of a file directly in it, tested
// without waiting, re-armed without losing what came in meanwhile.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Stands for the operating system's directory change notification, built on inotify.
//
// The signal is set by any write, attribute change, create, delete or move of an entry directly
// in the directory (a save that writes a new file and renames it over the old one included), and
// by a kernel queue overflow, when changes may have been dropped. Subdirectories are not watched.
//
// IsSet() reads whatever the kernel has queued and answers at once. ReArm() clears only the
// changes that the last IsSet() had seen, so a change that arrives after that test - during a
// pass over the files - keeps the signal set for the next test. Calling ReArm() several times
// after one IsSet() clears no more than calling it once.
class CChangeSignal {
public:
    CChangeSignal() = default;
    ~CChangeSignal();
    CChangeSignal(const CChangeSignal&) = delete;
    CChangeSignal& operator=(const CChangeSignal&) = delete;

    // Starts watching the directory (closing a previous watch first). On failure returns false,
    // leaves the signal closed and keeps errno for GetLastError() and GetLastErrorText().
    bool Open(const std::string& strDirectory);

    // Ends the watch; a closed signal is never set. Safe to call when closed.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }

    // Zero wait: true while a change that ReArm() has not cleared is pending. Never blocks.
    bool IsSet();

    // Clears the changes seen by the last IsSet() and asks for the next one.
    void ReArm();

    // errno of the last failed Open(), 0 after a successful one.
    int GetLastError() const { return m_nLastError; }

    // The system's text for GetLastError(), for the "cannot watch" log line.
    std::string GetLastErrorText() const;

    // Times the kernel's event queue overflowed since Open(); each one set the signal.
    int GetOverflowCount() const { return m_nOverflows; }

private:
    void Drain();

    int m_fd = -1;
    int m_nLastError = 0;
    int m_nOverflows = 0;
    // Changes are counted as they are read; the signal is set while m_nSeen is ahead of
    // m_nCleared. IsSet() notes m_nSeen in m_nTested, and ReArm() clears up to there only.
    std::uint64_t m_nSeen = 0;
    std::uint64_t m_nTested = 0;
    std::uint64_t m_nCleared = 0;
};

} // namespace platform
