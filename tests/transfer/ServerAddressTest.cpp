// The server field's forms and schemes, the ones refused, and the URL authority built from them.
#include "transfer/ServerAddress.h"
#include "res/Strings.h"

#include <QtTest>

// Two table-driven tests feed server fields to ParseServerName and compare the result with what
// each row expects. QtTest runs the slot ending in _data first, to fill the table, and then the
// slot of the same name once for each row, which fetches its columns by name. For an accepted
// field the parsed address goes on through ServerAuthority, so a row checks the way from typed
// text to URL part. For a refused one the reason is searched for the text the row gives. The
// second table holds the SFTP side, with the protocol and whether a port was typed.
class ServerAddressTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void sftp_data();
    void sftp();
};

// The values of a row are streamed in the order of the columns and with their exact types, so a
// new column needs a value in every row below. Refused rows fill host, port and security with
// placeholders that parse() doesn't compare.
void ServerAddressTest::parse_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("authority"); // accepted: the URL part; refused: in the reason
    // Kept as an int and compared after a cast. The rows without a scheme write 0, so 0 has to
    // stay the number of the enumerator such a field gets.
    QTest::addColumn<int>("security");         // FtpSecurity of an accepted field

    // No port typed means 21, and the authority writes the port out even when it is the default.
    QTest::newRow("host") << QByteArray("ftp.example.com") << true << QByteArray("ftp.example.com")
                          << 21 << QByteArray("ftp.example.com:21") << 0;
    QTest::newRow("host:port") << QByteArray("ftp.example.com:2121") << true
                               << QByteArray("ftp.example.com") << 2121
                               << QByteArray("ftp.example.com:2121") << 0;
    QTest::newRow("IPv4") << QByteArray("127.0.0.1") << true << QByteArray("127.0.0.1") << 21
                          << QByteArray("127.0.0.1:21") << 0;
    // The highest port there is; 65536 is refused further down, so the two rows pin the limit from
    // both sides.
    QTest::newRow("IPv4:port") << QByteArray("127.0.0.1:65535") << true << QByteArray("127.0.0.1")
                               << 65535 << QByteArray("127.0.0.1:65535") << 0;
    // The host is kept without its brackets, and ServerAuthority has to put them back, since
    // otherwise the port's colon couldn't be told from the address's own.
    QTest::newRow("[IPv6]:port") << QByteArray("[::1]:2121") << true << QByteArray("::1") << 2121
                                 << QByteArray("[::1]:2121") << 0;
    QTest::newRow("[IPv6]") << QByteArray("[2001:db8::7]") << true << QByteArray("2001:db8::7")
                            << 21 << QByteArray("[2001:db8::7]:21") << 0;
    // With more than one colon and no brackets the whole text is the address: the last "1" is not
    // taken as a port, and 21 applies.
    QTest::newRow("bare IPv6") << QByteArray("fe80::1") << true << QByteArray("fe80::1") << 21
                               << QByteArray("[fe80::1]:21") << 0;
    // The host keeps the zone with a plain "%". In a URL that sign starts an escape, so the
    // authority writes it as "%25".
    QTest::newRow("IPv6 zone escaped")
        << QByteArray("[fe80::1%eth0]:21") << true << QByteArray("fe80::1%eth0") << 21
        << QByteArray("[fe80::1%25eth0]:21") << 0;
    // Without a scheme the field is no URL: "%25" is the zone's own text, escaped once more.
    QTest::newRow("IPv6 zone %25 without a scheme")
        << QByteArray("[fe80::1%25eth0]:21") << true << QByteArray("fe80::1%25eth0") << 21
        << QByteArray("[fe80::1%2525eth0]:21") << 0;
    QTest::newRow("blanks around")
        << QByteArray("  host.example  ") << true << QByteArray("host.example") << 21
        << QByteArray("host.example:21") << 0;
    // The name's bytes pass through unchanged into host and authority; no conversion to the ASCII
    // form of the name is expected here.
    QTest::newRow("international name")
        << QByteArray("日本.example") << true << QByteArray("日本.example") << 21
        << QByteArray("日本.example:21") << 0;

    // An empty text is contained in any reason, so for rows like this one parse() asks only that
    // there is a reason and that it doesn't hold "pw".
    QTest::newRow("empty") << QByteArray("") << false << QByteArray() << 0 << QByteArray() << 0;
    QTest::newRow("blanks only") << QByteArray("   ") << false << QByteArray() << 0 << QByteArray()
                                 << 0;
    // A port made of digits but out of range is quoted alone in the reason, while a port that
    // isn't digits, as in the next rows, is reported with the field as typed.
    QTest::newRow("port 0") << QByteArray("host:0") << false << QByteArray() << 0
                            << QByteArray("\"0\"") << 0;
    QTest::newRow("port 65536") << QByteArray("host:65536") << false << QByteArray() << 0
                                << QByteArray("\"65536\"") << 0;
    QTest::newRow("port not a number")
        << QByteArray("host:ftp") << false << QByteArray() << 0 << QByteArray("host:ftp") << 0;
    QTest::newRow("empty port") << QByteArray("host:") << false << QByteArray() << 0
                                << QByteArray("host:") << 0;
    // Common number readers take a leading "+", so the digits have to be checked before the
    // conversion for this to be refused.
    QTest::newRow("signed port") << QByteArray("host:+21") << false << QByteArray() << 0
                                 << QByteArray("host:+21") << 0;
    // The value counts, not the number of digits: "00021" is 21, and the authority shows the plain
    // number.
    QTest::newRow("leading zeros") << QByteArray("host:00021") << true << QByteArray("host") << 21
                                   << QByteArray("host:21") << 0;
    // Eleven digits don't fit a 32-bit integer, so this row covers overflow as well as range. The
    // reason still quotes the digits as typed, not a wrapped number.
    QTest::newRow("port with many digits")
        << QByteArray("host:99999999999") << false << QByteArray() << 0
        << QByteArray("\"99999999999\"") << 0;
    // The reason names the part and never repeats the password in it.
    QTest::newRow("user part") << QByteArray("user:pw@host") << false << QByteArray() << 0
                               << QByteArray("\"@\"") << 0;
    QTest::newRow("other scheme") << QByteArray("scp://host") << false << QByteArray() << 0
                                  << QByteArray("\"scp://\"") << 0;
    // The reason quotes the surplus part from its first character on, here the slash.
    QTest::newRow("path") << QByteArray("host/dir") << false << QByteArray() << 0
                          << QByteArray("\"/dir\"") << 0;
    QTest::newRow("query") << QByteArray("host?x") << false << QByteArray() << 0
                           << QByteArray("\"?x\"") << 0;
    QTest::newRow("blank inside") << QByteArray("ho st") << false << QByteArray() << 0
                                  << QByteArray("ho st") << 0;
    QTest::newRow("unclosed bracket")
        << QByteArray("[::1") << false << QByteArray() << 0 << QByteArray("[::1") << 0;
    QTest::newRow("text after bracket")
        << QByteArray("[::1]x") << false << QByteArray() << 0 << QByteArray("[::1]x") << 0;
    // Brackets are for IPv6 addresses only, so a name inside them is refused even with a valid
    // port behind.
    QTest::newRow("name in brackets")
        << QByteArray("[host]:21") << false << QByteArray() << 0 << QByteArray("[host]:21") << 0;
    // A "]" within the zone would close the bracket early once the authority is built, giving a
    // different host and leftover text.
    QTest::newRow("bracket in zone")
        << QByteArray("[fe80::1%a]b]") << false << QByteArray() << 0 << QByteArray() << 0;
    QTest::newRow("port only") << QByteArray(":21") << false << QByteArray() << 0
                               << QByteArray(":21") << 0;

    // Schemes: ftp:// as without one, ftpes:// explicit TLS on 21, ftps:// implicit TLS on 990.
    const int plain = static_cast<int>(FtpSecurity::Plain);
    const int tlsExplicit = static_cast<int>(FtpSecurity::ExplicitTls);
    const int tlsImplicit = static_cast<int>(FtpSecurity::ImplicitTls);
    QTest::newRow("ftp://") << QByteArray("ftp://ftp.example.com") << true
                            << QByteArray("ftp.example.com") << 21
                            << QByteArray("ftp.example.com:21") << plain;
    // A lone "/" after the host is accepted and dropped, as URLs are often copied with it.
    // Anything behind that slash is refused, as the rows further down show.
    QTest::newRow("ftp:// with port and /")
        << QByteArray("ftp://ftp.example.com:2121/") << true << QByteArray("ftp.example.com")
        << 2121 << QByteArray("ftp.example.com:2121") << plain;
    QTest::newRow("ftpes://") << QByteArray("ftpes://ftp.example.com") << true
                              << QByteArray("ftp.example.com") << 21
                              << QByteArray("ftp.example.com:21") << tlsExplicit;
    QTest::newRow("ftpes:// with port")
        << QByteArray("ftpes://ftp.example.com:2121") << true << QByteArray("ftp.example.com")
        << 2121 << QByteArray("ftp.example.com:2121") << tlsExplicit;
    QTest::newRow("ftps:// on 990")
        << QByteArray("ftps://ftp.example.com") << true << QByteArray("ftp.example.com") << 990
        << QByteArray("ftp.example.com:990") << tlsImplicit;
    // A typed port replaces the scheme's 990, but the security still follows the scheme.
    QTest::newRow("ftps:// with port")
        << QByteArray("ftps://127.0.0.1:9990") << true << QByteArray("127.0.0.1") << 9990
        << QByteArray("127.0.0.1:9990") << tlsImplicit;
    QTest::newRow("ftps:// IPv6 in brackets")
        << QByteArray("ftps://[::1]") << true << QByteArray("::1") << 990 << QByteArray("[::1]:990")
        << tlsImplicit;
    // After a scheme the field is read as a URL, so "%25eth0" is decoded to "%eth0" for the host
    // and escaped once again for the authority. The same text without a scheme ends as "%2525eth0"
    // above.
    QTest::newRow("ftpes:// IPv6 zone as in a URL")
        << QByteArray("ftpes://[fe80::1%25eth0]:21") << true << QByteArray("fe80::1%eth0") << 21
        << QByteArray("[fe80::1%25eth0]:21") << tlsExplicit;
    // The scheme is matched without regard to case, while the host keeps the capitals it was typed
    // with.
    QTest::newRow("scheme in capitals")
        << QByteArray("FTPES://Host.Example") << true << QByteArray("Host.Example") << 21
        << QByteArray("Host.Example:21") << tlsExplicit;
    // The blanks have to go before the scheme is looked for, or the leading one would hide it.
    QTest::newRow("scheme, blanks around")
        << QByteArray(" ftps://host ") << true << QByteArray("host") << 990
        << QByteArray("host:990") << tlsImplicit;

    QTest::newRow("http://") << QByteArray("http://host") << false << QByteArray() << 0
                             << QByteArray("\"http://\"") << 0;
    QTest::newRow("ftpes:// with a path") << QByteArray("ftpes://host/htdocs") << false
                                          << QByteArray() << 0 << QByteArray("\"/htdocs\"") << 0;
    QTest::newRow("ftps:// with a query") << QByteArray("ftps://host/?x=1") << false << QByteArray()
                                          << 0 << QByteArray("\"/?x=1\"") << 0;
    // The type suffix is part of the FTP URL form, but it names a transfer and not a server, so it
    // is refused like a path.
    QTest::newRow("ftp:// with a type") << QByteArray("ftp://host/;type=i") << false << QByteArray()
                                        << 0 << QByteArray("\"/;type=i\"") << 0;
    QTest::newRow("ftpes:// with user and password")
        << QByteArray("ftpes://user:pw@host") << false << QByteArray() << 0 << QByteArray("\"@\"")
        << 0;
    QTest::newRow("ftps:// port 0")
        << QByteArray("ftps://host:0") << false << QByteArray() << 0 << QByteArray("\"0\"") << 0;
    QTest::newRow("ftpes:// port 65536") << QByteArray("ftpes://host:65536") << false
                                         << QByteArray() << 0 << QByteArray("\"65536\"") << 0;
    // After a scheme an IPv6 address needs its brackets: "::1:990" could be an address as a whole
    // or "::1" with port 990.
    QTest::newRow("ftps:// bare IPv6") << QByteArray("ftps://::1:990") << false << QByteArray() << 0
                                       << QByteArray("ftps://::1:990") << 0;
    QTest::newRow("scheme only") << QByteArray("ftpes://") << false << QByteArray() << 0
                                 << QByteArray("ftpes://") << 0;
    // Only the blanks at the field's ends are dropped; one between scheme and host stays and makes
    // the field invalid.
    QTest::newRow("blank after scheme") << QByteArray("ftpes:// host") << false << QByteArray() << 0
                                        << QByteArray("ftpes:// host") << 0;
    // Without "//" there is no scheme, so the reason names "/host" as a path, just as for
    // "host/dir".
    QTest::newRow("one slash") << QByteArray("ftpes:/host") << false << QByteArray() << 0
                               << QByteArray("\"/host\"") << 0;
    // Read as the host "ftps" with the port "host", which is not a number, the same case as
    // "host:ftp".
    QTest::newRow("scheme without slashes")
        << QByteArray("ftps:host") << false << QByteArray() << 0 << QByteArray("ftps:host") << 0;
}

