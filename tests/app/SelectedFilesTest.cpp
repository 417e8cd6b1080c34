// The selected-files string: its walk from the start, and the string a choice makes.
#include "app/SelectedFiles.h"

#include <QtTest>

// Checks both directions of the bar-separated string: reading names out of it and building it from
// a list. The walk test sends each raw string through Names and compares the whole list, while
// positionAfterWalk calls GetNextFile itself to see the position that Names keeps hidden. The
// round trip then feeds Join's result back into Names, so the writer and the reader must agree on
// the format. Qt Test runs a slot once per row of the _data slot with the same name.
class SelectedFilesTest : public QObject {
    Q_OBJECT

private slots:
    void walk_data();
    void walk();
    void positionAfterWalk_data();
    void positionAfterWalk();
    void joinRoundTrip();
};

void SelectedFilesTest::walk_data() {
    QTest::addColumn<QByteArray>("selected");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("normal form") << QByteArray("a.html|b.css|c.js||")
                                 << QStringList{"a.html", "b.css", "c.js"};
    QTest::newRow("no final bar") << QByteArray("a|b|") << QStringList{"a", "b"};
    QTest::newRow("empty") << QByteArray("") << QStringList{};
    QTest::newRow("two bars") << QByteArray("||") << QStringList{};
    QTest::newRow("one bar") << QByteArray("|") << QStringList{};
    // A name counts only once a bar follows it, so "tail" is dropped here and "lonely" gives
    // nothing in the next row.
    QTest::newRow("text after last bar") << QByteArray("a|b|tail") << QStringList{"a", "b"};
    QTest::newRow("no bar at all") << QByteArray("lonely") << QStringList{};
    // An empty name ends the walk instead of being skipped, so b and c are not reached although
    // bars follow them.
    QTest::newRow("empty element in the middle") << QByteArray("a||b|c||") << QStringList{"a"};
    QTest::newRow("bar at the start") << QByteArray("|a|b||") << QStringList{};
    QTest::newRow("multibyte names")
        << QByteArray("索引.html|スタイル.css||") << QStringList{"索引.html", "スタイル.css"};
    QTest::newRow("blank names") << QByteArray(" | x ||") << QStringList{" ", " x "};
}

void SelectedFilesTest::walk() {
    QFETCH(QByteArray, selected);
    QFETCH(QStringList, names);
    QStringList walked;
    for (const std::string& strName : selectedfiles::Names(selected.toStdString()))
        walked << QString::fromStdString(strName);
    QCOMPARE(walked, names);
}

void SelectedFilesTest::positionAfterWalk_data() {
    QTest::addColumn<QByteArray>("selected");
    QTest::addColumn<int>("endPosition");
    // "||" ahead leaves the position where it is; a lone "|" is an empty name and is passed;
    // running out of bars resets it to 0.
    QTest::newRow("stops before ||") << QByteArray("a|||") << 2;
    // a| moves the position to 2 and b| to 4; the single bar left is an empty name, which ends the
    // walk at 5.
    QTest::newRow("passes a lone last bar") << QByteArray("a|b||") << 5;
    QTest::newRow("runs out of bars") << QByteArray("a|b") << 0;
    QTest::newRow("empty string") << QByteArray() << 0;
}

void SelectedFilesTest::positionAfterWalk() {
    QFETCH(QByteArray, selected);
    QFETCH(int, endPosition);
    const std::string strSelected = selected.toStdString();
    int nPos = 0;
    // The body is empty because GetNextFile moves nPos itself; the empty name it returns is what
    // ends the loop.
    while (!selectedfiles::GetNextFile(strSelected, nPos).empty()) {
    }
    QCOMPARE(nPos, endPosition);
}

void SelectedFilesTest::joinRoundTrip() {
    const std::vector<std::string> names = {"b.txt", "a.txt", "日本語 名前.txt"};
    const std::string strSelected = selectedfiles::Join(names);
    QCOMPARE(strSelected, std::string("b.txt|a.txt|日本語 名前.txt||"));
    QCOMPARE(selectedfiles::Names(strSelected), names);
    // Each name brings its own bar and one more closes the list, so no names leave just the
    // closing bar.
    QCOMPARE(selectedfiles::Join({}), std::string("|"));
}

QTEST_GUILESS_MAIN(SelectedFilesTest)
#include "SelectedFilesTest.moc"
