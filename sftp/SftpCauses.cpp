// The causes of a failed session in Japanese: what ssh's messages and the prompts said about the
// connection, and an SFTP status with the server's own message.
#include "sftp/SftpSession.h"

#include "log/Format.h"
#include "log/PeerText.h"
#include "res/Strings.h"

#include <chrono>

using namespace sftp;

namespace {

// How long ssh's last messages are awaited once it has ended.
constexpr auto kLastMessagesBound = std::chrono::milliseconds(1000);

// Every text a server or ssh chose enters the program's messages here, and only here.
std::string PeerText(std::string_view text) {
    // Every caller in this file wraps foreign text at the point of formatting; a new %s filled by
    // ssh or a server must go through here too.
    return SafePeerText(text);
}

// Returns nullptr for a status it has no words for, which StatusFailure must test before
// formatting: a null pointer for %s is undefined behaviour.
const char* StatusWords(std::uint32_t nStatus) {
    switch (nStatus) {
    case SSH_FX_NO_SUCH_FILE:
        return res::kSftpStatusNoSuchFile;
    case SSH_FX_PERMISSION_DENIED:
        return res::kSftpStatusPermission;
    case SSH_FX_FAILURE:
        return res::kSftpStatusFailure;
    case SSH_FX_BAD_MESSAGE:
        return res::kSftpStatusBadMessage;
    // Both codes mean that the server side has lost its connection, a difference of no use to the
    // user.
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
        return res::kSftpStatusConnection;
    case SSH_FX_OP_UNSUPPORTED:
        return res::kSftpStatusUnsupported;
    // This code and the quota one come from protocol drafts later than version 3; servers that
    // speak only version 3 report a full disk as SSH_FX_FAILURE.
    case SSH_FX_NO_SPACE_ON_FILESYSTEM:
        return res::kSftpStatusNoSpace;
    case SSH_FX_QUOTA_EXCEEDED:
        return res::kSftpStatusQuota;
    default:
        return nullptr;
    }
}

} // namespace

// Builds the cause first and then sets it into the sentence with host, port, operation and path.
// Status 3 without a message gives "アクセスが拒否されました (SFTP ステータス 3)" as the cause. pszOperation goes
// in unfiltered, so it must be one of the program's own texts.
std::string CSftpSession::StatusFailure(const char* pszOperation, const std::string& strPath,
                                        std::uint32_t nStatus, std::string_view message) const {
    const char* pszWords = StatusWords(nStatus);
    std::string strCause = pszWords != nullptr
                               ? FormatText(res::kSftpStatusPlain, pszWords, nStatus)
                               : FormatText(res::kSftpStatusOther, nStatus);
    // Starts the cause afresh, as this form repeats the words and the number; appending would show
    // both twice.
    if (!message.empty())
        strCause = FormatText(res::kSftpStatusWithMessage,
                              pszWords != nullptr ? pszWords : res::kSftpStatusError, nStatus,
                              PeerText(message).c_str());
    return FormatText(res::kSftpRequestFailed, Host().c_str(), Port(), pszOperation,
                      PeerText(strPath).c_str(), strCause.c_str());
}

// Turns a broken link into the caller's failure. Each path ends the session through Abandon(), and
// only the end of ssh while connecting sets nStep; otherwise the step already in the failure
// stands.
void CSftpSession::LinkFailure(CSshLink::PumpResult nResult, SftpFailure& failure) {
    // A link failure carries no SFTP status, so a flag left from an earlier use of the same struct
    // is cleared.
    failure.bSessionEnded = true;
    failure.bHasStatus = false;
    // Read before any Abandon(), so that the choice of text depends on the state in which the link
    // failed.
    const bool bConnecting = !m_bOpen;
    switch (nResult) {
    case CSshLink::PumpResult::Cancelled:
        failure.bCancelled = true;
        failure.strText = FormatText(res::kSftpCancelled, Host().c_str(), Port());
        Abandon();
        return;
    case CSshLink::PumpResult::TimedOut:
        // While connecting, the wait covers both bounds, so the text names their sum: 30 seconds
        // to connect and 60 for a reply read as 90. On an open session it is the reply's bound
        // alone.
        failure.strText =
            FormatText(res::kSftpReplyTimedOut, Host().c_str(), Port(),
                       bConnecting ? m_options.nConnectSeconds + m_options.nReplySeconds
                                   : m_options.nReplySeconds);
        Abandon();
        return;
    case CSshLink::PumpResult::Failed:
        // The link was still there, but what came over it was not valid SFTP, so the closing %s is
        // that reason and not a message from ssh.
        failure.strText =
            FormatText(res::kSftpConnectionLost, Host().c_str(), Port(), res::kSftpBadReply);
        Abandon();
        return;
    default:
        break;
    }
    // ssh ended: its last messages say why.
    m_link.CollectLastMessages(kLastMessagesBound);
    // Comes after the last messages are collected, since they are what the texts below are made
    // from.
    Abandon();
    if (bConnecting) {
        failure.nStep = SftpStep::Connect;
        failure.strText = ConnectCause();
        const SshFacts& facts = m_link.Facts();
        // True for a changed or revoked key and for an answer that was declined, impossible to ask
        // for, or about a jump host. Neither None nor Trusted counts: then the key was not what
        // stopped the connection.
        failure.bHostKey =
            facts.bKeyChanged || facts.bKeyRevoked ||
            (m_nHostKeyAnswer != HostKeyAnswer::None && m_nHostKeyAnswer != HostKeyAnswer::Trusted);
        return;
    }
    const std::string strSaid =
        m_link.Facts().strLastMessage.empty()
            ? std::string()
            : FormatText(res::kSftpSshSaid, PeerText(m_link.Facts().strLastMessage).c_str());
    failure.strText = FormatText(res::kSftpConnectionLost, Host().c_str(), Port(), strSaid.c_str());
}

