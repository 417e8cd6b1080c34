// One watched file: binding, file status, the change test and the upload with its report.
#include "watch/FileUpdateCheck.h"

#include "log/Format.h"
#include "log/LogSink.h"
#include "log/LogText.h"
#include "platform/ErrorText.h"
#include "platform/Sound.h"
#include "res/Strings.h"
#include "transfer/KeptConnectionKey.h"
#include "transfer/KeptConnections.h"
#include "transfer/PinnedKeys.h"
#include "transfer/ServerNotes.h"
#include "transfer/SftpConnection.h"
#include "transfer/WholeFile.h"

#include <algorithm>

namespace {

bool HasControlCharacter(const std::string& strText) {
    return std::any_of(strText.begin(), strText.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// What a kept SFTP session is known by: a digest of everything its login was made with, so that
// no password stands in the store of kept sessions.
std::string SftpSessionKey(const StoreRequest& store, const UploadTimeouts& timeouts) {
    const ServerAddress& address = store.address;
    return KeptConnectionKey(
        {"sftp", address.strHost,
         address.bPortGiven ? std::to_string(address.nPort) : std::string(), store.strUserName,
         store.strPassword, store.strPinnedKey, std::to_string(timeouts.nConnectSeconds),
         std::to_string(timeouts.nReplySeconds), std::to_string(timeouts.nStallSeconds)});
}

// The steps that meet the server are named by its protocol; the others are the same for both.
const char* LabelOf(UploadStep nStep, ServerProtocol nProtocol) {
    const bool bSftp = nProtocol == ServerProtocol::Sftp;
    switch (nStep) {
    case UploadStep::Connect:
        return bSftp ? res::kSftpOpConnect : res::kOpConnect;
    case UploadStep::ChangeDir:
        return bSftp ? res::kSftpOpChangeDir : res::kOpChangeDir;
    case UploadStep::OpenRemote:
        return bSftp ? res::kSftpOpOpenRemote : res::kOpOpenRemote;
    case UploadStep::OpenLocal:
        return res::kOpOpenLocal;
    case UploadStep::LocalSize:
        return res::kOpLocalSize;
    case UploadStep::Copy:
        return res::kOpCopy;
    case UploadStep::AfterUpload:
        break;
    }
    return res::kOpAfterUpload;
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
    const platform::FileStatus status = ReadStatus();
    m_ftLastWrite = status.ftLastWrite;
    m_ftLastStatusChange = status.ftStatusChange;
    m_nLastSize = status.nSize;
    Log(FormatText(res::kWatchingFile, m_strFileName.c_str()));
    return 0;
}

platform::FileStatus CFileUpdateCheck::ReadStatus() const {
    if (m_pDirectory != nullptr)
        return m_pDirectory->GetFileStatus(m_strFileName);
    return platform::GetFileStatus(m_strFilePath);
}

std::string CFileUpdateCheck::GetWin32ErrorText(std::uint32_t nErrorCode) {
    return FormatText("%s", platform::GetSystemErrorText(static_cast<int>(nErrorCode)).c_str());
}

bool CFileUpdateCheck::TakeChange() {
    const platform::FileStatus now = ReadStatus();
    const platform::FileStatus last{m_ftLastWrite, m_ftLastStatusChange, m_nLastSize};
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

void CFileUpdateCheck::Attach(const UploadServices& services) {
    m_pLogDlg = services.pLog;
    m_pCertificateQuestion = services.pQuestion;
    m_pCancel = services.pCancel;
    m_pfnBeep = services.fnBeep;
    m_pServerNotes = services.pServerNotes;
    m_pKept = services.pKept;
}

CServerNotes& CFileUpdateCheck::ServerNotes() {
    if (!m_pServerNotes)
        m_pServerNotes = std::make_shared<CServerNotes>();
    return *m_pServerNotes;
}

void CFileUpdateCheck::UploadChange() {
    Log(FormatText(res::kChangeDetected, m_strFileName.c_str()));
    const UploadResult result = Upload();
    if (result.IsOk()) {
        // Only now has the server confirmed the store with its final reply.
        Log(FormatText(res::kUploadDone, m_strFileName.c_str()));
        if (!result.LeftOver().empty())
            Log(FormatText(res::kTemporaryLeftOver, result.LeftOver().c_str()));
        Beep(platform::MB_ICONINFORMATION);
        return;
    }
    const UploadFailure& failure = result.Failure();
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
}

UploadResult CFileUpdateCheck::Upload() {
    // 1. Check and assemble everything that will be sent, before anything is.
    StoreRequest store;
    m_nProtocol = ServerProtocol::Ftp;
    if (UploadResult prepared = PrepareStore(store); !prepared)
        return prepared;
    m_nProtocol = store.address.nProtocol;
    store.bDirect = ServerNotes().StoresDirect(CPinnedKeys::ServerKey(store.address));
    CPinnedKeys pins(CPinnedKeys::DefaultPath());
    if (UploadResult pinned = TakePinnedKey(pins, store); !pinned)
        return pinned;
    if (store.address.nProtocol == ServerProtocol::Sftp)
        return UploadSftp(store, pins);
    return UploadFtp(store, pins);
}

std::unique_ptr<CFtpConnection>
CFileUpdateCheck::TakeFtpConnection(const std::string& strKey) const {
    if (m_pKept && !strKey.empty()) {
        std::unique_ptr<CRemoteStore> pKept = m_pKept->Take(strKey);
        if (auto* pConnection = dynamic_cast<CFtpConnection*>(pKept.get())) {
            (void)pKept.release();
            return std::unique_ptr<CFtpConnection>(pConnection);
        }
    }
    auto pConnection = std::make_unique<CFtpConnection>(m_ftpTimeouts, m_ftpTls);
    if (m_pKept && !strKey.empty())
        pConnection->KeepConnection();
    return pConnection;
}

UploadResult CFileUpdateCheck::UploadFtp(StoreRequest& store, CPinnedKeys& pins) {
    // The saves of a burst go one after the other through one logged-in connection. Not over
    // TLS: servers that insist that each data connection resume the control connection's
    // session (vsftpd's require_ssl_reuse, its default; ProFTPD's mod_tls) take each TLS 1.3
    // ticket once. libcurl 7.88 keeps one session per server, the newer of the two tickets the
    // login brings, and never reads an upload's data connection, where the server's next ticket
    // waits: the second store of a kept login offers a spent ticket, the handshake is a full one,
    // and the server refuses it ("522 SSL connection failed: session reuse required", vsftpd
    // 3.0.3; "425 Unable to build data connection", ProFTPD 1.3.8) after it has made the file,
    // empty. TLS 1.2 is no way out, as vsftpd's default cipher list leaves OpenSSL 3 none to
    // agree on. libcurl 8.14.1 keeps every ticket and reads the data connection's, which is not
    // enough either: vsftpd 3.0.5 and Pure-FTPd 1.0.50 took ten saves on one login, ProFTPD
    // 1.3.8c refused the third data connection ("client did not reuse TLS session"). Such an
    // upload logs in on its own.
    const bool bKeep = store.address.nSecurity == FtpSecurity::Plain;
    const std::string strKey = bKeep ? CFtpConnection::ConnectionKey(store, m_ftpTls) : "";
    std::unique_ptr<CFtpConnection> pConnection = TakeFtpConnection(strKey);
    pConnection->SetCancelFlag(m_pCancel);
    const std::string strServer = CPinnedKeys::ServerKey(store.address);
    pConnection->SkipModeQuery(!ServerNotes().KnowsCommand(strServer, "MLST"));
    UploadResult result = UploadFtpOn(*pConnection, store, pins);
    if (pConnection->ModeQueryUnknown())
        ServerNotes().MarkUnknownCommand(strServer, "MLST");
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    // A pin trusted during this upload changes the key: the connection is kept under the new one.
    const std::string strKeptKey = bKeep ? CFtpConnection::ConnectionKey(store, m_ftpTls) : "";
    if (m_pKept && !bCancelled && !strKeptKey.empty() && pConnection->HoldsConnection()) {
        pConnection->SetCancelFlag(nullptr);
        m_pKept->GiveBack(strKeptKey, std::move(pConnection));
    }
    return result;
}

UploadResult CFileUpdateCheck::UploadFtpOn(CFtpConnection& connection, StoreRequest& store,
                                           CPinnedKeys& pins) {
    // 2. and 3. A second connection only after the user has trusted the certificate that the
    //    first one could not verify; it accepts that key alone, so no third one follows.
    UploadResult result = StoreFile(store, connection);
    if (result)
        return result;
    // 4. A server that cannot rename, or refuses the hidden name, gets the file under its name.
    if (SwitchToDirect(store, result.Failure()))
        return StoreFile(store, connection);
    if (!TrustAfterRefusal(connection, pins, store, result.Failure()))
        return result;
    return StoreFile(store, connection);
}

bool CFileUpdateCheck::SwitchToDirect(StoreRequest& store, const UploadFailure& failure) {
    if (store.bDirect || !(failure.bCannotRename || failure.bTemporaryRefused))
        return false;
    if (m_pCancel != nullptr && m_pCancel->IsSet())
        return false;
    const std::string strServer = CPinnedKeys::ServerKey(store.address);
    if (ServerNotes().MarkStoresDirect(strServer)) {
        const std::string strReply = logtext::CutAtCharacter(failure.strText, kMaxCauseBytes);
        if (failure.bTemporaryRefused)
            Log(FormatText(res::kTemporaryNameRefused,
                           TemporaryRemotePath(store.strRemotePath).c_str(), strReply.c_str()));
        else
            Log(FormatText(res::kCannotRenameDirect, strReply.c_str()));
    }
    // What the refused way left on the server is said before the direct store.
    if (!failure.strLeftOver.empty())
        Log(FormatText(res::kTemporaryLeftOver, failure.strLeftOver.c_str()));
    store.bDirect = true;
    return true;
}

UploadResult CFileUpdateCheck::OpenLocalFile(platform::CLocalFile& file,
                                             platform::LocalFileFacts& facts) const {
    if (const int nError = file.Open(m_strFilePath); nError != 0)
        return UploadFailure::Local(UploadStep::OpenLocal, nError);
    if (const int nError = file.ReadFacts(facts); nError != 0)
        return UploadFailure::Local(UploadStep::LocalSize, nError);
    return {};
}

UploadResult CFileUpdateCheck::StoreFile(const StoreRequest& store, CRemoteStore& remote) const {
    // 2. Open and size the local file before the server is reached, so that a file that cannot
    //    be read leaves nothing on the server.
    platform::CLocalFile file;
    platform::LocalFileFacts before;
    if (UploadResult opened = OpenLocalFile(file, before); !opened)
        return opened;
    // 3. Connect, log in, change to the upload directory, store under the temporary name, put
    //    it in place once the server has confirmed it and the file did not change meanwhile,
    //    and quit.
    return remote.Store(store, file, before);
}

UploadResult CFileUpdateCheck::TakePinnedKey(CPinnedKeys& pins, StoreRequest& store) const {
    const bool bSftp = store.address.nProtocol == ServerProtocol::Sftp;
    if (store.address.nSecurity == FtpSecurity::Plain && !bSftp)
        return {};
    if (UploadResult loaded = pins.Load(); !loaded)
        return loaded;
    // A server has one key: a pin of the other kind is a key this one does not show, so it
    // is passed on and fails the check loudly.
    if (const PinnedKey* pPinned = pins.Find(CPinnedKeys::ServerKey(store.address)))
        store.strPinnedKey = pPinned->strKeyPin;
    return {};
}

UploadResult CFileUpdateCheck::UploadSftp(StoreRequest& store, CPinnedKeys& pins) {
    // The session of the last upload with the same settings, still logged in; it reconnects by
    // itself when the server has ended it meanwhile. The host key is checked by ssh at each
    // login, against known_hosts, the program's own file and an old pin.
    const std::string strKey = SftpSessionKey(store, m_ftpTimeouts);
    std::unique_ptr<CSftpConnection> pConnection = TakeSftpConnection(strKey);
    pConnection->SetCancelFlag(m_pCancel);
    pConnection->SetQuestion(m_pCertificateQuestion);
    UploadResult result = StoreFile(store, *pConnection);
    if (!result && SwitchToDirect(store, result.Failure()))
        result = StoreFile(store, *pConnection);
    if (!result)
        ExplainPinRefusal(*pConnection, pins, store, result.Failure());
    if (m_pKept)
        m_pKept->GiveBack(strKey, std::move(pConnection));
    return result;
}

std::unique_ptr<CSftpConnection>
CFileUpdateCheck::TakeSftpConnection(const std::string& strKey) const {
    if (m_pKept) {
        std::unique_ptr<CRemoteStore> pKept = m_pKept->Take(strKey);
        if (auto* pSftp = dynamic_cast<CSftpConnection*>(pKept.get())) {
            (void)pKept.release();
            return std::unique_ptr<CSftpConnection>(pSftp);
        }
    }
    return std::make_unique<CSftpConnection>(m_ftpTimeouts);
}

void CFileUpdateCheck::ExplainPinRefusal(const CSftpConnection& connection, CPinnedKeys& pins,
                                         const StoreRequest& store, UploadFailure& failure) const {
    // Loud, and no question: a key other than the pinned one is what an attacker in the middle
    // would show.
    const std::optional<SshHostKeyFacts>& key = connection.PinRefusedKey();
    if (!key)
        return;
    const std::string strServer = CPinnedKeys::ServerKey(store.address);
    const PinnedKey* pPinned = pins.Find(strServer);
    failure.nStep = UploadStep::Connect;
    failure.nKind = UploadFailure::Thrown;
    failure.strText = FormatText(res::kHostKeyChanged, strServer.c_str(), res::kHostKeyPinFile,
                                 pPinned != nullptr && !pPinned->strFingerprint.empty()
                                     ? pPinned->strFingerprint.c_str()
                                     : "?",
                                 key->strKeyType.c_str(), key->strFingerprint.c_str(),
                                 pins.Path().c_str(), strServer.c_str());
}

bool CFileUpdateCheck::TrustAfterRefusal(const CFtpConnection& connection, CPinnedKeys& pins,
                                         StoreRequest& store, UploadFailure& failure) const {
    const CPeerCertificate* pCertificate = connection.PeerCertificate();
    const std::string strServer = CPinnedKeys::ServerKey(store.address);
    switch (connection.TlsRefusal()) {
    case CFtpConnection::TlsRefusalKind::None:
        return false;
    case CFtpConnection::TlsRefusalKind::KeyChanged: {
        // Loud, and no question: a changed key is what an attacker in the middle would show.
        const PinnedKey* pPinned = pins.Find(strServer);
        failure.strText =
            FormatText(res::kPinnedKeyChanged, strServer.c_str(),
                       pPinned != nullptr ? pPinned->strFingerprint.c_str() : "?",
                       pCertificate != nullptr ? pCertificate->Fingerprint().c_str() : "?",
                       pins.Path().c_str(), strServer.c_str());
        return false;
    }
    case CFtpConnection::TlsRefusalKind::Unverified:
        break;
    }
    PeerCertificateFacts facts = connection.CertificateFacts(store.address);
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
    const PinnedKey key{pCertificate->KeyPin(), pCertificate->Fingerprint()};
    if (const UploadResult saved = pins.Save(strServer, key); !saved) {
        failure.strText = saved.Failure().strText;
        return false;
    }
    store.strPinnedKey = key.strKeyPin;
    return true;
}

UploadResult CFileUpdateCheck::PrepareStore(StoreRequest& store) const {
    // libcurl sends a CR or LF in these as it stands, which would end the command early and let
    // the rest of the text be a command of its own; each is refused under the step that sends it.
    const struct {
        const char* pszField;
        const std::string& strText;
        UploadStep nStep;
    } fields[] = {
        {res::kFieldServerName, m_ftpInfo.strServerName, UploadStep::Connect},
        {res::kFieldUserName, m_ftpInfo.strUserName, UploadStep::Connect},
        {res::kFieldPassword, m_ftpInfo.strPassword, UploadStep::Connect},
        {res::kFieldUploadPath, m_ftpInfo.strUploadPath, UploadStep::ChangeDir},
        {res::kFieldFileName, m_strFileName, UploadStep::OpenRemote},
    };
    for (const auto& field : fields) {
        if (HasControlCharacter(field.strText))
            return UploadFailure::Text(field.nStep,
                                       FormatText(res::kControlCharacterIn, field.pszField));
    }
    const ServerAddressResult address = ParseServerName(m_ftpInfo.strServerName);
    if (!address)
        return UploadFailure::Text(UploadStep::Connect, address.Failure());
    store.address = address.Value();
    store.strUserName = m_ftpInfo.strUserName;
    store.strPassword = m_ftpInfo.strPassword;
    store.strDirectory = m_ftpInfo.strUploadPath;
    // The upload path begins and ends with "/", so this is the file's absolute path.
    store.strRemotePath = m_ftpInfo.strUploadPath + m_strFileName;
    store.bBinary = m_ftpInfo.bBinary != 0;
    store.bPassive = m_ftpInfo.bPassive != 0;
    return {};
}

void CFileUpdateCheck::ReportFailure(const UploadFailure& failure) const {
    Log(FormatText(res::kUploadFailed, m_strFileName.c_str()));
    const char* pszLabel = LabelOf(failure.nStep, m_nProtocol);
    switch (failure.nKind) {
    case UploadFailure::Thrown:
        Log(FormatText(res::kErrorWithText, pszLabel,
                       logtext::CutAtCharacter(failure.strText, kMaxCauseBytes).c_str()));
        break;
    case UploadFailure::ServerCode:
        Log(FormatText(res::kErrorWithCode, pszLabel,
                       logtext::CutAtCharacter(failure.strText, kMaxCauseBytes).c_str(),
                       failure.nCode));
        break;
    case UploadFailure::LocalError:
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
