// One watched file: notices a new last-write time, status-change time or size, and uploads the
// file when it sees one.
#pragma once

#include "platform/FileTime.h"
#include "transfer/CancelFlag.h"
#include "transfer/CertificateQuestion.h"
#include "transfer/FtpConnection.h"
#include "watch/FtpInformations.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class CLogSink;
class CPinnedKeys;
class CSftpConnection;

class CFileUpdateCheck {
public:
    // A failure's cause fills at most this many bytes of its log line, cut at a character.
    static constexpr std::size_t kMaxCauseBytes = 511;

    CFileUpdateCheck();
    virtual ~CFileUpdateCheck();

    CFileUpdateCheck(const CFileUpdateCheck&) = delete;
    CFileUpdateCheck& operator=(const CFileUpdateCheck&) = delete;

    // Binds the checker to the file, notes its current status and logs that it is watched.
    std::uint32_t SetFileName(std::string strPath);
    platform::FILETIME GetFileWriteTime(const std::string& strPath);
    // Called on every change signal of the directory; uploads the file if its status changed, and
    // reports the upload's end in the log and by a beep: TakeChange(), then UploadChange().
    void OnFileChanged();
    // The change test: stores the file's status and reports whether it differs from the one seen
    // last. The window runs it on its own thread, a pass over all checkers at a time.
    bool TakeChange();
    // Logs the change and uploads the file, with its report. The window runs it on the upload
    // thread for each checker whose change test saw a change, in their order.
    void UploadChange();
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
    FTPTIMEOUTS m_ftpTimeouts;
    // Asks the user about a certificate that does not verify, or an SFTP host key that neither
    // known_hosts nor a pin vouches for; not owned. Without one either fails the upload.
    CCertificateQuestion* m_pCertificateQuestion = nullptr;
    // The authorities certificates are checked against; tests hand their own.
    FTPTLSOPTIONS m_ftpTls;
    // The server refused to rename a stored copy: until watching stops, files are stored under
    // their names directly, and that was said once.
    bool m_bStoreDirect = false;

private:
    platform::FILESTATUS ReadStatus() const;
    bool Upload(FTPFAILURE& failure);
    bool PrepareStore(FTPSTORE& store, FTPFAILURE& failure) const;
    bool TakePinnedKey(CPinnedKeys& pins, FTPSTORE& store, FTPFAILURE& failure) const;
    // Opens the watched file and takes its size and time, before any server is reached.
    bool OpenLocalFile(platform::CLocalFile& file, platform::LOCALFILEFACTS& facts,
                       FTPFAILURE& failure) const;
    bool StoreFile(const FTPSTORE& store, CFtpConnection& connection, FTPFAILURE& failure) const;
    bool TrustAfterRefusal(const CFtpConnection& connection, CPinnedKeys& pins, FTPSTORE& store,
                           FTPFAILURE& failure) const;
    bool UploadSftp(FTPSTORE& store, CPinnedKeys& pins, FTPFAILURE& failure) const;
    bool StoreSftpFile(const FTPSTORE& store, CSftpConnection& connection,
                       FTPFAILURE& failure) const;
    bool TrustHostKeyAfterRefusal(const CSftpConnection& connection, CPinnedKeys& pins,
                                  FTPSTORE& store, FTPFAILURE& failure) const;
    void ReportFailure(const FTPFAILURE& failure) const;
    void Log(const std::string& strMessage) const;
    void Beep(unsigned nKind) const;
};
