// Last-write time of a file through open, fstat and close.
#include "platform/FileTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FILETIME GetFileWriteTime(const std::string& strPath) {
    // O_NONBLOCK keeps a FIFO someone dropped into the directory from hanging the poll.
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat st {};
    const bool bOk = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!bOk)
        return {};
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

} // namespace platform
