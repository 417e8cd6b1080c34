// The SFTP packet writer and reader: what one writes the other reads back, and a packet cut short
// or lying about a length is refused rather than read past its end.
#include "sftp/SftpPacket.h"

#include <QtTest>

using namespace sftp;

// Packets are built and parsed in memory, without a server. The round trip feeds a CPacketWriter's
// output to a CPacketReader after dropping the four length bytes, which the reader does not
// expect. The other tests give the reader hand-made bodies, or ask a finished writer for more.
class SftpPacketTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip();
    void finishedWriterGivesNoSecondPacket();
    void shortPackets_data();
    void shortPackets();
    void failedReadStaysFailed_data();
    void failedReadStaysFailed();
};

void SftpPacketTest::roundTrip() {
    FileAttributes attributes;
    attributes.nFlags = SSH_FILEXFER_ATTR_PERMISSIONS | SSH_FILEXFER_ATTR_SIZE;
    attributes.nPermissions = 0644;
    // Needs more than 32 bits, so a size cut to an integer would not come back equal.
    attributes.nSize = 0x123456789aULL;
    CPacketWriter writer(SSH_FXP_OPEN, 7);
    writer.Text("/htdocs/index.html").U32(SSH_FXF_WRITE).Attributes(attributes).U64(1ULL << 40);
    const std::string strPacket = writer.Finish();
    // The length is big-endian and counts what follows it: 1 type, 4 id, 4 + 18 path, 4 flags, 16
    // attributes and 8 for the last integer make 55. Below 256 the last of the four bytes holds it
    // all.
    QCOMPARE(strPacket.size() - 4, std::size_t{static_cast<unsigned char>(strPacket[3])});
    CPacketReader reader(std::string_view(strPacket).substr(4));
    QCOMPARE(reader.U8().value_or(0), std::uint8_t{SSH_FXP_OPEN});
    QCOMPARE(reader.U32().value_or(0), 7U);
    QCOMPARE(std::string(reader.Text().value_or("")), std::string("/htdocs/index.html"));
    QCOMPARE(reader.U32().value_or(0), std::uint32_t{SSH_FXF_WRITE});
    const auto read = reader.Attributes();
    QVERIFY(read.has_value());
    const FileAttributes got = read.value_or(FileAttributes{});
    QVERIFY(got.HasPermissions());
    QCOMPARE(got.nPermissions, 0644U);
    QCOMPARE(got.nSize, 0x123456789aULL);
    QCOMPARE(reader.U64().value_or(0), 1ULL << 40);
    QVERIFY(reader.AtEnd());
}

void SftpPacketTest::finishedWriterGivesNoSecondPacket() {
    CPacketWriter writer(SSH_FXP_CLOSE, 3);
    writer.Text("handle");
    QVERIFY(!writer.Finish().empty());
    std::string strBuffer = "bytes of an earlier packet";
    // The old bytes must go, or a caller would send an earlier packet again.
    writer.FinishInto(strBuffer);
    QVERIFY(strBuffer.empty());
    QVERIFY(writer.Finish().empty());
}

void SftpPacketTest::shortPackets_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    // Announces 0x1000 = 4096 bytes and has 3. The explicit sizes keep the zero bytes, and the
    // split literal stops "abc" from being read as part of the hex escape.
    QTest::newRow("string longer than the packet") << QByteArray("\x00\x00\x10\x00"
                                                                 "abc",
                                                                 7);
    QTest::newRow("attributes cut in the size") << QByteArray("\x00\x00\x00\x01\x00\x00", 6);
    QTest::newRow("extended attributes without pairs")
        << QByteArray("\x80\x00\x00\x00\x00\x00\x00\x02", 8);
}

void SftpPacketTest::shortPackets() {
    QFETCH(QByteArray, body);
    const std::string_view view(body.constData(), static_cast<std::size_t>(body.size()));
    CPacketReader text(view);
    // From four bytes on a string can be valid: the 6-byte row reads as length 1 and one zero
    // byte.
    QVERIFY(!text.Text() || body.size() >= 4);
    CPacketReader attributes(view);
    // As attributes, the 7-byte row starts with flags 0x1000, which announce neither a size nor
    // permissions, so nothing is demanded of it.
    if (body.size() != 7)
        QVERIFY(!attributes.Attributes());
    CPacketReader integers(view);
    // Three integers use up to 12 bytes and the longest body has 8, so the fourth read must fail
    // in every row.
    for (int n = 0; n < 3; ++n)
        integers.U32();
    QVERIFY(!integers.U32());
}

void SftpPacketTest::failedReadStaysFailed_data() {
    // After the read that ran out, the bytes still there would read as a smaller field.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("first"); // the read that runs out
    QTest::newRow("integer cut short, then a byte") << QByteArray("\x01\x02\x03", 3) << "u32";
    QTest::newRow("string longer than the rest, then its bytes as an integer")
        << QByteArray("\x00\x00\x00\x09"
                      "abcd",
                      8)
        << "text";
    // Flag 4 announces four bytes of permissions, and three are left.
    QTest::newRow("attributes cut in the permissions, then the rest")
        << QByteArray("\x00\x00\x00\x04\x00\x00\x01", 7) << "attributes";
}

void SftpPacketTest::failedReadStaysFailed() {
    QFETCH(QByteArray, body);
    QFETCH(QString, first);
    CPacketReader reader(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (first == QLatin1String("u32"))
        QVERIFY(!reader.U32());
    else if (first == QLatin1String("text"))
        QVERIFY(!reader.Text());
    else
        QVERIFY(!reader.Attributes());
    QVERIFY(reader.Failed());
    QVERIFY(!reader.U8());
    QVERIFY(!reader.U32());
    // AtEnd() is false after a failure, although nothing may be left, so one check at the end of a
    // parse also covers the reads before it.
    QVERIFY(!reader.AtEnd());
}

QTEST_GUILESS_MAIN(SftpPacketTest)
#include "SftpPacketTest.moc"
