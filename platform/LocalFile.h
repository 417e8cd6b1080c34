// The watched file opened for an upload: one descriptor, its size and last-write time, and reads.
#pragma once

#include "platform/FileDescriptor.h"
#include "platform/FileTime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace platform {

// What says whether a file changed while it was read: its size and last-write time.
struct LocalFileFacts {
    std::uint64_t nSize = 0; // 64 bits: files of 4 GiB and more are sent whole
    FILETIME ftLastWrite;
    bool operator==(const LocalFileFacts&) const = default;
};

class CLocalFile {
public:
    // 0, or the errno of the failure; a directory gives EISDIR.
    int Open(const std::string& strPath);
    // 0 and the size and last-write time of the open file, or the errno; EINVAL for anything
    // but a regular file, whose size does not say how many bytes a read will give.
    int ReadFacts(LocalFileFacts& facts) const;
    // Bytes read into pBuffer, 0 at the end of the file, or -1 with errno set.
    ssize_t Read(char* pBuffer, std::size_t nBytes) const;

private:
    CFileDescriptor m_fd;
};

// Whether a file of that path exists (a certificate store, for example).
bool FileExists(const std::string& strPath);

} // namespace platform
