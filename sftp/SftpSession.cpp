// The session's connection and its requests: ssh started with our command line, INIT and
// VERSION, REALPATH of the login's directory, then one request at a time, or many writes at once.
#include "sftp/SftpSession.h"

#include "log/Format.h"
#include "platform/ChildProcess.h"
#include "platform/DataProtection.h"
#include "platform/ErrorText.h"
#include "platform/LocalFile.h"
#include "platform/PrivateFile.h"
#include "res/Strings.h"

#include <cstdlib>
#include <cstring>

using namespace sftp;

namespace {

constexpr std::uint32_t kSftpVersion = 3;
constexpr const char* kPosixRename = "posix-rename@openssh.com";
constexpr const char* kLimits = "limits@openssh.com";
constexpr auto kGoodbyeBound = std::chrono::milliseconds(300);
// A server's limit counts the whole request; this much is its header, a handle of up to 256 bytes.
constexpr std::uint64_t kWriteHeaderBytes = 1024;

// The home the rest of the program uses for its files; the user database's when HOME is unset.
std::string Home() {
    // An empty or relative HOME is passed over as well, since only a path that starts with a slash
    // is taken.
    const char* pszHome = std::getenv("HOME");
    return pszHome != nullptr && *pszHome == '/' ? pszHome : platform::UserDatabaseHome();
}

} // namespace

// Fills in the home and the helper's path where the options leave them empty, then registers this
// object with the link, which brings ssh's prompts to AnswerPrompt. The link keeps pointing here,
// so the session must stay at its address.
CSftpSession::CSftpSession(SftpOptions options) : m_options(std::move(options)) {
    if (m_options.strHome.empty())
        m_options.strHome = Home();
    if (m_options.strAskpass.empty())
        m_options.strAskpass = DefaultAskpassPath();
    m_link.SetAnswerer(this);
}

CSftpSession::~CSftpSession() {
    Close();
}

void CSftpSession::SetCancel(std::function<bool()> fnCancelled) {
    // Copied here first and moved into the link after: the other way round, this member could be
    // left empty.
    m_fnCancelled = fnCancelled;
    m_link.SetCancel(std::move(fnCancelled));
}

namespace {
// One path for the whole process, made on first use so that it doesn't depend on the order in
// which other statics are set up.
std::string& AskpassOverride() {
    static std::string strPath;
    return strPath;
}
} // namespace

void CSftpSession::SetDefaultAskpassPath(std::string strPath) {
    AskpassOverride() = std::move(strPath);
}

std::string CSftpSession::DefaultAskpassPath() {
    // The override wins without a look at the disk, and the installed path is returned unchecked
    // too; Connect tests that the file exists before it starts ssh.
    if (!AskpassOverride().empty())
        return AskpassOverride();
    std::string strBeside = platform::ExecutableDirectory() + "/ferno-askpass";
    if (platform::FileExists(strBeside))
        return strBeside;
    return FERNO_ASKPASS_INSTALLED;
}

std::string CSftpSession::DefaultOwnKnownHosts() {
    const std::string strKeyPath = platform::GetProtectionKeyPath();
    // Without a key path there is no data directory to put the file in, so the result is empty
    // rather than a file in the root directory.
    if (strKeyPath.empty())
        return {};
    return platform::GetParentDirectory(strKeyPath) + "/ssh_known_hosts";
}

// The port ssh reported comes first, as it may differ from the one asked for; then the target's
// own, and 22 when neither is set. Before ssh has reported one, the causes therefore name the
// configured port.
int CSftpSession::Port() const {
    if (m_link.Facts().nPort > 0)
        return m_link.Facts().nPort;
    return m_options.target.nPort > 0 ? m_options.target.nPort : 22;
}

void CSftpSession::Close() {
    // An open session ends as OpenSSH's sftp ends one: ssh sees the end of its input and says
    // goodbye to the server. One that failed or was stopped ends at once.
    if (m_bOpen)
        m_link.Finish(kGoodbyeBound);
    else
        m_link.Stop();
    m_bOpen = false;
}

// Unlike Close, this says no goodbye even when m_bOpen is set, as it already is during the later
// part of Handshake.
void CSftpSession::Abandon() {
    m_link.Stop();
    m_bOpen = false;
}

// With the login directory "/home/web", "site/a.txt" becomes "/home/web/site/a.txt" and
// "/srv/a.txt" stays as it is. Before a login the base is "/". Parts such as ".." are left for the
// server to resolve.
std::string CSftpSession::ResolvePath(const std::string& strPath) const {
    if (!strPath.empty() && strPath.front() == '/')
        return strPath;
    std::string strBase = m_strLoginDirectory.empty() ? "/" : m_strLoginDirectory;
    if (strBase.back() != '/')
        strBase += '/';
    return strBase + strPath;
}

