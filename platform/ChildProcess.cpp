// Spawning, waiting on and ending a child process; every call here is the OS's.
#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Starts a program with pipes on its three standard streams, moves bytes through them without
// blocking, and ends the program with its process group. Start prepares everything that needs
// memory, forks, and learns from a fourth pipe whether the exec worked; only then does the object
// take over its pipe ends. A caller then waits with WaitForDescriptors and moves data with
// ReadSome and WriteSome. Reap and Kill share the reaped flag, so a pid already collected is not
// signalled again. Two lookups at the end give the executable's directory and the user's home.
constexpr int kPipeBytes = 1024 * 1024;

// The program's full path: as given when it has a '/', else the first executable on PATH.
std::string ResolveProgram(const std::string& strProgram) {
    if (strProgram.find('/') != std::string::npos)
        return strProgram;
    const char* pszPath = std::getenv("PATH");
    std::string strPath = pszPath != nullptr ? pszPath : "/usr/bin:/bin";
    std::size_t nStart = 0;
    // An empty element means the current directory, as in a shell. With "/a::/b" the tries are /a,
    // then "." (start and end both 3), then /b. The test is <= so that a trailing colon still
    // yields its last, empty element.
    while (nStart <= strPath.size()) {
        const std::size_t nEnd = std::min(strPath.find(':', nStart), strPath.size());
        std::string strCandidate = nEnd > nStart ? strPath.substr(nStart, nEnd - nStart) : ".";
        strCandidate += '/';
        strCandidate += strProgram;
        if (::access(strCandidate.c_str(), X_OK) == 0)
            return strCandidate;
        nStart = nEnd + 1;
    }
    return {};
}

// This process's environment with the command's variables set or replaced.
std::vector<std::string> ChildEnvironment(const ChildCommand& command) {
    std::vector<std::string> environment;
    for (char** ppVariable = environ; ppVariable != nullptr && *ppVariable != nullptr;
         ++ppVariable) {
        const std::string strVariable = *ppVariable;
        const std::string strName = strVariable.substr(0, strVariable.find('='));
        bool bReplaced = false;
        // An inherited variable that the command also sets is dropped here and appended below, so
        // the child does not get both values.
        for (const auto& [strSetName, strValue] : command.environment)
            bReplaced = bReplaced || strSetName == strName;
        if (!bReplaced)
            environment.push_back(strVariable);
    }
    for (const auto& [strName, strValue] : command.environment) {
        std::string strVariable = strName;
        strVariable += '=';
        strVariable += strValue;
        environment.push_back(std::move(strVariable));
    }
    return environment;
}

// Builds the null-terminated array that execve takes. The pointers lead into the strings
// themselves, so the vector must stay alive and unchanged until the exec.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& str : strings)
        pointers.push_back(str.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The present flags are read first so that setting O_NONBLOCK keeps the others.
bool SetNonBlocking(int fd) {
    const int nFlags = ::fcntl(fd, F_GETFL);
    return nFlags >= 0 && ::fcntl(fd, F_SETFL, nFlags | O_NONBLOCK) == 0;
}

// Only async-signal-safe calls between fork and exec: the parent may have other threads.
[[noreturn]] void RunChild(int nInput, int nOutput, int nError, int nReport, const char* pszPath,
                           char** ppArguments, char** ppEnvironment) {
    ::setsid();
    // A blocked signal mask and ignored signals survive an exec, so both are put back to normal
    // for the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaultAction, nullptr);
    // The copies on 0, 1 and 2 do not inherit close-on-exec, so they stay open in the program
    // while the originals go.
    if (::dup2(nInput, 0) < 0 || ::dup2(nOutput, 1) < 0 || ::dup2(nError, 2) < 0) {
        const int nErrno = errno;
        [[maybe_unused]] const ssize_t n = ::write(nReport, &nErrno, sizeof(nErrno));
        ::_exit(127);
    }
    // The report pipe closes itself at exec; everything else of the parent's goes now.
    if (nReport > 3)
        ::close_range(3, static_cast<unsigned>(nReport) - 1, 0);
    ::close_range(static_cast<unsigned>(nReport) + 1, ~0U, 0);
    ::execve(pszPath, ppArguments, ppEnvironment);
    // Reached only when execve failed. The errno goes to the parent through the report pipe, and
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    const int nErrno = errno;
    [[maybe_unused]] const ssize_t n = ::write(nReport, &nErrno, sizeof(nErrno));
    ::_exit(127);
}

} // namespace

