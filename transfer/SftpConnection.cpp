// One whole-file store on the kept SFTP session: the old copy's mode, the copy under its hidden
// name, the rename, the clean-up of a copy that did not take the name, and the causes said as the
// rest of the upload says them.
#include "transfer/SftpConnection.h"

#include "log/Format.h"
#include "res/Strings.h"
#include "transfer/FtpConnection.h"
#include "transfer/PieceReader.h"
#include "transfer/WholeFile.h"

#include <chrono>
#include <cstdio>

// Answers ssh's question about a host key that no known_hosts line vouches for: an old pin of the
// key answers for the user, and a pin of another key refuses it; otherwise the user is asked.
class CSftpConnection::CHostKeyTrust : public CSftpQuestions {
public:
    bool TrustHostKey(const SshHostKeyFacts& facts) override {
        if (!m_strPin.empty()) {
            const std::string strDigest = facts.strFingerprint.rfind("SHA256:", 0) == 0
                                              ? facts.strFingerprint.substr(7)
                                              : std::string();
            if (!strDigest.empty() && m_strPin == kSshPinPrefix + strDigest)
                return true;
            m_pinRefused = facts;
            return false;
        }
        if (m_pQuestion == nullptr)
            return false;
        // The port ssh connected to: ~/.ssh/config's when none was typed.
        const bool bIPv6 = facts.strHost.find(':') != std::string::npos;
        const std::string strServer =
            (bIPv6 ? "[" + facts.strHost + "]" : facts.strHost) + ":" + std::to_string(facts.nPort);
        return m_pQuestion->AskHostKeyTrust({strServer, facts.strKeyType, facts.strFingerprint});
    }

    bool AskPassphrase(const std::string& strKeyFile, std::string& strPassphrase) override {
        return m_pQuestion != nullptr && m_pQuestion->AskPassphrase(strKeyFile, strPassphrase);
    }

    std::string m_strPin;
    CCertificateQuestion* m_pQuestion = nullptr;
    // The key a pin of another key refused, when one did.
    std::optional<SshHostKeyFacts> m_pinRefused;
};

namespace {

UploadStep StepOf(SftpStep nStep) {
    switch (nStep) {
    case SftpStep::Connect:
        return UploadStep::Connect;
    case SftpStep::OpenRemote:
        return UploadStep::OpenRemote;
    case SftpStep::Copy:
        return UploadStep::Copy;
    case SftpStep::AfterUpload:
    case SftpStep::Request:
        break;
    }
    return UploadStep::AfterUpload;
}

std::string OctalMode(std::uint32_t nMode) {
    char szMode[16];
    std::snprintf(szMode, sizeof szMode, "%o", static_cast<unsigned>(nMode & 07777));
    return szMode;
}

bool IsNoRoom(const SftpFailure& failure) {
    return failure.bHasStatus &&
           (failure.nStatus == kSftpNoSpace || failure.nStatus == kSftpQuotaExceeded ||
            (failure.nStep == SftpStep::Copy && failure.nStatus == kSftpFailure));
}

// The rename of a temporary copy the server had accepted whole finds no such file: the server
// removed it itself (mod_sftp does so with a copy over its quota, after a successful close).
bool IsTemporaryGone(const SftpFailure& failure) {
    return failure.bHasStatus && failure.nStatus == kSftpNoSuchFile;
}

// A removal the server did, or one it found nothing for.
bool IsRemovedOrMissing(const SftpResult& removed) {
    return removed || IsTemporaryGone(removed.Failure());
}

} // namespace

CSftpConnection::CSftpConnection(const UploadTimeouts& timeouts)
    : m_timeouts(timeouts), m_pTrust(std::make_unique<CHostKeyTrust>()) {}

CSftpConnection::~CSftpConnection() = default;

bool CSftpConnection::HasAtomicReplace() const {
    return m_pSession && m_pSession->HasPosixRename();
}

