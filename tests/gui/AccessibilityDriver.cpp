// Shows one of the program's windows for tests/gui/accessibility_tree.py to read through AT-SPI:
// the main window (102) with a watched directory, the log popup (132) with a line, or the dialog
// of a template (100, 130, 131).
// It stays up until the reader closes its standard input.
// Usage: AccessibilityDriver TEMPLATE [DIRECTORY [FILE]]; with a file in the directory, the main
// window's toggle starts watching it.
#include "app/FernoApp.h"
#include "app/FernoDlg.h"
#include "log/LogDlg.h"
#include "platform/Application.h"
#include "profiles/FtpHostsDlg.h"
#include "profiles/HostNameDlg.h"
#include "shell/AboutDlg.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    InitWidgetsApplication();
    if (argc < 2)
        return 2;
    const int nTemplate = std::atoi(argv[1]);
    if (nTemplate == 132) {
        // Shown with one line and kept up: its timer would hide it after four seconds.
        CLogDlg log;
        log.m_tickTimer.stop();
        log.AddLog(argc > 2 ? argv[2] : "");
        QSocketNotifier stdinClosed(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&stdinClosed, &QSocketNotifier::activated, [] {
            char szBuffer[64];
            if (::read(STDIN_FILENO, szBuffer, sizeof szBuffer) <= 0)
                QCoreApplication::quit();
        });
        std::printf("ready\n");
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    std::unique_ptr<QDialog> pDialog;
    if (nTemplate == 102) {
        auto pMain = std::make_unique<CFernoDlg>();
        pMain->m_strLocalPath = argc > 2 ? argv[2] : "";
        if (argc > 3) {
            pMain->m_strLocalPath += '/';
            pMain->m_strSelectedFiles = std::string(argv[3]) + "||";
            pMain->SetFilesToListCtrl();
        }
        pMain->UpdateData(false);
        pDialog = std::move(pMain);
    } else if (nTemplate == 100) {
        pDialog = std::make_unique<CAboutDlg>();
    } else if (nTemplate == 130) {
        pDialog = std::make_unique<CFtpHostsDlg>();
    } else if (nTemplate == 131) {
        pDialog = std::make_unique<CHostNameDlg>();
    } else {
        return 2;
    }
    // End of input ends the run: the reader has finished, or has gone.
    QSocketNotifier stdinClosed(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinClosed, &QSocketNotifier::activated, [&pDialog] {
        char szBuffer[64];
        if (::read(STDIN_FILENO, szBuffer, sizeof szBuffer) <= 0)
            pDialog->done(QDialog::Rejected);
    });
    // The reader knows by the Qt version which way a logged line is announced.
    std::printf("ready %s\n", qVersion());
    std::fflush(stdout);
    pDialog->exec();
    return 0;
}