CChildProcess::~CChildProcess() {
    Kill();
}

int CChildProcess::Start(const ChildCommand& command) {
    const std::string strPath = ResolveProgram(command.strProgram);
    if (strPath.empty())
        return ENOENT;
    std::vector<std::string> arguments{command.strProgram};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    // Built before the fork, because the child may not allocate memory.
    std::vector<std::string> environment = ChildEnvironment(command);
    std::vector<char*> argumentPointers = Pointers(arguments);
    std::vector<char*> environmentPointers = Pointers(environment);

    // Index 0 of a pipe is its read end and 1 its write end, so this side keeps input[1] but
    // output[0] and error[0].
    int input[2];
    int output[2];
    int error[2];
    int report[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return errno;
    CFileDescriptor inputOurs(input[1]);
    CFileDescriptor inputTheirs(input[0]);
    if (::pipe2(output, O_CLOEXEC) != 0)
        return errno;
    CFileDescriptor outputOurs(output[0]);
    CFileDescriptor outputTheirs(output[1]);
    if (::pipe2(error, O_CLOEXEC) != 0)
        return errno;
    CFileDescriptor errorOurs(error[0]);
    CFileDescriptor errorTheirs(error[1]);
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    CFileDescriptor reportOurs(report[0]);
    CFileDescriptor reportTheirs(report[1]);

    const pid_t nPid = ::fork();
    if (nPid < 0)
        return errno;
    if (nPid == 0)
        RunChild(inputTheirs.Get(), outputTheirs.Get(), errorTheirs.Get(), reportTheirs.Get(),
                 strPath.c_str(), argumentPointers.data(), environmentPointers.data());
    m_nPid = nPid;
    m_bReaped = false;
    // This copy of the write end must go before the read below, or the read would never see the
    // end of the pipe after a successful exec.
    reportTheirs.Reset();
    int nChildErrno = 0;
    ssize_t nRead = 0;
    do
        nRead = ::read(reportOurs.Get(), &nChildErrno, sizeof(nChildErrno));
    while (nRead < 0 && errno == EINTR);
    // A whole int means the child failed before running the program; an end without data means the
    // exec closed the pipe.
    if (nRead == sizeof(nChildErrno)) {
        int nStatus = 0;
        ::waitpid(m_nPid, &nStatus, 0);
        m_bReaped = true;
        // Zero would tell the caller that the child runs, so it is never returned from here.
        return nChildErrno != 0 ? nChildErrno : ENOEXEC;
    }
    // Larger pipes let a fast writer and ssh take turns less often (1 MiB, the default limit of
    // /proc/sys/fs/pipe-max-size; a smaller limit keeps the default size).
    ::fcntl(inputOurs.Get(), F_SETPIPE_SZ, kPipeBytes);
    ::fcntl(outputOurs.Get(), F_SETPIPE_SZ, kPipeBytes);
    // Each pipe end has its own flags, so the child's ends stay blocking.
    if (!SetNonBlocking(inputOurs.Get()) || !SetNonBlocking(outputOurs.Get()) ||
        !SetNonBlocking(errorOurs.Get())) {
        // Saved first, since the calls in Kill may change errno.
        const int nErrno = errno;
        Kill();
        return nErrno;
    }
    m_input = std::move(inputOurs);
    m_output = std::move(outputOurs);
    m_error = std::move(errorOurs);
    return 0;
}

void CChildProcess::Kill(std::chrono::milliseconds bound) {
    // A reaped pid may already belong to another process, and kill with -1 would signal every
    // process this user may signal. Only the pipes are closed then.
    if (m_nPid <= 0 || m_bReaped) {
        m_input.Reset();
        m_output.Reset();
        m_error.Reset();
        return;
    }
    // The group holds what the child started too (a ProxyJump's second ssh, an askpass).
    ::kill(-m_nPid, SIGKILL);
    ::kill(m_nPid, SIGKILL);
    m_input.Reset();
    m_output.Reset();
    m_error.Reset();
    const auto tEnd = std::chrono::steady_clock::now() + bound;
    int nStatus = 0;
    while (!Reap(nStatus) && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // SIGKILL cannot be refused: a child not reaped within the bound is reaped now.
    if (!m_bReaped && ::waitpid(m_nPid, &nStatus, 0) == m_nPid)
        m_bReaped = true;
}

bool CChildProcess::Reap(int& nStatus) {
    if (m_nPid <= 0)
        return false;
    if (!m_bReaped) {
        const pid_t nDone = ::waitpid(m_nPid, &m_nStatus, WNOHANG);
        // ECHILD means there is no child left to collect; counting it as ended keeps IsRunning
        // from staying true for good.
        if (nDone == m_nPid || (nDone < 0 && errno == ECHILD))
            m_bReaped = true;
    }
    // The status is kept in the object, so later calls give the same answer.
    nStatus = m_nStatus;
    return m_bReaped;
}

bool WaitForDescriptors(std::vector<WaitDescriptor>& fds, std::chrono::milliseconds wait) {
    std::vector<pollfd> polled;
    for (WaitDescriptor& waited : fds) {
        waited.bReady = false;
        polled.push_back({waited.fd, static_cast<short>(waited.bWrite ? POLLOUT : POLLIN), 0});
    }
    // A negative timeout would make poll wait without end, so it becomes 0.
    const int nResult = ::poll(polled.data(), polled.size(),
                               static_cast<int>(std::max<long long>(wait.count(), 0)));
    // An interrupted wait counts as success with nothing ready, as a timeout does.
    if (nResult < 0)
        return errno == EINTR;
    // Any returned event counts, including a hang-up or error that poll reports unasked, so the
    // caller's next read or write finds out which.
    for (std::size_t i = 0; i < fds.size(); ++i)
        fds[i].bReady = fds[i].fd >= 0 && polled[i].revents != 0;
    return true;
}

ssize_t ReadSome(int fd, char* pBuffer, std::size_t nBytes) {
    ssize_t nRead = 0;
    do
        nRead = ::read(fd, pBuffer, nBytes);
    while (nRead < 0 && errno == EINTR);
    if (nRead < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    return nRead;
}

ssize_t WriteSome(int fd, const char* pBuffer, std::size_t nBytes) {
    // A pipe whose reader has gone raises SIGPIPE, which would end the whole program: it is
    // held back for this thread during the write and taken if the write raised it. A pipe
    // rather than a socket, because ssh reads a pipe with a third less work of the kernel's.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    ssize_t nWritten = 0;
    do
        nWritten = ::write(fd, pBuffer, nBytes);
    while (nWritten < 0 && errno == EINTR);
    // Kept because the signal calls below may overwrite errno.
    const int nErrno = errno;
    // If the caller had SIGPIPE blocked already, it is left pending. Otherwise it is taken with a
    // zero wait before the old mask returns, since unblocking would deliver it.
    if (nWritten < 0 && nErrno == EPIPE && !sigismember(&old, SIGPIPE)) {
        const timespec none{0, 0};
        ::sigtimedwait(&pipeSignal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (nWritten < 0)
        return nErrno == EAGAIN || nErrno == EWOULDBLOCK ? 0 : -1;
    return nWritten;
}

std::string ExecutableDirectory() {
    char szPath[4096];
    const ssize_t nLength = ::readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (nLength <= 0)
        return {};
    // readlink adds no terminating null, so the length bounds the string. "/opt/app/tool" gives
    // "/opt/app", without a trailing slash.
    const std::string strPath(szPath, static_cast<std::size_t>(nLength));
    return strPath.substr(0, strPath.rfind('/'));
}

std::string UserDatabaseHome() {
    passwd entry{};
    passwd* pResult = nullptr;
    std::vector<char> buffer(16384);
    // A user without an entry is no error to getpwuid_r: it returns 0 with a null result, hence
    // the second test.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &pResult) != 0 ||
        pResult == nullptr || pResult->pw_dir == nullptr)
        return {};
    // pw_dir points into the local buffer; the returned string is a copy.
    return pResult->pw_dir;
}

} // namespace platform
