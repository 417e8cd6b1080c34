// The causes of a failed session in Japanese: what ssh's messages and the prompts said about the
// connection, and an SFTP status with the server's own message.
#include "sftp/SftpSession.h"

#include "log/Format.h"
#include "log/PeerText.h"
#include "sftp/SftpTexts.h"

#include <chrono>

using namespace sftp;

namespace {

// How long ssh's last messages are awaited once it has ended.
constexpr auto kLastMessagesBound = std::chrono::milliseconds(1000);

// Every text a server or ssh chose enters the program's messages here, and only here.
std::string PeerText(std::string_view text) {
    return SafePeerText(text);
}

const char* StatusWords(std::uint32_t nStatus) {
    switch (nStatus) {
    case SSH_FX_NO_SUCH_FILE:
        return sftptext::kStatusNoSuchFile;
    case SSH_FX_PERMISSION_DENIED:
        return sftptext::kStatusPermission;
    case SSH_FX_FAILURE:
        return sftptext::kStatusFailure;
    case SSH_FX_BAD_MESSAGE:
        return sftptext::kStatusBadMessage;
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
        return sftptext::kStatusConnection;
    case SSH_FX_OP_UNSUPPORTED:
        return sftptext::kStatusUnsupported;
    case SSH_FX_NO_SPACE_ON_FILESYSTEM:
        return sftptext::kStatusNoSpace;
    case SSH_FX_QUOTA_EXCEEDED:
        return sftptext::kStatusQuota;
    default:
        return nullptr;
    }
}

} // namespace

std::string CSftpSession::StatusFailure(const char* pszOperation, const std::string& strPath,
                                        std::uint32_t nStatus, std::string_view message) const {
    const char* pszWords = StatusWords(nStatus);
    std::string strCause = pszWords != nullptr
                               ? FormatText(sftptext::kStatusPlain, pszWords, nStatus)
                               : FormatText(sftptext::kStatusOther, nStatus);
    if (!message.empty())
        strCause =
            FormatText(sftptext::kStatusWithMessage, pszWords != nullptr ? pszWords : "エラー",
                       nStatus, PeerText(message).c_str());
    return FormatText(sftptext::kRequestFailed, Host().c_str(), Port(), pszOperation,
                      PeerText(strPath).c_str(), strCause.c_str());
}

void CSftpSession::LinkFailure(CSshLink::RESULT nResult, SFTPFAILURE& failure) {
    failure.bSessionEnded = true;
    failure.bHasStatus = false;
    const bool bConnecting = !m_bOpen;
    switch (nResult) {
    case CSshLink::RESULT::Cancelled:
        failure.bCancelled = true;
        failure.strText = FormatText(sftptext::kCancelled, Host().c_str(), Port());
        Abandon();
        return;
    case CSshLink::RESULT::TimedOut:
        failure.strText =
            FormatText(sftptext::kReplyTimedOut, Host().c_str(), Port(),
                       bConnecting ? m_options.nConnectSeconds + m_options.nReplySeconds
                                   : m_options.nReplySeconds);
        Abandon();
        return;
    case CSshLink::RESULT::Failed:
        failure.strText =
            FormatText(sftptext::kConnectionLost, Host().c_str(), Port(), sftptext::kBadReply);
        Abandon();
        return;
    default:
        break;
    }
    // ssh ended: its last messages say why.
    m_link.CollectLastMessages(kLastMessagesBound);
    Abandon();
    if (bConnecting) {
        failure.nStep = SFTPSTEP::Connect;
        failure.strText = ConnectCause();
        const SSHFACTS& facts = m_link.Facts();
        failure.bHostKey =
            facts.bKeyChanged || facts.bKeyRevoked ||
            (m_nHostKeyAnswer != HOSTKEYANSWER::None && m_nHostKeyAnswer != HOSTKEYANSWER::Trusted);
        return;
    }
    const std::string strSaid =
        m_link.Facts().strLastMessage.empty()
            ? std::string()
            : FormatText(sftptext::kSshSaid, PeerText(m_link.Facts().strLastMessage).c_str());
    failure.strText =
        FormatText(sftptext::kConnectionLost, Host().c_str(), Port(), strSaid.c_str());
}

