// A scripted loopback FTP server that breaks an upload on purpose (see fault_ftp_server.py for
// the scenarios: no greeting, a command never answered, a stall, a reset, a wrong final reply,
// a slow reader, a refused rename), and that keeps the bytes of the last data connection.
#pragma once

#include "support/ScriptServer.h"

class CFaultFtpServer : public CScriptServer {
public:
    bool Start(const QString& strScenario);
    // The bytes the last data connection carried, exactly as they came off the wire.
    QByteArray LastData() const;
};
