// Files only the user may read or write: the protection key, the pinned keys and the settings.
// Reads check what the path is before a byte is read; writes replace the file whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

enum class PrivateFileState {
    Ok,
    Missing,       // nothing at the path
    Symlink,       // a symbolic link in the last place
    NotRegular,    // a FIFO, a device, a directory or a socket
    NotOwned,      // a regular file of another user
    TooOpen,       // the file's mode has forbidden bits (nMode)
    DirectoryOpen, // the directory's mode lets group or others write (nMode)
    TooLarge,      // longer than the caller's bound
    Error,         // a system call failed (nError)
};

struct PrivateFileChecks {
    bool bOwnedByUser = true;       // the file must belong to the effective user
    mode_t nForbiddenBits = 0;      // file mode bits that refuse the file, e.g. 077
    bool bPrivateDirectory = false; // the directory may not be writable by group or others
    std::size_t nMaxBytes = 64 * 1024 * 1024;
};

struct PrivateFileRead {
    PrivateFileState state = PrivateFileState::Error;
    int nError = 0;     // errno, for Error
    unsigned nMode = 0; // the mode found, for TooOpen and DirectoryOpen
    std::string strBytes;
};

// Whether the directory is one that only its owner may change: Ok, Missing, DirectoryOpen (with
// nMode) when group or others may write to it, or Error (ENOTDIR when it is no directory). The
// directory is looked at where a link leads, as every file in it is reached through the link.
PrivateFileRead CheckPrivateDirectory(const std::string& strDirectory);

// Reads the whole file. An lstat first, then open with O_NOFOLLOW | O_NONBLOCK, then fstat: a
// FIFO or a device in the file's place is never opened for reading, and a swap between the
// checks is caught by the fstat.
PrivateFileRead ReadPrivateFile(const std::string& strPath, const PrivateFileChecks& checks);

// Writes the bytes to a new file beside the path (mode 0600 whatever the umask), syncs it,
// renames it over the path and syncs the directory. On any failure the temporary is removed and
// the path keeps what it held. 0, or the errno of the failing step.
int ReplacePrivateFile(const std::string& strPath, const std::string& strBytes);

// Writes the bytes to a new file of mode 0600; fails if the name is taken. 0 or errno.
int WriteNewPrivateFile(const std::string& strPath, const std::string& strBytes);

// Creates every missing level with mode 0700 whatever the umask; existing levels stay as they
// are. 0 or errno.
int MakePrivateDirectories(const std::string& strDirectory);

// Takes group and other bits off a directory or a regular file (never adds any, never follows
// a link); 0 or errno, EPERM when it is not the user's.
int NarrowToOwner(const std::string& strPath);

// 0 when the effective user may write to the path (a file or a directory), else the errno that
// a write would meet: EACCES, EROFS, ...
int CheckWritable(const std::string& strPath);

// The directory part of a path: "/" for "/x", "." for "x".
std::string GetParentDirectory(const std::string& strPath);

// Overwrites the bytes in place so that a secret does not outlive its use in freed memory.
void WipeBytes(std::string& strBytes);

} // namespace platform