void ServerAddressTest::parse() {
    QFETCH(QByteArray, field);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(QByteArray, authority);
    QFETCH(int, security);

    const ServerAddressResult parsed = ParseServerName(field.toStdString());
    const ServerAddress address = parsed ? parsed.Value() : ServerAddress{};
    const std::string strError = parsed ? std::string() : parsed.Failure();
    // A failed QCOMPARE returns from the function, so from here on the outcome is the one the row
    // expects.
    QCOMPARE(parsed.IsOk(), accepted);
    if (accepted) {
        QCOMPARE(QByteArray::fromStdString(address.strHost), host);
        QCOMPARE(address.nPort, port);
        QCOMPARE(QByteArray::fromStdString(ServerAuthority(address)), authority);
        QCOMPARE(static_cast<int>(address.nSecurity), security);
        QVERIFY(strError.empty());
    } else {
        QVERIFY(!strError.empty());
        QVERIFY2(QByteArray::fromStdString(strError).contains(authority), strError.c_str());
        // Checked for every refused row, so a reason's own wording must not contain "pw" either.
        QVERIFY2(!QByteArray::fromStdString(strError).contains("pw"), strError.c_str());
    }
}

void ServerAddressTest::sftp_data() {
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("sftp");
    QTest::addColumn<QByteArray>("authority"); // when accepted; else a text the refusal holds
    // Whether the field named the port: ssh takes the port of ~/.ssh/config only when not.
    QTest::addColumn<bool>("portGiven");
    // The port is 22 here although none was typed, so the number alone can't tell a default from a
    // choice; portGiven carries that.
    QTest::newRow("port 22 by default") << QByteArray("sftp://host.example") << true << true
                                        << QByteArray("host.example:22") << false;
    QTest::newRow("with port and /") << QByteArray("sftp://127.0.0.1:2222/") << true << true
                                     << QByteArray("127.0.0.1:2222") << true;
    QTest::newRow("IPv6 with port")
        << QByteArray("sftp://[::1]:2222") << true << true << QByteArray("[::1]:2222") << true;
    QTest::newRow("in capitals") << QByteArray("SFTP://Host") << true << true
                                 << QByteArray("Host:22") << false;
    QTest::newRow("ftp:// is not SFTP")
        << QByteArray("ftp://host:22") << true << false << QByteArray("host:22") << true;
    // For refused rows sftp and portGiven are placeholders, as the test returns before it compares
    // them.
    QTest::newRow("user part") << QByteArray("sftp://user:pw@host") << false << false
                               << QByteArray("\"@\"") << false;
    QTest::newRow("path") << QByteArray("sftp://host/htdocs") << false << false
                          << QByteArray("\"/htdocs\"") << false;
    QTest::newRow("port 0") << QByteArray("sftp://host:0") << false << false << QByteArray("\"0\"")
                            << false;
    QTest::newRow("bare IPv6") << QByteArray("sftp://::1:22") << false << false
                               << QByteArray("sftp://::1:22") << false;
    QTest::newRow("ssh://") << QByteArray("ssh://host") << false << false << QByteArray("sftp://")
                            << false;
}

void ServerAddressTest::sftp() {
    QFETCH(QByteArray, field);
    QFETCH(bool, accepted);
    QFETCH(bool, sftp);
    QFETCH(QByteArray, authority);
    QFETCH(bool, portGiven);
    const ServerAddressResult parsed = ParseServerName(field.toStdString());
    const ServerAddress address = parsed ? parsed.Value() : ServerAddress{};
    const std::string strError = parsed ? std::string() : parsed.Failure();
    QCOMPARE(parsed.IsOk(), accepted);
    if (!accepted) {
        QVERIFY2(QByteArray::fromStdString(strError).contains(authority), strError.c_str());
        QVERIFY(!QByteArray::fromStdString(strError).contains("pw"));
        return;
    }
    QCOMPARE(address.nProtocol == ServerProtocol::Sftp, sftp);
    QCOMPARE(address.nSecurity, FtpSecurity::Plain);
    QCOMPARE(QByteArray::fromStdString(ServerAuthority(address)), authority);
    QCOMPARE(address.bPortGiven, portGiven);
}

// The tests need no window system, so main() makes a QCoreApplication. The .moc file has to be
// included after the class, since the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(ServerAddressTest)
#include "ServerAddressTest.moc"
