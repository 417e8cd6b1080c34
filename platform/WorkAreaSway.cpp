// Asks sway for its workspaces over its IPC socket (the i3 protocol: "i3-ipc", the payload's
// length and type, then the payload).
#include "platform/WorkAreaSway.h"

#include "platform/FileDescriptor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

constexpr std::array<char, 6> kMagic{'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kGetWorkspaces = 1;
// Asked at each show of the popup and once a second while it shows: a sway that does not answer
// at once is taken as none.
constexpr int kAnswerMs = 500;
// No workspace list comes near this; anything longer is not sway's.
constexpr std::uint32_t kMostPayload = 1U << 20;

bool WaitFor(int fd, short nEvents) {
    pollfd one{fd, nEvents, 0};
    int nReady = 0;
    do {
        nReady = poll(&one, 1, kAnswerMs);
    } while (nReady < 0 && errno == EINTR);
    return nReady == 1 && (one.revents & nEvents) != 0;
}

bool SendAll(int fd, const char* pData, std::size_t nSize) {
    while (nSize > 0) {
        if (!WaitFor(fd, POLLOUT))
            return false;
        const ssize_t nSent = send(fd, pData, nSize, MSG_NOSIGNAL);
        if (nSent <= 0)
            return false;
        pData += nSent;
        nSize -= static_cast<std::size_t>(nSent);
    }
    return true;
}

bool ReadAll(int fd, char* pData, std::size_t nSize) {
    while (nSize > 0) {
        if (!WaitFor(fd, POLLIN))
            return false;
        const ssize_t nRead = recv(fd, pData, nSize, 0);
        if (nRead <= 0)
            return false;
        pData += nRead;
        nSize -= static_cast<std::size_t>(nRead);
    }
    return true;
}

std::optional<QByteArray> AskSway(const char* pszSocket, std::uint32_t nType) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(pszSocket) >= sizeof(address.sun_path))
        return std::nullopt;
    std::strncpy(address.sun_path, pszSocket, sizeof(address.sun_path) - 1);
    const CFileDescriptor socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socketFd.IsOpen() ||
        connect(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return std::nullopt;
    // The header's numbers are in the machine's own byte order.
    std::array<char, kMagic.size() + 8> header{};
    std::memcpy(header.data(), kMagic.data(), kMagic.size());
    const std::uint32_t nLength = 0;
    std::memcpy(header.data() + kMagic.size(), &nLength, 4);
    std::memcpy(header.data() + kMagic.size() + 4, &nType, 4);
    if (!SendAll(socketFd.Get(), header.data(), header.size()) ||
        !ReadAll(socketFd.Get(), header.data(), header.size()) ||
        std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0)
        return std::nullopt;
    std::uint32_t nPayload = 0;
    std::memcpy(&nPayload, header.data() + kMagic.size(), 4);
    if (nPayload > kMostPayload)
        return std::nullopt;
    QByteArray payload(static_cast<qsizetype>(nPayload), Qt::Uninitialized);
    if (!ReadAll(socketFd.Get(), payload.data(), nPayload))
        return std::nullopt;
    return payload;
}

} // namespace

std::optional<QRect> UsableAreaFromWorkspaces(const QByteArray& workspaces, const QRect& rcScreen) {
    const QJsonArray list = QJsonDocument::fromJson(workspaces).array();
    for (const auto& value : list) {
        const QJsonObject workspace = value.toObject();
        if (!workspace.value(QStringLiteral("visible")).toBool())
            continue;
        const QJsonObject rect = workspace.value(QStringLiteral("rect")).toObject();
        const QRect rcArea(rect.value(QStringLiteral("x")).toInt(),
                           rect.value(QStringLiteral("y")).toInt(),
                           rect.value(QStringLiteral("width")).toInt(),
                           rect.value(QStringLiteral("height")).toInt());
        // One visible workspace per output: the screen's is the one inside it.
        if (rcArea.isValid() && rcScreen.contains(rcArea))
            return rcArea;
    }
    return std::nullopt;
}

std::optional<QRect> ReadSwayUsableArea(const QRect& rcScreen) {
    const char* pszSocket = std::getenv("SWAYSOCK");
    if (pszSocket == nullptr || *pszSocket == '\0')
        return std::nullopt;
    const std::optional<QByteArray> workspaces = AskSway(pszSocket, kGetWorkspaces);
    return workspaces ? UsableAreaFromWorkspaces(*workspaces, rcScreen) : std::nullopt;
}

} // namespace platform