std::string CSftpSession::ConnectCause() const {
    const char* pszHost = Host().c_str();
    const int nPort = Port();
    if (!m_strStartFailure.empty())
        return FormatText(sftptext::kNoSshClient, pszHost, nPort, m_strStartFailure.c_str());
    const SSHFACTS& facts = m_link.Facts();
    const std::string strSaid =
        facts.strLastMessage.empty()
            ? std::string()
            : FormatText(sftptext::kSshSaid, PeerText(facts.strLastMessage).c_str());
    if (facts.bKeyRevoked)
        return FormatText(sftptext::kHostKeyRevoked, pszHost, nPort, facts.strKeyType.c_str(),
                          facts.strFingerprint.c_str(), "known_hosts");
    if (facts.bKeyChanged) {
        const std::string strKnown =
            KnownHostsLineFingerprint(facts.strOffendingFile, facts.nOffendingLine);
        return FormatText(sftptext::kHostKeyChanged, pszHost, nPort,
                          PeerText(facts.strOffendingFile).c_str(), strKnown.c_str(),
                          facts.strKeyType.c_str(), facts.strFingerprint.c_str(),
                          PeerText(facts.strOffendingFile).c_str(), facts.nOffendingLine);
    }
    switch (m_nHostKeyAnswer) {
    case HOSTKEYANSWER::Declined:
        return FormatText(sftptext::kHostKeyRefused, pszHost, nPort, m_hostKey.strKeyType.c_str(),
                          m_hostKey.strFingerprint.c_str());
    case HOSTKEYANSWER::NobodyToAsk:
        return FormatText(sftptext::kHostKeyUnknown, pszHost, nPort, m_hostKey.strKeyType.c_str(),
                          m_hostKey.strFingerprint.c_str());
    case HOSTKEYANSWER::JumpHost:
        return FormatText(sftptext::kJumpHostUnknown, pszHost, nPort,
                          PeerText(m_strJumpHost).c_str());
    default:
        break;
    }
    if (facts.bVerificationFailed)
        return FormatText(sftptext::kHostKeyNotVerified, pszHost, nPort, strSaid.c_str());
    if (facts.bNotFound)
        return FormatText(sftptext::kHostNotFound, pszHost, nPort);
    if (facts.bRefused)
        return FormatText(sftptext::kConnectRefused, pszHost, nPort);
    if (facts.bTimedOut && !facts.bAuthenticated)
        return FormatText(sftptext::kConnectTimedOut, pszHost, nPort);
    if (facts.bLoginRefused) {
        if (!m_strPassphraseKey.empty() && !m_bPasswordGiven)
            return FormatText(sftptext::kPassphraseNeeded, pszHost, nPort,
                              PeerText(m_strPassphraseKey).c_str(),
                              PeerText(m_strPassphraseKey).c_str());
        // The ways ssh really tried, as its messages tell them.
        std::string strWays;
        if (facts.bOfferedKey || !m_strPassphraseKey.empty())
            strWays = sftptext::kWayKeys;
        if (facts.bTriedPassword && m_bPasswordGiven)
            strWays += std::string(strWays.empty() ? "" : "、") + sftptext::kWayPassword;
        if (strWays.empty())
            strWays = sftptext::kWaysNone;
        return FormatText(sftptext::kLoginRefused, pszHost, nPort, strWays.c_str(),
                          facts.strMethods.empty() ? sftptext::kWaysUnknown
                                                   : PeerText(facts.strMethods).c_str());
    }
    if (facts.bNoSubsystem)
        return FormatText(sftptext::kNoSftp, pszHost, nPort, strSaid.c_str());
    if (facts.bNotSsh)
        return FormatText(sftptext::kNotSsh, pszHost, nPort, strSaid.c_str());
    return FormatText(sftptext::kConnectionLost, pszHost, nPort, strSaid.c_str());
}
