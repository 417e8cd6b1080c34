// The copy's reading side: batches of any size read straight from the file, the line ends of a
// text-mode copy, and the ends a file that shrinks, grows or cannot be read gives it.
#include "transfer/PieceReader.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

// Runs CPieceReader over real files in a temporary directory and checks the bytes it hands out,
// its last return value and its counters. Drain() calls Fill() until it returns 0 or less: 0 means
// that the size given to the reader was reached, -1 that the copy ended early, and Shrank() and
// ReadError() then tell why. The size is fixed when the reader is made, so a test can cut the file
// afterwards or give a size below the real one. A third argument of true turns on the line ends of
// text mode.
class PieceReaderTest : public QObject {
    Q_OBJECT

private slots:
    void batches_data();
    void batches();
    void fileThatShrankEndsTheCopy();
    void fileThatGrewIsReadToItsSizeOnly();
    void textLineEnds_data();
    void textLineEnds();
    void readErrorEndsTheCopy();

private:
    // Fills batches of nRoom bytes until the reader ends; the result, and the reader's last value.
    static QByteArray Drain(CPieceReader& reader, std::size_t nRoom, std::ptrdiff_t& nLast) {
        QByteArray out;
        std::vector<char> batch(nRoom);
        // The limit keeps a reader that never ends from hanging the test. It is far above what the
        // rows need: 2049 bytes, one at a time, take 2049 calls and one more for the end.
        for (int nGuard = 0; nGuard < 1000000; ++nGuard) {
            nLast = reader.Fill(batch.data(), nRoom);
            if (nLast <= 0)
                break;
            // Looked at before the bytes are used, since a count above the room would make
            // append() read past the batch. The word returned matches no expected content, so the
            // caller's comparison fails.
            if (static_cast<std::size_t>(nLast) > nRoom)
                return "overflow";
            out.append(batch.data(), nLast);
        }
        return out;
    }

    QTemporaryDir m_dir;
};

void PieceReaderTest::batches_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("room");
    QTest::newRow("empty file") << 0 << 65536;
    QTest::newRow("2049 bytes, one batch") << 2049 << 65536;
    // The end is not announced with the last bytes: even when one call hands out all 1024, it
    // takes another to return 0.
    QTest::newRow("room the file's size") << 1024 << 1024;
    QTest::newRow("room one short of the size") << 1024 << 1023;
    QTest::newRow("byte by byte") << 2049 << 1;
    QTest::newRow("room of 1000") << 5000 << 1000;
    // Three full batches make 4608 bytes, which leaves 392 for the last, so the batches do not
    // line up with the file's end.
    QTest::newRow("room of a piece and a half") << 5000 << 1536;
    QTest::newRow("more than one batch") << 200000 << 65536;
    QTest::newRow("large batches") << 3000000 << 524288;
}

void PieceReaderTest::batches() {
    QFETCH(int, size);
    QFETCH(int, room);
    const QString strPath = m_dir.filePath("f.bin");
    const QByteArray content = testfiles::RandomBytes(size, static_cast<quint32>(size + room));
    QVERIFY(testfiles::WriteFile(strPath, content));
    platform::CLocalFile file;
    QCOMPARE(file.Open(strPath.toStdString()), 0);
    CPieceReader reader(file, static_cast<std::uint64_t>(size));
    // Starts at a value the test does not expect, so the comparison below holds only if Drain()
    // has set it.
    std::ptrdiff_t nLast = -2;
    const QByteArray out = Drain(reader, static_cast<std::size_t>(room), nLast);
    QCOMPARE(nLast, std::ptrdiff_t(0));
    QCOMPARE(out.size(), content.size());
    QVERIFY(out == content);
    QCOMPARE(reader.BytesRead(), static_cast<std::uint64_t>(size));
    QVERIFY(!reader.Shrank());
}

void PieceReaderTest::fileThatShrankEndsTheCopy() {
    const QString strPath = m_dir.filePath("shrinks.bin");
    const QByteArray content = testfiles::RandomBytes(5000, 7);
    QVERIFY(testfiles::WriteFile(strPath, content));
    platform::CLocalFile file;
    QCOMPARE(file.Open(strPath.toStdString()), 0);
    CPieceReader reader(file, 5000);
    // Cut once the file is open and the reader made, so the reader still counts on 5000 bytes and
    // meets the end at 3000.
    QVERIFY(QFile::resize(strPath, 3000));
    std::ptrdiff_t nLast = 0;
    const QByteArray out = Drain(reader, 1024, nLast);
    QCOMPARE(nLast, std::ptrdiff_t(-1));
    QVERIFY(reader.Shrank());
    // No error number goes with a shrunken file, as reading at its end is no failure.
    // readErrorEndsTheCopy() expects the reverse: a number, and Shrank() false.
    QCOMPARE(reader.ReadError(), 0);
    QCOMPARE(reader.BytesRead(), std::uint64_t(3000));
    // What was handed out is the file's start, up to where it ended.
    QVERIFY(out == content.left(3000));
}

