// The whole-file policy: hidden names, the move-aside order, and what refusals mean.
#include "transfer/WholeFile.h"

#include "log/Format.h"
#include "log/LogText.h"
#include "res/Strings.h"

#include <functional>
#include <string_view>

namespace {

std::string HiddenBeside(const std::string& strRemotePath, const char* pszSuffix) {
    const std::size_t nSlash = strRemotePath.rfind('/');
    const std::size_t nName = nSlash == std::string::npos ? 0 : nSlash + 1;
    return strRemotePath.substr(0, nName) + "." + strRemotePath.substr(nName) + pszSuffix;
}

// Removing a temporary file after a failure may take this long, on a connection of its own.
constexpr long kCleanUpMs = 3000;
// After a stop the whole stop must end within half a second; the removal gets what is left.
constexpr long kCleanUpAfterCancelMs = 300;

// The text that words makes around the reply, the reply cut (at a character, marked "...") so
// that the whole stays within what the log line shows.
std::string AroundReply(const std::function<std::string(const std::string&)>& words,
                        const std::string& strReply) {
    std::string strText = words(strReply);
    if (strText.size() <= kMaxFailureTextBytes)
        return strText;
    constexpr std::string_view kCutMark = "...";
    const std::size_t nWords = words({}).size() + kCutMark.size();
    const std::size_t nRoom = nWords < kMaxFailureTextBytes ? kMaxFailureTextBytes - nWords : 0;
    return words(logtext::CutAtCharacter(strReply, nRoom).append(kCutMark));
}

} // namespace

std::string TemporaryRemotePath(const std::string& strRemotePath) {
    return HiddenBeside(strRemotePath, ".ferno-upload");
}

std::string AsideRemotePath(const std::string& strRemotePath) {
    return HiddenBeside(strRemotePath, ".ferno-old");
}

MoveAsidePlan MoveAside(const std::string& strRemotePath) {
    return {strRemotePath, TemporaryRemotePath(strRemotePath), AsideRemotePath(strRemotePath)};
}

RenameRefusal FtpRenameRefusal(int nReplyCode) {
    // 500 and 502: the command is unknown or not implemented; 504: not for this argument.
    if (nReplyCode == 500 || nReplyCode == 502 || nReplyCode == 504)
        return RenameRefusal::CannotRename;
    return RenameRefusal::Refused;
}

RenameRefusal SftpRenameRefusal(int nStatus) {
    return nStatus == kSftpOpUnsupported ? RenameRefusal::CannotRename : RenameRefusal::Refused;
}

bool IsFtpNameRefusal(int nReplyCode) {
    return nReplyCode == 550 || nReplyCode == 553;
}

bool IsFtpWriteFailure(int nReplyCode) {
    return nReplyCode == 451 || nReplyCode == 452 || nReplyCode == 552;
}

bool IsFtpNoSuchFile(int nLookUpCode) {
    // 550: no such file; a server without MLST (500, 502) tells nothing.
    return nLookUpCode == 550;
}

bool IsReadOnlyMode(const std::string& strOctalMode) {
    if (strOctalMode.empty())
        return false;
    const unsigned long nMode = std::stoul(strOctalMode, nullptr, 8);
    return (nMode & 0200U) == 0;
}

long CleanUpBoundMs(bool bCancelled) {
    return bCancelled ? kCleanUpAfterCancelMs : kCleanUpMs;
}

UploadFailure CannotRenameFailure(const std::string& strReply) {
    UploadFailure failure = UploadFailure::Text(UploadStep::AfterUpload, strReply);
    failure.bCannotRename = true;
    return failure;
}

UploadFailure RenameRefusedFailure(const std::string& strRemotePath, const std::string& strReply) {
    return UploadFailure::Text(UploadStep::AfterUpload,
                               AroundReply(
                                   [&](const std::string& strShown) {
                                       return FormatText(res::kRenameRefusedBy,
                                                         strRemotePath.c_str(), strShown.c_str());
                                   },
                                   strReply));
}

UploadFailure TemporaryRefusedFailure(const std::string& strReply) {
    UploadFailure failure = UploadFailure::Text(UploadStep::OpenRemote, strReply);
    failure.bTemporaryRefused = true;
    return failure;
}

UploadFailure NoRoomFailure(UploadStep nStep, const std::string& strReply, std::int64_t nNewBytes,
                            std::int64_t nOldBytes) {
    const std::string strOld = nOldBytes < 0 ? res::kSizeUnknown : std::to_string(nOldBytes);
    return UploadFailure::Text(
        nStep, AroundReply(
                   [&](const std::string& strShown) {
                       return FormatText(res::kNoRoomForTemporary, strShown.c_str(),
                                         static_cast<long long>(nNewBytes), strOld.c_str());
                   },
                   strReply));
}

UploadFailure TemporaryRemovedFailure(const std::string& strTemporary) {
    return UploadFailure::Text(UploadStep::AfterUpload,
                               FormatText(res::kTemporaryRemovedByServer, strTemporary.c_str()));
}

UploadFailure ReadOnlyFailure(const std::string& strRemotePath, const std::string& strMode) {
    return UploadFailure::Text(
        UploadStep::OpenRemote,
        FormatText(res::kReadOnlyCopy, strRemotePath.c_str(), strMode.c_str()));
}
