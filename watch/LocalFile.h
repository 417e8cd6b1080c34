// The watched file opened for an upload: one descriptor, its size, and reads of one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

class CLocalFile {
public:
    CLocalFile() = default;
    ~CLocalFile();

    CLocalFile(const CLocalFile&) = delete;
    CLocalFile& operator=(const CLocalFile&) = delete;

    // 0, or the errno of the failure; a directory gives EISDIR.
    int Open(const std::string& strPath);
    // 0 and the size in bytes (64 bits: files of 4 GiB and more are sent whole), or the errno.
    int ReadSize(std::uint64_t& nSize) const;
    // Bytes read into pBuffer, 0 at the end of the file, or -1 with errno set.
    ssize_t Read(char* pBuffer, std::size_t nBytes) const;

private:
    int m_fd = -1;
};
