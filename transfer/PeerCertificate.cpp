// A server's certificate read through OpenSSL: fingerprints, names, dates and the checks that
// failed.
#include "transfer/PeerCertificate.h"

#include "log/Format.h"
#include "log/LogText.h"
#include "log/PeerText.h"
#include "res/Strings.h"

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>

namespace {

// A hostile server can make a name as long as it likes; the question stays readable.
constexpr std::size_t kMaxNameBytes = 300;

// Lets a unique_ptr own a BIO, so that the early returns below free it too.
struct BioDeleter {
    void operator()(BIO* pBio) const { BIO_free(pBio); }
};

// The limit applies to the text after SafePeerText, as it will be shown; the three dots come on
// top of it.
std::string ShownText(const std::string& strText) {
    std::string strShown = SafePeerText(strText);
    if (strShown.size() <= kMaxNameBytes)
        return strShown;
    return logtext::CutAtCharacter(strShown, kMaxNameBytes) + "...";
}

// The data still belongs to the BIO and has no terminating zero, so it is copied by its length
// while the BIO lives.
std::string BioText(BIO* pBio) {
    char* pData = nullptr;
    const long nSize = BIO_get_mem_data(pBio, &pData);
    return nSize > 0 ? std::string(pData, static_cast<std::size_t>(nSize)) : std::string();
}

// Most specific part first ("CN=..., O=..."), in UTF-8 rather than escaped bytes.
std::string NameText(const X509_NAME* pName) {
    std::unique_ptr<BIO, BioDeleter> pBio(BIO_new(BIO_s_mem()));
    if (!pBio)
        return {};
    // The RFC 2253 flags would escape every byte above 127; with ESC_MSB cleared, UTF-8 letters
    // stay readable. DN_REV turns round the certificate's own order, which usually starts with the
    // country.
    const unsigned long nFlags = (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) |
                                 XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN;
    X509_NAME_print_ex(pBio.get(), pName, 0, nFlags);
    return ShownText(BioText(pBio.get()));
}

// A missing or unreadable time becomes "?" instead of failing the whole description.
// ASN1_TIME_to_tm yields GMT, so the UTC label needs no conversion.
std::string TimeText(const ASN1_TIME* pTime) {
    std::tm time{};
    if (pTime == nullptr || ASN1_TIME_to_tm(pTime, &time) != 1)
        return "?";
    char szText[32];
    std::strftime(szText, sizeof szText, "%Y-%m-%d %H:%M:%S UTC", &time);
    return szText;
}

// An empty result means the chain verified, and Add in Facts drops it. The two date errors use the
// same texts as the date checks there, so that a fault found both ways is listed once.
std::string ChainReason(int nChainError) {
    switch (nChainError) {
    case X509_V_OK:
        return {};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return res::kCertSelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return res::kCertUnknownIssuer;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return res::kCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return res::kCertNotYetValid;
    default:
        return FormatText(res::kCertOtherProblem, X509_verify_cert_error_string(nChainError));
    }
}

// The names of the certificate against the host the user typed: an address against its IP
// entries, a name against its DNS entries (the common name only where it has none).
bool MatchesHost(X509* pCertificate, const ServerAddress& address) {
    // A zone is no part of the address in a certificate: "fe80::1%eth0" is checked as "fe80::1".
    // Without a '%', find returns npos and substr keeps the whole host.
    if (address.bIPv6)
        return X509_check_ip_asc(pCertificate,
                                 address.strHost.substr(0, address.strHost.find('%')).c_str(),
                                 0) == 1;
    // For a host name this call returns -2, not 0, as the text is no address; only 1 counts as a
    // match, and the name check follows.
    if (X509_check_ip_asc(pCertificate, address.strHost.c_str(), 0) == 1)
        return true;
    return X509_check_host(pCertificate, address.strHost.data(), address.strHost.size(), 0,
                           nullptr) == 1;
}

} // namespace

CPeerCertificate::CPeerCertificate(x509_st* pCertificate, int nChainError)
    : m_pCertificate(pCertificate), m_nChainError(nChainError) {
    // This reference is the one the destructor releases; the caller keeps its own and must still
    // free it. The certificate must not be null.
    X509_up_ref(m_pCertificate);
}

