// One watched file: binding, file status, the change test and the upload with its report.
#include "watch/FileUpdateCheck.h"

#include "log/Format.h"
#include "log/LogSink.h"
#include "log/LogText.h"
#include "platform/ErrorText.h"
#include "platform/Sound.h"
#include "res/Strings.h"
#include "transfer/PinnedKeys.h"
#include "transfer/SftpConnection.h"

#include <algorithm>

namespace {

bool HasControlCharacter(const std::string& strText) {
    return std::any_of(strText.begin(), strText.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

const char* LabelOf(FTPSTEP nStep) {
    switch (nStep) {
    case FTPSTEP::Connect:
        return res::kOpConnect;
    case FTPSTEP::ChangeDir:
        return res::kOpChangeDir;
    case FTPSTEP::OpenRemote:
        return res::kOpOpenRemote;
    case FTPSTEP::OpenLocal:
        return res::kOpOpenLocal;
    case FTPSTEP::LocalSize:
        return res::kOpLocalSize;
    case FTPSTEP::Copy:
        return res::kOpCopy;
    case FTPSTEP::AfterUpload:
        break;
    }
    return res::kOpAfterUpload;
}

FTPFAILURE LocalFailure(FTPSTEP nStep, int nError) {
    return {nStep, FTPFAILURE::LocalError, nError, {}};
}

std::string Joined(const std::vector<std::string>& texts, const char* pszSeparator) {
    std::string strJoined;
    for (const std::string& strText : texts)
        strJoined += (strJoined.empty() ? "" : pszSeparator) + strText;
    return strJoined;
}

} // namespace

CFileUpdateCheck::CFileUpdateCheck() = default;

CFileUpdateCheck::~CFileUpdateCheck() = default;

std::uint32_t CFileUpdateCheck::SetFileName(std::string strPath) {
    const std::size_t nSlash = strPath.rfind('/');
    const std::size_t nNameStart = nSlash == std::string::npos ? 0 : nSlash + 1;
    m_strFileName = strPath.substr(nNameStart);
    m_strDirectory = strPath.substr(0, nNameStart);
    m_strFilePath = std::move(strPath);
    const platform::FILESTATUS status = ReadStatus();
    m_ftLastWrite = status.ftLastWrite;
    m_ftLastStatusChange = status.ftStatusChange;
    m_nLastSize = status.nSize;
    Log(FormatText(res::kWatchingFile, m_strFileName.c_str()));
    return 0;
}

platform::FILETIME CFileUpdateCheck::GetFileWriteTime(const std::string& /*strPath*/) {
    // Every caller passes m_strFilePath; the member is what is read.
    return ReadStatus().ftLastWrite;
}

platform::FILESTATUS CFileUpdateCheck::ReadStatus() const {
    if (m_pDirectory != nullptr)
        return m_pDirectory->GetFileStatus(m_strFileName);
    return platform::GetFileStatus(m_strFilePath);
}

std::string CFileUpdateCheck::GetWin32ErrorText(std::uint32_t nErrorCode) {
    return FormatText("%s", platform::GetSystemErrorText(static_cast<int>(nErrorCode)).c_str());
}

bool CFileUpdateCheck::TakeChange() {
    const platform::FILESTATUS now = ReadStatus();
    const platform::FILESTATUS last{m_ftLastWrite, m_ftLastStatusChange, m_nLastSize};
    if (now == last)
        return false;
    // Stored before the upload, so a failed upload is not repeated until the file changes again.
    m_ftLastWrite = now.ftLastWrite;
    m_ftLastStatusChange = now.ftStatusChange;
    m_nLastSize = now.nSize;
    return true;
}

void CFileUpdateCheck::OnFileChanged() {
    if (TakeChange())
        UploadChange();
}

void CFileUpdateCheck::UploadChange() {
    Log(FormatText(res::kChangeDetected, m_strFileName.c_str()));
    FTPFAILURE failure;
    if (!Upload(failure)) {
        // A stop or the window's end abandoned it: no failure of the server or the file.
        if (m_pCancel != nullptr && m_pCancel->IsSet()) {
            Log(FormatText(res::kUploadCancelled, m_strFileName.c_str()));
            if (!failure.strLeftOver.empty())
                Log(FormatText(res::kTemporaryLeftOver, failure.strLeftOver.c_str()));
            return;
        }
        // A copy torn by a write is not done: the next pass uploads the file whatever its time.
        if (failure.bChangedDuringCopy)
            m_ftLastWrite = {};
        ReportFailure(failure);
        return;
    }
    // Only now has the server confirmed the store with its final reply.
    Log(FormatText(res::kUploadDone, m_strFileName.c_str()));
    Beep(platform::MB_ICONINFORMATION);
}

bool CFileUpdateCheck::Upload(FTPFAILURE& failure) {
    // 1. Check and assemble everything that will be sent, before anything is.
    FTPSTORE store;
    if (!PrepareStore(store, failure))
        return false;
    store.bDirect = m_bStoreDirect;
    CPinnedKeys pins(CPinnedKeys::DefaultPath());
    if (!TakePinnedKey(pins, store, failure))
        return false;
    if (store.address.nProtocol == SERVERPROTOCOL::Sftp)
        return UploadSftp(store, pins, failure);
    // 2. and 3. A second connection only after the user has trusted the certificate that the
    //    first one could not verify; it accepts that key alone, so no third one follows.
    CFtpConnection connection(m_ftpTimeouts, m_ftpTls);
    connection.SetCancelFlag(m_pCancel);
    if (StoreFile(store, connection, failure))
        return true;
    if (failure.bRenameRefused && !m_bStoreDirect) {
        // 4. A server that cannot rename gets the file under its name from now on.
        m_bStoreDirect = store.bDirect = true;
        Log(FormatText(res::kStoringDirectly, store.strRemotePath.c_str()));
        failure = {};
        return StoreFile(store, connection, failure);
    }
    if (!TrustAfterRefusal(connection, pins, store, failure))
        return false;
    return StoreFile(store, connection, failure);
}

bool CFileUpdateCheck::OpenLocalFile(platform::CLocalFile& file, platform::LOCALFILEFACTS& facts,
                                     FTPFAILURE& failure) const {
    if (const int nError = file.Open(m_strFilePath); nError != 0) {
        failure = LocalFailure(FTPSTEP::OpenLocal, nError);
        return false;
    }
    if (const int nError = file.ReadFacts(facts); nError != 0) {
        failure = LocalFailure(FTPSTEP::LocalSize, nError);
        return false;
    }
    return true;
}

bool CFileUpdateCheck::StoreFile(const FTPSTORE& store, CFtpConnection& connection,
                                 FTPFAILURE& failure) const {
    // 2. Open and size the local file before the server is reached, so that a file that cannot
    //    be read leaves nothing on the server.
    platform::CLocalFile file;
    platform::LOCALFILEFACTS before;
    if (!OpenLocalFile(file, before, failure))
        return false;
    // 3. Connect, log in, change to the upload directory, store under the temporary name,
    //    rename it onto the name once the server has confirmed it and the file did not change
    //    meanwhile, and quit.
    return connection.Store(store, file, before, failure);
}

bool CFileUpdateCheck::TakePinnedKey(CPinnedKeys& pins, FTPSTORE& store,
                                     FTPFAILURE& failure) const {
    const bool bSftp = store.address.nProtocol == SERVERPROTOCOL::Sftp;
    if (store.address.nSecurity == FTPSECURITY::Plain && !bSftp)
        return true;
    std::string strFailure;
    if (!pins.Load(strFailure)) {
        failure = {FTPSTEP::Connect, FTPFAILURE::Thrown, 0, strFailure};
        return false;
    }
    // A server has one key: a pin of the other kind is a key this one does not show, so it
    // is passed on and fails the check loudly.
    if (const PINNEDKEY* pPinned = pins.Find(CPinnedKeys::ServerKey(store.address)))
        store.strPinnedKey = pPinned->strKeyPin;
    return true;
}

bool CFileUpdateCheck::UploadSftp(FTPSTORE& store, CPinnedKeys& pins, FTPFAILURE& failure) const {
    // As over FTPS: a second connection only once the user has trusted the key the first one
    // showed, and it accepts that key alone.
    CSftpConnection connection(m_ftpTimeouts);
    connection.SetCancelFlag(m_pCancel);
    if (StoreSftpFile(store, connection, failure))
        return true;
    if (!TrustHostKeyAfterRefusal(connection, pins, store, failure))
        return false;
    CSftpConnection trustedConnection(m_ftpTimeouts);
    trustedConnection.SetCancelFlag(m_pCancel);
    return StoreSftpFile(store, trustedConnection, failure);
}

bool CFileUpdateCheck::StoreSftpFile(const FTPSTORE& store, CSftpConnection& connection,
                                     FTPFAILURE& failure) const {
    platform::CLocalFile file;
    platform::LOCALFILEFACTS before;
    if (!OpenLocalFile(file, before, failure))
        return false;
    connection.SetChangeProbe([&file, before] {
        platform::LOCALFILEFACTS after;
        return file.ReadFacts(after) != 0 || !(after == before);
    });
    return connection.Store(store, file, before.nSize, failure);
}

bool CFileUpdateCheck::TrustHostKeyAfterRefusal(const CSftpConnection& connection,
                                                CPinnedKeys& pins, FTPSTORE& store,
                                                FTPFAILURE& failure) const {
    const std::string strServer = CPinnedKeys::ServerKey(store.address);
    const SFTPHOSTKEY& key = connection.HostKey();
    switch (connection.KeyRefusal()) {
    case CSftpConnection::KEYREFUSAL::None:
        return false;
    case CSftpConnection::KEYREFUSAL::Changed: {
        const bool bKnownHosts = connection.RefusedByKnownHosts();
        const std::string strWhere = bKnownHosts ? CSftpConnection::KnownHostsPath() : pins.Path();
        // The pin's own record of what the user saw, which a certificate's pin has too.
        const PINNEDKEY* pPinned = bKnownHosts ? nullptr : pins.Find(strServer);
        const std::string& strExpected =
            pPinned != nullptr ? pPinned->strFingerprint : connection.ExpectedFingerprint();
        failure.strText =
            FormatText(res::kHostKeyChanged, strServer.c_str(),
                       bKnownHosts ? res::kHostKeyKnownHosts : res::kHostKeyPinFile,
                       strExpected.empty() ? "?" : strExpected.c_str(), key.strType.c_str(),
                       key.strFingerprint.c_str(), strWhere.c_str(), strServer.c_str());
        return false;
    }
    case CSftpConnection::KEYREFUSAL::Unknown:
        break;
    }
    const HOSTKEY_FACTS facts{strServer, key.strType, key.strFingerprint};
    if (m_pCertificateQuestion == nullptr) {
        failure.strText = FormatText(res::kHostKeyUnknown, strServer.c_str(), key.strType.c_str(),
                                     key.strFingerprint.c_str());
        return false;
    }
    if (!m_pCertificateQuestion->AskHostKeyTrust(facts)) {
        failure.strText = FormatText(res::kHostKeyRefused, strServer.c_str(), key.strType.c_str(),
                                     key.strFingerprint.c_str());
        return false;
    }
    std::string strFailure;
    if (!pins.Save(strServer, {key.strKeyPin, key.strFingerprint}, strFailure)) {
        failure.strText = strFailure;
        return false;
    }
    store.strPinnedKey = key.strKeyPin;
    return true;
}

bool CFileUpdateCheck::TrustAfterRefusal(const CFtpConnection& connection, CPinnedKeys& pins,
                                         FTPSTORE& store, FTPFAILURE& failure) const {
    const CPeerCertificate* pCertificate = connection.PeerCertificate();
    const std::string strServer = CPinnedKeys::ServerKey(store.address);
    switch (connection.TlsRefusal()) {
    case CFtpConnection::TLSREFUSAL::None:
        return false;
    case CFtpConnection::TLSREFUSAL::KeyChanged: {
        // Loud, and no question: a changed key is what an attacker in the middle would show.
        const PINNEDKEY* pPinned = pins.Find(strServer);
        failure.strText =
            FormatText(res::kPinnedKeyChanged, strServer.c_str(),
                       pPinned != nullptr ? pPinned->strFingerprint.c_str() : "?",
                       pCertificate != nullptr ? pCertificate->Fingerprint().c_str() : "?",
                       pins.Path().c_str(), strServer.c_str());
        return false;
    }
    case CFtpConnection::TLSREFUSAL::Unverified:
        break;
    }
    CERTIFICATE_FACTS facts = connection.CertificateFacts(store.address);
    // Our own checks found nothing where libcurl did: its text is the reason then.
    if (facts.reasons.empty())
        facts.reasons.push_back(failure.strText);
    const std::string strReasons = Joined(facts.reasons, res::kReasonSeparator);
    if (m_pCertificateQuestion == nullptr) {
        failure.strText =
            FormatText(res::kCertificateUntrusted, strServer.c_str(), strReasons.c_str());
        return false;
    }
    if (!m_pCertificateQuestion->AskTrust(facts)) {
        failure.strText =
            FormatText(res::kCertificateRefused, strServer.c_str(), strReasons.c_str());
        return false;
    }
    const PINNEDKEY key{pCertificate->KeyPin(), pCertificate->Fingerprint()};
    std::string strFailure;
    if (!pins.Save(strServer, key, strFailure)) {
        failure.strText = strFailure;
        return false;
    }
    store.strPinnedKey = key.strKeyPin;
    return true;
}

bool CFileUpdateCheck::PrepareStore(FTPSTORE& store, FTPFAILURE& failure) const {
    // libcurl sends a CR or LF in these as it stands, which would end the command early and let
    // the rest of the text be a command of its own; each is refused under the step that sends it.
    const struct {
        const char* pszField;
        const std::string& strText;
        FTPSTEP nStep;
    } fields[] = {
        {res::kFieldServerName, m_ftpInfo.strServerName, FTPSTEP::Connect},
        {res::kFieldUserName, m_ftpInfo.strUserName, FTPSTEP::Connect},
        {res::kFieldPassword, m_ftpInfo.strPassword, FTPSTEP::Connect},
        {res::kFieldUploadPath, m_ftpInfo.strUploadPath, FTPSTEP::ChangeDir},
        {res::kFieldFileName, m_strFileName, FTPSTEP::OpenRemote},
    };
    for (const auto& field : fields) {
        if (HasControlCharacter(field.strText)) {
            failure = {field.nStep, FTPFAILURE::Thrown, 0,
                       FormatText(res::kControlCharacterIn, field.pszField)};
            return false;
        }
    }
    std::string strError;
    if (!ParseServerName(m_ftpInfo.strServerName, store.address, strError)) {
        failure = {FTPSTEP::Connect, FTPFAILURE::Thrown, 0, strError};
        return false;
    }
    store.strUserName = m_ftpInfo.strUserName;
    store.strPassword = m_ftpInfo.strPassword;
    store.strDirectory = m_ftpInfo.strUploadPath;
    // The upload path begins and ends with "/", so this is the file's absolute path.
    store.strRemotePath = m_ftpInfo.strUploadPath + m_strFileName;
    store.bBinary = m_ftpInfo.bBinary != 0;
    store.bPassive = m_ftpInfo.bPassive != 0;
    return true;
}

void CFileUpdateCheck::ReportFailure(const FTPFAILURE& failure) const {
    Log(FormatText(res::kUploadFailed, m_strFileName.c_str()));
    const char* pszLabel = LabelOf(failure.nStep);
    switch (failure.nKind) {
    case FTPFAILURE::Thrown:
        Log(FormatText(res::kErrorWithText, pszLabel,
                       logtext::CutAtCharacter(failure.strText, kMaxCauseBytes).c_str()));
        break;
    case FTPFAILURE::ServerCode:
        Log(FormatText(res::kErrorWithCode, pszLabel,
                       logtext::CutAtCharacter(failure.strText, kMaxCauseBytes).c_str(),
                       failure.nCode));
        break;
    case FTPFAILURE::LocalError:
        Log(FormatText(res::kErrorWithCode, pszLabel,
                       GetWin32ErrorText(static_cast<std::uint32_t>(failure.nCode)).c_str(),
                       failure.nCode));
        break;
    }
    if (!failure.strLeftOver.empty())
        Log(FormatText(res::kTemporaryLeftOver, failure.strLeftOver.c_str()));
    Beep(platform::MB_ICONERROR);
}

void CFileUpdateCheck::Log(const std::string& strMessage) const {
    if (m_pLogDlg != nullptr)
        m_pLogDlg->AddLog(strMessage);
}

void CFileUpdateCheck::Beep(unsigned nKind) const {
    if (m_pfnBeep)
        m_pfnBeep(nKind);
    else
        platform::MessageBeep(nKind);
}
