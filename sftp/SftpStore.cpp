// A whole-file store on an open session: OPEN, many WRITEs in flight, CLOSE, each acknowledged.
#include "sftp/SftpSession.h"

#include "log/Format.h"
#include "res/Strings.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

using namespace sftp;

namespace {

// Writes in flight: more than the server's SSH window (2 MiB on OpenSSH) and ssh's input pipe
// (1 MiB) hold together, so that ssh still has a pipe full to send while this thread waits for
// a core on a busy machine; 64 requests, as many as OpenSSH's sftp keeps. None of these bytes
// stays in this process: once written they are in the pipe, ssh or the server. Larger writes
// cost fewer requests where the server says it takes them (limits@openssh.com); 128 KiB was as
// fast as any size measured on loopback.
constexpr std::size_t kBytesInFlight = 8 * 1024 * 1024;
constexpr std::size_t kLargestWrite = 128 * 1024;

} // namespace

bool CSftpSession::OpenFile(const std::string& strPath, std::uint32_t nFlags,
                            std::optional<std::uint32_t> nMode, std::string& strHandle,
                            SftpFailure& failure) {
    failure = {};
    failure.nStep = SftpStep::OpenRemote;
    CPacketWriter open(SSH_FXP_OPEN, NextId());
    FileAttributes attributes;
    if (nMode) {
        attributes.nFlags = SSH_FILEXFER_ATTR_PERMISSIONS;
        attributes.nPermissions = *nMode & 07777;
    }
    open.Text(strPath).U32(nFlags).Attributes(attributes);
    Reply reply;
    if (!Request(open, reply, failure))
        return false;
    CPacketReader reader(reply.strBody);
    if (reply.nType == SSH_FXP_STATUS) {
        const auto nStatus = reader.U32();
        const auto message = reader.Text();
        failure.nStatus = nStatus.value_or(SSH_FX_BAD_MESSAGE);
        failure.bHasStatus = true;
        failure.strText =
            StatusFailure(res::kSftpOpOpen, strPath, failure.nStatus, message.value_or(""));
        return false;
    }
    const auto handle = reader.Text();
    if (reply.nType != SSH_FXP_HANDLE || !handle) {
        failure.strText = StatusFailure(res::kSftpOpOpen, strPath, SSH_FX_BAD_MESSAGE, {});
        return false;
    }
    strHandle = std::string(*handle);
    return true;
}

SftpResult CSftpSession::MayWrite(const std::string& strPath, bool bExists) {
    // Neither flag truncates: an existing file keeps every byte, a missing one is made empty and
    // removed again at once.
    const std::uint32_t nFlags =
        bExists ? SSH_FXF_WRITE : SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_EXCL;
    std::string strHandle;
    SftpFailure failure;
    if (!OpenFile(strPath, nFlags, std::nullopt, strHandle, failure))
        return failure;
    SftpFailure closeFailure;
    CloseHandle(strHandle, strPath, closeFailure);
    // Whether the probe's file went again does not change the answer.
    if (!bExists)
        static_cast<void>(Remove(strPath));
    return {};
}

SftpResult CSftpSession::Store(const std::string& strPath, const SftpSource& source,
                               std::optional<std::uint32_t> nMode) {
    std::string strHandle;
    SftpFailure failure;
    if (!OpenFile(strPath, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC, nMode, strHandle,
                  failure))
        return failure;
    failure.nStep = SftpStep::Copy;
    std::uint64_t nWritten = 0;
    bool bDone = WriteAll(strHandle, source, strPath, nWritten, failure);
    if (bDone) {
        failure.nStep = SftpStep::AfterUpload;
        bDone = FinishFile(strHandle, strPath, nMode, nWritten, failure);
    }
    if (!bDone) {
        // A refused request leaves the handle open on a working link: it is closed, the first
        // cause kept.
        if (IsOpen()) {
            SftpFailure closeFailure;
            CloseHandle(strHandle, strPath, closeFailure);
        }
        return failure;
    }
    if (!CloseHandle(strHandle, strPath, failure))
        return failure;
    return {};
}

bool CSftpSession::FinishFile(const std::string& strHandle, const std::string& strPath,
                              std::optional<std::uint32_t> nMode, std::uint64_t nWritten,
                              SftpFailure& failure) {
    // The mode on the open file: the server's umask narrowed the one given at the open.
    if (nMode) {
        CPacketWriter setStat(SSH_FXP_FSETSTAT, NextId());
        FileAttributes attributes;
        attributes.nFlags = SSH_FILEXFER_ATTR_PERMISSIONS;
        attributes.nPermissions = *nMode & 07777;
        setStat.Text(strHandle).Attributes(attributes);
        if (!StatusRequest(setStat, res::kSftpOpSetStat, strPath, failure))
            return false;
    }
    // The server's own count of the file's bytes: a server that dropped a write it acknowledged
    // is not trusted with the name.
    CPacketWriter stat(SSH_FXP_FSTAT, NextId());
    stat.Text(strHandle);
    Reply reply;
    if (!Request(stat, reply, failure))
        return false;
    CPacketReader reader(reply.strBody);
    if (reply.nType != SSH_FXP_ATTRS)
        return true; // a server that cannot say is taken at its acknowledgements
    const auto attributes = reader.Attributes();
    if (attributes && (attributes->nFlags & SSH_FILEXFER_ATTR_SIZE) != 0 &&
        attributes->nSize != nWritten) {
        failure.strText = FormatText(res::kSftpSizeDiffers, Host().c_str(), Port(), strPath.c_str(),
                                     static_cast<unsigned long long>(nWritten),
                                     static_cast<unsigned long long>(attributes->nSize));
        return false;
    }
    return true;
}

