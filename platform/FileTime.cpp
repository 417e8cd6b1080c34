// File status through fstatat, on a held directory or on the working directory.
#include "platform/FileTime.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

FILETIME TimeOf(const timespec& time) {
    return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::int64_t>(time.tv_nsec)};
}

// fstatat never opens the file, so a FIFO or a device someone dropped into the directory cannot
// hang the pass.
FileStatus StatusAt(int fdDirectory, const char* pszName) {
    struct stat st = {};
    if (::fstatat(fdDirectory, pszName, &st, 0) != 0)
        return {};
    return {TimeOf(st.st_mtim), TimeOf(st.st_ctim), static_cast<std::int64_t>(st.st_size)};
}

} // namespace

FileStatus GetFileStatus(const std::string& strPath) {
    if (strPath.empty())
        return {};
    return StatusAt(AT_FDCWD, strPath.c_str());
}

FILETIME GetFileWriteTime(const std::string& strPath) {
    return GetFileStatus(strPath).ftLastWrite;
}

bool CDirectoryHandle::Open(const std::string& strDirectory) {
    m_fd.Reset(::open(strDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return m_fd.IsOpen();
}

FileStatus CDirectoryHandle::GetFileStatus(const std::string& strName) const {
    // These names would read the directory itself, its parent or something outside it.
    if (!m_fd.IsOpen() || strName.empty() || strName == "." || strName == ".." ||
        strName.find('/') != std::string::npos)
        return {};
    return StatusAt(m_fd.Get(), strName.c_str());
}

} // namespace platform
