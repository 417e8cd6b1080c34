// One SFTP connection through OpenSSH's client, kept open between stores: the login with ssh's
// own keys, agent, ~/.ssh/config and known_hosts, its questions asked through the program, and
// the requests a whole-file store needs.
#pragma once

#include "platform/Result.h"
#include "sftp/SftpPacket.h"
#include "sftp/SshCommand.h"
#include "sftp/SshLink.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>

// What the user is shown of a host key that no known_hosts line vouches for.
struct SshHostKeyFacts {
    std::string strHost;        // as in the server field
    int nPort = 22;             // the port ssh connected to
    std::string strKeyType;     // such as "ssh-ed25519"
    std::string strFingerprint; // "SHA256:..."
};

// The questions a connection may put to the user; asked on the connection's own thread while ssh
// waits for the answer.
class CSftpQuestions {
public:
    virtual ~CSftpQuestions() = default;
    // True: trust the key from now on (it is added to the program's own known_hosts file).
    virtual bool TrustHostKey(const SshHostKeyFacts& facts) = 0;
    // The passphrase of a key file; false when the user gives none.
    virtual bool AskPassphrase(const std::string& /*strKeyFile*/, std::string& /*strPassphrase*/) {
        return false;
    }
};

struct SftpOptions {
    SshTarget target;
    std::string strPassword;      // empty: keys only
    std::string strOwnKnownHosts; // the program's own known_hosts file
    std::string strHome;          // empty: $HOME
    std::string strAskpass;       // empty: DefaultAskpassPath()
    std::string strSsh = "ssh";
    long nConnectSeconds = 15;
    long nReplySeconds = 30; // a request's answer, and the login after the connection
    long nStallSeconds = 30; // a copy whose writes are not acknowledged for this long has stalled
};

enum class SftpStep { Connect, OpenRemote, Copy, AfterUpload, Request };

struct SftpFailure {
    SftpStep nStep = SftpStep::Connect;
    std::string strText;       // the cause in Japanese, naming host and port
    std::uint32_t nStatus = 0; // the server's SFTP status, when it sent one
    bool bHasStatus = false;
    bool bCancelled = false;
    bool bSessionEnded = false;      // the connection is gone; the next store connects anew
    bool bSourceFailed = false;      // the local file's read failed: its reader knows why
    bool bHostKey = false;           // the host key ended the connection before any login
    bool bChangedDuringCopy = false; // the local file changed while it was sent: not put in place
};

// What STAT says of a file on the server.
struct SftpFileFacts {
    bool bExists = false;
    std::optional<std::uint32_t> nMode; // the permission bits
    std::optional<std::uint64_t> nSize;
};

// What a request returns: success, or the failure that ended it; Stat also what it found.
using SftpResult = platform::Result<std::monostate, SftpFailure>;
using SftpStatResult = platform::Result<SftpFileFacts, SftpFailure>;

// Hands out the bytes to store: the count read into pBuffer, 0 at the end, negative on a failure.
using SftpSource = std::function<std::ptrdiff_t(char* pBuffer, std::size_t nBytes)>;

class CSftpSession : private CSshPromptAnswerer {
public:
    explicit CSftpSession(SftpOptions options);
    ~CSftpSession() override;
    CSftpSession(const CSftpSession&) = delete;
    CSftpSession& operator=(const CSftpSession&) = delete;

    // Polled at least every tenth of a second while anything waits; true ends the wait and the
    // connection.
    void SetCancel(std::function<bool()> fnCancelled);
    // Not owned, may be null: nobody to ask refuses an unknown host.
    void SetQuestions(CSftpQuestions* pQuestions) { m_pQuestions = pQuestions; }

    // Starts ssh, logs in and agrees on SFTP version 3.
    SftpResult Connect();
    bool IsOpen() { return m_bOpen && m_link.IsRunning(); }
    void Close();

    // The directory the login starts in, and a path as the server reads it: a relative one below
    // that directory, as over FTP.
    const std::string& LoginDirectory() const { return m_strLoginDirectory; }
    std::string ResolvePath(const std::string& strPath) const;
    bool HasPosixRename() const { return m_bPosixRename; }
    // ssh's process, while the session is open.
    pid_t SshPid() const { return m_link.Pid(); }
    // The host and port the causes name.
    const std::string& Host() const { return m_options.target.strHost; }
    int Port() const;