bool CSftpSession::WriteAll(const std::string& strHandle, const SftpSource& source,
                            const std::string& strPath, std::uint64_t& nWritten,
                            SftpFailure& failure) {
    const std::size_t kWriteBytes = std::min(m_nWriteBytes, kLargestWrite);
    const std::size_t kWritesInFlight = kBytesInFlight / kWriteBytes;
    std::set<std::uint32_t> inFlight;
    std::string strPacket;
    std::uint64_t nOffset = 0;
    bool bAllRead = false;
    bool bRefused = false;
    auto tDeadline = CSshLink::Clock::now() + std::chrono::seconds(m_options.nStallSeconds);
    while (!inFlight.empty() || (!bAllRead && !bRefused)) {
        // Enough queued to keep ssh busy, never more than one packet waiting in our buffer.
        while (!bAllRead && !bRefused && inFlight.size() < kWritesInFlight &&
               m_link.Queued() < kWriteBytes) {
            // The request is built in ssh's queue and the data read straight into it.
            const std::uint32_t nId = NextId();
            const std::size_t nHeader = 4 + 1 + 4 + 4 + strHandle.size() + 8 + 4;
            char* pRequest = m_link.Reserve(nHeader + kWriteBytes);
            const std::ptrdiff_t nRead = source(pRequest + nHeader, kWriteBytes);
            if (nRead < 0) {
                failure.bSourceFailed = true;
                failure.strText = res::kSftpOpRead;
                bRefused = true;
                break;
            }
            if (nRead == 0) {
                bAllRead = true;
                break;
            }
            CPacketWriter write(SSH_FXP_WRITE, nId);
            write.Text(strHandle).U64(nOffset).U32(static_cast<std::uint32_t>(nRead));
            write.FinishInto(strPacket);
            // The length counts the data that follows the header.
            const auto nLength =
                static_cast<std::uint32_t>(strPacket.size() - 4 + static_cast<std::size_t>(nRead));
            for (int i = 0; i < 4; ++i)
                strPacket[static_cast<std::size_t>(i)] =
                    static_cast<char>((nLength >> (24 - 8 * i)) & 0xff);
            std::memcpy(pRequest, strPacket.data(), nHeader);
            m_link.Commit(nHeader + static_cast<std::size_t>(nRead));
            inFlight.insert(nId);
            nOffset += static_cast<std::uint64_t>(nRead);
        }
        // Acknowledgements first; a pump only when none is waiting.
        std::string_view body;
        bool bTooLong = false;
        bool bAcknowledged = false;
        while (m_link.NextPacket(body, bTooLong)) {
            CPacketReader reader(body);
            const auto nType = reader.U8();
            const auto nId = reader.U32();
            const auto nStatus = reader.U32();
            if (!nType || !nId || *nType != SSH_FXP_STATUS || !nStatus ||
                inFlight.erase(*nId) == 0) {
                LinkFailure(CSshLink::PumpResult::Failed, failure);
                return false;
            }
            bAcknowledged = true;
            if (*nStatus != SSH_FX_OK && !bRefused) {
                bRefused = true;
                failure.nStatus = *nStatus;
                failure.bHasStatus = true;
                failure.strText =
                    StatusFailure(res::kSftpOpWrite, strPath, *nStatus, reader.Text().value_or(""));
            }
        }
        if (bTooLong) {
            LinkFailure(CSshLink::PumpResult::Failed, failure);
            return false;
        }
        if (bAcknowledged)
            tDeadline = CSshLink::Clock::now() + std::chrono::seconds(m_options.nStallSeconds);
        if (inFlight.empty() && (bAllRead || bRefused))
            break;
        if (bAcknowledged && inFlight.size() < kWritesInFlight && !bAllRead && !bRefused)
            continue;
        const CSshLink::PumpResult nResult = m_link.Pump(tDeadline);
        if (nResult == CSshLink::PumpResult::TimedOut) {
            failure.strText =
                FormatText(res::kSftpCopyStalled, Host().c_str(), Port(), m_options.nStallSeconds);
            failure.bSessionEnded = true;
            Abandon();
            return false;
        }
        if (nResult != CSshLink::PumpResult::Ok) {
            LinkFailure(nResult, failure);
            return false;
        }
    }
    nWritten = nOffset;
    return !bRefused;
}

bool CSftpSession::CloseHandle(const std::string& strHandle, const std::string& strPath,
                               SftpFailure& failure) {
    CPacketWriter close(SSH_FXP_CLOSE, NextId());
    close.Text(strHandle);
    const SftpStep nStep = failure.nStep;
    const bool bOk = StatusRequest(close, res::kSftpOpClose, strPath, failure);
    failure.nStep = nStep;
    return bOk;
}