pid_t CSftpConnection::SshPid() const {
    return m_pSession && m_pSession->IsOpen() ? m_pSession->SshPid() : 0;
}

const std::optional<SshHostKeyFacts>& CSftpConnection::PinRefusedKey() const {
    return m_pTrust->m_pinRefused;
}

void CSftpConnection::ApplyCancel() {
    const CCancelFlag* pCancel = m_pCancel;
    if (pCancel == nullptr)
        m_pSession->SetCancel(nullptr);
    else
        m_pSession->SetCancel([pCancel] { return pCancel->IsSet(); });
}

UploadResult CSftpConnection::OpenSession(const StoreRequest& store) {
    if (!m_pSession) {
        SftpOptions options;
        options.target.strHost = store.address.strHost;
        // Without a typed port ~/.ssh/config's Port applies, else 22.
        options.target.nPort = store.address.bPortGiven ? store.address.nPort : 0;
        options.target.strUser = store.strUserName;
        options.strPassword = store.strPassword;
        options.strOwnKnownHosts =
            m_strOwnKnownHosts.empty() ? CSftpSession::DefaultOwnKnownHosts() : m_strOwnKnownHosts;
        options.nConnectSeconds = m_timeouts.nConnectSeconds;
        options.nReplySeconds = m_timeouts.nReplySeconds;
        options.nStallSeconds = m_timeouts.nStallSeconds;
        m_pSession = std::make_unique<CSftpSession>(std::move(options));
    }
    m_pTrust->m_strPin = store.strPinnedKey;
    m_pTrust->m_pQuestion = m_pQuestion;
    m_pTrust->m_pinRefused.reset();
    // Nobody to ask and no pin: the session refuses an unknown key and says so.
    const bool bAnyAnswer = m_pQuestion != nullptr || !store.strPinnedKey.empty();
    m_pSession->SetQuestions(bAnyAnswer ? m_pTrust.get() : nullptr);
    ApplyCancel();
    CSftpSession& session = *m_pSession;
    if (session.IsOpen())
        return {};
    const SftpResult connected = session.Connect();
    if (connected)
        return {};
    return Failure(connected.Failure(), nullptr);
}

UploadResult CSftpConnection::Store(const StoreRequest& store, const platform::CLocalFile& file,
                                    const platform::LocalFileFacts& before) {
    bool bSessionWasLost = false;
    UploadResult result = StoreOnce(store, file, before, bSessionWasLost);
    // A kept session the server ended meanwhile fails its first request; a fresh one takes its
    // place, and only its failure is reported.
    if (bSessionWasLost && !(m_pCancel != nullptr && m_pCancel->IsSet()))
        result = StoreOnce(store, file, before, bSessionWasLost);
    // The flag belongs to this upload; a kept session is closed later without it.
    if (m_pSession)
        m_pSession->SetCancel(nullptr);
    return result;
}

