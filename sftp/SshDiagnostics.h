// What ssh's messages on its standard error say about a connection: the port it used, the host
// key the server showed, a changed or revoked key, a refused login and why a connection failed;
// and what its prompts ask.
#pragma once

#include <string>

struct SshFacts {
    int nPort = 0;          // "Connecting to HOST [ADDRESS] port N."
    std::string strKeyType; // "Server host key: TYPE SHA256:..."
    std::string strFingerprint;
    std::string strMethods; // the ways the server still accepts
    bool bAuthenticated = false;
    bool bOfferedKey = false;     // a key of the agent or a file was offered
    bool bKeyAccepted = false;    // the server would take a key offered, once signed with it
    bool bTriedPassword = false;  // password or keyboard-interactive was tried
    bool bKeyChanged = false;     // ssh refused a key other than the known one
    std::string strOffendingFile; // the known_hosts file and line of the known key
    int nOffendingLine = 0;
    bool bKeyRevoked = false;
    bool bVerificationFailed = false; // "Host key verification failed."
    bool bRefused = false;
    bool bTimedOut = false;
    bool bNotFound = false;
    bool bLoginRefused = false; // "Permission denied (...)"
    bool bNoSubsystem = false;
    bool bNotSsh = false;       // the banner exchange failed
    std::string strLastMessage; // ssh's last line that is not a debug line
};

class CSshDiagnostics {
public:
    // One line of ssh's standard error, without its line end.
    void Feed(const std::string& strLine);
    const SshFacts& Facts() const { return m_facts; }
    void Reset() {
        m_facts = {};
        m_bFingerprintNext = false;
    }

private:
    SshFacts m_facts;
    bool m_bFingerprintNext = false;
};

// What one of ssh's prompts, relayed by the askpass helper, asks for.
struct SshPrompt {
    enum class Kind { HostKey, Passphrase, Password, Other };
    Kind nKind = Kind::Other;
    std::string strHost;        // HostKey: the host as ssh names it in the question
    std::string strFingerprint; // HostKey: "SHA256:..." when the question shows it
    std::string strKeyFile;     // Passphrase: the key file's path
};
SshPrompt ReadSshPrompt(const std::string& strPrompt);

// The SHA256 fingerprint of the key on line nLine of a known_hosts file, as ssh-keygen -l shows
// it; empty when the line is not there or holds no key.
std::string KnownHostsLineFingerprint(const std::string& strFile, int nLine);
