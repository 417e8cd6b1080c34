// A file's status as the change test reads it: last-write time, status-change time and size,
// read by name through a descriptor held on the watched directory.
#pragma once

#include "platform/FileDescriptor.h"

#include <cstdint>
#include <string>

namespace platform {

// A file's modification time to the nanosecond; the zero value means "could not be read".
struct FILETIME {
    std::int64_t nSeconds = 0;
    std::int64_t nNanoseconds = 0;
    bool operator==(const FILETIME&) const = default;
};

// What the change test compares. A copy that keeps the old last-write time (cp -p, rsync -t, an
// unpacked archive) still gets a new status-change time from the kernel, and mostly a new size.
// All zero: the file could not be read.
struct FileStatus {
    FILETIME ftLastWrite;    // st_mtim
    FILETIME ftStatusChange; // st_ctim
    std::int64_t nSize = 0;
    bool operator==(const FileStatus&) const = default;
};

// The status of the file at the path (symbolic links followed); all zero on any failure, without
// reporting it.
FileStatus GetFileStatus(const std::string& strPath);

// The last-write time alone of the file at the path; the zero time on any failure.
FILETIME GetFileWriteTime(const std::string& strPath);

// A directory held open, whose files' status is read by name: one fstatat each, which resolves
// only the name. A pass over 10,000 files with open, fstat and close cost 2.5 times the bare
// stat of their paths.
class CDirectoryHandle {
public:
    // Opens the directory (closing the one held first); false if it cannot be opened.
    bool Open(const std::string& strDirectory);
    void Close() { m_fd.Reset(); }
    bool IsOpen() const { return m_fd.IsOpen(); }

    // The status of the name in the directory; all zero when closed or on any failure.
    FileStatus GetFileStatus(const std::string& strName) const;

private:
    CFileDescriptor m_fd;
};

} // namespace platform
