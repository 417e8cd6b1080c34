// OpenSSH's client run as a child speaking SFTP on its standard streams: the bytes both ways,
// ssh's messages read as they come, its prompts answered through the prompt socket, and every
// wait bounded and ended by a stop within a tenth of a second.
#pragma once

#include "platform/ChildProcess.h"
#include "platform/PromptSocket.h"
#include "sftp/SshDiagnostics.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Answers one of ssh's prompts; false: no answer, which ssh takes as a refusal.
class CSshPromptAnswerer {
public:
    virtual ~CSshPromptAnswerer() = default;
    // bOwnSsh: the prompt comes from the ssh this link started, not from one it started in turn
    // (a ProxyJump's), whose server is another.
    virtual bool AnswerPrompt(const std::string& strPrompt, bool bOwnSsh,
                              std::string& strAnswer) = 0;
};

class CSshLink {
public:
    enum class PumpResult { Ok, Ended, TimedOut, Cancelled, Failed };
    using Clock = std::chrono::steady_clock;

    CSshLink() = default;
    ~CSshLink() { Stop(); }
    CSshLink(const CSshLink&) = delete;
    CSshLink& operator=(const CSshLink&) = delete;

    // Opens the prompt socket: its path goes into the command's environment before Start.
    int OpenPromptSocket() { return m_prompts.Open(); }
    const std::string& PromptSocketPath() const { return m_prompts.Path(); }
    // 0 once ssh runs, or the errno.
    int Start(const platform::ChildCommand& command);
    // Ends ssh and what it started, at once.
    void Stop();
    // Lets ssh end the connection itself (the end of its input), for at most the bound, then
    // ends it as Stop does.
    void Finish(std::chrono::milliseconds bound);
    // False once ssh has ended, also when no wait has noticed yet (a connection the server cut
    // between two stores).
    bool IsRunning();
    pid_t Pid() const { return m_child.Pid(); }

    void SetAnswerer(CSshPromptAnswerer* pAnswerer) { m_pAnswerer = pAnswerer; }
    void SetCancel(std::function<bool()> fnCancelled) { m_fnCancelled = std::move(fnCancelled); }

    // Queues bytes for ssh; Pump sends them.
    void Queue(std::string_view bytes);
    std::size_t Queued() const { return m_nOutEnd - m_nOutAt; }
    // Room for nBytes at the end of the queue, written in place (a write request's data read
    // straight from the file); Commit queues the first nBytes of it.
    char* Reserve(std::size_t nBytes);
    void Commit(std::size_t nBytes) { m_nOutEnd += nBytes; }
    // One SFTP packet's body (type onwards) when a whole one has arrived; valid until the next
    // call. False otherwise; bTooLong when the length announced is beyond any sane packet.
    bool NextPacket(std::string_view& body, bool& bTooLong);

    // Moves bytes both ways once something can move, answers a prompt, and returns Ok; or the
    // reason it could not. The time a prompt waits for its answer moves tDeadline on.
    PumpResult Pump(Clock::time_point& tDeadline);

    const SshFacts& Facts() const { return m_diagnostics.Facts(); }
    // Reads ssh's last messages once it has ended, for at most the bound.
    void CollectLastMessages(std::chrono::milliseconds bound);

private:
    enum class Moved { None, Some, Ended };
    Moved MoveOut();
    Moved MoveIn();
    // True once the stream has ended.
    bool TakeErrorLines(bool bFinal);
    void AnswerOnePrompt(Clock::time_point& tDeadline);

    platform::CChildProcess m_child;
    platform::CPromptListener m_prompts;
    CSshDiagnostics m_diagnostics;
    CSshPromptAnswerer* m_pAnswerer = nullptr;
    std::function<bool()> m_fnCancelled;
    // The bytes for ssh: a buffer that is never cleared before use, [m_nOutAt, m_nOutEnd) queued.
    std::unique_ptr<char[]> m_pOut;
    std::size_t m_nOutSize = 0;
    std::size_t m_nOutAt = 0;
    std::size_t m_nOutEnd = 0;
    std::string m_strIn;
    std::vector<char> m_readBuffer;
    std::size_t m_nInAt = 0;
    std::string m_strErrorLine;
    bool m_bEnded = false;
    bool m_bErrorEnded = false;
    unsigned m_nTries = 0;
};
