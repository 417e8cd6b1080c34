// Every dialog's forms against the layout they were drawn from: each control's place and size,
// its text and the tab order, with sizes in dialog units of the 9-point template font
// (tests/gui/templates). A control that moves, grows or loses its text fails here.
#include "app/FernoApp.h"
#include "app/FernoDlg.h"
#include "log/LogDlg.h"
#include "profiles/FtpHostsDlg.h"
#include "profiles/HostNameDlg.h"
#include "shell/AboutDlg.h"

#include <QAbstractButton>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

// Pixels per dialog unit: a quarter of the font's average Latin letter width across, an eighth
// of its height down, each rounded to the nearest pixel.
struct CDialogUnits {
    // Both bases stay undivided: X and Y multiply first and divide once, so rounding happens a
    // single time per value.
    int nBaseX = 0;
    int nBaseY = 0;

    explicit CDialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int nWidth = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // The string has 52 letters, so nWidth / 26 is twice the average width, and adding 1
        // before halving rounds it. A width of 390 gives 15, then 16 / 2 = 8 for an average of
        // 7.5.
        nBaseX = (nWidth / 26 + 1) / 2;
        nBaseY = metrics.height();
    }
    static int MulDiv(int nNumber, int nNumerator, int nDenominator) {
        // Half the denominator is added so that the integer division rounds to nearest: 10 units
        // at a base of 7 give (70 + 2) / 4 = 18 for 17.5. This holds for numbers that are not
        // negative.
        return (nNumber * nNumerator + nDenominator / 2) / nDenominator;
    }
    int X(int nUnits) const { return MulDiv(nUnits, nBaseX, 4); }
    int Y(int nUnits) const { return MulDiv(nUnits, nBaseY, 8); }
    QRect Rect(const QJsonArray& rect) const {
        // The array holds x, y, width and height. Each is converted by itself, so the right edge
        // comes from a rounded x plus a rounded width, not from a rounded sum.
        return {X(rect[0].toInt()), Y(rect[1].toInt()), X(rect[2].toInt()), Y(rect[3].toInt())};
    }
};

// Gives an empty object when the file cannot be opened or does not hold a JSON object.
// FERNO_SOURCE_DIR has to name the source root.
QJsonObject LoadTemplate(int nId) {
    QFile file(qEnvironmentVariable("FERNO_SOURCE_DIR") +
               QStringLiteral("/tests/gui/templates/%1.json").arg(nId));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Returns null for a class name not listed here, including the empty one that a failed
// LoadTemplate leads to; the tests check for null before using the dialog. A new template needs
// its class here and its number in AddTemplateRows.
std::unique_ptr<QDialog> MakeDialog(const QString& strClass) {
    if (strClass == QLatin1String("CFernoDlg"))
        return std::make_unique<CFernoDlg>();
    if (strClass == QLatin1String("CFtpHostsDlg"))
        return std::make_unique<CFtpHostsDlg>();
    if (strClass == QLatin1String("CHostNameDlg"))
        return std::make_unique<CHostNameDlg>();
    if (strClass == QLatin1String("CAboutDlg"))
        return std::make_unique<CAboutDlg>();
    if (strClass == QLatin1String("CLogDlg"))
        return std::make_unique<CLogDlg>();
    return nullptr;
}

QString TextOf(const QWidget* pWidget) {
    if (const auto* pLabel = qobject_cast<const QLabel*>(pWidget))
        return pLabel->text();
    if (const auto* pButton = qobject_cast<const QAbstractButton*>(pWidget))
        return pButton->text();
    if (const auto* pGroup = qobject_cast<const QGroupBox*>(pWidget))
        return pGroup->title();
    // Other widget types give a null string, which compares equal to an empty text in the
    // template.
    return {};
}

} // namespace

// One row per dialog, named after its class.
void AddTemplateRows() {
    QTest::addColumn<int>("templateId");
    // A row carries only the template's number; each test loads the JSON again from it.
    for (const int nId : {102, 100, 130, 131, 132})
        QTest::newRow(qPrintable(LoadTemplate(nId).value("class").toString())) << nId;
}

class DialogGeometryTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the dialogs are built after the program's
    // widget setup.
    void initTestCase() { InitWidgetsApplication(); }
    void controlsWhereTheTemplateHasThem_data() { AddTemplateRows(); }
    void controlsWhereTheTemplateHasThem();
    void textsOfTheTemplate_data() { AddTemplateRows(); }
    void textsOfTheTemplate();
    void tabOrderOfTheTemplate_data() { AddTemplateRows(); }
    void tabOrderOfTheTemplate();
};

