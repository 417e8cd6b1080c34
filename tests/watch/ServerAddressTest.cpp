// The server field's forms, the ones refused, and the URL authority built from them.
#include "watch/ServerAddress.h"
#include "res/Strings.h"

#include <QtTest>

// Qt Test ties the two slots by name: parse_data() fills a table once, then parse() runs once for
// each row. An accepted row fixes the host, the port and the authority rebuilt from both; a
// refused row fixes the false result and some text the error has to contain.
class ServerAddressTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

// parse() fetches these columns by name and type, so a change here needs the same change there.
// Refused rows still give a host and a port because a row must fill all five columns, but parse()
// compares neither for them.
void ServerAddressTest::parse_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("authority"); // accepted: the URL part; refused: in the reason

    // Without a port in the field the result is 21, and the authority spells it out:
    // "ftp.example.com" becomes "ftp.example.com:21".
    QTest::newRow("host") << QByteArray("ftp.example.com") << true << QByteArray("ftp.example.com")
                          << 21 << QByteArray("ftp.example.com:21");
    QTest::newRow("host:port") << QByteArray("ftp.example.com:2121") << true
                               << QByteArray("ftp.example.com") << 2121
                               << QByteArray("ftp.example.com:2121");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1") << true << QByteArray("127.0.0.1") << 21
                          << QByteArray("127.0.0.1:21");
    // The highest port that fits; "port 65536" below is the other side of this limit.
    QTest::newRow("IPv4:port") << QByteArray("127.0.0.1:65535") << true << QByteArray("127.0.0.1")
                               << 65535 << QByteArray("127.0.0.1:65535");
    // The brackets belong to the notation and not to the host: "[::1]:2121" gives host "::1", and
    // ServerAuthority() puts the brackets back.
    QTest::newRow("[IPv6]:port") << QByteArray("[::1]:2121") << true << QByteArray("::1") << 2121
                                 << QByteArray("[::1]:2121");
    QTest::newRow("[IPv6]") << QByteArray("[2001:db8::7]") << true << QByteArray("2001:db8::7")
                            << 21 << QByteArray("[2001:db8::7]:21");
    // Several colons and no brackets mean the whole field is the address. Splitting at the last
    // colon would give host "fe80:" and port 1 instead.
    QTest::newRow("bare IPv6") << QByteArray("fe80::1") << true << QByteArray("fe80::1") << 21
                               << QByteArray("[fe80::1]:21");
    // The host keeps the zone's plain "%", but the authority needs "%25", because a percent sign
    // starts an escape sequence in a URL.
    QTest::newRow("IPv6 zone escaped")
        << QByteArray("[fe80::1%eth0]:21") << true << QByteArray("fe80::1%eth0") << 21
        << QByteArray("[fe80::1%25eth0]:21");
    QTest::newRow("blanks around")
        << QByteArray("  host.example  ") << true << QByteArray("host.example") << 21
        << QByteArray("host.example:21");
    // The name's bytes pass through unchanged, in the host as well as in the authority.
    QTest::newRow("international name")
        << QByteArray("日本.example") << true << QByteArray("日本.example") << 21
        << QByteArray("日本.example:21");

    // The default QByteArray() as last value is contained in any text, so this row asks just for
    // some error, not for a particular wording.
    QTest::newRow("empty") << QByteArray("") << false << QByteArray() << 0 << QByteArray();
    QTest::newRow("blanks only") << QByteArray("   ") << false << QByteArray() << 0 << QByteArray();
    // The inner quotes are part of the expectation: a number out of range is reported by itself as
    // "0", while a port that is no number is reported with the field around it.
    QTest::newRow("port 0") << QByteArray("host:0") << false << QByteArray() << 0
                            << QByteArray("\"0\"");
    QTest::newRow("port 65536") << QByteArray("host:65536") << false << QByteArray() << 0
                                << QByteArray("\"65536\"");
    QTest::newRow("port not a number")
        << QByteArray("host:ftp") << false << QByteArray() << 0 << QByteArray("host:ftp");
    QTest::newRow("empty port") << QByteArray("host:") << false << QByteArray() << 0
                                << QByteArray("host:");
    // Common integer conversions would read "+21" as 21, so digits have to be checked before
    // converting.
    QTest::newRow("signed port") << QByteArray("host:+21") << false << QByteArray() << 0
                                 << QByteArray("host:+21");
    // Leading zeros are dropped: "00021" is port 21, and the authority shows "host:21".
    QTest::newRow("leading zeros")
        << QByteArray("host:00021") << true << QByteArray("host") << 21 << QByteArray("host:21");
    // Too large for a 32-bit integer: it has to be refused with its digits quoted, not wrap round
    // into the valid range.
    QTest::newRow("port with many digits") << QByteArray("host:99999999999") << false
                                           << QByteArray() << 0 << QByteArray("\"99999999999\"");
    QTest::newRow("user part") << QByteArray("user:pw@host") << false << QByteArray() << 0
                               << QByteArray("user:pw@host");
    QTest::newRow("scheme") << QByteArray("ftp://host") << false << QByteArray() << 0
                            << QByteArray("ftp://host");
    QTest::newRow("path") << QByteArray("host/dir") << false << QByteArray() << 0
                          << QByteArray("host/dir");
    QTest::newRow("query") << QByteArray("host?x") << false << QByteArray() << 0
                           << QByteArray("host?x");
    QTest::newRow("blank inside") << QByteArray("ho st") << false << QByteArray() << 0
                                  << QByteArray("ho st");
    QTest::newRow("unclosed bracket")
        << QByteArray("[::1") << false << QByteArray() << 0 << QByteArray("[::1");
    QTest::newRow("text after bracket")
        << QByteArray("[::1]x") << false << QByteArray() << 0 << QByteArray("[::1]x");
    QTest::newRow("name in brackets")
        << QByteArray("[host]:21") << false << QByteArray() << 0 << QByteArray("[host]:21");
    // A "]" within the zone would close the bracketed host too early in the URL built from it.
    QTest::newRow("bracket in zone")
        << QByteArray("[fe80::1%a]b]") << false << QByteArray() << 0 << QByteArray();
    // A valid port does not make up for an empty host.
    QTest::newRow("port only") << QByteArray(":21") << false << QByteArray() << 0
                               << QByteArray(":21");
}

void ServerAddressTest::parse() {
    QFETCH(QByteArray, field);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(QByteArray, authority);

    SERVERADDRESS address;
    std::string strError;
    // This overload reports through its arguments. The error starts empty, so the check after an
    // accepted field shows that success writes nothing into it.
    const bool bAccepted = ParseServerName(field.toStdString(), address, strError);
    QCOMPARE(bAccepted, accepted);
    if (accepted) {
        QCOMPARE(QByteArray::fromStdString(address.strHost), host);
        QCOMPARE(address.nPort, port);
        QCOMPARE(QByteArray::fromStdString(ServerAuthority(address)), authority);
        QVERIFY(strError.empty());
    } else {
        QVERIFY(!strError.empty());
        // The column has a second use here: it holds the part of the user's input that the reason
        // must repeat. The full reason is printed when it does not.
        QVERIFY2(QByteArray::fromStdString(strError).contains(authority), strError.c_str());
    }
}

// Creates a QCoreApplication, so the test runs without a display. The .moc include after it is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ServerAddressTest)
#include "ServerAddressTest.moc"
