// Last-write time of a file, read the way the watcher needs it: open, fstat, close.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A file's modification time to the nanosecond; the zero value stands for "could not be read".
struct FILETIME {
    std::int64_t nSeconds = 0;
    std::int64_t nNanoseconds = 0;
    bool operator==(const FILETIME&) const = default;
};

// Opens the file for reading (only if it exists) and returns its st_mtim; the zero time on any
// failure, without reporting it.
FILETIME GetFileWriteTime(const std::string& strPath);

} // namespace platform
