// One watched file: notices a new last-write time, status-change time or size, and uploads the
// file when it sees one.
#pragma once

#include "platform/FileTime.h"
#include "transfer/CancelFlag.h"
#include "transfer/CertificateQuestion.h"
#include "transfer/FtpConnection.h"
#include "transfer/ServerAddress.h"
#include "transfer/UploadJob.h"
#include "watch/FtpInformations.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CKeptConnections;
class CLogSink;
class CPinnedKeys;
class CServerNotes;
class CSftpConnection;

// A job of the upload thread, so that the thread needs nothing of the checker but its upload.
class CFileUpdateCheck : public CUploadJob {
public:
    // A failure's cause fills at most this many bytes of its log line, cut at a character.
    static constexpr std::size_t kMaxCauseBytes = 511;

    CFileUpdateCheck();
    ~CFileUpdateCheck() override;

    CFileUpdateCheck(const CFileUpdateCheck&) = delete;
    CFileUpdateCheck& operator=(const CFileUpdateCheck&) = delete;

    // Binds the checker to the file, notes its current status and logs that it is watched.
    std::uint32_t SetFileName(std::string strPath);
    // Uploads the file if its status changed, and reports the upload's end in the log and by a
    // beep: TakeChange(), then UploadChange(), on the calling thread (the tests' way in).
    void OnFileChanged();
    // The change test: stores the file's status and reports whether it differs from the one seen
    // last. The window runs it on its own thread, a pass over all checkers at a time.
    bool TakeChange();
    // Logs the change and uploads the file, with its report. The window runs it on the upload
    // thread for each checker whose change test saw a change, in their order.
    void UploadChange() override;
    // The upload thread's log, question, cancel flag, beep and notes on servers.
    void Attach(const UploadServices& services) override;
    // This system's descriptive text of an error number.
    static std::string GetWin32ErrorText(std::uint32_t nErrorCode);

    std::string m_strFilePath;
    FTPINFORMATIONS m_ftpInfo;
    CLogSink* m_pLogDlg = nullptr;
    std::string m_strDirectory;
    std::string m_strFileName;
    platform::FILETIME m_ftLastWrite;
    // The rest of the file's status as last seen, beside m_ftLastWrite.
    platform::FILETIME m_ftLastStatusChange;
    std::int64_t m_nLastSize = 0;
    // The watched directory, held open by the window; not owned. Without one the whole path is
    // looked up at every check.
    const platform::CDirectoryHandle* m_pDirectory = nullptr;
    // Set by the window to abandon a running upload; not owned, may be null.
    const CCancelFlag* m_pCancel = nullptr;
    // Sounds the alerts; empty: platform::MessageBeep. The upload thread forwards them to the
    // window's thread, where the sound player lives.
    std::function<void(unsigned)> m_pfnBeep;
    // The FTP client's time-outs; tests shorten them to meet silent servers quickly.
    UploadTimeouts m_ftpTimeouts;
    // Asks the user about a certificate that does not verify, or an SFTP host key that neither
    // known_hosts nor a pin vouches for; not owned. Without one either fails the upload.
    CCertificateQuestion* m_pCertificateQuestion = nullptr;
    // The authorities certificates are checked against; tests hand their own.
    TrustOptions m_ftpTls;
    // What this start of watching learned about servers, shared with the other checkers; made
    // for this checker alone when none is given.
    std::shared_ptr<CServerNotes> m_pServerNotes;
    // The logged-in connections and SFTP sessions kept between uploads for this start of
    // watching; without them every upload logs in on a connection of its own.
    std::shared_ptr<CKeptConnections> m_pKept;

private:
    platform::FileStatus ReadStatus() const;
    UploadResult Upload();
    UploadResult PrepareStore(StoreRequest& store) const;
    UploadResult TakePinnedKey(CPinnedKeys& pins, StoreRequest& store) const;
    // Opens the watched file and takes its size and time, before any server is reached.
    UploadResult OpenLocalFile(platform::CLocalFile& file, platform::LocalFileFacts& facts) const;
    UploadResult StoreFile(const StoreRequest& store, CRemoteStore& remote) const;
    // A server that cannot rename, or refuses the hidden name, gets files under their own
    // names from now on; said once per server.
    bool SwitchToDirect(StoreRequest& store, const UploadFailure& failure);
    UploadResult UploadFtp(StoreRequest& store, CPinnedKeys& pins);
    UploadResult UploadFtpOn(CFtpConnection& connection, StoreRequest& store, CPinnedKeys& pins);
    // The connection kept for these settings, or a new one that will be kept.
    std::unique_ptr<CFtpConnection> TakeFtpConnection(const std::string& strKey) const;
    UploadResult UploadSftp(StoreRequest& store, CPinnedKeys& pins);
    bool TrustAfterRefusal(const CFtpConnection& connection, CPinnedKeys& pins, StoreRequest& store,
                           UploadFailure& failure) const;
    std::unique_ptr<CSftpConnection> TakeSftpConnection(const std::string& strKey) const;
    void ExplainPinRefusal(const CSftpConnection& connection, CPinnedKeys& pins,
                           const StoreRequest& store, UploadFailure& failure) const;
    CServerNotes& ServerNotes();
    void ReportFailure(const UploadFailure& failure) const;

    // The protocol of the upload under way, known once its settings are read: a failure's steps
    // are named by it.
    ServerProtocol m_nProtocol = ServerProtocol::Ftp;
    void Log(const std::string& strMessage) const;
    void Beep(unsigned nKind) const;
};
