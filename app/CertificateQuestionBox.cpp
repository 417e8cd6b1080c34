// The certificate and host-key questions' texts and their box.
#include "app/CertificateQuestionBox.h"

#include "log/Format.h"
#include "platform/MessageBox.h"
#include "res/Strings.h"

// Puts the facts about a server's certificate or host key into a text and asks for a Yes or No
// through Ask, while a passphrase gets an input dialog of its own. Each question holds its caller
// until it is answered and leaves a mark for that time, a count or a pointer. Withdraw, called
// meanwhile, goes by these marks to close what is open.
bool CCertificateQuestionBox::AskTrust(const PeerCertificateFacts& facts) {
    return Ask(QuestionText(facts));
}

bool CCertificateQuestionBox::Ask(const std::string& strText) {
    // Counted, not flagged: if a second question opens while one waits, its end takes 2 to 1 and
    // Withdraw still finds the first.
    ++m_nAsking;
    const bool bYes = platform::AfxQuestionBox(strText) == platform::IDYES;
    --m_nAsking;
    return bYes;
}

std::string CCertificateQuestionBox::QuestionText(const PeerCertificateFacts& facts) {
    // One reason a line: a reason may hold a comma of its own.
    std::string strReasons;
    for (const std::string& strReason : facts.reasons)
        strReasons +=
            (strReasons.empty() ? "" : "\r\n") + std::string(res::kReasonBullet) + strReason;
    return FormatText(res::kCertificateQuestion, facts.strServer.c_str(), strReasons.c_str(),
                      facts.strSubject.c_str(), facts.strIssuer.c_str(), facts.strNotBefore.c_str(),
                      facts.strNotAfter.c_str(), facts.strFingerprint.c_str(),
                      facts.strServer.c_str());
}

bool CCertificateQuestionBox::AskHostKeyTrust(const HostKeyFacts& facts) {
    return Ask(HostKeyQuestionText(facts));
}

bool CCertificateQuestionBox::AskPassphrase(const std::string& strKeyFile,
                                            std::string& strPassphrase) {
    QInputDialog box;
    box.setObjectName(QStringLiteral("passphraseBox"));
    box.setWindowTitle(QString::fromUtf8(res::kAppName));
    box.setLabelText(QString::fromStdString(PassphraseQuestionText(strKeyFile)));
    box.setTextEchoMode(QLineEdit::Password);
    // Over the other windows, as the program's other questions are: watching may run hidden.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    // No input method keeps or predicts what is typed here.
    box.setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                            Qt::ImhNoAutoUppercase);
    // exec() runs its own event loop, so Withdraw can come while it waits; the box lives on this
    // stack, so the pointer is cleared right after.
    m_pPassphraseBox = &box;
    const bool bGiven = box.exec() == QDialog::Accepted;
    m_pPassphraseBox = nullptr;
    // Cancel leaves the caller's string as it was; an accepted empty entry overwrites it and
    // counts as given.
    if (bGiven)
        strPassphrase = box.textValue().toStdString();
    return bGiven;
}

void CCertificateQuestionBox::Withdraw() {
    if (m_pPassphraseBox)
        m_pPassphraseBox->reject();
    // At zero no Yes/No box of this object is open, and another part's question must stay.
    if (m_nAsking > 0)
        platform::CloseQuestionBox();
}

std::string CCertificateQuestionBox::PassphraseQuestionText(const std::string& strKeyFile) {
    return FormatText(res::kPassphraseQuestion, strKeyFile.c_str());
}

std::string CCertificateQuestionBox::HostKeyQuestionText(const HostKeyFacts& facts) {
    return FormatText(res::kHostKeyQuestion, facts.strServer.c_str(), facts.strKeyType.c_str(),
                      facts.strFingerprint.c_str(), facts.strServer.c_str());
}