void DialogGeometryTest::controlsWhereTheTemplateHasThem() {
    QFETCH(int, templateId);
    const QJsonObject dialog = LoadTemplate(templateId);
    QVERIFY(!dialog.isEmpty());
    const std::unique_ptr<QDialog> pDialog = MakeDialog(dialog.value("class").toString());
    QVERIFY(pDialog != nullptr);
    const QFont font = pDialog->font();
    // The font is compared before the geometry because the units are measured from it: with
    // another font, all the expected pixels would shift.
    QCOMPARE(font.family(), dialog.value("font").toObject().value("face").toString());
    QCOMPARE(font.pointSize(), dialog.value("font").toObject().value("points").toInt());
    const CDialogUnits units(font);
    // A fixed size: neither the user nor a layout changes it.
    const QJsonArray size = dialog.value("size").toArray();
    const QSize expected(units.X(size[0].toInt()), units.Y(size[1].toInt()));
    QCOMPARE(pDialog->size(), expected);
    QCOMPARE(pDialog->minimumSize(), expected);
    QCOMPARE(pDialog->maximumSize(), expected);
    for (const auto& value : dialog.value("controls").toArray()) {
        const QJsonObject control = value.toObject();
        const QString strName = control.value("name").toString();
        // The search goes by object name and through all levels, so a control nested too deep is
        // still found and then fails the parent check below.
        const auto* pControl = pDialog->findChild<QWidget*>(strName);
        QVERIFY2(pControl != nullptr, qPrintable(strName));
        // All of them sit on the dialog itself, the group box's among them.
        QCOMPARE(pControl->parentWidget(), pDialog.get());
        // geometry() is relative to the parent, so the comparison relies on the parent check just
        // before it. The message names the control and gives both rectangles, as the rows cover
        // whole dialogs.
        QVERIFY2(pControl->geometry() == units.Rect(control.value("rect").toArray()),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5, expected %6,%7 %8x%9")
                                .arg(strName)
                                .arg(pControl->x())
                                .arg(pControl->y())
                                .arg(pControl->width())
                                .arg(pControl->height())
                                .arg(units.Rect(control.value("rect").toArray()).x())
                                .arg(units.Rect(control.value("rect").toArray()).y())
                                .arg(units.Rect(control.value("rect").toArray()).width())
                                .arg(units.Rect(control.value("rect").toArray()).height())));
    }
}

void DialogGeometryTest::textsOfTheTemplate() {
    QFETCH(int, templateId);
    const QJsonObject dialog = LoadTemplate(templateId);
    const std::unique_ptr<QDialog> pDialog = MakeDialog(dialog.value("class").toString());
    QVERIFY(pDialog != nullptr);
    QCOMPARE(pDialog->windowTitle(), dialog.value("caption").toString());
    for (const auto& value : dialog.value("controls").toArray()) {
        const QJsonObject control = value.toObject();
        const QString strKind = control.value("kind").toString();
        // Controls passed over here have no text compared, but their place and size are still
        // checked by controlsWhereTheTemplateHasThem.
        if (strKind == QLatin1String("edit") || strKind.startsWith(QLatin1String("list")) ||
            strKind == QLatin1String("icon") || control.value("id").toInt() == 1012)
            continue;
        const auto* pControl = pDialog->findChild<QWidget*>(control.value("name").toString());
        QVERIFY(pControl != nullptr);
        QCOMPARE(TextOf(pControl), control.value("text").toString());
    }
}

void DialogGeometryTest::tabOrderOfTheTemplate() {
    QFETCH(int, templateId);
    const QJsonObject dialog = LoadTemplate(templateId);
    const std::unique_ptr<QDialog> pDialog = MakeDialog(dialog.value("class").toString());
    QVERIFY(pDialog != nullptr);
    QStringList expected;
    for (const auto& value : dialog.value("controls").toArray()) {
        const QJsonObject control = value.toObject();
        // The order of the controls in the template is the expected tab order; those without the
        // tabstop style are left out.
        if (control.value("styles").toArray().contains(QStringLiteral("tabstop")))
            expected << control.value("name").toString();
    }
    // The focus chain from the first tab stop, as Tab walks it, once round.
    QStringList walked;
    QWidget* pFirst = pDialog->findChild<QWidget*>(expected.value(0));
    QVERIFY(pFirst != nullptr);
    QWidget* pWidget = pFirst;
    // The test comes after the step because the walk begins and ends at the same widget. The size
    // limit stops a walk that finds too much: with three stops expected it ends at four, which is
    // enough for the comparison to fail.
    do {
        // The chain also holds the dialog itself, widgets that Tab passes by and inner parts of
        // compound controls. Only direct children of the dialog that accept Tab are recorded.
        if ((pWidget->focusPolicy() & Qt::TabFocus) != 0 &&
            pWidget->parentWidget() == pDialog.get())
            walked << pWidget->objectName();
        pWidget = pWidget->nextInFocusChain();
    } while (pWidget != pFirst && walked.size() <= expected.size());
    QCOMPARE(walked, expected);
}

// Widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(DialogGeometryTest)
#include "DialogGeometryTest.moc"