// Ends any earlier connection, clears what its prompts left behind, then prepares the prompt
// socket, the helper and the command line before ssh starts. Each failure returns with the step
// Connect, which is the default of SftpFailure.
SftpResult CSftpSession::Connect() {
    Close();
    SftpFailure failure;
    // These belong to one connection. If m_bPasswordGiven stayed true, for example, AnswerPrompt
    // would withhold the password from the new login.
    m_bPasswordGiven = false;
    m_strPassphraseKey.clear();
    m_strAnsweredKey.clear();
    m_nHostKeyAnswer = HostKeyAnswer::None;
    m_strStartFailure.clear();
    m_nNextId = 1;
    // ssh adds a trusted key to this file but makes no directory for it.
    platform::MakePrivateDirectories(platform::GetParentDirectory(m_options.strOwnKnownHosts));
    // The socket has to be open before the command is built, since its path is part of the setup.
    if (const int nError = m_link.OpenPromptSocket(); nError != 0) {
        // ConnectCause takes no argument, so the error text must be in the member before the call.
        m_strStartFailure = platform::GetSystemErrorText(nError);
        failure.strText = ConnectCause();
        return failure;
    }
    // Tested before ssh starts, so that a missing helper is reported as such, with the path where
    // it was looked for.
    if (!platform::FileExists(m_options.strAskpass)) {
        failure.strText =
            FormatText(res::kSftpNoAskpass, Host().c_str(), Port(), m_options.strAskpass.c_str());
        return failure;
    }
    SshSetup setup;
    setup.strSsh = m_options.strSsh;
    setup.strOwnKnownHosts = m_options.strOwnKnownHosts;
    setup.strHome = m_options.strHome;
    setup.strDatabaseHome = platform::UserDatabaseHome();
    setup.strAskpass = m_options.strAskpass;
    setup.strPromptSocket = m_link.PromptSocketPath();
    setup.nConnectSeconds = m_options.nConnectSeconds;
    // The command learns only whether there is a password. The password itself goes out through
    // AnswerPrompt when ssh asks for it.
    setup.bPassword = !m_options.strPassword.empty();
    const SshCommandResult command = BuildSshCommand(m_options.target, setup);
    if (!command) {
        failure.strText = command.Failure();
        return failure;
    }
    if (const int nError = m_link.Start(command.Value()); nError != 0) {
        m_strStartFailure = platform::GetSystemErrorText(nError);
        failure.strText = ConnectCause();
        return failure;
    }
    if (!Handshake(failure))
        return failure;
    m_bOpen = true;
    return {};
}

// Agrees on the version, notes the server's extensions, asks for its limits and learns the login
// directory, in that order. It returns false with the link ended, so Connect has nothing left to
// clean up.
bool CSftpSession::Handshake(SftpFailure& failure) {
    CPacketWriter init(SSH_FXP_INIT);
    init.U32(kSftpVersion);
    m_link.Queue(init.Finish());
    // This wait covers the connection and the login together, as VERSION comes only after both: 15
    // + 30 = 45 seconds with the default options.
    auto tDeadline = CSshLink::Clock::now() +
                     std::chrono::seconds(m_options.nConnectSeconds + m_options.nReplySeconds);
    Reply reply;
    if (!NextReply(reply, tDeadline, failure))
        return false;
    // VERSION has no request id: what NextReply read as one is the version.
    if (reply.nType != SSH_FXP_VERSION || reply.nId < kSftpVersion) {
        // An answer of another type, or a version below 3, means that no usable SFTP server is at
        // the other end.
        failure.strText = FormatText(res::kSftpNoSftp, Host().c_str(), Port(), res::kSftpBadReply);
        Abandon();
        return false;
    }
    // The rest of VERSION is pairs of an extension's name and its data. Both settings go back to
    // their defaults first, because the server may be another one, or changed, since the last
    // connection.
    CPacketReader extensions(reply.strBody);
    m_bPosixRename = false;
    bool bLimits = false;
    m_nWriteBytes = 32 * 1024;
    while (!extensions.AtEnd()) {
        const auto name = extensions.Text();
        const auto data = extensions.Text();
        // The break is needed: after a failed read AtEnd stays false for good, and the loop would
        // never end. Pairs read before the damage still count.
        if (!name || !data)
            break;
        if (*name == kPosixRename && *data == "1")
            m_bPosixRename = true;
        if (*name == kLimits && *data == "1")
            bLimits = true;
    }
    // Set before the handshake is complete, because Request refuses to send while IsOpen is false.
    m_bOpen = true;
    if (bLimits)
        AskLimits(failure);
    // AskLimits returns nothing. A server that merely declines leaves the session open and the
    // default size in place; a lost link has closed the session and filled in the failure.
    if (!IsOpen())
        return false;
    // The real path of "." is the directory the login starts in; ResolvePath puts relative paths
    // below it.
    CPacketWriter realPath(SSH_FXP_REALPATH, NextId());
    realPath.Text(".");
    if (!Request(realPath, reply, failure))
        return false;
    // NAME holds a count and then the entries; the first entry's name is all that is needed, so
    // the rest stays unread.
    CPacketReader name(reply.strBody);
    const auto nCount = name.U32();
    const auto path = name.Text();
    if (reply.nType != SSH_FXP_NAME || !nCount || *nCount < 1 || !path) {
        failure.strText = StatusFailure(res::kSftpOpRealPath, ".", SSH_FX_BAD_MESSAGE, {});
        Abandon();
        return false;
    }
    // Copied, because the path is a view into the reply's body, which ends with this call.
    m_strLoginDirectory = std::string(*path);
    return true;
}

