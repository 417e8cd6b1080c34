// The scripted fault server, started with one scenario.
#include "support/FaultFtpServer.h"

#include <QDir>
#include <QFile>

namespace {

// Runs the Python fault server with one scenario. The server gets the path of data.bin in the work
// folder, and LastData reads that path back, giving an empty array if it cannot be opened.
QString DataPath(const QString& strWorkDir) {
    return QDir(strWorkDir).filePath(QStringLiteral("data.bin"));
}

} // namespace

bool CFaultFtpServer::Start(const QString& strScenario) {
    return CScriptServer::Start(
        QStringLiteral("fault_ftp_server.py"),
        {QStringLiteral("--scenario"), strScenario, QStringLiteral("--data"), DataPath(WorkDir())});
}

QByteArray CFaultFtpServer::LastData() const {
    QFile file(DataPath(WorkDir()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
