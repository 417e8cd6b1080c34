// The log text's line format and its cut at 1024 bytes.
#include "log/LogText.h"

#include <QtTest>

// Checks to the byte how a new line goes in front of the older text and what the size limit
// removes. A table of old text, message and expected result drives PrependLine with a fixed time,
// so the expected bytes can be written out in full. A second test shifts multi-byte characters
// against the limit, and the last checks the clock text by pattern, since its value changes from
// run to run.
class LogTextTest : public QObject {
    Q_OBJECT

private slots:
    void prependLine_data();
    void prependLine();
    void cutNeverSplitsACharacter();
    void timeOfDayFormat();
};

void LogTextTest::prependLine_data() {
    QTest::addColumn<QByteArray>("oldLog");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray older = "09:00:00 older\r\n";
    QTest::newRow("first line") << QByteArray() << QByteArray("start")
                                << QByteArray("12:34:56 start\r\n");
    // An empty message still makes a line: the time, the blank after it and the line end are
    // written.
    QTest::newRow("empty message") << QByteArray() << QByteArray() << QByteArray("12:34:56 \r\n");
    QTest::newRow("newest first") << older << QByteArray("newer")
                                  << QByteArray("12:34:56 newer\r\n") + older;
    // 8 + 1 + 1013 + 2 = 1024: the line fills the text exactly and the older lines go.
    QTest::newRow("1013 bytes fill the text")
        << older << QByteArray(1013, 'a')
        << QByteArray("12:34:56 ") + QByteArray(1013, 'a') + "\r\n";
    // 9 + 1015 = 1024, so the limit is reached before the CR.
    QTest::newRow("1015 bytes lose the line end")
        << older << QByteArray(1015, 'b') << QByteArray("12:34:56 ") + QByteArray(1015, 'b');
    // 9 + 1014 = 1023 leaves one byte, which the CR takes; the cut counts bytes and does not keep
    // CR and LF together.
    QTest::newRow("1014 bytes keep a lone CR")
        << older << QByteArray(1014, 'c') << QByteArray("12:34:56 ") + QByteArray(1014, 'c') + "\r";
    // "あ" is three bytes; 9 + 1014 = 1023, and the next character would end at byte 1026.
    QTest::newRow("cut inside a character drops it")
        << QByteArray() << QByteArray(1014, 'd') + "あ"
        << QByteArray("12:34:56 ") + QByteArray(1014, 'd');
    QTest::newRow("cut inside the oldest line")
        << QByteArray(1000, 'o') << QByteArray("x")
        << (QByteArray("12:34:56 x\r\n") + QByteArray(1000, 'o')).left(1024);
}

void LogTextTest::prependLine() {
    QFETCH(QByteArray, oldLog);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    const std::string strResult =
        logtext::PrependLine(oldLog.toStdString(), "12:34:56", message.toStdString());
    QCOMPARE(QByteArray::fromStdString(strResult), expected);
    QVERIFY(strResult.size() <= logtext::kMaxLogBytes);
}

void LogTextTest::cutNeverSplitsACharacter() {
    // Three-byte characters shifted by 0, 1 and 2 bytes against the cut: the result stays valid.
    for (int nShift = 0; nShift < 3; ++nShift) {
        std::string strMessage(static_cast<std::size_t>(nShift), 'x');
        // 400 characters of three bytes are 1200 bytes, so the limit cuts the message at every
        // shift.
        for (int i = 0; i < 400; ++i)
            strMessage += "監";
        const std::string strLog = logtext::PrependLine({}, "00:00:00", strMessage);
        QVERIFY(strLog.size() <= 1024);
        // Dropping a split character costs at most two bytes: shifts 0, 1 and 2 end at 1023, 1024
        // and 1022 bytes.
        QVERIFY(strLog.size() >= 1022);
        const QString strDecoded = QString::fromUtf8(strLog);
        QCOMPARE(strDecoded.toUtf8().toStdString(), strLog); // round trip: no broken sequence
    }
}

void LogTextTest::timeOfDayFormat() {
    const std::string strTime = logtext::FormatTimeOfDay(std::time(nullptr));
    // Both anchors and the fixed digit pairs demand leading zeros, which gives the eight bytes the
    // sums above count on.
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$")
                .match(QString::fromStdString(strTime))
                .hasMatch());
}

QTEST_GUILESS_MAIN(LogTextTest)
#include "LogTextTest.moc"
