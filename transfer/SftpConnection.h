// Whole-file stores over SFTP through OpenSSH's own client, on a session that stays open between
// stores: the copy under a temporary name, put in place with one atomic rename where the server
// offers posix-rename, else in the order that always leaves a copy under the name.
#pragma once

#include "platform/LocalFile.h"
#include "sftp/SftpSession.h"
#include "transfer/CancelFlag.h"
#include "transfer/CertificateQuestion.h"
#include "transfer/RemoteStore.h"

#include <memory>
#include <optional>
#include <string>

class CPieceReader;

// The pinned-keys file holds TLS pins as "sha256//<base64>"; a host key's pin has this prefix.
inline constexpr const char* kSshPinPrefix = "sha256//ssh:";

class CSftpConnection : public CRemoteStore {
public:
    explicit CSftpConnection(const UploadTimeouts& timeouts);
    ~CSftpConnection() override;

    CSftpConnection(const CSftpConnection&) = delete;
    CSftpConnection& operator=(const CSftpConnection&) = delete;

    // Logs in on the first store and keeps the session for the next; a session that has ended
    // meanwhile is opened again. store.strRemotePath is below the login's directory unless it is
    // absolute. store.strPinnedKey, a host key's old pin, answers the question for the key it
    // names and refuses any other key.
    UploadResult Store(const StoreRequest& store, const platform::CLocalFile& file,
                       const platform::LocalFileFacts& before) override;
    bool HasAtomicReplace() const override;
    void SetCancelFlag(const CCancelFlag* pCancel) override { m_pCancel = pCancel; }

    // Who is asked about a host key that neither known_hosts nor a pin vouches for; not owned,
    // may be null (such a key is refused then).
    void SetQuestion(CCertificateQuestion* pQuestion) { m_pQuestion = pQuestion; }

    // The program's own known_hosts file, where ssh keeps the host keys the user trusted; empty:
    // the default beside the program's other data.
    void SetOwnKnownHosts(std::string strPath) { m_strOwnKnownHosts = std::move(strPath); }
    // The ssh process of the open session, 0 when none is open.
    pid_t SshPid() const;
    // After a failed store: the key that store.strPinnedKey refused, as the server showed it.
    const std::optional<SshHostKeyFacts>& PinRefusedKey() const;

private:
    class CHostKeyTrust;

    UploadResult OpenSession(const StoreRequest& store);
    UploadResult StoreOnce(const StoreRequest& store, const platform::CLocalFile& file,
                           const platform::LocalFileFacts& before, bool& bSessionWasLost);
    UploadFailure TemporaryFailure(const std::string& strPath, const std::string& strTemporary,
                                   bool bExists, std::optional<std::uint64_t> nOldSize,
                                   const SftpFailure& failure, const CPieceReader* pReader,
                                   std::uint64_t nNewSize);
    bool IsTemporaryNameRefused(const std::string& strPath, bool bExists,
                                const SftpFailure& failure);
    UploadResult PutInPlace(const StoreRequest& store, const std::string& strPath,
                            const std::string& strTemporary, bool bExists);
    UploadResult MoveAsideAndRename(const StoreRequest& store, const std::string& strPath,
                                    const std::string& strTemporary, bool bExists);
    void RemoveTemporary(const std::string& strTemporary, std::string& strLeftOver);
    UploadFailure Failure(const SftpFailure& failure, const CPieceReader* pReader) const;
    UploadFailure RenameFailure(const std::string& strRemotePath, const SftpFailure& failure) const;
    void ApplyCancel();

    UploadTimeouts m_timeouts;
    const CCancelFlag* m_pCancel = nullptr;
    CCertificateQuestion* m_pQuestion = nullptr;
    std::string m_strOwnKnownHosts;
    std::unique_ptr<CHostKeyTrust> m_pTrust;
    std::unique_ptr<CSftpSession> m_pSession;
};
