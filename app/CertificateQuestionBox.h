// The question about a server's certificate as the main window asks it: the facts in a modal
// Yes/No box.
#pragma once

#include "transfer/CertificateQuestion.h"

#include <QInputDialog>
#include <QPointer>

#include <string>

class CCertificateQuestionBox : public CCertificateQuestion {
public:
    // Shows the question and waits for the answer; the watch timer's passes do not nest meanwhile
    // (the main window skips a tick while a pass runs).
    bool AskTrust(const PeerCertificateFacts& facts) override;
    // The same box for an SFTP server's host key.
    bool AskHostKeyTrust(const HostKeyFacts& facts) override;
    // A password-style input for the passphrase of the key file it names; Cancel gives none.
    bool AskPassphrase(const std::string& strKeyFile, std::string& strPassphrase) override;
    // Closes the box of a question this object has open, as No (the passphrase's as Cancel).
    void Withdraw() override;

    // The text of the question: the server, why the certificate did not verify, whom it is for,
    // who signed it, its validity and its SHA-256 fingerprint, and what each answer does.
    static std::string QuestionText(const PeerCertificateFacts& facts);
    // The server, the key's type and its fingerprint in OpenSSH's form, and what each answer does.
    static std::string HostKeyQuestionText(const HostKeyFacts& facts);
    // The key file the passphrase is for, and what the answer is used for.
    static std::string PassphraseQuestionText(const std::string& strKeyFile);

private:
    // Asks; another question of the program open meanwhile is no question of this box.
    bool Ask(const std::string& strText);

    int m_nAsking = 0;
    QPointer<QInputDialog> m_pPassphraseBox;
};
