// The log popup as a user sees it: where it sits, when it shows and hides, what it holds.
#include "log/LogDlg.h"

#include "GuiTestSupport.h"
#include "platform/Screen.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QtTest>

using guitest::Control;

namespace {

void Tick(CLogDlg& dlg, int nTicks = 1) {
    for (int i = 0; i < nTicks; ++i)
        dlg.Dispatch(platform::EMessage::Timer, 0, CLogDlg::kTimerId);
}

QString Shown(const CLogDlg& dlg) {
    return Control<QPlainTextEdit>(dlg, 1024)->toPlainText();
}

} // namespace

class LogDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { platform::InitWidgetsApplication(); }
    void createdHiddenAtWorkAreaCorner();
    void popupNeverTakesFocus();
    void oneLineShowsForFortyTicks();
    void countRules_data();
    void countRules();
    void newestLineFirst();
    void hiddenByOthersComesBack();
    void realTimerHidesIt();
};

void LogDlgTest::createdHiddenAtWorkAreaCorner() {
    CLogDlg dlg;
    QVERIFY(dlg.Create(CLogDlg::IDD, nullptr));
    QVERIFY(!dlg.IsWindowVisible());
    QCOMPARE(dlg.m_nShowTicks, 0);
    dlg.AddLog("placed");
    const platform::CDialog::CRect rcWindow = dlg.GetWindowRect();
    const platform::CDialog::CRect rcWork = platform::GetPrimaryWorkArea();
    QCOMPARE(rcWindow.right, rcWork.right);
    QCOMPARE(rcWindow.bottom, rcWork.bottom);
    QVERIFY(rcWindow.right - rcWindow.left > 200);
}

void LogDlgTest::popupNeverTakesFocus() {
    CLogDlg dlg;
    QVERIFY(dlg.Create(CLogDlg::IDD, nullptr));
    const Qt::WindowFlags flags = dlg.GetSafeHwnd()->windowFlags();
    QVERIFY(flags.testFlag(Qt::Tool));
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(dlg.GetSafeHwnd()->testAttribute(Qt::WA_ShowWithoutActivating));
    auto* pText = Control<QPlainTextEdit>(dlg, 1024);
    QVERIFY(pText->isReadOnly());
    QCOMPARE(pText->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

void LogDlgTest::oneLineShowsForFortyTicks() {
    CLogDlg dlg;
    QVERIFY(dlg.Create(CLogDlg::IDD, nullptr));
    dlg.AddLog("ファイル \"index.html\" を監視します。");
    QVERIFY(dlg.IsWindowVisible());
    QCOMPARE(dlg.m_nShowTicks, 40);
    QVERIFY(QRegularExpression(
                QStringLiteral("^\\d\\d:\\d\\d:\\d\\d ファイル \"index.html\" を監視します。\\n?$"))
                .match(Shown(dlg))
                .hasMatch());
    QVERIFY(QByteArray::fromStdString(dlg.m_strLog).endsWith("\r\n"));
    Tick(dlg, 39);
    QVERIFY(dlg.IsWindowVisible());
    Tick(dlg);
    QVERIFY(!dlg.IsWindowVisible());
    QCOMPARE(dlg.m_nShowTicks, 0);
    Tick(dlg, 5);
    QVERIFY(!dlg.IsWindowVisible());
}

void LogDlgTest::countRules_data() {
    QTest::addColumn<int>("ticksBefore"); // -1: the popup has been hidden all along
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("ticksAfter");
    QTest::newRow("one line") << -1 << 1 << 40;
    QTest::newRow("three in a row") << -1 << 3 << 120;
    QTest::newRow("four in a row") << -1 << 4 << 120;
    QTest::newRow("line at 99") << 99 << 1 << 139;
    QTest::newRow("line at 100") << 100 << 1 << 100;
}

void LogDlgTest::countRules() {
    QFETCH(int, ticksBefore);
    QFETCH(int, lines);
    QFETCH(int, ticksAfter);
    CLogDlg dlg;
    QVERIFY(dlg.Create(CLogDlg::IDD, nullptr));
    if (ticksBefore >= 0)
        dlg.m_nShowTicks = ticksBefore;
    for (int i = 0; i < lines; ++i)
        dlg.AddLog("line " + std::to_string(i));
    QCOMPARE(dlg.m_nShowTicks, ticksAfter);
}

void LogDlgTest::newestLineFirst() {
    CLogDlg dlg;
    QVERIFY(dlg.Create(CLogDlg::IDD, nullptr));
    dlg.AddLog("first");
    dlg.AddLog("second");
    dlg.AddLog("");
    const QStringList lines = Shown(dlg).split('\n');
    QVERIFY(lines.size() >= 3);
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d $").match(lines[0]).hasMatch());
    QVERIFY(lines[1].endsWith(" second"));
    QVERIFY(lines[2].endsWith(" first"));
    // A long message cuts the text at 1024 bytes without splitting a character.
    dlg.AddLog(std::string(1013, 'x'));
    QCOMPARE(dlg.m_strLog.size(), std::size_t{1024});
    dlg.AddLog(std::string(1013, 'y') + "監");
    QVERIFY(dlg.m_strLog.size() <= 1024);
    QCOMPARE(QString::fromUtf8(dlg.m_strLog).toStdString(), dlg.m_strLog);
}

void LogDlgTest::hiddenByOthersComesBack() {
    CLogDlg dlg;
    QVERIFY(dlg.Create(CLogDlg::IDD, nullptr));
    dlg.AddLog("visible");
    dlg.GetSafeHwnd()->hide();
    Tick(dlg);
    QVERIFY(dlg.IsWindowVisible());
    QCOMPARE(dlg.m_nShowTicks, 39);
}

void LogDlgTest::realTimerHidesIt() {
    // The popup's own 100 ms timer counts the 40 ticks down and hides it again.
    CLogDlg dlg;
    QVERIFY(dlg.Create(CLogDlg::IDD, nullptr));
    dlg.AddLog("goes away by itself");
    QVERIFY(dlg.IsWindowVisible());
    QTRY_VERIFY_WITH_TIMEOUT(dlg.m_nShowTicks < 40, 2000);
    QVERIFY(dlg.IsWindowVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsWindowVisible(), 15000);
    QCOMPARE(dlg.m_nShowTicks, 0);
}

QTEST_MAIN(LogDlgTest)
#include "LogDlgTest.moc"
