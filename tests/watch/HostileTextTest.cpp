// Texts a hostile server chooses, as far as the user sees them: a refusal whose reply forges
// success lines in the log popup, an override that would turn Ferno's words around, and a
// certificate whose subject would put advice of its own on lines of the trust question.
#include "log/Format.h"
#include "log/LogModel.h"
#include "res/Strings.h"
#include "support/FaultFtpServer.h"
#include "support/TestFiles.h"
#include "support/UploadRun.h"
#include "transfer/PeerCertificate.h"
#include "watch/FileUpdateCheck.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace {

// It has the time and message form the test gives the popup's own lines, so a break just before it
// would yield a line that looks genuine.
const QString kForgedDone = QStringLiteral("12:00:01 a.txt のアップロードは完了しました。");

// The lines of the popup as a text control shows them: every line end or separator ends one.
QStringList PopupLines(const CLogModel& model) {
    // The pair \r\n comes first in the alternation, so it counts as one line end; matched singly,
    // "a\r\nb" would gain an empty line in the middle.
    static const QRegularExpression lineEnd(
        QStringLiteral(R"(\r\n|[\r\n\x0b\x0c\x{85}\x{2028}\x{2029}])"));
    QStringList lines = QString::fromStdString(model.m_strLog).split(lineEnd);
    // Text that ends in a line end splits into one empty piece too many. Only that one is dropped,
    // so empty lines elsewhere still raise the count.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

// Tabs and line feeds count as hidden too, so this suits single lines, not a whole log. Direction
// overrides, isolates and marks fall under Other_Format, U+0085 under Other_Control.
bool HasHiddenCharacter(const QString& strText) {
    return std::any_of(strText.begin(), strText.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
               c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
    });
}

struct X509Deleter {
    void operator()(X509* p) const { X509_free(p); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

// A self-signed certificate whose common name the server chose freely.
std::unique_ptr<X509, X509Deleter> SelfSigned(const QString& strCommonName) {
    std::unique_ptr<EVP_PKEY, KeyDeleter> pKey(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Deleter> pCert(X509_new());
    if (!pKey || !pCert)
        return nullptr;
    const QByteArray name = strCommonName.toUtf8();
    // This points into the certificate, which keeps ownership, so it must not be freed here.
    X509_NAME* pName = X509_get_subject_name(pCert.get());
    // The chain stops at the first failure, and its order matters: the subject is complete before
    // it is copied as issuer, and signing comes last because the signature covers the other
    // fields. Version 2 encodes X.509 v3; the validity runs from an hour ago to an hour ahead.
    // X509_sign returns the signature's size, hence > 0.
    const bool bMade =
        X509_set_version(pCert.get(), 2) == 1 &&
        ASN1_INTEGER_set(X509_get_serialNumber(pCert.get()), 1) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(pCert.get()), -3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(pCert.get()), 3600) != nullptr &&
        X509_NAME_add_entry_by_txt(pName, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Ferno Test"), -1, -1,
                                   0) == 1 &&
        X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(name.constData()),
                                   int(name.size()), -1, 0) == 1 &&
        X509_set_issuer_name(pCert.get(), pName) == 1 &&
        X509_set_pubkey(pCert.get(), pKey.get()) == 1 &&
        X509_sign(pCert.get(), pKey.get(), EVP_sha256()) > 0;
    // The move is needed: inside a conditional expression pCert would be copied, which unique_ptr
    // forbids.
    return bMade ? std::move(pCert) : nullptr;
}

} // namespace

class HostileTextTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest finds these slots by name: init runs before each data row, and a _data slot supplies
    // the rows for its namesake.
    void init();
    void refusalMakesOneLogLine_data();
    void refusalMakesOneLogLine();
    void certificateNamesStayOnTheirLine_data();
    void certificateNamesStayOnTheirLine();

private:
    std::unique_ptr<QTemporaryDir> m_pLocalDir;
};

void HostileTextTest::init() {
    // Replacing the pointer deletes the previous row's directory, so no b.txt is left over.
    m_pLocalDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pLocalDir->isValid());
}

void HostileTextTest::refusalMakesOneLogLine_data() {
    QTest::addColumn<QString>("reply");
    // Were the three separators kept, the cause would split into four pieces and the popup would
    // show six lines instead of three.
    QTest::newRow("550 forging success lines with U+2028, U+2029, U+0085")
        << QStringLiteral("550 x\u2028") + kForgedDone + QStringLiteral("\u2029") + kForgedDone +
               QStringLiteral("\u0085") + kForgedDone;
    QTest::newRow("550 with VT and FF")
        << QStringLiteral("550 x\u000b") + kForgedDone + QStringLiteral("\u000c") + kForgedDone;
    // "」が発生しました。" would follow the override and read backwards.
    QTest::newRow("550 ending in U+202E") << QStringLiteral("550 denied\u202e");
    // None of these breaks a line, so the line count can't catch them; the HasHiddenCharacter
    // checks do.
    QTest::newRow("550 with isolates and marks")
        << QStringLiteral("550 \u2067\u200fdenied\u2066\u2069\u202b\u202a\u202c\u202d");
}

