// What the user is told about a server's certificate: its names, dates and fingerprints, and
// every reason why it does not verify for the host typed, on certificates made for the run.
#include "transfer/PeerCertificate.h"
#include "log/Format.h"
#include "res/Strings.h"
#include "support/TestCertificates.h"

#include <QtTest>

#include <openssl/x509_vfy.h>

namespace {

// Has CPeerCertificate parse certificates made at the start of the run and compares its report
// with the values expected. initTestCase() must succeed first: it fills m_certs, from which the
// later tests take a PEM text by name, and QtTest skips them when it fails. facts() and reasons()
// run once for each row of their _data() slots. Address() turns a typed host into the address that
// Facts() judges the certificate against, and WrongName() words the reason expected when the two
// do not match.
ServerAddress Address(const QByteArray& host) {
    ServerAddress address;
    address.strHost = host.toStdString();
    address.bIPv6 = host.contains(':');
    address.nPort = 2121;
    return address;
}

// Built from the program's own text, so rewording the message does not break the rows; the host is
// expected in it just as typed.
std::string WrongName(const char* pszHost) {
    return FormatText(res::kCertWrongName, pszHost);
}

} // namespace

// Makes the vector usable as a column type for addColumn() and QFETCH. It has to stand outside any
// namespace and before that first use.
Q_DECLARE_METATYPE(std::vector<std::string>)

class PeerCertificateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void facts_data();
    void facts();
    void reasons_data();
    void reasons();
    void hostileNamesAreShownHarmless();
    void textWithoutCertificateGivesNone();

private:
    CTestCertificates m_certs;
};

void PeerCertificateTest::initTestCase() {
    QVERIFY2(m_certs.Make(), qPrintable(m_certs.ErrorText()));
}

void PeerCertificateTest::facts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QByteArray>("issuer");
    QTest::newRow("signed by the test authority")
        << "server" << QByteArray("CN=Ferno Test Server, O=Ferno Test")
        << QByteArray("CN=Ferno Test CA, O=Ferno Test");
    QTest::newRow("self-signed") << "self-signed"
                                 << QByteArray("CN=Ferno Self-Signed, O=Ferno Test")
                                 << QByteArray("CN=Ferno Self-Signed, O=Ferno Test");
    QTest::newRow("other authority")
        << "untrusted" << QByteArray("CN=Ferno Untrusted, O=Ferno Test")
        << QByteArray("CN=Nobody's CA, O=Elsewhere");
}

