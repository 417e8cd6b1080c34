// Ferno: uploads the files it watches to an FTP server whenever they are saved.
#include "app/FernoApp.h"
#include "platform/Application.h"
#include "platform/ProcessHardening.h"
#include "res/Strings.h"
#include "shell/FernoDlgShell.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#ifndef FERNO_VERSION
#error "FERNO_VERSION comes from the build (the project's version)"
#endif

CFernoApp theApp;

namespace {

// --help and --version print and end the program; they need no display. Any other argument is
// refused: the program has no options of its own.
int HandleCommandLine(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(res::kProgramName));
    QCoreApplication::setApplicationVersion(QStringLiteral(FERNO_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Uploads the files it watches to an FTP or SFTP server on every save."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s: %s\n", argv[0], qPrintable(parser.errorText()));
        return 1;
    }
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s: unexpected argument \"%s\"\n", argv[0],
                     qPrintable(parser.positionalArguments().first()));
        return 1;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    platform::HardenProcess();
    if (const int nStatus = HandleCommandLine(argc, argv); nStatus >= 0)
        return nStatus;
    platform::PrepareRuntimeDirectory();
    platform::PrepareWindowSystem();
    // Qt would abort without a display, with advice about reinstalling.
    if (!platform::HasDisplay()) {
        std::fprintf(stderr,
                     "%s: no display to show the window on (DISPLAY and WAYLAND_DISPLAY name no "
                     "running X server or Wayland compositor)\n",
                     argv[0]);
        return 1;
    }
    QApplication application(argc, argv);
    platform::TieToDesktopEntry();
    theApp.InitInstance();
    CFernoDlgShell dlg;
    return theApp.Run(dlg);
}
