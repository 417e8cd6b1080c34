// The watched file opened for an upload, through open, fstat and read.
#include "platform/LocalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int CLocalFile::Open(const std::string& strPath) {
    // O_NONBLOCK keeps a FIFO under the watched name from blocking the upload at its open.
    m_fd.Reset(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!m_fd.IsOpen())
        return errno;
    struct stat st = {};
    if (::fstat(m_fd.Get(), &st) == 0 && S_ISDIR(st.st_mode))
        return EISDIR;
    return 0;
}

int CLocalFile::ReadFacts(LocalFileFacts& facts) const {
    struct stat st = {};
    if (::fstat(m_fd.Get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    facts.nSize = static_cast<std::uint64_t>(st.st_size);
    facts.ftLastWrite = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    return 0;
}

ssize_t CLocalFile::Read(char* pBuffer, std::size_t nBytes) const {
    ssize_t nRead;
    do
        nRead = ::read(m_fd.Get(), pBuffer, nBytes);
    while (nRead < 0 && errno == EINTR);
    return nRead;
}

bool FileExists(const std::string& strPath) {
    struct stat st = {};
    return ::stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace platform