void PeerCertificateTest::facts() {
    QFETCH(QString, name);
    QFETCH(QByteArray, subject);
    QFETCH(QByteArray, issuer);

    const auto pCertificate = CPeerCertificate::FromPem(m_certs.Pem(name).toStdString());
    QVERIFY(pCertificate);
    const PeerCertificateFacts facts = pCertificate->Facts(Address("127.0.0.1"));
    QCOMPARE(facts.strServer, std::string("127.0.0.1:2121"));
    QCOMPARE(QByteArray::fromStdString(facts.strSubject), subject);
    QCOMPARE(QByteArray::fromStdString(facts.strIssuer), issuer);
    // Computed by another library from the same file.
    QCOMPARE(QByteArray::fromStdString(facts.strFingerprint), m_certs.Fingerprint(name));
    QCOMPARE(QByteArray::fromStdString(pCertificate->Fingerprint()), m_certs.Fingerprint(name));
    QCOMPARE(QByteArray::fromStdString(pCertificate->KeyPin()), m_certs.KeyPin(name));
    // make_certs.py makes them valid from a day ago for 31 days, to the second, in UTC.
    const QRegularExpression time(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} UTC$"));
    QVERIFY2(time.match(QString::fromStdString(facts.strNotBefore)).hasMatch(),
             facts.strNotBefore.c_str());
    // chopped(4) takes off " UTC" so that the rest fits the format. An end date of another shape
    // would give an invalid time, for which daysTo() returns 0, so the check for 31 covers it too.
    const QDateTime notBefore =
        QDateTime::fromString(QString::fromStdString(facts.strNotBefore).chopped(4),
                              QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QDateTime notAfter =
        QDateTime::fromString(QString::fromStdString(facts.strNotAfter).chopped(4),
                              QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QCOMPARE(notBefore.daysTo(notAfter), 31);
    // Reads as "if this is the server certificate, there are no reasons"; for the other rows it
    // asks nothing, as reasons() covers them.
    QVERIFY(facts.reasons.empty() || name != "server");
}

void PeerCertificateTest::reasons_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("host");
    // The verdict of a chain check, handed to FromPem() by the row itself, so that a fault can be
    // tried without a connection that runs into it.
    QTest::addColumn<int>("chainError");
    // Compared as whole vectors, so the order counts: the fault of the chain comes first, then
    // what the certificate itself shows, such as its expiry or a wrong name.
    QTest::addColumn<std::vector<std::string>>("reasons");

    using Reasons = std::vector<std::string>;
    QTest::newRow("verified, IPv4 entry")
        << "server" << QByteArray("127.0.0.1") << X509_V_OK << Reasons{};
    QTest::newRow("verified, IPv6 entry")
        << "server" << QByteArray("::1") << X509_V_OK << Reasons{};
    QTest::newRow("verified, DNS entry")
        << "server" << QByteArray("localhost") << X509_V_OK << Reasons{};
    QTest::newRow("name in another case")
        << "server" << QByteArray("LocalHost") << X509_V_OK << Reasons{};
    QTest::newRow("another name") << "server" << QByteArray("ftp.example.com") << X509_V_OK
                                  << Reasons{WrongName("ftp.example.com")};
    QTest::newRow("another address")
        << "server" << QByteArray("127.0.0.2") << X509_V_OK << Reasons{WrongName("127.0.0.2")};
    // The zone after "%" names an interface of the local machine and cannot be in a certificate,
    // so the host has to match as "::1".
    QTest::newRow("IPv6 address with a zone")
        << "server" << QByteArray("::1%lo") << X509_V_OK << Reasons{};
    QTest::newRow("certificate for another host")
        << "wrong-host" << QByteArray("127.0.0.1") << X509_V_OK << Reasons{WrongName("127.0.0.1")};
    QTest::newRow("its own host") << "wrong-host" << QByteArray("wrong.example") << X509_V_OK
                                  << Reasons{};
    QTest::newRow("expired, as the chain check says")
        << "expired" << QByteArray("127.0.0.1") << int(X509_V_ERR_CERT_HAS_EXPIRED)
        << Reasons{res::kCertExpired};
    // The error passed in speaks of the issuer alone, so the expiry must be found from the
    // certificate's own dates. In the row before, error and dates both say expired, yet the reason
    // is listed once.
    QTest::newRow("expired, behind another fault of the chain")
        << "expired" << QByteArray("127.0.0.1") << int(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)
        << Reasons{res::kCertUnknownIssuer, res::kCertExpired};
    QTest::newRow("self-signed") << "self-signed" << QByteArray("127.0.0.1")
                                 << int(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)
                                 << Reasons{res::kCertSelfSigned};
    QTest::newRow("self-signed and another name")
        << "self-signed" << QByteArray("ftp.example.com")
        << int(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)
        << Reasons{res::kCertSelfSigned, WrongName("ftp.example.com")};
    QTest::newRow("unknown authority")
        << "untrusted" << QByteArray("127.0.0.1")
        << int(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY) << Reasons{res::kCertUnknownIssuer};
    // A revoked certificate gets the general text with OpenSSL's description put in, so this row
    // depends on OpenSSL's wording.
    QTest::newRow("another fault: OpenSSL's words")
        << "server" << QByteArray("127.0.0.1") << int(X509_V_ERR_CERT_REVOKED)
        << Reasons{FormatText(res::kCertOtherProblem, "certificate revoked")};
}

void PeerCertificateTest::reasons() {
    QFETCH(QString, name);
    QFETCH(QByteArray, host);
    QFETCH(int, chainError);
    QFETCH(std::vector<std::string>, reasons);

    const auto pCertificate =
        CPeerCertificate::FromPem(m_certs.Pem(name).toStdString(), chainError);
    QVERIFY(pCertificate);
    // The host comes in here and not in FromPem(): the same "server" certificate gives no reason
    // for "localhost" and one for "ftp.example.com".
    QCOMPARE(pCertificate->Facts(Address(host)).reasons, reasons);
}

void PeerCertificateTest::hostileNamesAreShownHarmless() {
    // Its subject holds a line break and a right-to-left override before "gnp.exe", which
    // would show as "exe.png".
    const auto pCertificate = CPeerCertificate::FromPem(m_certs.Pem("odd-names").toStdString());
    QVERIFY(pCertificate);
    const PeerCertificateFacts facts = pCertificate->Facts(Address("127.0.0.1"));
    for (const std::string& strText : {facts.strSubject, facts.strIssuer}) {
        const QByteArray text = QByteArray::fromStdString(strText);
        // The cast matters: where char is signed, the UTF-8 bytes from 0x80 up are negative and
        // would count as below 0x20, so the Japanese name would fail the check.
        QVERIFY2(std::none_of(text.begin(), text.end(),
                              [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
                 text.constData());
        // The override is the bytes E2 80 AE in UTF-8, none of them below 0x20, so the check
        // before this one cannot catch it.
        QVERIFY2(!text.contains("\u202e"), text.constData());
        QVERIFY2(text.contains("gnp.exe"), text.constData());
        // What is harmless has to survive: dropping everything outside ASCII would pass the two
        // checks above but lose this name.
        QVERIFY2(text.contains("O=テスト株式会社"), text.constData());
    }
}

void PeerCertificateTest::textWithoutCertificateGivesNone() {
    // Two ways to hold no certificate: no PEM block at all, and a block whose body does not
    // decode. Both give an empty result instead of an object without facts.
    QVERIFY(!CPeerCertificate::FromPem(""));
    QVERIFY(!CPeerCertificate::FromPem("-----BEGIN CERTIFICATE-----\nnot base64\n"
                                       "-----END CERTIFICATE-----\n"));
}

QTEST_GUILESS_MAIN(PeerCertificateTest)
#include "PeerCertificateTest.moc"
