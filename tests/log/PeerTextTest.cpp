// What a peer's text becomes before the program shows it: every character that starts a line,
// turns the text around or hides itself becomes a blank, broken UTF-8 becomes "?", and the rest
// stays as it was sent.
#include "log/PeerText.h"

#include <QtTest>

// Feeds SafePeerText three tables of text and compares the result byte by byte. The first puts one
// unwanted character between two letters and expects a single blank, the second expects the input
// back unchanged, and the third expects a question mark for each byte that is not part of valid
// UTF-8. Together they fix both sides of the filter: a change that replaces too little fails the
// first or third table, one that replaces too much fails the second.
class PeerTextTest : public QObject {
    Q_OBJECT

private slots:
    void replaced_data();
    void replaced();
    void kept_data();
    void kept();
    void brokenUtf8_data();
    void brokenUtf8();
};

void PeerTextTest::replaced_data() {
    QTest::addColumn<QString>("character");
    // Those that start a line in a text widget or a terminal.
    QTest::newRow("LF") << QStringLiteral("\n");
    QTest::newRow("CR") << QStringLiteral("\r");
    QTest::newRow("U+000B line tabulation") << QStringLiteral("\u000b");
    QTest::newRow("U+000C form feed") << QStringLiteral("\u000c");
    QTest::newRow("U+0085 next line") << QStringLiteral("\u0085");
    QTest::newRow("U+2028 line separator") << QStringLiteral("\u2028");
    QTest::newRow("U+2029 paragraph separator") << QStringLiteral("\u2029");
    // Those that change the direction of what follows.
    QTest::newRow("U+200E left-to-right mark") << QStringLiteral("\u200e");
    QTest::newRow("U+200F right-to-left mark") << QStringLiteral("\u200f");
    QTest::newRow("U+202A LRE") << QStringLiteral("\u202a");
    QTest::newRow("U+202B RLE") << QStringLiteral("\u202b");
    QTest::newRow("U+202C PDF") << QStringLiteral("\u202c");
    QTest::newRow("U+202D LRO") << QStringLiteral("\u202d");
    QTest::newRow("U+202E RLO") << QStringLiteral("\u202e");
    QTest::newRow("U+2066 LRI") << QStringLiteral("\u2066");
    QTest::newRow("U+2067 RLI") << QStringLiteral("\u2067");
    QTest::newRow("U+2068 FSI") << QStringLiteral("\u2068");
    QTest::newRow("U+2069 PDI") << QStringLiteral("\u2069");
    // Other controls and invisible format characters.
    QTest::newRow("TAB") << QStringLiteral("\t");
    QTest::newRow("ESC") << QStringLiteral("\u001b");
    QTest::newRow("DEL") << QStringLiteral("\u007f");
    QTest::newRow("U+0080 C1 control") << QStringLiteral("\u0080");
    QTest::newRow("U+009B CSI") << QStringLiteral("\u009b");
    QTest::newRow("U+00AD soft hyphen") << QStringLiteral("\u00ad");
    QTest::newRow("U+200B zero width space") << QStringLiteral("\u200b");
    QTest::newRow("U+FEFF byte-order mark") << QStringLiteral("\ufeff");
    QTest::newRow("U+FFF9 annotation anchor") << QStringLiteral("\ufff9");
    // This character lies above U+FFFF, so it is built from UTF-32; QString holds it as two
    // surrogates and UTF-8 as four bytes, yet one blank is expected for it.
    QTest::newRow("U+E0001 language tag") << QString::fromUcs4(U"\U000E0001");
}

void PeerTextTest::replaced() {
    QFETCH(QString, character);
    // The letters on both sides show that nothing next to the character is lost and that a
    // sequence of several bytes shrinks to one blank: the three bytes of U+2028 give "a b", not
    // three blanks.
    const QByteArray text = "550 a" + character.toUtf8() + "b";
    QCOMPARE(QByteArray::fromStdString(SafePeerText(text.toStdString())), QByteArray("550 a b"));
}

void PeerTextTest::kept_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QStringLiteral("550 No such file or directory: /a b/c~!@#$%^&*()");
    QTest::newRow("Japanese") << QStringLiteral("550 ファイルがありません。");
    // A wide blank is visible text and must not be turned into an ASCII one.
    QTest::newRow("ideographic space") << QStringLiteral("CN=テスト\u3000株式会社");
    // The accent is a character of its own after the "e"; it must be neither dropped nor merged
    // into a composed letter.
    QTest::newRow("combining accent") << QStringLiteral("Cafe\u0301");
    QTest::newRow("Arabic letters") << QStringLiteral("O=\u0634\u0631\u0643\u0629");
    QTest::newRow("emoji, four bytes") << QString::fromUcs4(U"ok \U0001F600");
    QTest::newRow("private use") << QStringLiteral("\ue000");
}

void PeerTextTest::kept() {
    QFETCH(QString, text);
    const std::string strText = text.toStdString();
    QCOMPARE(SafePeerText(strText), strText);
}

void PeerTextTest::brokenUtf8_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("safe");
    // One "?" stands for each bad byte: two for a three-byte sequence without its end, two for an
    // overlong slash, three for an encoded surrogate.
    QTest::newRow("cut sequence and stray bytes")
        << QByteArray("550 \xe3\x81 \xc0\xaf \xed\xa0\x80") << QByteArray("550 ?? ?? ???");
    // After E0 the second byte must be at least A0; the next row is the lowest valid case, U+0800.
    QTest::newRow("overlong E0") << QByteArray("\xe0\x80\xaf") << QByteArray("???");
    QTest::newRow("smallest E0 kept") << QByteArray("\xe0\xa0\x80") << QByteArray("\xe0\xa0\x80");
    // These bytes would decode to U+110000, one past the last code point.
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("????");
    // After F0 the second byte must be at least 90; these bytes would spell U+FFFF, which fits in
    // three.
    QTest::newRow("overlong F0") << QByteArray("\xf0\x8f\xbf\xbf") << QByteArray("????");
    // An overlong form of LF is no line break either.
    QTest::newRow("overlong LF") << QByteArray("a\xc0\x8a"
                                               "b")
                                 << QByteArray("a??b");
    // The text ends inside the sequence, so the missing third byte must be noticed without reading
    // past the end.
    QTest::newRow("cut U+2028") << QByteArray("a\xe2\x80") << QByteArray("a??");
}

void PeerTextTest::brokenUtf8() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, safe);
    QCOMPARE(QByteArray::fromStdString(SafePeerText(text.toStdString())), safe);
}

QTEST_GUILESS_MAIN(PeerTextTest)
#include "PeerTextTest.moc"
