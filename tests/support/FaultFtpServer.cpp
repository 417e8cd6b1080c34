// The scripted fault server, started with one scenario.
#include "support/FaultFtpServer.h"

bool CFaultFtpServer::Start(const QString& strScenario) {
    return CScriptServer::Start(QStringLiteral("fault_ftp_server.py"),
                                {QStringLiteral("--scenario"), strScenario});
}
