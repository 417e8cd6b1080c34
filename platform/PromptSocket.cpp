// The prompt socket's two ends: a listener in a private directory that only its own user may
// reach, and the helper's one question on it.
#include "platform/PromptSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// More than any prompt of OpenSSH's client; a longer one is not a prompt.
constexpr std::size_t kMaxPromptBytes = 16 * 1024;
// The helper's whole wait includes the user's answer to a question: no bound but the child's.
constexpr int kHelperWaitMs = -1;

// Takes the first variable that names an existing directory by absolute path. The length limit
// keeps the socket's full path within sun_path: at most 59 characters here, 20 for the directory's
// name and 7 for "/socket" make 86, and Linux has room for 107 and the terminator.
std::string TemporaryBase() {
    for (const char* pszName : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* pszValue = std::getenv(pszName);
        struct stat info = {};
        if (pszValue != nullptr && *pszValue == '/' && ::stat(pszValue, &info) == 0 &&
            S_ISDIR(info.st_mode) && std::strlen(pszValue) < 60)
            return pszValue;
    }
    return "/tmp";
}

bool SocketAddress(const std::string& strPath, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // Equal is already too long, as the terminating null needs the last byte.
    if (strPath.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    return true;
}

// Reads until the peer ends its side, within the bound (negative: no bound).
bool ReadAll(int fd, std::string& strText, int nBoundMs) {
    char buffer[4096];
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        const int nReady = ::poll(&waiting, 1, nBoundMs);
        if (nReady < 0 && errno == EINTR)
            continue;
        if (nReady <= 0)
            return false;
        // An accepted connection is a blocking socket, so the flag keeps a wakeup without data
        // from hanging here past the bound; EAGAIN goes back to poll.
        const ssize_t nRead = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (nRead < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (nRead < 0)
            return false;
        // The peer's end of file is the only success, and the text may then be empty. On every
        // false return strText can hold a part of the message.
        if (nRead == 0)
            return true;
        strText.append(buffer, static_cast<std::size_t>(nRead));
        if (strText.size() > kMaxPromptBytes)
            return false;
    }
}

bool SendAll(int fd, const std::string& strText) {
    std::size_t nSent = 0;
    while (nSent < strText.size()) {
        // With MSG_NOSIGNAL a peer that has gone gives EPIPE here rather than a SIGPIPE, which by
        // default ends the process. A short send moves nSent on and the loop sends the rest.
        const ssize_t n = ::send(fd, strText.data() + nSent, strText.size() - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nSent += static_cast<std::size_t>(n);
    }
    return true;
}

// The parent's process id from /proc/PID/stat, whose second field (the name) may hold blanks and
// parentheses: the fields after the last ')' are the state, then the parent.
pid_t ParentOf(pid_t nPid) {
    std::ifstream stat("/proc/" + std::to_string(nPid) + "/stat");
    std::string strStat;
    std::getline(stat, strStat);
    // For "42 (a) b) S 17" the last parenthesis leaves " S 17", so the parent is 17. A process
    // that has already gone has no stat file; the line stays empty and the result is 0.
    const std::size_t nClose = strStat.rfind(')');
    if (nClose == std::string::npos)
        return 0;
    std::istringstream fields(strStat.substr(nClose + 1));
    std::string strState;
    long nParent = 0;
    fields >> strState >> nParent;
    return static_cast<pid_t>(nParent);
}

} // namespace

CPromptListener::~CPromptListener() {
    m_connection.Reset();
    m_socket.Reset();
    // The socket file goes first, since rmdir removes only an empty directory. Each name is set
    // only once Open has got that far, so an Open that failed midway is cleaned up here too.
    if (!m_strSocket.empty())
        ::unlink(m_strSocket.c_str());
    if (!m_strDirectory.empty())
        ::rmdir(m_strDirectory.c_str());
}

int CPromptListener::Open() {
    std::string strTemplate = TemporaryBase() + "/ferno-prompt-XXXXXX";
    // mkdtemp writes the chosen name over the X's in the string itself, which is why the name is
    // copied only afterwards.
    if (::mkdtemp(strTemplate.data()) == nullptr)
        return errno;
    m_strDirectory = strTemplate;
    m_strSocket = m_strDirectory + "/socket";
    sockaddr_un address{};
    if (!SocketAddress(m_strSocket, address))
        return ENAMETOOLONG;
    // Non-blocking, so that accept4 in TakePrompt returns at once when no helper is waiting.
    m_socket.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!m_socket.IsOpen())
        return errno;
    if (::bind(m_socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_socket.Get(), 4) != 0)
        return errno;
    return 0;
}

bool CPromptListener::TakePrompt(std::string& strPrompt, pid_t& nAskerParent,
                                 std::chrono::milliseconds bound) {
    m_connection.Reset(::accept4(m_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!m_connection.IsOpen())
        return false;
    ucred peer{};
    socklen_t nLength = sizeof(peer);
    // The kernel recorded these credentials when the peer connected; the peer does not state them
    // itself.
    if (::getsockopt(m_connection.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &nLength) != 0 ||
        peer.uid != ::getuid()) {
        m_connection.Reset();
        return false;
    }
    nAskerParent = ParentOf(peer.pid);
    strPrompt.clear();
    // The prompt has no length field: it ends where the helper shuts down its sending side.
    if (!ReadAll(m_connection.Get(), strPrompt, static_cast<int>(bound.count()))) {
        m_connection.Reset();
        return false;
    }
    return true;
}

void CPromptListener::Answer(bool bGiven, const std::string& strAnswer) {
    if (!m_connection.IsOpen())
        return;
    // The first byte tells an empty answer ("1") from none ("0"). The close after it is the end of
    // file that the helper's ReadAll waits for.
    SendAll(m_connection.Get(), bGiven ? "1" + strAnswer : std::string("0"));
    m_connection.Reset();
}

int AskThroughPromptSocket(const std::string& strPath, const std::string& strPrompt,
                           std::string& strAnswer) {
    sockaddr_un address{};
    if (!SocketAddress(strPath, address))
        return -1;
    CFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The shutdown marks the prompt's end; without it the listener would wait for more and give up
    // at its bound.
    if (!fd.IsOpen() ||
        ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        !SendAll(fd.Get(), strPrompt) || ::shutdown(fd.Get(), SHUT_WR) != 0)
        return -1;
    std::string strReply;
    // An empty reply means the listener closed the connection without answering, as TakePrompt
    // does when it turns a peer away.
    if (!ReadAll(fd.Get(), strReply, kHelperWaitMs) || strReply.empty())
        return -1;
    if (strReply[0] != '1')
        return 1;
    // A reply of "1abc" gives "abc".
    strAnswer = strReply.substr(1);
    return 0;
}

} // namespace platform
