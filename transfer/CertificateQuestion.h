// The question put to the user when a server's certificate does not verify, as the checker sees it.
#pragma once

#include <string>
#include <vector>

// What the user is shown of a certificate that did not verify. Every text is UTF-8 fit for one
// line of plain text: the certificate's own texts have been through SafePeerText, since a
// hostile server chooses them.
struct PeerCertificateFacts {
    std::string strServer;  // the host and port the upload connects to, as in a URL
    std::string strSubject; // who the certificate is for
    std::string strIssuer;  // who signed it
    std::string strNotBefore;
    std::string strNotAfter;
    std::string strFingerprint;       // SHA-256 of the certificate, colon-separated hex
    std::vector<std::string> reasons; // why it did not verify, one text each
};

// What the user is shown of an SFTP server's host key that no known_hosts line or pin vouches for.
struct HostKeyFacts {
    std::string strServer;      // the host and port the upload connects to, as in a URL
    std::string strKeyType;     // the key's own algorithm name, such as "ssh-ed25519"
    std::string strFingerprint; // "SHA256:" and the unpadded base64 of the key's SHA-256
};

class CCertificateQuestion {
public:
    virtual ~CCertificateQuestion() = default;
    // Asked on the user-interface thread while no connection is open. True: the user trusts
    // this certificate's key for this server from now on.
    virtual bool AskTrust(const PeerCertificateFacts& facts) = 0;
    // The same for an SFTP server's host key. True: the user trusts this key for this server
    // from now on. Whoever cannot show the question refuses.
    virtual bool AskHostKeyTrust(const HostKeyFacts& /*facts*/) { return false; }
    // The passphrase of an SSH key file that ssh cannot read without one (no agent holds the
    // key), the file named by its path. True with the answer in strPassphrase, which goes to ssh
    // alone; false: no answer, and the key is not used. Whoever cannot show the question refuses.
    virtual bool AskPassphrase(const std::string& /*strKeyFile*/, std::string& /*strPassphrase*/) {
        return false;
    }
    // On the user-interface thread, when the upload that asked stops waiting for the answer (a
    // stop, the window's end): a question still open closes as No, so that no box outlives the
    // watch that asked it.
    virtual void Withdraw() {}
};
