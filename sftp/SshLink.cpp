// The link's pump: one poll over ssh's three streams and the prompt socket, a tenth of a second
// at a time so that a stop is seen at once.
#include "sftp/SshLink.h"

#include "sftp/SftpPacket.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr auto kSlice = std::chrono::milliseconds(50);
// One try in this many waits in poll even when bytes could move.
constexpr unsigned kPollEvery = 16;
// Reads and writes in pieces this large: a whole write request in one go.
constexpr std::size_t kReadBytes = 256 * 1024;
// ssh's messages kept per line; a longer line is cut, never a reason to grow.
constexpr std::size_t kMaxLineBytes = 4096;
// A helper that connected has its prompt ready: it writes it before anything else.
constexpr auto kPromptReadBound = std::chrono::milliseconds(2000);

} // namespace

int CSshLink::Start(const platform::ChildCommand& command) {
    m_bEnded = false;
    m_bErrorEnded = false;
    m_nOutAt = 0;
    m_nOutEnd = 0;
    m_strIn.clear();
    m_nInAt = 0;
    m_diagnostics.Reset();
    return m_child.Start(command);
}

bool CSshLink::IsRunning() {
    int nStatus = 0;
    if (m_child.IsRunning() && m_child.Reap(nStatus))
        m_bEnded = true;
    return m_child.IsRunning() && !m_bEnded;
}

void CSshLink::Finish(std::chrono::milliseconds bound) {
    if (m_child.IsRunning()) {
        m_child.CloseInput();
        const auto tEnd = Clock::now() + bound;
        int nStatus = 0;
        while (!m_child.Reap(nStatus) && Clock::now() < tEnd) {
            // ssh's output is drained meanwhile so that it never waits on a full pipe.
            std::vector<platform::WaitDescriptor> fds{
                {m_child.OutputFd(), false}, {m_bErrorEnded ? -1 : m_child.ErrorFd(), false}};
            platform::WaitForDescriptors(fds, std::chrono::milliseconds(10));
            if (fds[0].bReady)
                MoveIn();
            if (fds[1].bReady && TakeErrorLines(false))
                m_bErrorEnded = true;
        }
    }
    Stop();
}

void CSshLink::Stop() {
    m_child.Kill();
    m_bEnded = true;
}

void CSshLink::Queue(std::string_view bytes) {
    std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
    Commit(bytes.size());
}

char* CSshLink::Reserve(std::size_t nBytes) {
    if (m_nOutSize - m_nOutEnd >= nBytes)
        return m_pOut.get() + m_nOutEnd;
    // What is still queued moves to the front; the buffer grows only when that is not enough.
    const std::size_t nQueued = Queued();
    if (m_nOutSize >= nQueued + nBytes) {
        std::memmove(m_pOut.get(), m_pOut.get() + m_nOutAt, nQueued);
    } else {
        const std::size_t nSize = std::max(2 * m_nOutSize, nQueued + nBytes);
        std::unique_ptr<char[]> pOut(new char[nSize]);
        if (nQueued > 0)
            std::memcpy(pOut.get(), m_pOut.get() + m_nOutAt, nQueued);
        m_pOut = std::move(pOut);
        m_nOutSize = nSize;
    }
    m_nOutAt = 0;
    m_nOutEnd = nQueued;
    return m_pOut.get() + m_nOutEnd;
}

bool CSshLink::NextPacket(std::string_view& body, bool& bTooLong) {
    bTooLong = false;
    const std::size_t nHave = m_strIn.size() - m_nInAt;
    if (nHave < 4)
        return false;
    const auto* pBytes = reinterpret_cast<const unsigned char*>(m_strIn.data() + m_nInAt);
    const std::uint32_t nLength = (std::uint32_t{pBytes[0]} << 24) |
                                  (std::uint32_t{pBytes[1]} << 16) |
                                  (std::uint32_t{pBytes[2]} << 8) | pBytes[3];
    if (nLength == 0 || nLength > sftp::kMaxPacketBytes) {
        bTooLong = true;
        return false;
    }
    if (nHave < 4 + std::size_t{nLength})
        return false;
    body = std::string_view(m_strIn).substr(m_nInAt + 4, nLength);
    m_nInAt += 4 + nLength;
    return true;
}

