// Start-up: the settings root, then the main window's run, which is the program's life.
#include "app/FernoApp.h"

#include "app/FernoDlg.h"
#include "res/Strings.h"
#include "widgets/AccessibleWidgets.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void InitWidgetsApplication(const char* pszAppName) {
    // Message box captions and the tray item's title read the application's name.
    if (pszAppName != nullptr)
        QCoreApplication::setApplicationName(QString::fromUtf8(pszAppName));
    // The forms name the classic Japanese UI font; IPA's proportional Gothic has its metrics.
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
    InstallAccessibleWidgets();
}

void CFernoApp::InitInstance() {
    InitWidgetsApplication(res::kAppName);
    // Every settings read and write lands below this maker key, then the program's name.
    QCoreApplication::setOrganizationName(QString::fromUtf8(res::kMakerKey));
}

int CFernoApp::Run(CFernoDlg& dlgMain) {
    QObject::connect(&dlgMain, &QDialog::finished, qApp, [] { QCoreApplication::exit(0); });
    dlgMain.show();
    return QApplication::exec();
}
