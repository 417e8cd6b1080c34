// The change signal of one directory: set by any change of a file directly in it, tested
// without waiting, re-armed without losing what came in meanwhile, and kept across the directory
// being deleted or replaced.
#pragma once

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

class QSocketNotifier;

namespace platform {

// The watcher's directory change signal, built on inotify.
//
// The signal is set by any write, attribute change, create, delete or move of an entry directly
// in the directory (a save that writes a new file and renames it over the old one included), and
// by a kernel queue overflow, when changes may have been dropped. Subdirectories are not watched.
//
// IsSet() reads whatever the kernel has queued and answers at once. ReArm() clears only the
// changes that the last IsSet() had seen, so a change that arrives after that test - during a
// pass over the files - keeps the signal set for the next test. Calling ReArm() several times
// after one IsSet() clears no more than calling it once. ReArm() also gives the names of the
// entries those changes touched, so that a pass tests only those files, once each.
//
// A build script's "rm -rf DIR && mkdir DIR" or "mv DIR DIR.old && mkdir DIR" ends the kernel's
// watch of DIR (or leaves it on the moved directory). The signal then watches DIR's parent for a
// directory of that name, watches it once it is there, and sets itself, since the files in the
// new directory are all new to the watcher.
class CChangeSignal {
public:
    enum class DirectoryEvent {
        Gone,       // the watched directory was deleted or moved away
        ParentGone, // and its parent too; told once until the directory is back
        Back,       // a directory of the name is there again and watched
    };

    // What the changes cleared by one ReArm() touched: the entries inotify named, or everything
    // when it could not say (a queue overflow, a failed read, a directory watched anew).
    struct Changes {
        bool bAll = false;
        std::unordered_set<std::string> names;
    };

    CChangeSignal();
    ~CChangeSignal();
    CChangeSignal(const CChangeSignal&) = delete;
    CChangeSignal& operator=(const CChangeSignal&) = delete;

    // Starts watching the directory (closing a previous watch first). On failure returns false,
    // leaves the signal closed and keeps errno for GetLastError() and GetLastErrorText().
    bool Open(const std::string& strDirectory);

    // Ends the watch; a closed signal is never set. Safe to call when closed.
    void Close();

    bool IsOpen() const { return m_fd.IsOpen(); }

    // False from the directory's going until it is back.
    bool IsDirectoryWatched() const { return m_nDirectoryWatch >= 0; }

    // Zero wait: true while a change that ReArm() has not cleared is pending. Never blocks. While
    // the directory is gone it also looks for it again, in case the parent could not be watched.
    bool IsSet();

    // Clears the changes seen by the last IsSet(), asks for the next one, and gives what those
    // changes touched.
    Changes ReArm();

    // While set (and the signal open), called on the window's thread as soon as the kernel has
    // queued a change that sets the signal. Needs the Qt event loop of that thread.
    void SetOnChange(std::function<void()> onChange);

    // Called when the directory goes, its parent goes, or it is back.
    void SetOnDirectoryEvent(std::function<void(DirectoryEvent)> onEvent);

    // The watched directory's parent, as the "parent gone" line names it.
    const std::string& GetParentPath() const { return m_strParent; }

    // errno of the last failed Open(), 0 after a successful one.
    int GetLastError() const { return m_nLastError; }

    // The system's text for GetLastError(), for the "cannot watch" log line.
    std::string GetLastErrorText() const;

    // Times the kernel's event queue overflowed since Open(); each one set the signal.
    int GetOverflowCount() const { return m_nOverflows; }

private:
    void Drain();
    void OnReadable();
    void TakeEvent(int nWatch, std::uint32_t nMask, const char* pszName);
    // A change of the entry; an empty name is the directory itself.
    void SeeChange(const char* pszName);
    // A change that may have touched any entry.
    void SeeChangeOfAll();
    void LoseDirectory();
    void LoseParent();
    bool TryWatchParent();
    bool TryWatchDirectory();
    void Tell(DirectoryEvent nEvent);
    // The device and inode of the directory watched, so that an event of the parent can tell it
    // from another of the same name.
    void NoteWatchedDirectory();
    bool IsWatchedDirectoryAtPath() const;
    void UpdateNotifier();

    CFileDescriptor m_fd;
    int m_nDirectoryWatch = -1;
    int m_nParentWatch = -1;
    bool m_bParentGoneTold = false;
    std::pair<std::uint64_t, std::uint64_t> m_watchedId;
    std::string m_strDirectory; // without a trailing slash
    std::string m_strParent;
    std::string m_strName; // the directory's name in its parent
    int m_nLastError = 0;
    int m_nOverflows = 0;
    // Changes are counted as they are read; the signal is set while m_nSeen is ahead of
    // m_nCleared. IsSet() notes m_nSeen in m_nTested, and ReArm() clears up to there only.
    std::uint64_t m_nSeen = 0;
    std::uint64_t m_nTested = 0;
    std::uint64_t m_nCleared = 0;
    // What the changes read since the last IsSet() touched, and what those up to it touched.
    Changes m_incoming;
    Changes m_tested;
    std::function<void()> m_onChange;
    std::function<void(DirectoryEvent)> m_onDirectoryEvent;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
};

} // namespace platform
