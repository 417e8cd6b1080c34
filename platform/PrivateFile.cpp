// Private files over POSIX calls: checked reads and whole-or-nothing writes.
#include "platform/PrivateFile.h"

#include "platform/FileDescriptor.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Reads and writes files meant for one user, reporting failures as a state or an errno value. A
// read judges the file by its name, opens it, judges the open descriptor with the same checks and
// only then takes bytes in. Both writers push their bytes through one shared step that sets the
// mode, writes, syncs and closes; replacing a file does this on a temporary that is then renamed
// over the target. The rest checks or narrows modes, creates directory levels, splits paths and
// wipes buffers.
bool WriteAll(int fd, const char* pBytes, std::size_t nSize) {
    while (nSize > 0) {
        const ssize_t nWritten = ::write(fd, pBytes, nSize);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten < 0)
            return false;
        if (nWritten == 0) {
            // A write of zero bytes sets no errno, yet the caller takes errno as the reason for
            // false.
            errno = EIO;
            return false;
        }
        // write may take only part: if 4 of 10 bytes went out, the next round starts at the fifth
        // with 6 left.
        pBytes += nWritten;
        nSize -= static_cast<std::size_t>(nWritten);
    }
    return true;
}

// Reads to the end, but never more than nMax + 1 bytes, so that an overlong file is told apart.
bool ReadAtMost(int fd, std::size_t nMax, std::string& strBytes) {
    // Data arrives in blocks of up to 4096 bytes. With nMax 10 and a 5000-byte file, one full read
    // leaves 4096 bytes in the string and ends the loop; true then means only that no read failed,
    // and the caller compares the size with its bound.
    char buffer[4096];
    while (strBytes.size() <= nMax) {
        const ssize_t nRead = ::read(fd, buffer, sizeof buffer);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0)
            return false;
        if (nRead == 0)
            return true;
        strBytes.append(buffer, static_cast<std::size_t>(nRead));
    }
    return true;
}

PrivateFileRead StateOnly(PrivateFileState state, int nError = 0, unsigned nMode = 0) {
    PrivateFileRead read;
    read.state = state;
    read.nError = nError;
    read.nMode = nMode;
    return read;
}

// The first failing check decides the state. The link case can match only an lstat result, as
// fstat describes what was opened. With forbidden bits 077, mode 0640 leaves 040 and gives TooOpen
// with nMode 0640.
PrivateFileRead CheckStat(const struct stat& st, const PrivateFileChecks& checks) {
    if (S_ISLNK(st.st_mode))
        return StateOnly(PrivateFileState::Symlink);
    if (!S_ISREG(st.st_mode))
        return StateOnly(PrivateFileState::NotRegular);
    if (checks.bOwnedByUser && st.st_uid != ::geteuid())
        return StateOnly(PrivateFileState::NotOwned);
    if ((st.st_mode & checks.nForbiddenBits) != 0)
        return StateOnly(PrivateFileState::TooOpen, 0, st.st_mode & 07777);
    if (static_cast<unsigned long long>(st.st_size) > checks.nMaxBytes)
        return StateOnly(PrivateFileState::TooLarge);
    return StateOnly(PrivateFileState::Ok);
}

// Syncing a file does not cover its directory entry, so a rename needs this second fsync to last
// through a crash.
int SyncDirectory(const std::string& strDirectory) {
    CFileDescriptor directory(::open(strDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.IsOpen())
        return errno;
    return ::fsync(directory.Get()) == 0 ? 0 : errno;
}

} // namespace

PrivateFileRead CheckPrivateDirectory(const std::string& strDirectory) {
    struct stat dir = {};
    if (::stat(strDirectory.c_str(), &dir) != 0)
        return errno == ENOENT ? StateOnly(PrivateFileState::Missing)
                               : StateOnly(PrivateFileState::Error, errno);
    if (!S_ISDIR(dir.st_mode))
        return StateOnly(PrivateFileState::Error, ENOTDIR);
    // Mode 0755 passes; 0775 leaves 020 and is reported with nMode 0775.
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return StateOnly(PrivateFileState::DirectoryOpen, 0, dir.st_mode & 07777);
    return StateOnly(PrivateFileState::Ok);
}

