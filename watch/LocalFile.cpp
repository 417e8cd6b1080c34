// The watched file opened for an upload, through open, fstat and read.
#include "watch/LocalFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CLocalFile::~CLocalFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int CLocalFile::Open(const std::string& strPath) {
    // O_NONBLOCK keeps a FIFO under the watched name from blocking the upload at its open.
    m_fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode))
        return EISDIR;
    return 0;
}

int CLocalFile::ReadSize(std::uint64_t& nSize) const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return errno;
    // Only a regular file has a size that says how many bytes a read will give.
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    nSize = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

ssize_t CLocalFile::Read(char* pBuffer, std::size_t nBytes) const {
    ssize_t nRead;
    do
        nRead = ::read(m_fd, pBuffer, nBytes);
    while (nRead < 0 && errno == EINTR);
    return nRead;
}
