// The control connection's reading: final reply lines out of bytes in any pieces, their codes,
// command verbs, and server text made fit for one log line.
#include "transfer/FtpReply.h"

#include <QtTest>

// Feeds hand-written FTP bytes and strings to CFtpReplyLines and to the functions that read reply
// codes, command verbs, log text and file modes, with no server involved. The table-driven tests
// come in pairs: the one ending in _data fills a table, and Qt runs its partner once per row.
// QFETCH finds a column by name and type, so both must stay as addColumn declared them. The two
// tests of limits have no table; they take one reader through a fixed order of calls, because what
// Take gives depends on the bytes it was handed before.
class FtpReplyTest : public QObject {
    Q_OBJECT

private slots:
    void finalLines_data();
    void finalLines();
    void unendedLineIsBounded();
    void manyContinuationLinesAreBounded();
    void commandVerb_data();
    void commandVerb();
    void logSafeText_data();
    void logSafeText();
    void unixMode_data();
    void unixMode();
};

// Each row pairs raw bytes with the replies they must yield. A multi-line reply becomes one line:
// the code once, then the text of its lines joined by single blanks. An empty list means that no
// reply is complete.
void FtpReplyTest::finalLines_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one reply") << QByteArray("220 Welcome\r\n") << QStringList{"220 Welcome"};
    QTest::newRow("multi-line reply joined")
        << QByteArray("230-Hello\r\n230-more\r\n230 Logged in\r\n")
        << QStringList{"230 Hello more Logged in"};
    QTest::newRow("cause before the figures")
        << QByteArray("451-Error during write to file\r\n451 0.001 seconds (measured here)\r\n")
        << QStringList{"451 Error during write to file 0.001 seconds (measured here)"};
    // The blank that starts " MLST size*;" must not add to the joining blank, so the result has
    // one blank after "Features:".
    QTest::newRow("continuation lines without code")
        << QByteArray("211-Features:\r\n MLST size*;\r\n211 End\r\n")
        << QStringList{"211 Features: MLST size*; End"};
    QTest::newRow("next reply starts afresh")
        << QByteArray("451-no room\r\n451 failed\r\n221 Bye\r\n")
        << QStringList{"451 no room failed", "221 Bye"};
    QTest::newRow("bare code") << QByteArray("550\r\n") << QStringList{"550"};
    QTest::newRow("LF alone ends a line") << QByteArray("226 Done\n") << QStringList{"226 Done"};
    QTest::newRow("CRs before the LF go")
        << QByteArray("226 Done\r\r\n") << QStringList{"226 Done"};
    QTest::newRow("unended line waits") << QByteArray("150 Opening") << QStringList{};
    // Each line fails at a different place: "22 short" has a blank as its third character, "2x0" a
    // letter in the middle, "abc" no digit at all.
    QTest::newRow("not three digits")
        << QByteArray("22 short\r\n2x0 no\r\nabc\r\n") << QStringList{};
    // "2200" has a digit where the blank should be, and "220-x" opens a multi-line reply whose
    // final "220 " line never comes, so neither yields anything.
    QTest::newRow("digits then no blank") << QByteArray("2200\r\n220-x\r\n") << QStringList{};
    QTest::newRow("several replies") << QByteArray("331 Password\r\n230 OK\r\n250 CWD\r\n")
                                     << QStringList{"331 Password", "230 OK", "250 CWD"};
}

void FtpReplyTest::finalLines() {
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, lines);
    // Whole, then byte by byte: libcurl may hand the bytes over in any pieces.
    for (const qsizetype nPiece : {stream.size(), qsizetype(1)}) {
        // A new reader for each pass, so that nothing kept from the first can complete a line in
        // the second. In the byte-by-byte pass even CR and LF come in separate calls, and the
        // reader has to hold the unfinished line between them.
        CFtpReplyLines reader;
        QStringList found;
        for (qsizetype nAt = 0; nAt < stream.size(); nAt += std::max<qsizetype>(nPiece, 1)) {
            const QByteArray piece = stream.mid(nAt, nPiece);
            for (const std::string& strLine :
                 reader.Take({piece.constData(), std::size_t(piece.size())}))
                found << QString::fromStdString(strLine);
        }
        QCOMPARE(found, lines);
    }
    // The code is checked on the joined lines, "230 Hello more Logged in" giving 230. Rows that
    // expect no reply skip this loop.
    for (const QString& strLine : lines)
        QCOMPARE(FtpReplyCode(strLine.toStdString()), strLine.left(3).toInt());
}