UploadResult CSftpConnection::StoreOnce(const StoreRequest& store, const platform::CLocalFile& file,
                                        const platform::LocalFileFacts& before,
                                        bool& bSessionWasLost) {
    const bool bWasOpen = m_pSession && m_pSession->IsOpen();
    bSessionWasLost = false;
    if (UploadResult opened = OpenSession(store); !opened)
        return opened;
    CSftpSession& session = *m_pSession;
    const std::string strPath = session.ResolvePath(store.strRemotePath);
    const SftpStatResult stat = session.Stat(strPath);
    if (!stat) {
        const SftpFailure& failure = stat.Failure();
        bSessionWasLost = bWasOpen && failure.bSessionEnded && !failure.bCancelled;
        UploadFailure result = Failure(failure, nullptr);
        result.nStep = UploadStep::OpenRemote;
        return result;
    }
    const SftpFileFacts& old = stat.Value();
    const bool bExists = old.bExists;
    const std::optional<std::uint32_t> nMode = old.nMode;
    // The server would let the rename replace a copy its owner may not write; the user made it
    // read-only for a reason.
    if (bExists && nMode && IsReadOnlyMode(OctalMode(*nMode)))
        return ReadOnlyFailure(strPath, OctalMode(*nMode));
    const std::string strTemporary = store.bDirect ? strPath : TemporaryRemotePath(strPath);
    CPieceReader reader(file, before.nSize);
    const SftpSource source = [&reader](char* pBuffer, std::size_t nBytes) {
        return reader.Fill(pBuffer, nBytes);
    };
    if (const SftpResult stored = session.Store(strTemporary, source, nMode); !stored) {
        if (store.bDirect)
            return Failure(stored.Failure(), &reader);
        return TemporaryFailure(strPath, strTemporary, bExists, old.nSize, stored.Failure(),
                                &reader, before.nSize);
    }
    // A file that changed while it was read is a mix of two saves: it never takes the name.
    platform::LocalFileFacts after;
    if (file.ReadFacts(after) != 0 || !(after == before)) {
        UploadFailure changed = UploadFailure::Text(UploadStep::Copy, res::kFileChangedDuringCopy);
        changed.bChangedDuringCopy = true;
        if (!store.bDirect)
            RemoveTemporary(strTemporary, changed.strLeftOver);
        return changed;
    }
    if (store.bDirect)
        return {};
    return PutInPlace(store, strPath, strTemporary, bExists);
}

UploadFailure CSftpConnection::TemporaryFailure(const std::string& strPath,
                                                const std::string& strTemporary, bool bExists,
                                                std::optional<std::uint64_t> nOldSize,
                                                const SftpFailure& failure,
                                                const CPieceReader* pReader,
                                                std::uint64_t nNewSize) {
    UploadFailure result = Failure(failure, pReader);
    // A refused open made no file: there is nothing to remove, and nothing left over.
    const bool bOpenRefused = failure.nStep == SftpStep::OpenRemote && failure.bHasStatus;
    if (bOpenRefused && IsTemporaryNameRefused(strPath, bExists, failure))
        return TemporaryRefusedFailure(failure.strText);
    if (IsNoRoom(failure))
        result = NoRoomFailure(result.nStep, result.strText, static_cast<std::int64_t>(nNewSize),
                               nOldSize ? static_cast<std::int64_t>(*nOldSize) : -1);
    if (!bOpenRefused)
        RemoveTemporary(strTemporary, result.strLeftOver);
    return result;
}

bool CSftpConnection::IsTemporaryNameRefused(const std::string& strPath, bool bExists,
                                             const SftpFailure& failure) {
    // SFTP has no reply that says "this name is not allowed": a name filter (ProFTPD's
    // PathDenyFilter, a host's rule against dot files) answers the open of the hidden name with
    // permission denied, as a directory the login may not write does. Only where the server lets
    // the same login open the file's own name is it the hidden name that was refused; a direct
    // store then has a chance, where it would only fail the same way in a closed directory.
    if (!failure.bHasStatus || failure.nStatus != kSftpPermissionDenied)
        return false;
    return m_pSession->MayWrite(strPath, bExists).IsOk();
}

UploadResult CSftpConnection::PutInPlace(const StoreRequest& store, const std::string& strPath,
                                         const std::string& strTemporary, bool bExists) {
    CSftpSession& session = *m_pSession;
    if (session.HasPosixRename()) {
        const SftpResult replaced = session.Replace(strTemporary, strPath);
        if (replaced)
            return {};
        const SftpFailure& failure = replaced.Failure();
        if (IsTemporaryGone(failure))
            return TemporaryRemovedFailure(strTemporary);
        // A server may offer the extension and still refuse it (internal-sftp -P): the renames
        // that never replace are left.
        if (!session.IsOpen() || !failure.bHasStatus) {
            UploadFailure result = Failure(failure, nullptr);
            RemoveTemporary(strTemporary, result.strLeftOver);
            return result;
        }
    }
    return MoveAsideAndRename(store, strPath, strTemporary, bExists);
}

