// One watched file: notices a new last-write time and uploads the file when it sees one.
#pragma once

#include "platform/FileTime.h"
#include "watch/CertificateQuestion.h"
#include "watch/FtpConnection.h"
#include "watch/FtpInformations.h"

#include <cstdint>
#include <string>

class CLogSink;
class CFernoDlg;
class CPinnedKeys;
class CSftpConnection;

class CFileUpdateCheck {
public:
    CFileUpdateCheck();
    virtual ~CFileUpdateCheck();

    CFileUpdateCheck(const CFileUpdateCheck&) = delete;
    CFileUpdateCheck& operator=(const CFileUpdateCheck&) = delete;

    // Binds the checker to the file, notes its current time and logs that it is watched.
    std::uint32_t SetFileName(std::string strPath);
    platform::FILETIME GetFileWriteTime(const std::string& strPath);
    // Called on every change signal of the directory; uploads the file if its time changed, and
    // reports the upload's end in the log and by a beep.
    void OnFileChanged();
    // This system's descriptive text of an error number.
    static std::string GetWin32ErrorText(std::uint32_t nErrorCode);

    std::string m_strFilePath;
    FTPINFORMATIONS m_ftpInfo;
    CLogSink* m_pLogDlg = nullptr;
    std::string m_strDirectory;
    std::string m_strFileName;
    CFernoDlg* m_pParentDlg = nullptr;
    platform::FILETIME m_ftLastWrite;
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
    // Stores a new time and reports whether it differs from the one seen last.
    bool TakeChange();
    bool Upload(FTPFAILURE& failure);
    bool PrepareStore(FTPSTORE& store, FTPFAILURE& failure) const;
    bool TakePinnedKey(CPinnedKeys& pins, FTPSTORE& store, FTPFAILURE& failure) const;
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
};