PrivateFileRead ReadPrivateFile(const std::string& strPath, const PrivateFileChecks& checks) {
    if (checks.bPrivateDirectory)
        if (PrivateFileRead dir = CheckPrivateDirectory(GetParentDirectory(strPath));
            dir.state != PrivateFileState::Ok)
            return dir;
    struct stat st = {};
    if (::lstat(strPath.c_str(), &st) != 0)
        return errno == ENOENT ? StateOnly(PrivateFileState::Missing)
                               : StateOnly(PrivateFileState::Error, errno);
    if (PrivateFileRead checked = CheckStat(st, checks); checked.state != PrivateFileState::Ok)
        return checked;
    CFileDescriptor file(
        ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file.IsOpen()) {
        const int nError = errno;
        if (nError == ENOENT)
            return StateOnly(PrivateFileState::Missing);
        // O_NOFOLLOW fails with ELOOP when a link took the file's place after the lstat.
        return nError == ELOOP ? StateOnly(PrivateFileState::Symlink)
                               : StateOnly(PrivateFileState::Error, nError);
    }
    if (::fstat(file.Get(), &st) != 0)
        return StateOnly(PrivateFileState::Error, errno);
    PrivateFileRead read = CheckStat(st, checks);
    if (read.state != PrivateFileState::Ok)
        return read;
    if (!ReadAtMost(file.Get(), checks.nMaxBytes, read.strBytes)) {
        WipeBytes(read.strBytes);
        return StateOnly(PrivateFileState::Error, errno);
    }
    // The size from fstat is only a snapshot, and the file can grow while it is read, so the bytes
    // actually received are measured again.
    if (read.strBytes.size() > checks.nMaxBytes) {
        WipeBytes(read.strBytes);
        return StateOnly(PrivateFileState::TooLarge);
    }
    return read;
}

namespace {

// Mode 0600 (fchmod restores owner bits that a strict umask took away), every byte, fsync and
// close, each checked: 0 or the errno. close reports a write a network file system deferred.
int WriteAndClose(CFileDescriptor& file, const std::string& strBytes) {
    const bool bWritten = ::fchmod(file.Get(), 0600) == 0 &&
                          WriteAll(file.Get(), strBytes.data(), strBytes.size()) &&
                          ::fsync(file.Get()) == 0;
    // errno is saved before the close can overwrite it; the first failure is the one reported.
    int nError = bWritten ? 0 : errno;
    if (!file.Close() && nError == 0)
        nError = errno != 0 ? errno : EIO;
    return nError;
}

} // namespace

int WriteNewPrivateFile(const std::string& strPath, const std::string& strBytes) {
    CFileDescriptor file(
        ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.IsOpen())
        return errno;
    const int nError = WriteAndClose(file, strBytes);
    // O_EXCL made the open succeed only for a file created here, so this never removes one that
    // was there before.
    if (nError != 0)
        ::unlink(strPath.c_str());
    return nError;
}

int ReplacePrivateFile(const std::string& strPath, const std::string& strBytes) {
    const std::string strDirectory = GetParentDirectory(strPath);
    const std::size_t nSlash = strPath.find_last_of('/');
    // The temporary shares the target's directory because rename cannot cross file systems.
    // "/a/key" gives "/a/.key.new-XXXXXX", and mkostemp replaces the X's in this very string,
    // which the rename and unlink then use.
    std::string strTemporary =
        strDirectory + "/." + (nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1)) +
        ".new-XXXXXX";
    // mkostemp creates with mode 0600 at most, so the bytes are never readable by others.
    CFileDescriptor file(::mkostemp(strTemporary.data(), O_CLOEXEC));
    if (!file.IsOpen())
        return errno;
    int nError = WriteAndClose(file, strBytes);
    // Renaming comes after the fsync, so the path never names content that has not been synced.
    if (nError == 0 && std::rename(strTemporary.c_str(), strPath.c_str()) != 0)
        nError = errno;
    if (nError != 0) {
        ::unlink(strTemporary.c_str());
        return nError;
    }
    return SyncDirectory(strDirectory);
}

int MakePrivateDirectories(const std::string& strDirectory) {
    // Starting at 1 keeps a leading slash from yielding an empty level: "/a/b" stops at 2 for "/a"
    // and at 4 for "/a/b". An empty path creates nothing and returns 0.
    for (std::size_t nEnd = 1; nEnd <= strDirectory.size(); ++nEnd) {
        if (nEnd != strDirectory.size() && strDirectory[nEnd] != '/')
            continue;
        const std::string strLevel = strDirectory.substr(0, nEnd);
        // mkdir and then chmod, because the umask may have taken the owner's bits.
        if (::mkdir(strLevel.c_str(), 0700) == 0) {
            if (::chmod(strLevel.c_str(), 0700) != 0)
                return errno;
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

int NarrowToOwner(const std::string& strPath) {
    struct stat st = {};
    if (::lstat(strPath.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return EINVAL;
    // Nothing to take away counts as success, even for another user's file, since ownership is
    // tested only afterwards.
    if ((st.st_mode & 077) == 0)
        return 0;
    if (st.st_uid != ::geteuid())
        return EPERM;
    // The mask keeps the owner and special bits: 0644 becomes 0600, 0755 becomes 0700.
    return ::chmod(strPath.c_str(), st.st_mode & 07700) == 0 ? 0 : errno;
}

// AT_EACCESS tests the effective user, where plain access would test the real one. Nothing is
// opened or changed.
int CheckWritable(const std::string& strPath) {
    return ::faccessat(AT_FDCWD, strPath.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string GetParentDirectory(const std::string& strPath) {
    const std::size_t nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash);
}

// clear alone would leave the characters in the buffer; sodium_memzero is a write the compiler may
// not drop. It must run first, while size still covers them.
void WipeBytes(std::string& strBytes) {
    if (!strBytes.empty())
        sodium_memzero(strBytes.data(), strBytes.size());
    strBytes.clear();
}

} // namespace platform