CPeerCertificate::~CPeerCertificate() {
    X509_free(m_pCertificate);
}

std::unique_ptr<CPeerCertificate> CPeerCertificate::FromPem(const std::string& strPem,
                                                            int nChainError) {
    // The BIO reads strPem in place without copying it, so the text has to outlive the BIO, as it
    // does here.
    std::unique_ptr<BIO, BioDeleter> pBio(
        BIO_new_mem_buf(strPem.data(), static_cast<int>(strPem.size())));
    if (!pBio)
        return nullptr;
    X509* pCertificate = PEM_read_bio_X509(pBio.get(), nullptr, nullptr, nullptr);
    if (pCertificate == nullptr)
        return nullptr;
    auto pPeer = std::make_unique<CPeerCertificate>(pCertificate, nChainError);
    // The constructor took a second reference, so the one from PEM_read_bio_X509 is dropped here
    // and pPeer holds the last.
    X509_free(pCertificate);
    return pPeer;
}

std::string CPeerCertificate::Fingerprint() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned nSize = 0;
    if (X509_digest(m_pCertificate, EVP_sha256(), digest, &nSize) != 1)
        return {};
    // The 32 digest bytes become 64 hex digits and 31 colons, 95 characters.
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(nSize))
        .toHex(':')
        .toUpper()
        .toStdString();
}

std::string CPeerCertificate::KeyPin() const {
    unsigned char* pDer = nullptr;
    // With pDer null, i2d_PUBKEY allocates the buffer itself, hence the OPENSSL_free before the
    // hash result is looked at. Only the public key is encoded, so a renewed certificate with the
    // same key keeps its pin.
    const int nDerSize = i2d_PUBKEY(X509_get0_pubkey(m_pCertificate), &pDer);
    if (nDerSize <= 0)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned nSize = 0;
    const bool bHashed = EVP_Digest(pDer, static_cast<std::size_t>(nDerSize), digest, &nSize,
                                    EVP_sha256(), nullptr) == 1;
    OPENSSL_free(pDer);
    if (!bHashed)
        return {};
    // Base64 takes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a zero that
    // nLength leaves out: 32 digest bytes give 44 characters.
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int nLength = EVP_EncodeBlock(base64, digest, static_cast<int>(nSize));
    return "sha256//" +
           std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(nLength));
}

PeerCertificateFacts CPeerCertificate::Facts(const ServerAddress& address) const {
    PeerCertificateFacts facts;
    facts.strServer = ServerAuthority(address);
    facts.strSubject = NameText(X509_get_subject_name(m_pCertificate));
    facts.strIssuer = NameText(X509_get_issuer_name(m_pCertificate));
    const ASN1_TIME* pNotBefore = X509_get0_notBefore(m_pCertificate);
    const ASN1_TIME* pNotAfter = X509_get0_notAfter(m_pCertificate);
    facts.strNotBefore = TimeText(pNotBefore);
    facts.strNotAfter = TimeText(pNotAfter);
    facts.strFingerprint = Fingerprint();

    // Keeps the reasons in the order found, without empty or repeated ones.
    const auto Add = [&facts](const std::string& strReason) {
        if (!strReason.empty() &&
            std::find(facts.reasons.begin(), facts.reasons.end(), strReason) == facts.reasons.end())
            facts.reasons.push_back(strReason);
    };
    // The chain check stops at its first fault; the dates and the names are looked at whatever
    // it found, so that the user hears every reason at once.
    Add(ChainReason(m_nChainError));
    // X509_cmp_current_time returns 0 on an error, so a date it cannot read adds no reason here or
    // below.
    if (pNotAfter != nullptr && X509_cmp_current_time(pNotAfter) < 0)
        Add(res::kCertExpired);
    if (pNotBefore != nullptr && X509_cmp_current_time(pNotBefore) > 0)
        Add(res::kCertNotYetValid);
    if (!MatchesHost(m_pCertificate, address))
        Add(FormatText(res::kCertWrongName, address.strHost.c_str()));
    return facts;
}
