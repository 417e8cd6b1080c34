// The log's state without a window: the display count after lines, and what each tick asks of
// the popup.
#include "log/LogModel.h"

#include <QtTest>

namespace {

// One letter per tick of a run: S shown, R shown and repainted, H shown and hidden (last tick),
// B repainted and hidden, - nothing, X hidden without being shown (never right).
QString Run(CLogModel& model, int nTicks) {
    QString strRun;
    for (int i = 0; i < nTicks; ++i) {
        const CLogModel::CTick tick = model.Tick();
        if (tick.bHide && !tick.bShow)
            strRun += 'X';
        else if (!tick.bShow)
            strRun += '-';
        else if (tick.bHide)
            strRun += tick.bRepaint ? 'B' : 'H';
        else
            strRun += tick.bRepaint ? 'R' : 'S';
    }
    return strRun;
}

// The popup's lines as the text control shows them: a line ends at CR, LF, VT, FF, NEL or a
// Unicode line or paragraph separator, whichever comes first.
QStringList PopupLines(const CLogModel& model) {
    static const QRegularExpression lineEnd(
        QStringLiteral(R"(\r\n|[\r\n\x0b\x0c\x{85}\x{2028}\x{2029}])"));
    QStringList lines = QString::fromStdString(model.m_strLog).split(lineEnd);
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class LogModelTest : public QObject {
    Q_OBJECT

private slots:
    void countAfterLines_data();
    void countAfterLines();
    void ticksShowRepaintAndHide();
    void lineGoesInFront();
    void messageMakesOneLine_data();
    void messageMakesOneLine();
};

void LogModelTest::countAfterLines_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("after");
    QTest::newRow("one line while hidden") << 0 << 1 << 40;
    QTest::newRow("a line below 100") << 60 << 1 << 100;
    QTest::newRow("a line at 99") << 99 << 1 << 139;
    QTest::newRow("a line at 100") << 100 << 1 << 100;
    QTest::newRow("three in a row") << 0 << 3 << 120;
    QTest::newRow("a fourth adds nothing") << 0 << 4 << 120;
}

void LogModelTest::countAfterLines() {
    QFETCH(int, before);
    QFETCH(int, lines);
    QFETCH(int, after);
    CLogModel model;
    model.m_nShowTicks = before;
    for (int i = 0; i < lines; ++i)
        model.AddLine("12:00:00", "line");
    QCOMPARE(model.m_nShowTicks, after);
}

void LogModelTest::ticksShowRepaintAndHide() {
    CLogModel model;
    QCOMPARE(Run(model, 3), QString("---"));

    // One line: repainted at the first tick, shown for 40, hidden at the 40th, then idle.
    model.AddLine("12:00:00", "first");
    QCOMPARE(Run(model, 45), "R" + QString(38, 'S') + "H-----");
    QCOMPARE(model.m_nShowTicks, 0);

    // A line while hidden and idle is compared with the text of the last tick, not the last shown.
    model.AddLine("12:00:01", "second");
    QCOMPARE(model.m_strShown.find("second"), std::string::npos);
    QCOMPARE(Run(model, 2), QString("RS"));
    QCOMPARE(model.m_strShown, model.m_strLog);

    // A line while shown extends the count from where it stands and repaints once.
    model.AddLine("12:00:02", "third");
    QCOMPARE(model.m_nShowTicks, 78);
    QCOMPARE(Run(model, 78), "R" + QString(76, 'S') + "H");

    // A line at 100 adds no time but is painted at the next tick all the same.
    model.m_nShowTicks = 100;
    model.AddLine("12:00:03", "fourth");
    QCOMPARE(model.m_nShowTicks, 100);
    QCOMPARE(Run(model, 100), "R" + QString(98, 'S') + "H");
}

void LogModelTest::lineGoesInFront() {
    CLogModel model;
    model.AddLine("09:00:00", "older");
    model.AddLine("09:00:01", "newer");
    QCOMPARE(QByteArray::fromStdString(model.m_strLog),
             QByteArray("09:00:01 newer\r\n09:00:00 older\r\n"));
    model.AddLine("09:00:02", std::string(2000, 'x'));
    QCOMPARE(model.m_strLog.size(), std::size_t{1024});
}

void LogModelTest::messageMakesOneLine_data() {
    QTest::addColumn<QString>("message");
    const QString strForged = QStringLiteral("12:00:01 a.txt のアップロードは完了しました。");
    QTest::newRow("550 reply forging done lines with U+2028, U+2029, U+0085")
        << QStringLiteral("FTP ファイルの書き込み で、エラー「550 x\u2028") + strForged +
               QStringLiteral("\u2029") + strForged + QStringLiteral("\u0085") + strForged +
               QStringLiteral("」が発生しました。");
    QTest::newRow("CR, LF, VT and FF")
        << QStringLiteral("550 x\r") + strForged + QStringLiteral("\n") + strForged +
               QStringLiteral("\v") + strForged + QStringLiteral("\f") + strForged;
    // Ferno's own words after the override would read backwards.
    QTest::newRow("U+202E before Ferno's words")
        << QStringLiteral("FTP ファイルの書き込み で、エラー「550 \u202e」が発生しました。");
    QTest::newRow("isolates and marks") << QStringLiteral("550 \u2067\u200f\u2066x\u2069\u202b");
}

void LogModelTest::messageMakesOneLine() {
    QFETCH(QString, message);
    CLogModel model;
    model.AddLine("12:00:00", "a.txt アップロード失敗");
    model.AddLine("12:00:02", message.toStdString());
    const QStringList lines = PopupLines(model);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(QLatin1String("12:00:02 550 ")) ||
                 lines[0].startsWith(QLatin1String("12:00:02 FTP ")),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("12:00:00 a.txt アップロード失敗"));
    // Nothing left that turns the text around or hides in it.
    for (const QChar c : QString::fromStdString(model.m_strLog))
        QVERIFY2(c.category() != QChar::Other_Format && c.direction() != QChar::DirRLO &&
                     c.direction() != QChar::DirRLI,
                 qPrintable(QString::number(c.unicode(), 16)));
}

QTEST_GUILESS_MAIN(LogModelTest)
#include "LogModelTest.moc"
