// The SFTP session tests' shared parts.
#include "SftpTestSupport.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Builds the surroundings of an SFTP session test: bytes served from memory, a throwaway home,
// session options, and a port that never answers. SessionOptions ties a CSshHome to a CSshdServer,
// whose port goes into the options. The counting functions read the server's log from a mark on,
// so a caller takes the mark before the step it wants to measure.
SftpSource BytesSource(const QByteArray& bytes) {
    auto pOffset = std::make_shared<qsizetype>(0);
    // Copies of the function share one offset, so they continue each other. Five bytes asked for
    // in threes come as 3, 2 and then 0.
    return [bytes, pOffset](char* pBuffer, std::size_t nBytes) -> std::ptrdiff_t {
        const qsizetype nGiven =
            std::min<qsizetype>(bytes.size() - *pOffset, static_cast<qsizetype>(nBytes));
        std::memcpy(pBuffer, bytes.constData() + *pOffset, static_cast<std::size_t>(nGiven));
        *pOffset += nGiven;
        return nGiven;
    };
}

CSshHome::CSshHome() {
    QDir().mkpath(m_dir.filePath(QStringLiteral(".ssh")));
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    // With no agent socket, ssh cannot offer keys from the agent of whoever runs the tests.
    qunsetenv("SSH_AUTH_SOCK");
}

QString CSshHome::SshFile(const QString& strName) const {
    return m_dir.filePath(QStringLiteral(".ssh/") + strName);
}

bool CSshHome::Write(const QString& strName, const QByteArray& content) const {
    return testfiles::WriteFile(SshFile(strName), content);
}

SftpOptions SessionOptions(const CSshdServer& server, const CSshHome& home, bool bPassword) {
    SftpOptions options;
    options.target.strHost = "127.0.0.1";
    options.target.nPort = server.Port();
    options.target.strUser = CSshdServer::UserName().toStdString();
    if (bPassword)
        options.strPassword = CSshdServer::Password().toStdString();
    options.strOwnKnownHosts = home.OwnKnownHosts().toStdString();
    options.strHome = home.Path().toStdString();
    options.strAskpass = FERNO_ASKPASS_BUILT;
    options.nConnectSeconds = 10;
    options.nReplySeconds = 10;
    options.nStallSeconds = 10;
    return options;
}

int LoginRequestsSince(const CSshdServer& server, qsizetype nMark) {
    // At LogLevel DEBUG sshd logs every authentication request with its method; "none" is the
    // probe for the list of methods, any other method carries a credential.
    int nRequests = 0;
    for (const QByteArray& line : server.Log().mid(nMark).split('\n'))
        if (line.contains("userauth-request") && !line.contains("method none"))
            ++nRequests;
    return nRequests;
}

int ConnectionsSince(const CSshdServer& server, qsizetype nMark) {
    int nConnections = 0;
    for (const QByteArray& line : server.Log().mid(nMark).split('\n'))
        if (line.contains("Connection from 127.0.0.1"))
            ++nConnections;
    return nConnections;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    // The six characters of "VmRSS:" are skipped; strtol passes the blanks and stops before the
    // unit. Without such a line the result is -1.
    for (std::string strLine; std::getline(status, strLine);)
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::strtol(strLine.c_str() + 6, nullptr, 10);
    return -1;
}

CSilentListener::CSilentListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(address);
    // Port 0 lets the kernel choose, and getsockname reads the choice back. If a step fails, the
    // port stays 0.
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(m_fd, 8) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0)
        m_nPort = ntohs(address.sin_port);
}

void CSilentListener::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    // Resetting the descriptor keeps the destructor from closing a reused number after an explicit
    // Close.
    m_fd = -1;
}
