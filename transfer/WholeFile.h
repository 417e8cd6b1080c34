// How a whole file takes its place on a server, the same for every protocol: the hidden names it
// travels under, the order of the renames, what a server's refusal means, and how it is said.
#pragma once

#include "transfer/RemoteStore.h"
#include "transfer/UploadResult.h"

#include <cstdint>
#include <string>

// The hidden name a copy is stored under until it is whole: ".NAME.ferno-upload" beside NAME.
std::string TemporaryRemotePath(const std::string& strRemotePath);
// Where the copy in place waits while the new one takes its name, on a server whose rename does
// not replace: ".NAME.ferno-old" beside NAME.
std::string AsideRemotePath(const std::string& strRemotePath);

// The renames that put a whole temporary copy in place where a rename never replaces: the copy
// in place moves aside, the new one takes the name, then the old one goes. Should the new one not
// take the name, the old one moves back. At no moment is neither copy on the server.
struct MoveAsidePlan {
    std::string strName;      // the file's name, the copy in place
    std::string strTemporary; // the whole new copy
    std::string strAside;     // where the copy in place waits
};
MoveAsidePlan MoveAside(const std::string& strRemotePath);

// What a refused rename says about the server: a server that does not know the command cannot
// rename at all (direct stores from then on); any other refusal is about this one file.
enum class RenameRefusal { CannotRename, Refused };
RenameRefusal FtpRenameRefusal(int nReplyCode);
// SFTP status codes that the policy tells apart.
inline constexpr int kSftpNoSuchFile = 2;
inline constexpr int kSftpPermissionDenied = 3;
inline constexpr int kSftpFailure = 4;
inline constexpr int kSftpOpUnsupported = 8;
inline constexpr int kSftpNoSpace = 14;
inline constexpr int kSftpQuotaExceeded = 15;
RenameRefusal SftpRenameRefusal(int nStatus);

// The reply to the STOR of the hidden name that refuses the name itself (dot files denied).
bool IsFtpNameRefusal(int nReplyCode);
// A reply that says the server could not write the temporary copy: 452 and 552 say there is no
// room; a full disk gives 451 on vsftpd, ProFTPD and Pure-FTPd, none of which names the cause.
bool IsFtpWriteFailure(int nReplyCode);
// Whether the octal mode of the copy in place lacks the owner's write bit.
bool IsReadOnlyMode(const std::string& strOctalMode);

// The reply to MLST of a temporary copy whose DELE was refused: whether it says the copy is not
// there. A server that refused the copy's last bytes (a quota) may have removed it itself.
bool IsFtpNoSuchFile(int nLookUpCode);

// How long the removal of a temporary file may take, on a connection of its own: bounded so
// that a stop still ends within half a second.
long CleanUpBoundMs(bool bCancelled);

// The log line shows at most this many bytes of a failure's text. The policy's own words around
// a server's reply (what happened, the sizes, that the copy in place stays) are what the user
// acts on, so a long reply gives way inside them and they stay whole.
inline constexpr std::size_t kMaxFailureTextBytes = 511;

// The failures the policy names, in the same words whatever the protocol. A server that cannot
// rename, or refuses the hidden name, keeps its reply as the text, for the line that says so.
UploadFailure CannotRenameFailure(const std::string& strReply);
UploadFailure RenameRefusedFailure(const std::string& strRemotePath, const std::string& strReply);
UploadFailure TemporaryRefusedFailure(const std::string& strReply);
UploadFailure NoRoomFailure(UploadStep nStep, const std::string& strReply, std::int64_t nNewBytes,
                            std::int64_t nOldBytes);
// The server took the whole temporary copy and then removed it itself, before the rename.
UploadFailure TemporaryRemovedFailure(const std::string& strTemporary);
UploadFailure ReadOnlyFailure(const std::string& strRemotePath, const std::string& strMode);