// Raises the size of one write where the server allows more. Any unusable answer leaves the
// default of 32 KiB.
void CSftpSession::AskLimits(SftpFailure& failure) {
    CPacketWriter limits(SSH_FXP_EXTENDED, NextId());
    limits.Text(kLimits);
    Reply reply;
    if (!Request(limits, reply, failure) || reply.nType != SSH_FXP_EXTENDED_REPLY)
        return;
    CPacketReader reader(reply.strBody);
    const auto nPacket = reader.U64();
    const auto nRead = reader.U64();
    const auto nWrite = reader.U64();
    if (!nPacket || !nRead || !nWrite)
        return;
    // A write limit of 0 states none, so the packet limit decides. With a packet limit of 262144
    // and a write limit of 0 or 262144, the result is 262144 - 1024 = 261120 bytes.
    std::uint64_t nLargest = *nWrite;
    if (*nPacket > kWriteHeaderBytes && (nLargest == 0 || nLargest > *nPacket - kWriteHeaderBytes))
        nLargest = *nPacket - kWriteHeaderBytes;
    // The size is only ever raised, never set below 32 KiB, and stops at 1 MiB however much the
    // server offers, which bounds the memory one write takes.
    if (nLargest > m_nWriteBytes)
        m_nWriteBytes = static_cast<std::size_t>(std::min<std::uint64_t>(nLargest, 1024 * 1024));
}

// Returns true when strAnswer holds the reply for ssh, which may also be a "no", and false when
// there is nothing to give. Host keys are handled before the test of bOwnSsh, because a jump
// host's key still gets an explicit refusal.
bool CSftpSession::AnswerPrompt(const std::string& strPrompt, bool bOwnSsh,
                                std::string& strAnswer) {
    const SshPrompt prompt = ReadSshPrompt(strPrompt);
    if (prompt.nKind == SshPrompt::Kind::HostKey)
        return AnswerHostKey(prompt, bOwnSsh, strAnswer);
    // The password is for this server only, never for a jump host's.
    if (!bOwnSsh)
        return false;
    if (prompt.nKind == SshPrompt::Kind::Passphrase) {
        // ssh asks once a connection (NumberOfPasswordPrompts=1); the answered key is kept so
        // that a login refused after it can say the passphrase did not open the key.
        if (m_pQuestions != nullptr && m_pQuestions->AskPassphrase(prompt.strKeyFile, strAnswer)) {
            m_strAnsweredKey = prompt.strKeyFile;
            return true;
        }
        // Keeps the name of the key that stayed locked, apart from m_strAnsweredKey, so that the
        // two cases can be told apart after a failed login.
        m_strPassphraseKey = prompt.strKeyFile;
        return false;
    }
    // The password is given once a connection: a second request means that it was refused, and the
    // same one would be refused again.
    if (prompt.nKind == SshPrompt::Kind::Password && !m_options.strPassword.empty() &&
        !m_bPasswordGiven) {
        m_bPasswordGiven = true;
        strAnswer = m_options.strPassword;
        return true;
    }
    return false;
}

