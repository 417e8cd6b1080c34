// The log popup as a user sees it: where it sits, that it follows the log's count and shows its
// text. The count and text rules themselves are LogModelTest's and LogTextTest's.
#include "log/LogDlg.h"

#include "GuiTestSupport.h"
#include "platform/Screen.h"

#include <QRegularExpression>
#include <QTextEdit>
#include <QtTest>

namespace {

void Tick(CLogDlg& dlg, int nTicks = 1) {
    for (int i = 0; i < nTicks; ++i)
        dlg.OnTimer();
}

QTextEdit* Text(const CLogDlg& dlg) {
    return dlg.findChild<QTextEdit*>(QStringLiteral("logText"));
}

QString Shown(const CLogDlg& dlg) {
    return Text(dlg)->toPlainText();
}

} // namespace

class LogDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitWidgetsApplication(); }
    void createdHiddenAtWorkAreaCorner();
    void popupNeverTakesFocus();
    void oneLineShowsForFortyTicks();
    void showsTheLogText();
    void batchShowsItsLinesOnceAtItsEnd();
    void hiddenByOthersComesBack();
    void realTimerHidesIt();
};

void LogDlgTest::createdHiddenAtWorkAreaCorner() {
    CLogDlg dlg;
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.m_nShowTicks, 0);
    dlg.AddLog("placed");
    const QRect rcWindow = dlg.frameGeometry();
    const QRect rcWork = platform::GetPrimaryWorkArea();
    QCOMPARE(rcWindow.right(), rcWork.right());
    QCOMPARE(rcWindow.bottom(), rcWork.bottom());
    QVERIFY(rcWindow.width() > 200);
}

void LogDlgTest::popupNeverTakesFocus() {
    CLogDlg dlg;
    const Qt::WindowFlags flags = dlg.windowFlags();
    QVERIFY(flags.testFlag(Qt::Tool));
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(dlg.testAttribute(Qt::WA_ShowWithoutActivating));
    QTextEdit* pText = Text(dlg);
    QVERIFY(pText->isReadOnly());
    QCOMPARE(pText->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

void LogDlgTest::oneLineShowsForFortyTicks() {
    CLogDlg dlg;
    dlg.AddLog("ファイル \"index.html\" を監視します。");
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.m_nShowTicks, 40);
    QVERIFY(QRegularExpression(
                QStringLiteral("^\\d\\d:\\d\\d:\\d\\d ファイル \"index.html\" を監視します。\\n?$"))
                .match(Shown(dlg))
                .hasMatch());
    QVERIFY(QByteArray::fromStdString(dlg.m_strLog).endsWith("\r\n"));
    Tick(dlg, 39);
    QVERIFY(dlg.isVisible());
    Tick(dlg);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.m_nShowTicks, 0);
    Tick(dlg, 5);
    QVERIFY(!dlg.isVisible());
}

void LogDlgTest::showsTheLogText() {
    CLogDlg dlg;
    dlg.AddLog("first");
    dlg.AddLog("");
    dlg.AddLog("監視開始");
    // The control shows the log's text as it stands, each CRLF a single line break.
    QString strExpected = QString::fromStdString(dlg.m_strLog);
    strExpected.replace("\r\n", "\n");
    QCOMPARE(Shown(dlg), strExpected);
    const QStringList lines = Shown(dlg).split('\n');
    QVERIFY(lines[0].endsWith(" 監視開始"));
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d $").match(lines[1]).hasMatch());
    // Text that changes behind the popup's back is painted at the next tick of a running count.
    dlg.m_strLog = "12:00:00 changed\r\n";
    Tick(dlg);
    QCOMPARE(Shown(dlg), QString("12:00:00 changed\n"));
}

void LogDlgTest::batchShowsItsLinesOnceAtItsEnd() {
    // What one line costs: the show's paint and the line's own.
    int nOneLinePaints = 0;
    {
        CLogDlg alone;
        guitest::CPaintCounter paints(alone);
        alone.AddLog("alone");
        nOneLinePaints = paints.m_nPaints;
    }
    QVERIFY(nOneLinePaints >= 1);
    CLogDlg dlg;
    guitest::CPaintCounter paints(dlg);
    {
        const CLogDlg::CBatch outer(dlg);
        dlg.AddLog("one");
        {
            const CLogDlg::CBatch inner(dlg);
            dlg.AddLog("two");
        }
        // Only the last batch's end shows the lines.
        dlg.AddLog("three");
        QVERIFY(!dlg.isVisible());
        QCOMPARE(paints.m_nPaints, 0);
        QVERIFY(Shown(dlg).isEmpty());
    }
    QVERIFY(dlg.isVisible());
    QCOMPARE(paints.m_nPaints, nOneLinePaints);
    QStringList messages;
    for (const QString& strLine : Shown(dlg).split('\n', Qt::SkipEmptyParts))
        messages << strLine.mid(9);
    QCOMPARE(messages, (QStringList{"three", "two", "one"}));
    // Each line counts as it does alone.
    QCOMPARE(dlg.m_nShowTicks, 120);
    // A batch without lines paints nothing.
    {
        // Made and ended at once.
        const CLogDlg::CBatch empty(dlg);
    }
    QCOMPARE(paints.m_nPaints, nOneLinePaints);
    dlg.AddLog("four");
    QVERIFY(paints.m_nPaints > nOneLinePaints);
}

void LogDlgTest::hiddenByOthersComesBack() {
    CLogDlg dlg;
    dlg.AddLog("visible");
    dlg.hide();
    Tick(dlg);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.m_nShowTicks, 39);
}

void LogDlgTest::realTimerHidesIt() {
    // The popup's own 100 ms timer counts the 40 ticks down and hides it again.
    CLogDlg dlg;
    dlg.AddLog("goes away by itself");
    QVERIFY(dlg.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(dlg.m_nShowTicks < 40, 2000);
    QVERIFY(dlg.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.isVisible(), 15000);
    QCOMPARE(dlg.m_nShowTicks, 0);
}

QTEST_MAIN(LogDlgTest)
#include "LogDlgTest.moc"