// Complete lines can pile up too: 10000 continuation lines carry nearly 99 KB of text to join,
// with no final line to release it. The reader must cap the text yet still deliver the reply once
// it ends.
void FtpReplyTest::manyContinuationLinesAreBounded() {
    CFtpReplyLines reader;
    std::string strLines;
    for (int i = 0; i < 10000; ++i)
        strLines += "451-line " + std::to_string(i) + "\r\n";
    QVERIFY(reader.Take(strLines).empty());
    QVERIFY(reader.IsOverlong());
    const std::vector<std::string> replies = reader.Take("451 end\r\n");
    QCOMPARE(replies.size(), std::size_t(1));
    // The beginning is what survives the cap, so the first lines of the server's explanation are
    // kept.
    QVERIFY(replies[0].rfind("451 line 0 line 1 ", 0) == 0);
    // The final line's text is still added after the cap is reached, hence the 16 bytes allowed
    // above the limit; " end" needs four.
    QVERIFY(replies[0].size() <= CFtpReplyLines::kMaxReplyBytes + 16);
    QVERIFY(replies[0].ends_with(" end"));
    // Delivering the final line clears the overlong mark, so it does not carry over to the next
    // reply.
    QVERIFY(!reader.IsOverlong());
}

// Tests both sides of the limit: exactly kMaxPendingBytes without a line end is held, and one byte
// more drops everything and marks the reader overlong. The CR LF sent next only ends the remains
// of the dropped line, so "421 Bye" is the one reply found.
void FtpReplyTest::unendedLineIsBounded() {
    CFtpReplyLines reader;
    const std::string strFlood(CFtpReplyLines::kMaxPendingBytes, 'x');
    QVERIFY(reader.Take(strFlood).empty());
    QCOMPARE(reader.PendingBytes(), CFtpReplyLines::kMaxPendingBytes);
    QVERIFY(!reader.IsOverlong());
    QVERIFY(reader.Take("x").empty());
    QCOMPARE(reader.PendingBytes(), std::size_t(0));
    QVERIFY(reader.IsOverlong());
    // What follows the dropped bytes is read as lines again.
    QCOMPARE(reader.Take("\r\n421 Bye\r\n"), std::vector<std::string>{"421 Bye"});
    QVERIFY(!reader.IsOverlong());
}

void FtpReplyTest::commandVerb_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("verb");
    QTest::newRow("with argument") << QByteArray("CWD /pub\r\n") << QByteArray("CWD");
    QTest::newRow("without argument") << QByteArray("QUIT\r\n") << QByteArray("QUIT");
    QTest::newRow("LF only") << QByteArray("EPSV\n") << QByteArray("EPSV");
    QTest::newRow("unended") << QByteArray("STOR") << QByteArray("STOR");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
}

void FtpReplyTest::commandVerb() {
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, verb);
    // The verb is copied into a std::string within the same expression, while the temporary
    // command string it was taken from still exists.
    QCOMPARE(QByteArray::fromStdString(std::string(FtpCommandVerb(command.toStdString()))), verb);
}

