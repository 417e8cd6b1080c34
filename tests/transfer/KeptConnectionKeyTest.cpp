// The kept connections' key: the same settings find the same connection, any other setting
// another, a part's bytes never move across into the next, and no password stands in the key.
#include "transfer/KeptConnectionKey.h"

#include <QtTest>

#include <openssl/evp.h>

// Checks KeptConnectionKey from two sides: pairs of setting lists are turned into keys and
// compared, and one key is worked out again with OpenSSL from text written by hand. QtTest runs
// keys() once for each row that keys_data() adds, so a new case needs just a row with two lists
// and the answer expected.
class KeptConnectionKeyTest : public QObject {
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
    void isTheDigestOfTheLengthedParts();
};

void KeptConnectionKeyTest::keys_data() {
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<bool>("same");
    const QStringList settings{"sftp", "example.org", "22", "user", "Secret-1", ""};
    QTest::newRow("same settings") << settings << settings << true;
    QStringList password = settings;
    password[4] = "Secret-2";
    QTest::newRow("another password") << settings << password << false;
    // Simply joined, both lists read "sftpexample.org22userSecret-1"; their lengths, 10 and 3
    // against 11 and 2, are what must tell them apart.
    QTest::newRow("a byte moved into the next part")
        << QStringList{"sftp", "example.or", "g22", "user", "Secret-1", ""} << settings << false;
    QTest::newRow("one part more, empty") << settings + QStringList{""} << settings << false;
    QTest::newRow("the parts in another order")
        << QStringList{"sftp", "example.org", "22", "Secret-1", "user", ""} << settings << false;
}

void KeptConnectionKeyTest::keys() {
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(bool, same);
    const auto keyOf = [](const QStringList& parts) {
        std::vector<std::string> strings;
        for (const QString& strPart : parts)
            strings.push_back(strPart.toStdString());
        // The parts are written out by index, so a row needs lists of six or seven parts; another
        // count needs a case of its own.
        switch (strings.size()) {
        case 6:
            return KeptConnectionKey(
                {strings[0], strings[1], strings[2], strings[3], strings[4], strings[5]});
        default:
            return KeptConnectionKey({strings[0], strings[1], strings[2], strings[3], strings[4],
                                      strings[5], strings[6]});
        }
    };
    const std::string strFirst = keyOf(first);
    const std::string strSecond = keyOf(second);
    // 32 bytes is a SHA-256 digest in raw form; written in hex it would take 64.
    QCOMPARE(strFirst.size(), std::size_t{32});
    QCOMPARE(strFirst == strSecond, same);
    for (const std::string& strKey : {strFirst, strSecond})
        QVERIFY(strKey.find("Secret") == std::string::npos);
}

void KeptConnectionKeyTest::isTheDigestOfTheLengthedParts() {
    // SHA-256 of "4:sftp0:8:Secret-1", worked out apart from the helper.
    const std::string strJoined = "4:sftp0:8:Secret-1";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    QVERIFY(EVP_Digest(strJoined.data(), strJoined.size(), digest, &nDigest, EVP_sha256(),
                       nullptr) == 1);
    // The empty middle part still adds its "0:", so leaving a part out and giving it empty lead to
    // different digests.
    QCOMPARE(KeptConnectionKey({"sftp", "", "Secret-1"}),
             std::string(reinterpret_cast<const char*>(digest), nDigest));
}

QTEST_GUILESS_MAIN(KeptConnectionKeyTest)
#include "KeptConnectionKeyTest.moc"