// Always answers, so it always returns true; m_nHostKeyAnswer records why a key was refused, which
// the bare "no" doesn't tell.
bool CSftpSession::AnswerHostKey(const SshPrompt& prompt, bool bOwnSsh, std::string& strAnswer) {
    const SshFacts& facts = m_link.Facts();
    if (!bOwnSsh) {
        // A jump host's key would go into ~/.ssh/known_hosts, which the program never writes.
        m_nHostKeyAnswer = HostKeyAnswer::JumpHost;
        m_strJumpHost = prompt.strHost;
        strAnswer = "no";
        return true;
    }
    // Filled in before anyone is asked, so that the key's facts are there even when there is
    // nobody to ask.
    m_hostKey.strHost = Host();
    m_hostKey.nPort = Port();
    m_hostKey.strKeyType = facts.strKeyType;
    // The fingerprint in the question itself comes first, as that is the key ssh is asking about;
    // the one from the link's facts is used only when the question has none.
    m_hostKey.strFingerprint =
        prompt.strFingerprint.empty() ? facts.strFingerprint : prompt.strFingerprint;
    if (m_pQuestions == nullptr) {
        m_nHostKeyAnswer = HostKeyAnswer::NobodyToAsk;
        strAnswer = "no";
        return true;
    }
    // The call blocks until the user has decided, and ssh waits meanwhile.
    const bool bTrusted = m_pQuestions->TrustHostKey(m_hostKey);
    m_nHostKeyAnswer = bTrusted ? HostKeyAnswer::Trusted : HostKeyAnswer::Declined;
    // The fingerprint as the answer: ssh then accepts exactly the key the user was shown.
    strAnswer = bTrusted ? m_hostKey.strFingerprint : "no";
    return true;
}

// Takes the next packet if a whole one has already arrived, otherwise pumps the link and looks
// again until the deadline. Each way out with false has gone through LinkFailure, so the session
// is closed after it.
bool CSftpSession::NextReply(Reply& reply, CSshLink::Clock::time_point& tDeadline,
                             SftpFailure& failure) {
    for (;;) {
        std::string_view body;
        bool bTooLong = false;
        if (m_link.NextPacket(body, bTooLong)) {
            CPacketReader reader(body);
            const auto nType = reader.U8();
            const auto nId = reader.U32();
            // A packet too short for a type and an id can't be matched to a request, so it ends
            // the connection like a broken link.
            if (!nType || !nId) {
                LinkFailure(CSshLink::PumpResult::Failed, failure);
                return false;
            }
            reply.nType = *nType;
            reply.nId = *nId;
            // Skips the type (1 byte) and the id (4 bytes); both reads succeeded, so at least 5
            // bytes are there. The reply gets its own copy, as body is only a view.
            reply.strBody.assign(body.substr(5));
            return true;
        }
        if (bTooLong) {
            LinkFailure(CSshLink::PumpResult::Failed, failure);
            return false;
        }
        const CSshLink::PumpResult nResult = m_link.Pump(tDeadline);
        if (nResult != CSshLink::PumpResult::Ok) {
            LinkFailure(nResult, failure);
            return false;
        }
    }
}

// Sends one packet and waits for its answer. False means that the session is gone; a refusal by
// the server is a true here, and the caller finds it in the reply's type and status. The writer is
// emptied, so a request can't be sent twice.
bool CSftpSession::Request(CPacketWriter& packet, Reply& reply, SftpFailure& failure) {
    if (!IsOpen()) {
        failure.bSessionEnded = true;
        failure.strText = FormatText(res::kSftpConnectionLost, Host().c_str(), Port(), "");
        return false;
    }
    const std::string strPacket = packet.Finish();
    // The id follows the length (4 bytes) and the type (1 byte). Reading it from the packet spares
    // the callers from passing it along, but the writer must have been built with an id.
    const std::uint32_t nId =
        (static_cast<std::uint32_t>(static_cast<unsigned char>(strPacket[5])) << 24) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(strPacket[6])) << 16) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(strPacket[7])) << 8) |
        static_cast<unsigned char>(strPacket[8]);
    m_link.Queue(strPacket);
    auto tDeadline = CSshLink::Clock::now() + std::chrono::seconds(m_options.nReplySeconds);
    if (!NextReply(reply, tDeadline, failure))
        return false;
    // With one request under way at a time, another id means that the answers are out of step;
    // later ones couldn't be trusted to belong to their requests, so the connection ends.
    if (reply.nId != nId) {
        LinkFailure(CSshLink::PumpResult::Failed, failure);
        return false;
    }
    return true;
}

// Wraps StatusRequest for the public calls. The step is set first, so that a lost link and a
// refusal both carry it.
SftpResult CSftpSession::StatusResult(CPacketWriter& packet, const char* pszOperation,
                                      const std::string& strPath, SftpStep nStep) {
    SftpFailure failure;
    failure.nStep = nStep;
    if (!StatusRequest(packet, pszOperation, strPath, failure))
        return failure;
    return {};
}