CSshLink::PumpResult CSshLink::Pump(Clock::time_point& tDeadline) {
    // Bytes already taken are dropped before more are read, so the buffers stay small.
    if (m_nInAt > 0) {
        m_strIn.erase(0, m_nInAt);
        m_nInAt = 0;
    }
    for (;;) {
        if (m_fnCancelled && m_fnCancelled()) {
            Stop();
            return PumpResult::Cancelled;
        }
        if (m_bEnded)
            return PumpResult::Ended;
        const auto tNow = Clock::now();
        if (tNow >= tDeadline)
            return PumpResult::TimedOut;
        // During a copy there is nearly always something to move: trying first saves a poll a
        // packet. Every so often the poll runs anyway, for ssh's messages and a prompt.
        if (++m_nTries % kPollEvery != 0) {
            const Moved nOut = MoveOut();
            const Moved nIn = MoveIn();
            if (nOut == Moved::Ended || nIn == Moved::Ended)
                return PumpResult::Ended;
            if (nOut == Moved::Some || nIn == Moved::Some)
                return PumpResult::Ok;
        }
        std::vector<platform::WaitDescriptor> fds{{m_child.OutputFd(), false},
                                                  {m_bErrorEnded ? -1 : m_child.ErrorFd(), false},
                                                  {m_prompts.Fd(), false},
                                                  {Queued() > 0 ? m_child.InputFd() : -1, true}};
        const auto wait = std::min<Clock::duration>(kSlice, tDeadline - tNow);
        if (!platform::WaitForDescriptors(
                fds, std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                         std::chrono::milliseconds(1)))
            return PumpResult::Failed;
        bool bMoved = false;
        if (fds[1].bReady && TakeErrorLines(false))
            m_bErrorEnded = true;
        if (fds[2].bReady) {
            AnswerOnePrompt(tDeadline);
            bMoved = true;
        }
        const Moved nOut = fds[3].bReady ? MoveOut() : Moved::None;
        const Moved nIn = fds[0].bReady ? MoveIn() : Moved::None;
        if (nOut == Moved::Ended || nIn == Moved::Ended)
            return PumpResult::Ended;
        if (bMoved || nOut == Moved::Some || nIn == Moved::Some)
            return PumpResult::Ok;
    }
}

CSshLink::Moved CSshLink::MoveOut() {
    if (Queued() == 0)
        return Moved::None;
    const ssize_t nWritten =
        platform::WriteSome(m_child.InputFd(), m_pOut.get() + m_nOutAt, Queued());
    if (nWritten < 0) {
        m_bEnded = true;
        return Moved::Ended;
    }
    m_nOutAt += static_cast<std::size_t>(nWritten);
    if (m_nOutAt == m_nOutEnd)
        m_nOutAt = m_nOutEnd = 0;
    return nWritten > 0 ? Moved::Some : Moved::None;
}

CSshLink::Moved CSshLink::MoveIn() {
    // Read into a buffer of its own: growing the input by a whole read's room each time would
    // clear that room first, which for a copy's short acknowledgements costs more than the copy.
    m_readBuffer.resize(kReadBytes);
    const ssize_t nRead =
        platform::ReadSome(m_child.OutputFd(), m_readBuffer.data(), m_readBuffer.size());
    if (nRead == 0 || nRead == -2) {
        m_bEnded = true;
        return Moved::Ended;
    }
    if (nRead < 0)
        return Moved::None;
    m_strIn.append(m_readBuffer.data(), static_cast<std::size_t>(nRead));
    return Moved::Some;
}

bool CSshLink::TakeErrorLines(bool bFinal) {
    char buffer[8192];
    bool bEnded = false;
    for (;;) {
        const ssize_t nRead = platform::ReadSome(m_child.ErrorFd(), buffer, sizeof(buffer));
        bEnded = nRead == 0 || nRead == -2;
        if (nRead <= 0)
            break;
        for (ssize_t i = 0; i < nRead; ++i) {
            if (buffer[i] == '\n') {
                m_diagnostics.Feed(m_strErrorLine);
                m_strErrorLine.clear();
            } else if (m_strErrorLine.size() < kMaxLineBytes) {
                m_strErrorLine += buffer[i];
            }
        }
    }
    if (bFinal && !m_strErrorLine.empty()) {
        m_diagnostics.Feed(m_strErrorLine);
        m_strErrorLine.clear();
    }
    return bEnded;
}

void CSshLink::AnswerOnePrompt(Clock::time_point& tDeadline) {
    std::string strPrompt;
    pid_t nAskerParent = 0;
    if (!m_prompts.TakePrompt(strPrompt, nAskerParent, kPromptReadBound))
        return;
    // ssh wrote what it knows (the server's key) before it ran the helper.
    TakeErrorLines(false);
    const auto tAsked = Clock::now();
    std::string strAnswer;
    const bool bGiven =
        m_pAnswerer != nullptr &&
        m_pAnswerer->AnswerPrompt(strPrompt, nAskerParent == m_child.Pid(), strAnswer);
    m_prompts.Answer(bGiven, strAnswer);
    std::fill(strAnswer.begin(), strAnswer.end(), '\0');
    tDeadline += Clock::now() - tAsked;
}

void CSshLink::CollectLastMessages(std::chrono::milliseconds bound) {
    const auto tEnd = Clock::now() + bound;
    while (m_child.ErrorFd() >= 0 && Clock::now() < tEnd) {
        std::vector<platform::WaitDescriptor> fds{{m_child.ErrorFd(), false}};
        platform::WaitForDescriptors(fds, std::chrono::milliseconds(20));
        if (fds[0].bReady && TakeErrorLines(false))
            break;
    }
    TakeErrorLines(true);
}
