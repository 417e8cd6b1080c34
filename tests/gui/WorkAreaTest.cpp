// The room sway's bars leave, read from sway's answer to GET_WORKSPACES as sway 1.7 gives it.
#include "platform/WorkAreaSway.h"

#include <QtTest>

#include <optional>

// Feeds hand-built workspace lists to platform::UsableAreaFromWorkspaces and checks which
// rectangle, if any, it picks for a given screen. Qt Test calls the _data slot first, then runs
// the slot of the same name once per row, so each case is one row of input, screen and expected
// result.
class WorkAreaTest : public QObject {
    Q_OBJECT

private slots:
    void usableAreaFromWorkspaces_data();
    void usableAreaFromWorkspaces();
};

namespace {

// Each arg() call fills the lowest-numbered marker left, at every place it occurs, so bVisible
// sets both "visible" and "focused" and the calls must keep the order %1 to %6.
QByteArray Workspace(const char* pszName, bool bVisible, const QRect& rc) {
    return QStringLiteral(R"({"id": 4, "type": "workspace", "name": "%1", "visible": %2,
        "focused": %2, "output": "HEADLESS-1",
        "rect": {"x": %3, "y": %4, "width": %5, "height": %6}})")
        .arg(QLatin1String(pszName), bVisible ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(rc.x())
        .arg(rc.y())
        .arg(rc.width())
        .arg(rc.height())
        .toUtf8();
}

} // namespace

// Column names and types must match the QFETCH lines of the test.
void WorkAreaTest::usableAreaFromWorkspaces_data() {
    QTest::addColumn<QByteArray>("workspaces");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QRect>("area");
    const QRect screen(0, 0, 1280, 800);
    const QRect belowBar(0, 0, 1280, 777);
    QTest::newRow("bar at the bottom")
        << "[" + Workspace("1", true, belowBar) + "]" << screen << true << belowBar;
    QTest::newRow("bar at the top") << "[" + Workspace("1", true, {0, 30, 1280, 770}) + "]"
                                    << screen << true << QRect(0, 30, 1280, 770);
    // The hidden workspace spans all 800 rows, so taking the first entry would give 800 instead of
    // 777.
    QTest::newRow("a hidden workspace first")
        << "[" + Workspace("2", false, screen) + "," + Workspace("1", true, belowBar) + "]"
        << screen << true << belowBar;
    // Two outputs side by side: each has its visible workspace, and the screen's is the one in it.
    QTest::newRow("the second output's workspace")
        << "[" + Workspace("1", true, belowBar) + "," +
               Workspace("5", true, {1280, 0, 1920, 1057}) + "]"
        << QRect(1280, 0, 1920, 1080) << true << QRect(1280, 0, 1920, 1057);
    QTest::newRow("no visible workspace")
        << "[" + Workspace("1", false, belowBar) + "]" << screen << false << QRect();
    QTest::newRow("not sway's answer")
        << QByteArray(R"({"success": false})") << screen << false << QRect();
    // The first 40 bytes end just after the opening quote of the name's value.
    QTest::newRow("cut short") << Workspace("1", true, belowBar).left(40) << screen << false
                               << QRect();
}

void WorkAreaTest::usableAreaFromWorkspaces() {
    QFETCH(QByteArray, workspaces);
    QFETCH(QRect, screen);
    QFETCH(bool, found);
    QFETCH(QRect, area);
    const std::optional<QRect> rcArea = platform::UsableAreaFromWorkspaces(workspaces, screen);
    // Checked first, since value_or would make a missing area equal to an empty one.
    QCOMPARE(rcArea.has_value(), found);
    QCOMPARE(rcArea.value_or(QRect()), area);
}

QTEST_GUILESS_MAIN(WorkAreaTest)
#include "WorkAreaTest.moc"
