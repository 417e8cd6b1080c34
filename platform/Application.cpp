// The application object: settings root, window system, runtime directory, fonts, start-up.
#include "platform/Application.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef FERNO_APP_ID
#error "FERNO_APP_ID, the desktop file name, comes from the build (packaging/CMakeLists.txt)"
#endif

namespace platform {
namespace {

CWinApp* g_pApp = nullptr;

bool IsEnvironmentEmpty(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    return pszValue == nullptr || *pszValue == '\0';
}

// A directory that only this user can enter: ours, a real directory (no link), mode 0700.
bool IsPrivateDirectory(const std::string& strPath) {
    struct stat info {};
    if (::lstat(strPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 07777) != 0700 && ::chmod(strPath.c_str(), 0700) != 0)
        return false;
    return true;
}

} // namespace

CWinApp::CWinApp(const char* pszAppName) : m_pszAppName(pszAppName) {
    g_pApp = this;
}

CWinApp::~CWinApp() {
    if (g_pApp == this)
        g_pApp = nullptr;
}

bool CWinApp::InitInstance() {
    return false;
}

void CWinApp::SetRegistryKey(const char* pszMakerKey) {
    QCoreApplication::setOrganizationName(QString::fromUtf8(pszMakerKey));
}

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

void RestoreModalWindows() {
    for (QWidget* pWindow : QApplication::topLevelWidgets()) {
        if (!pWindow->isModal() || !pWindow->isVisible())
            continue;
        if (pWindow->isMinimized())
            pWindow->showNormal();
        pWindow->raise();
    }
    // The innermost run is the one that takes input.
    if (QWidget* pModal = QApplication::activeModalWidget()) {
        pModal->raise();
        pModal->activateWindow();
    }
}

void InitWidgetsApplication(const char* pszAppName) {
    // Message box captions and the tray item's title read the application's name.
    if (pszAppName != nullptr)
        QCoreApplication::setApplicationName(QString::fromUtf8(pszAppName));
    // The templates name the classic Japanese UI font; IPA's proportional Gothic has its metrics.
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"),
                               {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"),
                                QStringLiteral("Noto Sans CJK JP")});
    // Closing a message box while the main window sits hidden in the tray must not end the
    // program: it ends only when the main window's run ends.
    QApplication::setQuitOnLastWindowClosed(false);
    // The program speaks Japanese whatever the locale, so the toolkit's own words (はい, いいえ,
    // the file dialog) do too; without Qt's translations installed they stay English.
    auto* pTranslator = new QTranslator(QCoreApplication::instance());
    if (pTranslator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(pTranslator);
}

int AfxWinMain(int argc, char** argv) {
    PrepareRuntimeDirectory();
    PrepareWindowSystem();
    QApplication application(argc, argv);
    // Ties the running windows to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(FERNO_APP_ID));
    InitWidgetsApplication(g_pApp != nullptr ? g_pApp->m_pszAppName : nullptr);
    if (g_pApp != nullptr)
        g_pApp->InitInstance();
    return 0;
}

} // namespace platform
