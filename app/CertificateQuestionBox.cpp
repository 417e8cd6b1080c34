// The certificate and host-key questions' texts and their box.
#include "app/CertificateQuestionBox.h"

#include "log/Format.h"
#include "platform/MessageBox.h"
#include "res/Strings.h"

bool CCertificateQuestionBox::AskTrust(const CERTIFICATE_FACTS& facts) {
    return Ask(QuestionText(facts));
}

bool CCertificateQuestionBox::Ask(const std::string& strText) {
    ++m_nAsking;
    const bool bYes = platform::AfxQuestionBox(strText) == platform::IDYES;
    --m_nAsking;
    return bYes;
}

std::string CCertificateQuestionBox::QuestionText(const CERTIFICATE_FACTS& facts) {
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

bool CCertificateQuestionBox::AskHostKeyTrust(const HOSTKEY_FACTS& facts) {
    return Ask(HostKeyQuestionText(facts));
}

void CCertificateQuestionBox::Withdraw() {
    if (m_nAsking > 0)
        platform::CloseQuestionBox();
}

std::string CCertificateQuestionBox::HostKeyQuestionText(const HOSTKEY_FACTS& facts) {
    return FormatText(res::kHostKeyQuestion, facts.strServer.c_str(), facts.strKeyType.c_str(),
                      facts.strFingerprint.c_str(), facts.strServer.c_str());
}
