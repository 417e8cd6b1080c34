// A scripted loopback FTP server that breaks an upload on purpose (see fault_ftp_server.py for
// the scenarios: no greeting, a command never answered, a stall, a reset, a wrong final reply).
#pragma once

#include "support/ScriptServer.h"

class CFaultFtpServer : public CScriptServer {
public:
    bool Start(const QString& strScenario);
};
