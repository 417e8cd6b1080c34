// Start-up's side of the system: the runtime directory, the window system, the desktop entry.
#include "platform/Application.h"

#include <QDir>
#include <QGuiApplication>
#include <QStringList>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef FERNO_APP_ID
#error "FERNO_APP_ID, the desktop file name, comes from the build (packaging/CMakeLists.txt)"
#endif

namespace platform {
namespace {

bool IsEnvironmentEmpty(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    return pszValue == nullptr || *pszValue == '\0';
}

// A directory that only this user can enter: ours, a real directory (no link), mode 0700.
bool IsPrivateDirectory(const std::string& strPath) {
    struct stat info = {};
    if (::lstat(strPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 07777) != 0700 && ::chmod(strPath.c_str(), 0700) != 0)
        return false;
    return true;
}

bool XServerAnswers() {
    xcb_connection_t* pConnection = xcb_connect(nullptr, nullptr);
    const bool bAnswers = xcb_connection_has_error(pConnection) == 0;
    xcb_disconnect(pConnection);
    return bAnswers;
}

// Whether a compositor listens at WAYLAND_DISPLAY: a socket path, or a name in the runtime
// directory.
bool WaylandAnswers() {
    std::string strPath = std::getenv("WAYLAND_DISPLAY");
    if (strPath.front() != '/') {
        const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
        if (pszRuntime == nullptr || *pszRuntime == '\0')
            return false;
        strPath = std::string(pszRuntime) + "/" + strPath;
    }
    sockaddr_un address{};
    if (strPath.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bAnswers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bAnswers;
}

} // namespace

void PrepareRuntimeDirectory() {
    if (!IsEnvironmentEmpty("XDG_RUNTIME_DIR"))
        return;
    // The place other Qt programs of this user fall back to, when it is safely ours; else a
    // fresh private directory, so that another user's directory is never taken.
    const std::string strTemp = QDir::tempPath().toStdString();
    std::string strPath = strTemp + "/runtime-" + std::to_string(::geteuid());
    if (::mkdir(strPath.c_str(), 0700) != 0 && errno != EEXIST)
        strPath.clear();
    if (strPath.empty() || !IsPrivateDirectory(strPath)) {
        std::string strTemplate = strTemp + "/ferno-runtime-XXXXXX";
        if (::mkdtemp(strTemplate.data()) == nullptr)
            return;
        strPath = strTemplate;
    }
    ::setenv("XDG_RUNTIME_DIR", strPath.c_str(), 1);
}

void PrepareWindowSystem() {
    if (!IsEnvironmentEmpty("QT_QPA_PLATFORM") || IsEnvironmentEmpty("DISPLAY"))
        return;
    // Native Wayland lets no client place its windows, keep one above another, or show a
    // window without giving it the keyboard. Should the X server not answer, Qt goes on to the
    // next platform in the list.
    ::setenv("QT_QPA_PLATFORM", IsEnvironmentEmpty("WAYLAND_DISPLAY") ? "xcb" : "xcb;wayland", 1);
}

bool HasDisplay() {
    const QString strPlatforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QStringList platforms =
        strPlatforms.isEmpty() ? QStringList{QStringLiteral("xcb"), QStringLiteral("wayland")}
                               : strPlatforms.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return std::any_of(platforms.begin(), platforms.end(), [](const QString& strPlatform) {
        const QString strName = strPlatform.section(QLatin1Char(':'), 0, 0);
        if (strName == QLatin1String("xcb"))
            return !IsEnvironmentEmpty("DISPLAY") && XServerAnswers();
        if (strName.startsWith(QLatin1String("wayland")))
            return !IsEnvironmentEmpty("WAYLAND_DISPLAY") && WaylandAnswers();
        return true;
    });
}

void TieToDesktopEntry() {
    QGuiApplication::setDesktopFileName(QStringLiteral(FERNO_APP_ID));
}

} // namespace platform