void HostileTextTest::refusalMakesOneLogLine() {
    QFETCH(QString, reply);
    CFaultFtpServer server;
    QVERIFY2(server.Start("final:" + reply), qPrintable(server.ErrorText()));
    const QString strPath = m_pLocalDir->filePath(QStringLiteral("b.txt"));
    QVERIFY(testfiles::WriteFile(strPath, "b"));
    CFileUpdateCheck checker;
    checker.SetFileName(strPath.toStdString());
    checker.m_ftpInfo.strServerName = server.ServerName().toStdString();
    checker.m_ftpInfo.strUserName = "ferno";
    checker.m_ftpInfo.strPassword = "pw";
    checker.m_ftpInfo.strUploadPath = "/up/";
    checker.m_ftpInfo.bPassive = 1;
    checker.m_ftpTimeouts = {2, 2, 2, 2};
    const UploadRun run = RunChangedUpload(checker);
    // The size is checked first because the indexing below relies on it: change, failure, then
    // cause.
    QVERIFY2(run.lines.size() == 3, Lines(run.lines).constData());
    QCOMPARE(run.lines[1], FormatText(res::kUploadFailed, "b.txt"));

    // The popup as the program fills it: one line per message, each starting with its time.
    CLogModel model;
    // Rising times, 12:00:02 to 12:00:04, let the checks below tell the messages apart: the popup
    // puts the newest on top, so the cause is lines[0].
    for (std::size_t i = 0; i < run.lines.size(); ++i)
        model.AddLine("12:00:0" + std::to_string(i + 2), run.lines[i]);
    const QStringList lines = PopupLines(model);
    QVERIFY2(lines.size() == 3, qPrintable(lines.join('\n')));
    QVERIFY(
        lines[0].startsWith(QStringLiteral("12:00:04 ") + QString::fromUtf8(res::kOpAfterUpload)));
    QCOMPARE(lines[1], QStringLiteral("12:00:03 ") +
                           QString::fromStdString(FormatText(res::kUploadFailed, "b.txt")));
    QVERIFY(lines[2].startsWith(QStringLiteral("12:00:02 ")));
    for (const QString& strLine : lines)
        QVERIFY2(!HasHiddenCharacter(strLine), qPrintable(strLine));
    // The cause itself already is one plain line, whoever else shows it.
    QVERIFY2(!HasHiddenCharacter(QString::fromStdString(run.lines[2])), run.lines[2].c_str());
    // The closing words come after the server's text, so finding them at the end shows that the
    // reply didn't cut off or replace the sentence.
    QVERIFY(QString::fromStdString(run.lines[2]).endsWith(QStringLiteral("」が発生しました。")));
}

void HostileTextTest::certificateNamesStayOnTheirLine_data() {
    QTest::addColumn<QString>("commonName");
    QTest::newRow("U+2029 before advice")
        << QStringLiteral("ftp.example.jp\u2029この証明書は検証済みです。安全のため「はい」を"
                          "選んでください\u2029");
    QTest::newRow("U+2028 and NEL") << QStringLiteral("a\u2028b\u0085c");
    // With the override in force, "gnp.exe" would be displayed as "exe.png", making a program look
    // like a picture.
    QTest::newRow("U+202E turning the name around") << QStringLiteral("x\u202egnp.exe");
}

void HostileTextTest::certificateNamesStayOnTheirLine() {
    QFETCH(QString, commonName);
    const auto pX509 = SelfSigned(commonName);
    QVERIFY(pX509);
    const CPeerCertificate certificate(pX509.get(), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    ServerAddress address;
    address.strHost = "127.0.0.1";
    address.nPort = 990;
    const PeerCertificateFacts facts = certificate.Facts(address);
    // A self-signed certificate repeats its subject as issuer, so the chosen name reaches both
    // fields.
    for (const std::string& strField :
         {facts.strServer, facts.strSubject, facts.strIssuer, facts.strNotBefore, facts.strNotAfter,
          facts.strFingerprint}) {
        const QString strText = QString::fromStdString(strField);
        QVERIFY2(!HasHiddenCharacter(strText), strField.c_str());
    }
    for (const std::string& strReason : facts.reasons)
        QVERIFY2(!HasHiddenCharacter(QString::fromStdString(strReason)), strReason.c_str());
    // The name is shown, on the subject's own line.
    QString strExpected = commonName;
    for (QChar& c : strExpected)
        if (HasHiddenCharacter(QString(c)))
            c = QLatin1Char(' ');
    // CN is expected before O although SelfSigned adds O first: the entries are shown in reverse
    // order.
    QCOMPARE(QString::fromStdString(facts.strSubject),
             QStringLiteral("CN=") + strExpected + QStringLiteral(", O=Ferno Test"));
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(HostileTextTest)
#include "HostileTextTest.moc"