// Succeeds only on SSH_FX_OK. A refusal fills in the server's status and text but leaves the
// session open, so the caller may go on with another request, such as removing a temporary file.
bool CSftpSession::StatusRequest(CPacketWriter& packet, const char* pszOperation,
                                 const std::string& strPath, SftpFailure& failure) {
    Reply reply;
    if (!Request(packet, reply, failure))
        return false;
    CPacketReader reader(reply.strBody);
    const auto nStatus = reader.U32();
    // The message may be missing: only the status is required, and an absent text counts as empty.
    const auto message = reader.Text();
    if (reply.nType != SSH_FXP_STATUS || !nStatus) {
        // bHasStatus stays false here, since this code is our own verdict and not one the server
        // sent.
        failure.strText = StatusFailure(pszOperation, strPath, SSH_FX_BAD_MESSAGE, {});
        return false;
    }
    if (*nStatus == SSH_FX_OK)
        return true;
    failure.nStatus = *nStatus;
    failure.bHasStatus = true;
    failure.strText = StatusFailure(pszOperation, strPath, *nStatus, message.value_or(""));
    return false;
}

// The extension's name comes first, then the old and the new path. A failure names strTo, the file
// the user knows, and not the temporary one.
SftpResult CSftpSession::Replace(const std::string& strFrom, const std::string& strTo) {
    CPacketWriter packet(SSH_FXP_EXTENDED, NextId());
    packet.Text(kPosixRename).Text(strFrom).Text(strTo);
    return StatusResult(packet, res::kSftpOpRename, strTo, SftpStep::AfterUpload);
}

// The same two paths as in Replace, but as a request of the base protocol, which needs no
// extension.
SftpResult CSftpSession::Rename(const std::string& strFrom, const std::string& strTo) {
    CPacketWriter packet(SSH_FXP_RENAME, NextId());
    packet.Text(strFrom).Text(strTo);
    return StatusResult(packet, res::kSftpOpRename, strTo, SftpStep::AfterUpload);
}

SftpResult CSftpSession::Remove(const std::string& strPath) {
    CPacketWriter packet(SSH_FXP_REMOVE, NextId());
    packet.Text(strPath);
    return StatusResult(packet, res::kSftpOpRemove, strPath, SftpStep::Request);
}

SftpResult CSftpSession::SetMode(const std::string& strPath, std::uint32_t nMode) {
    CPacketWriter packet(SSH_FXP_SETSTAT, NextId());
    FileAttributes attributes;
    // Only the permissions are flagged. With the size flag set too, the server would be asked to
    // set the file's length, here to 0.
    attributes.nFlags = SSH_FILEXFER_ATTR_PERMISSIONS;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100644
    // becomes 0644.
    attributes.nPermissions = nMode & 07777;
    packet.Text(strPath).Attributes(attributes);
    return StatusResult(packet, res::kSftpOpSetStat, strPath, SftpStep::Request);
}

// Has three outcomes: the facts of an existing file, facts with bExists false for a missing one,
// and a failure for everything else. STAT follows symbolic links, so the facts are those of the
// link's target.
SftpStatResult CSftpSession::Stat(const std::string& strPath) {
    SftpFailure failure;
    failure.nStep = SftpStep::Request;
    SftpFileFacts facts;
    CPacketWriter packet(SSH_FXP_STAT, NextId());
    packet.Text(strPath);
    Reply reply;
    if (!Request(packet, reply, failure))
        return failure;
    CPacketReader reader(reply.strBody);
    if (reply.nType == SSH_FXP_ATTRS) {
        facts.bExists = true;
        const auto attributes = reader.Attributes();
        // A server may leave out either field; the optional then stays empty, which a caller can
        // tell from a mode or size of 0.
        if (attributes && attributes->HasPermissions())
            facts.nMode = attributes->nPermissions & 07777;
        if (attributes && (attributes->nFlags & SSH_FILEXFER_ATTR_SIZE) != 0)
            facts.nSize = attributes->nSize;
        return facts;
    }
    // A missing file is an answer and not a failure: the facts go back as they were made, with
    // bExists false.
    const auto nStatus = reader.U32();
    if (reply.nType == SSH_FXP_STATUS && nStatus && *nStatus == SSH_FX_NO_SUCH_FILE)
        return facts;
    const auto message = reader.Text();
    // An answer too short to hold a status is reported as a bad message, and bHasStatus tells that
    // the server sent no code.
    failure.nStatus = nStatus.value_or(SSH_FX_BAD_MESSAGE);
    failure.bHasStatus = nStatus.has_value();
    failure.strText =
        StatusFailure(res::kSftpOpStat, strPath, failure.nStatus, message.value_or(""));
    return failure;
}