// Picks one cause from the facts, the most exact first. The order matters, because several facts
// can be set at once and the later ones are more general.
std::string CSftpSession::ConnectCause() const {
    const char* pszHost = Host().c_str();
    const int nPort = Port();
    // If ssh could not be started there are no messages from it, so this is decided before any
    // fact is looked at.
    if (!m_strStartFailure.empty())
        return FormatText(res::kSftpNoSshClient, pszHost, nPort, m_strStartFailure.c_str());
    const SshFacts& facts = m_link.Facts();
    const std::string strSaid =
        facts.strLastMessage.empty()
            ? std::string()
            : FormatText(res::kSftpSshSaid, PeerText(facts.strLastMessage).c_str());
    if (facts.bKeyRevoked)
        return FormatText(res::kSftpHostKeyRevoked, pszHost, nPort, facts.strKeyType.c_str(),
                          facts.strFingerprint.c_str(), "known_hosts");
    if (facts.bKeyChanged) {
        // ssh names only the file and line of the old key, so its fingerprint is worked out from
        // that line to set beside the new one.
        const std::string strKnown =
            KnownHostsLineFingerprint(facts.strOffendingFile, facts.nOffendingLine);
        return FormatText(res::kSftpHostKeyChanged, pszHost, nPort,
                          PeerText(facts.strOffendingFile).c_str(), strKnown.c_str(),
                          facts.strKeyType.c_str(), facts.strFingerprint.c_str(),
                          PeerText(facts.strOffendingFile).c_str(), facts.nOffendingLine);
    }
    // These answers come before bVerificationFailed, since ssh also reports a failed verification
    // after a refused key, and the general text would hide that the user said no.
    switch (m_nHostKeyAnswer) {
    case HostKeyAnswer::Declined:
        return FormatText(res::kSftpHostKeyRefused, pszHost, nPort, m_hostKey.strKeyType.c_str(),
                          m_hostKey.strFingerprint.c_str());
    case HostKeyAnswer::NobodyToAsk:
        return FormatText(res::kSftpHostKeyUnknown, pszHost, nPort, m_hostKey.strKeyType.c_str(),
                          m_hostKey.strFingerprint.c_str());
    case HostKeyAnswer::JumpHost:
        return FormatText(res::kSftpJumpHostUnknown, pszHost, nPort,
                          PeerText(m_strJumpHost).c_str());
    default:
        break;
    }
    if (facts.bVerificationFailed)
        return FormatText(res::kSftpHostKeyNotVerified, pszHost, nPort, strSaid.c_str());
    if (facts.bNotFound)
        return FormatText(res::kSftpHostNotFound, pszHost, nPort);
    if (facts.bRefused)
        return FormatText(res::kSftpConnectRefused, pszHost, nPort);
    // After a login the connection was clearly made, so a timeout then falls through to the causes
    // below.
    if (facts.bTimedOut && !facts.bAuthenticated)
        return FormatText(res::kSftpConnectTimedOut, pszHost, nPort);
    if (facts.bLoginRefused) {
        // After a passphrase the user gave, a key the server accepted and still no login: ssh
        // never signed with it, so the answer did not open the key file. A key file without its
        // .pub beside it is opened before it is offered, and then is not offered at all.
        if (!m_strAnsweredKey.empty() && !m_bPasswordGiven &&
            (facts.bKeyAccepted || !facts.bOfferedKey))
            return FormatText(res::kSftpPassphraseWrong, pszHost, nPort,
                              PeerText(m_strAnsweredKey).c_str());
        // Reached when the key's passphrase is still missing and no password was given either.
        // With a password given, the refusal below lists the ways instead.
        if (!m_strPassphraseKey.empty() && !m_bPasswordGiven)
            return FormatText(res::kSftpPassphraseNeeded, pszHost, nPort,
                              PeerText(m_strPassphraseKey).c_str(),
                              PeerText(m_strPassphraseKey).c_str());
        // The ways ssh really tried, as its messages tell them.
        std::string strWays;
        // A key file that needed or was given a passphrase counts as a key tried, even if ssh
        // never offered it.
        if (facts.bOfferedKey || !m_strPassphraseKey.empty() || !m_strAnsweredKey.empty())
            strWays = res::kSftpWayKeys;
        // Both are needed: ssh tried the method and a password was really handed over. With keys
        // tried as well, the list reads "SSH エージェントまたは鍵ファイルの鍵、パスワード".
        if (facts.bTriedPassword && m_bPasswordGiven)
            strWays += std::string(strWays.empty() ? "" : "、") + res::kSftpWayPassword;
        if (strWays.empty())
            strWays = res::kSftpWaysNone;
        // The temporary string behind c_str() lives until the whole return expression is done, so
        // the pointer is valid while FormatText runs.
        return FormatText(res::kSftpLoginRefused, pszHost, nPort, strWays.c_str(),
                          facts.strMethods.empty() ? res::kSftpWaysUnknown
                                                   : PeerText(facts.strMethods).c_str());
    }
    if (facts.bNoSubsystem)
        return FormatText(res::kSftpNoSftp, pszHost, nPort, strSaid.c_str());
    if (facts.bNotSsh)
        return FormatText(res::kSftpNotSsh, pszHost, nPort, strSaid.c_str());
    // What is left when no fact matched; ssh's own last message, if there is one, is then the only
    // hint.
    return FormatText(res::kSftpConnectionLost, pszHost, nPort, strSaid.c_str());
}