UploadResult CSftpConnection::MoveAsideAndRename(const StoreRequest& store,
                                                 const std::string& strPath,
                                                 const std::string& strTemporary, bool bExists) {
    CSftpSession& session = *m_pSession;
    const MoveAsidePlan plan = MoveAside(strPath);
    if (bExists) {
        // SFTP's rename never replaces: an old copy left aside by an earlier upload, whose live
        // copy is in place now, would block the move; whether there was one does not matter.
        static_cast<void>(session.Remove(plan.strAside));
        if (const SftpResult aside = session.Rename(plan.strName, plan.strAside); !aside) {
            UploadFailure result = RenameFailure(store.strRemotePath, aside.Failure());
            RemoveTemporary(strTemporary, result.strLeftOver);
            return result;
        }
    }
    if (const SftpResult renamed = session.Rename(plan.strTemporary, plan.strName); !renamed) {
        const SftpFailure& failure = renamed.Failure();
        UploadFailure result = RenameFailure(store.strRemotePath, failure);
        if (bExists && !session.Rename(plan.strAside, plan.strName))
            result.strLeftOver = plan.strAside;
        if (IsTemporaryGone(failure)) {
            const std::string strAsideLeft = result.strLeftOver;
            result = TemporaryRemovedFailure(strTemporary);
            result.strLeftOver = strAsideLeft;
            return result;
        }
        if (result.strLeftOver.empty())
            RemoveTemporary(strTemporary, result.strLeftOver);
        return result;
    }
    if (!bExists)
        return {};
    if (!session.Remove(plan.strAside))
        return UploadResult::OkLeaving(plan.strAside);
    return {};
}

void CSftpConnection::RemoveTemporary(const std::string& strTemporary, std::string& strLeftOver) {
    CSftpSession& session = *m_pSession;
    if (session.IsOpen()) {
        if (!IsRemovedOrMissing(session.Remove(strTemporary)))
            strLeftOver = strTemporary;
        return;
    }
    // The session ended with the failure or the stop: a login of its own, bounded so that a stop
    // still ends within half a second.
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    const auto tEnd =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CleanUpBoundMs(bCancelled));
    m_pSession->SetCancel([tEnd] { return std::chrono::steady_clock::now() >= tEnd; });
    const bool bRemoved = session.Connect() && IsRemovedOrMissing(session.Remove(strTemporary));
    if (!bRemoved)
        strLeftOver = strTemporary;
    // The bounded session is no session to keep.
    session.Close();
    ApplyCancel();
}

UploadFailure CSftpConnection::RenameFailure(const std::string& strRemotePath,
                                             const SftpFailure& failure) const {
    if (!failure.bHasStatus)
        return Failure(failure, nullptr);
    if (SftpRenameRefusal(static_cast<int>(failure.nStatus)) == RenameRefusal::CannotRename)
        return CannotRenameFailure(failure.strText);
    return RenameRefusedFailure(strRemotePath, failure.strText);
}

UploadFailure CSftpConnection::Failure(const SftpFailure& failure,
                                       const CPieceReader* pReader) const {
    UploadFailure result = UploadFailure::Text(StepOf(failure.nStep), failure.strText);
    if (failure.bSourceFailed && TakeReaderFailure(pReader, result))
        return result;
    if (failure.bChangedDuringCopy) {
        result.nStep = UploadStep::Copy;
        result.bChangedDuringCopy = true;
        result.strText = res::kFileChangedDuringCopy;
        return result;
    }
    // Opening a file to create it finds no such file only when its directory is missing.
    if (failure.nStep == SftpStep::OpenRemote && failure.bHasStatus &&
        failure.nStatus == kSftpNoSuchFile)
        result.nStep = UploadStep::ChangeDir;
    if (failure.bHostKey && m_pTrust->m_pinRefused)
        result.nStep = UploadStep::Connect;
    return result;
}