void PieceReaderTest::fileThatGrewIsReadToItsSizeOnly() {
    const QString strPath = m_dir.filePath("grows.bin");
    const QByteArray content = testfiles::RandomBytes(3000, 8);
    QVERIFY(testfiles::WriteFile(strPath, content));
    platform::CLocalFile file;
    QCOMPARE(file.Open(strPath.toStdString()), 0);
    // Sized at 1000, grown since: not one byte past the size goes out.
    CPieceReader reader(file, 1000);
    std::ptrdiff_t nLast = -2;
    const QByteArray out = Drain(reader, 65536, nLast);
    QCOMPARE(nLast, std::ptrdiff_t(0));
    // The room would hold the whole 3000 bytes, so it is the size that stops the copy at 1000.
    QVERIFY(out == content.left(1000));
}

void PieceReaderTest::textLineEnds_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("room");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("bare LF") << QByteArray("a\nb\n") << 65536 << QByteArray("a\r\nb\r\n");
    QTest::newRow("CRLF stays") << QByteArray("a\r\nb\r\n") << 65536 << QByteArray("a\r\nb\r\n");
    // In turn: a bare LF gains a CR, a CRLF stays, a lone CR stays, a CRLF stays, and the last LF
    // gains a CR.
    QTest::newRow("mixed") << QByteArray("\n\r\n\r\r\n\n") << 65536
                           << QByteArray("\r\n\r\n\r\r\n\r\n");
    QTest::newRow("lone CR stays") << QByteArray("a\rb") << 65536 << QByteArray("a\rb");
    QTest::newRow("no line end") << QByteArray("abc") << 65536 << QByteArray("abc");
    // A CRLF split between two reads, and an expanded LF split between two batches.
    QTest::newRow("CR ends a read") << QByteArray("ab\r\ncd") << 6 << QByteArray("ab\r\ncd");
    // With room for one byte, an added CR goes out in one call and its LF has to wait for the
    // next. The reader must also remember a CR it has already handed out, or "\r\n" would become
    // "\r\r\n".
    QTest::newRow("byte by byte") << QByteArray("a\nb\r\n\n") << 1 << QByteArray("a\r\nb\r\n\r\n");
    QTest::newRow("two bytes of room") << QByteArray("\n\n\n") << 2 << QByteArray("\r\n\r\n\r\n");
}

void PieceReaderTest::textLineEnds() {
    QFETCH(QByteArray, content);
    QFETCH(int, room);
    QFETCH(QByteArray, expected);
    const QString strPath = m_dir.filePath("text.txt");
    QVERIFY(testfiles::WriteFile(strPath, content));
    platform::CLocalFile file;
    QCOMPARE(file.Open(strPath.toStdString()), 0);
    // The size counts the bytes of the file, not those handed out: "\n\n\n" has size 3 and gives
    // 6.
    CPieceReader reader(file, static_cast<std::uint64_t>(content.size()), true);
    std::ptrdiff_t nLast = -2;
    const QByteArray out = Drain(reader, static_cast<std::size_t>(room), nLast);
    QCOMPARE(nLast, std::ptrdiff_t(0));
    QCOMPARE(out, expected);
}

void PieceReaderTest::readErrorEndsTheCopy() {
    // A directory opens for reading, but every read of it fails.
    const QString strPath = m_dir.filePath("dir");
    QVERIFY(QDir().mkpath(strPath));
    platform::CLocalFile file;
    // Open() already reports the error, yet the test goes on with the same object to see the
    // reader meet the failure itself.
    QCOMPARE(file.Open(strPath.toStdString()), EISDIR);
    // The size must be above 0 for a read to be tried; with 0 the copy would end normally, as the
    // empty file does in batches().
    CPieceReader reader(file, 4096);
    std::ptrdiff_t nLast = 0;
    QVERIFY(Drain(reader, 65536, nLast).isEmpty());
    QCOMPARE(nLast, std::ptrdiff_t(-1));
    QCOMPARE(reader.ReadError(), EISDIR);
    QVERIFY(!reader.Shrank());
}

QTEST_GUILESS_MAIN(PieceReaderTest)
#include "PieceReaderTest.moc"
