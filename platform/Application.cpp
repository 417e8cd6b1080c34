// The application object: settings root, fonts, start-up.
#include "platform/Application.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace platform {
namespace {

CWinApp* g_pApp = nullptr;

} // namespace

CWinApp::CWinApp() {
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

CWinApp* AfxGetApp() {
    return g_pApp;
}

void InitWidgetsApplication() {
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
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("jp.quillet.ferno"));
    // The program's name is its executable's name, as it always was; it names the settings root.
    InitWidgetsApplication();
    if (g_pApp != nullptr)
        g_pApp->InitInstance();
    return 0;
}

} // namespace platform
