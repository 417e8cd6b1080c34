// The command line of OpenSSH's client for one SFTP connection, built only from checked parts: the
// host, port and user can never be read as an option, and every -o option is one of ours.
#pragma once

#include "platform/ChildProcess.h"
#include "platform/Result.h"

#include <string>

struct SshTarget {
    std::string strHost; // a host name, an alias of ~/.ssh/config, or an address (IPv6 bare)
    int nPort = 0;       // 0: the port ~/.ssh/config gives, else 22
    std::string strUser; // empty: the user ~/.ssh/config gives, else the local one
};

struct SshSetup {
    std::string strSsh = "ssh";
    std::string strOwnKnownHosts; // read first and the only file ssh may add a key to
    std::string strHome;          // the home whose ~/.ssh the user means
    std::string strDatabaseHome;  // the home ssh takes from the user database
    std::string strAskpass;       // the helper ssh runs for every prompt
    std::string strPromptSocket;  // where the helper finds this process
    long nConnectSeconds = 15;
    bool bPassword = false; // a password is at hand; else only keys are tried
};

// Whether the host may go on ssh's command line: letters, digits, '.', '-', '_' and ':' (IPv6),
// not starting with '-'. An '@' or a blank would change whom ssh connects as.
bool IsSafeSshHost(const std::string& strHost);
// A user name without control characters, blanks or '@'.
bool IsSafeSshUser(const std::string& strUser);
// A path ssh's configuration can take in quotes: no '"', '\\', '$' or control characters.
bool IsSafeSshPath(const std::string& strPath);

// The command, or the Japanese cause when a part cannot be passed safely.
using SshCommandResult = platform::Result<platform::ChildCommand, std::string>;
SshCommandResult BuildSshCommand(const SshTarget& target, const SshSetup& setup);