    // Creates or truncates the file and writes every byte the source gives, several writes in
    // flight; succeeds once the server has acknowledged all, counts as many bytes in the file,
    // and has closed it. nMode, when set, is the new file's permission bits.
    SftpResult Store(const std::string& strPath, const SftpSource& source,
                     std::optional<std::uint32_t> nMode);
    // Whether the server lets this login open strPath for writing, the file left as it was: an
    // existing one is opened without truncation, a missing one made and removed again. A
    // failure holds the server's refusal.
    SftpResult MayWrite(const std::string& strPath, bool bExists);
    // Puts strFrom in place of strTo in one step (posix-rename@openssh.com); only with
    // HasPosixRename.
    SftpResult Replace(const std::string& strFrom, const std::string& strTo);
    // SFTP version 3's rename, which never replaces an existing file on OpenSSH's server.
    SftpResult Rename(const std::string& strFrom, const std::string& strTo);
    SftpResult Remove(const std::string& strPath);
    // Whether the file is there, and its permission bits and size where the server says them.
    SftpStatResult Stat(const std::string& strPath);
    SftpResult SetMode(const std::string& strPath, std::uint32_t nMode);

    // Where the askpass helper is: the one given to SetDefaultAskpassPath, else beside the
    // executable, else where the package installs it.
    static std::string DefaultAskpassPath();
    // For a program whose helper is elsewhere (a test in the build tree); before any session.
    static void SetDefaultAskpassPath(std::string strPath);
    // The program's own known_hosts file beside its other data: the keys the user chose to trust.
    static std::string DefaultOwnKnownHosts();

private:
    struct Reply {
        std::uint8_t nType = 0;
        std::uint32_t nId = 0;
        std::string strBody; // after the id
    };

    bool AnswerPrompt(const std::string& strPrompt, bool bOwnSsh, std::string& strAnswer) override;
    bool AnswerHostKey(const SshPrompt& prompt, bool bOwnSsh, std::string& strAnswer);

    bool Request(sftp::CPacketWriter& packet, Reply& reply, SftpFailure& failure);
    bool NextReply(Reply& reply, CSshLink::Clock::time_point& tDeadline, SftpFailure& failure);
    bool StatusRequest(sftp::CPacketWriter& packet, const char* pszOperation,
                       const std::string& strPath, SftpFailure& failure);
    // A request answered by a status alone, for an operation that ends in step nStep.
    SftpResult StatusResult(sftp::CPacketWriter& packet, const char* pszOperation,
                            const std::string& strPath, SftpStep nStep);
    bool Handshake(SftpFailure& failure);
    bool OpenFile(const std::string& strPath, std::uint32_t nFlags,
                  std::optional<std::uint32_t> nMode, std::string& strHandle, SftpFailure& failure);
    void AskLimits(SftpFailure& failure);
    bool WriteAll(const std::string& strHandle, const SftpSource& source,
                  const std::string& strPath, std::uint64_t& nWritten, SftpFailure& failure);
    bool FinishFile(const std::string& strHandle, const std::string& strPath,
                    std::optional<std::uint32_t> nMode, std::uint64_t nWritten,
                    SftpFailure& failure);
    bool CloseHandle(const std::string& strHandle, const std::string& strPath,
                     SftpFailure& failure);

    // Ends the connection at once, after a failure or a stop.
    void Abandon();
    // The failure once the link has ended or a wait ran out; the session is closed after it.
    void LinkFailure(CSshLink::PumpResult nResult, SftpFailure& failure);
    std::string ConnectCause() const;
    std::string StatusFailure(const char* pszOperation, const std::string& strPath,
                              std::uint32_t nStatus, std::string_view message) const;
    std::uint32_t NextId() { return m_nNextId++; }

    SftpOptions m_options;
    CSshLink m_link;
    CSftpQuestions* m_pQuestions = nullptr;
    std::function<bool()> m_fnCancelled;
    bool m_bOpen = false;
    bool m_bPosixRename = false;
    std::string m_strLoginDirectory;
    std::uint32_t m_nNextId = 1;
    // The data of one write request: 32 KiB, which every server takes, unless it says more.
    std::size_t m_nWriteBytes = 32 * 1024;

    // What the prompts of this connection showed.
    bool m_bPasswordGiven = false;
    std::string m_strPassphraseKey; // a key file whose passphrase no one gave
    std::string m_strAnsweredKey;   // a key file whose passphrase the user gave
    enum class HostKeyAnswer { None, Trusted, Declined, NobodyToAsk, JumpHost };
    HostKeyAnswer m_nHostKeyAnswer = HostKeyAnswer::None;
    SshHostKeyFacts m_hostKey;
    std::string m_strJumpHost;
    std::string m_strStartFailure;
};