void FtpReplyTest::logSafeText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("safe");
    QTest::newRow("plain") << QByteArray("550 No such file") << QByteArray("pw")
                           << QByteArray("550 No such file");
    // Tab, ESC and DEL each become one blank. The printable rest of the escape sequence, "[31m",
    // stays as plain text.
    QTest::newRow("control characters")
        << QByteArray("550 a\tb\x1b[31m\x7f") << QByteArray() << QByteArray("550 a b [31m ");
    // One question mark stands for each bad byte, not for each bad sequence: E3 81 is cut short,
    // C0 AF is an overlong slash, and ED A0 80 is the surrogate U+D800.
    QTest::newRow("broken UTF-8") << QByteArray("550 \xe3\x81 \xc0\xaf \xed\xa0\x80")
                                  << QByteArray() << QByteArray("550 ?? ?? ???");
    // Each of the strict checks: overlong three-byte form, surrogate, past U+10FFFF, overlong
    // four-byte form; and the smallest valid forms beside them.
    QTest::newRow("overlong E0") << QByteArray("550 \xe0\x80\xaf") << QByteArray()
                                 << QByteArray("550 ???");
    // E0 A0 80 is U+0800, the first character that needs three bytes; a second byte below A0 would
    // make the form overlong.
    QTest::newRow("smallest E0 kept")
        << QByteArray("550 \xe0\xa0\x80") << QByteArray() << QByteArray("550 \xe0\xa0\x80");
    // F4 90 80 80 would decode to U+110000, one past the last code point.
    QTest::newRow("past U+10FFFF")
        << QByteArray("550 \xf4\x90\x80\x80") << QByteArray() << QByteArray("550 ????");
    QTest::newRow("overlong F0") << QByteArray("550 \xf0\x8f\xbf\xbf") << QByteArray()
                                 << QByteArray("550 ????");
    QTest::newRow("Japanese kept") << QByteArray("550 ファイルがありません") << QByteArray()
                                   << QByteArray("550 ファイルがありません");
    // The mask is four stars whatever the password's length, so the log does not show it: seven
    // characters here, two in the punctuation row below.
    QTest::newRow("echoed password") << QByteArray("530 hunter2 is wrong") << QByteArray("hunter2")
                                     << QByteArray("530 **** is wrong");
    // "in" ends "Login" and starts "incorrect". A letter touching one end is enough to leave it,
    // or short passwords would riddle ordinary messages with stars.
    QTest::newRow("password inside a word stays")
        << QByteArray("530 Login incorrect") << QByteArray("in")
        << QByteArray("530 Login incorrect");
    // A password that begins or ends with a sign is a word of its own even when a letter touches
    // that end.
    QTest::newRow("password begins with a sign")
        << QByteArray("530 user!pw denied") << QByteArray("!pw")
        << QByteArray("530 user**** denied");
    QTest::newRow("password ends with a sign")
        << QByteArray("530 pw!user denied") << QByteArray("pw!")
        << QByteArray("530 ****user denied");
    // The echo is made safe before it is masked: so is the password looked for.
    QTest::newRow("password holding a format character")
        << QByteArray("530 a\u200db denied") << QByteArray("a\u200db")
        << QByteArray("530 **** denied");
    // Made safe, this password is only a blank. Masking it would replace the blanks between words,
    // so the text must stay unchanged.
    QTest::newRow("password of format characters only")
        << QByteArray("530 a b") << QByteArray("\u200b") << QByteArray("530 a b");
    // Each character gives one blank, however many bytes it takes in UTF-8; the two at the end
    // stand for U+0085 and U+202E.
    QTest::newRow("line separators and overrides") << QByteArray("550 x\u2028y\u2029z\u0085\u202e")
                                                   << QByteArray() << QByteArray("550 x y z  ");
    QTest::newRow("password of punctuation") << QByteArray("530 user:!! denied") << QByteArray("!!")
                                             << QByteArray("530 user:**** denied");
}

void FtpReplyTest::logSafeText() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, safe);
    QCOMPARE(QByteArray::fromStdString(LogSafeText(text.toStdString(), password.toStdString())),
             safe);
}

// Rows are the facts of a listing line, then a blank and the path. The expected mode is three
// octal digits, or empty when the value is not acceptable.
void FtpReplyTest::unixMode_data() {
    QTest::addColumn<QByteArray>("facts");
    QTest::addColumn<QByteArray>("mode");
    QTest::newRow("ProFTPD") << QByteArray("modify=20261220;perm=adfrw;size=5;type=file;"
                                           "UNIX.group=1000;UNIX.mode=0640;UNIX.owner=1000; /a")
                             << QByteArray("640");
    QTest::newRow("Pure-FTPd") << QByteArray("type=file;size=5;UNIX.mode=0644;unique=1; /a")
                               << QByteArray("644");
    QTest::newRow("three digits, lower case")
        << QByteArray("unix.mode=755; /a") << QByteArray("755");
    // Of four digits the first is dropped, so 4755 gives 755 just as 0640 gives 640.
    QTest::newRow("set-user-ID dropped") << QByteArray("UNIX.mode=4755; /a") << QByteArray("755");
    QTest::newRow("no mode") << QByteArray("type=file;size=5; /a") << QByteArray();
    QTest::newRow("not octal") << QByteArray("UNIX.mode=0948; /a") << QByteArray();
    // The value runs to the semicolon and is refused whole, not cut down to its valid start 0644,
    // so no line break can come through with the mode.
    QTest::newRow("a command in it")
        << QByteArray("UNIX.mode=0644 x\r\nDELE /a; /a") << QByteArray();
    QTest::newRow("too long") << QByteArray("UNIX.mode=000644; /a") << QByteArray();
    // Facts end at the blank before the path, so a file name that looks like a fact sets no mode.
    QTest::newRow("only in the path") << QByteArray("type=file; /UNIX.mode=0777;") << QByteArray();
    // The fact's name must match as a whole, though in either case, as the lower-case row above
    // shows.
    QTest::newRow("part of another fact") << QByteArray("x.unix.mode=0777; /a") << QByteArray();
}

void FtpReplyTest::unixMode() {
    QFETCH(QByteArray, facts);
    QFETCH(QByteArray, mode);
    QCOMPARE(QByteArray::fromStdString(FtpUnixMode(facts.toStdString())), mode);
}

// The guiless main creates a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(FtpReplyTest)
#include "FtpReplyTest.moc"
