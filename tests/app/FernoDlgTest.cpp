// The main window as a user meets it: fresh state, keys, enabling, exchange and shutdown.
#include "app/FernoDlg.h"
#include "log/LogDlg.h"

#include "GuiTestSupport.h"
#include "widgets/ElidedPathLabel.h"

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using guitest::Control;

// Drives a CFernoDlg through its controls, found by numeric id, and compares the widgets with the
// dialog's public members. Each test builds its own dialog, so no state passes from one to the
// next, and a _data slot supplies the rows for the test of the same name. Tests that need focus,
// keys or closing act on the open window from a callback given to guitest::RunModal; the others
// call the dialog directly. There UpdateData(false) writes the members to the controls and
// UpdateData(true) reads them back, so it must follow each change of a member or widget before the
// other side is checked.
class FernoDlgTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this once ahead of the other slots, so the call is made before any dialog is
    // built.
    void initTestCase() { InitWidgetsApplication(); }
    void freshStart();
    void templateTexts_data();
    void templateTexts();
    void tabOrderAndAccessKeys();
    void accessibleNames_data();
    void accessibleNames();
    void enterNeverCloses();
    void escapeAndCloseBoxEnd_data();
    void escapeAndCloseBoxEnd();
    void enableControlsBothWays();
    void exchangeBothWays();
    void directoryAndToggleForScreenReaders();
    void longDirectoryShowsItsEnd();
};

void FernoDlgTest::freshStart() {
    CFernoDlg dlg;
    // The popup exists from construction but stays hidden; the same check inside the loop below
    // shows that opening the window does not bring it up.
    QVERIFY(dlg.m_pLogDlg != nullptr);
    QVERIFY(!dlg.m_pLogDlg->isVisible());
    // The callback runs while the dialog is open, and the code it passes to done() is the result
    // compared afterwards. A failing check inside it returns from the lambda only, not from the
    // test function.
    const int nResult = guitest::RunModal(dlg, [&] {
        auto* pToggle = Control<QPushButton>(dlg, 1003);
        QVERIFY(pToggle != nullptr);
        QVERIFY(pToggle->isCheckable());
        QVERIFY(!pToggle->isChecked());
        QCOMPARE(pToggle->text(), QStringLiteral("監視開始(&R)"));
        QVERIFY(Control<QCheckBox>(dlg, 1011)->isChecked());
        QVERIFY(Control<QCheckBox>(dlg, 1015)->isChecked());
        for (const int nId : {1006, 1008, 1009, 1010})
            QVERIFY(Control<QLineEdit>(dlg, nId)->text().isEmpty());
        QCOMPARE(Control<QLineEdit>(dlg, 1009)->echoMode(), QLineEdit::Password);
        QVERIFY(Control<QLabel>(dlg, 1012)->text().isEmpty());
        QCOMPARE(Control<QListWidget>(dlg, 1025)->count(), 0);
        // Focus depends on window activation, which arrives as an event, so this polls with the
        // event loop turning instead of comparing once.
        QTRY_COMPARE(QApplication::focusWidget(), guitest::ControlIn<QWidget>(&dlg, 1001));
        QVERIFY(!dlg.m_pLogDlg->isVisible());
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Quillet - Ferno"));
        QVERIFY(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(dlg.windowFlags() & Qt::WindowMaximizeButtonHint));
        dlg.done(QDialog::Rejected);
    });
    QCOMPARE(nResult, int(QDialog::Rejected));
}

void FernoDlgTest::templateTexts_data() {
    QTest::addColumn<QString>("text");
    // Each text is also its row's name. Ampersands and trailing spaces count, because the test
    // looks for the exact whole string.
    for (const char* pszText :
         {"監視対象パス: ", "監視対象ファイル", "FTP設定", "サーバー名(&S): ", "ユーザー名(&U):",
          "パスワード(&P):", "P&ASV モード", "バイナリモード(&I)",
          "アップロードパス(&T):", "参照(&B)...", "保存/呼出(&V)", "監視開始(&R)"})
        QTest::newRow(pszText) << QString::fromUtf8(pszText);
}

void FernoDlgTest::templateTexts() {
    QFETCH(QString, text);
    CFernoDlg dlg;
    // Collects from labels, buttons (check boxes included) and group titles alike, so a row passes
    // whichever of these widgets carries the text. On failure the joined list shows what was
    // found.
    QStringList texts;
    for (const QLabel* pLabel : dlg.findChildren<QLabel*>())
        texts << pLabel->text();
    for (const QAbstractButton* pButton : dlg.findChildren<QAbstractButton*>())
        texts << pButton->text();
    for (const QGroupBox* pGroup : dlg.findChildren<QGroupBox*>())
        texts << pGroup->title();
    QVERIFY2(texts.contains(text), qPrintable(texts.join(" | ")));
}

void FernoDlgTest::tabOrderAndAccessKeys() {
    CFernoDlg dlg;
    guitest::RunModal(dlg, [&] {
        QWidget* pWindow = &dlg;
        pWindow->activateWindow();
        // Without an active window QApplication::focusWidget() is null and the Alt shortcuts do
        // not fire, so every step below depends on this wait.
        QVERIFY(QTest::qWaitForWindowActive(pWindow));
        // Tab walks the tab stops in template order, the watched directory and the file list
        // among them, so that a screen reader reads both.
        const int order[] = {1001, 1025, 1006, 1008, 1009, 1011,
                             1015, 1010, 1013, 1003, 1012, 1001};
        QTRY_COMPARE(QApplication::focusWidget(), guitest::ControlIn<QWidget>(&dlg, order[0]));
        // Twelve entries make eleven Tab presses: the first goes from 1001 to 1025, the last from
        // 1012 back to 1001, which proves that the ring closes. Each press goes to whichever
        // widget has focus at that moment, so one wrong stop ends the walk there.
        for (std::size_t i = 1; i < std::size(order); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), guitest::ControlIn<QWidget>(&dlg, order[i]));
        }
        // A label's access key moves to the box after it; a check box's key toggles it.
        const std::pair<Qt::Key, int> labelKeys[] = {
            {Qt::Key_S, 1006}, {Qt::Key_U, 1008}, {Qt::Key_P, 1009}, {Qt::Key_T, 1010}};
        for (const auto& [nKey, nId] : labelKeys) {
            QTest::keyClick(pWindow, nKey, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), guitest::ControlIn<QWidget>(&dlg, nId));
        }
        // Both boxes start checked, as freshStart shows, so a single toggle must leave them
        // unchecked. Qt animates a button's shortcut click and the state changes a little later,
        // hence the retrying checks.
        QTest::keyClick(pWindow, Qt::Key_A, Qt::AltModifier);
        QTRY_VERIFY(!Control<QCheckBox>(dlg, 1011)->isChecked());
        QTest::keyClick(pWindow, Qt::Key_I, Qt::AltModifier);
        QTRY_VERIFY(!Control<QCheckBox>(dlg, 1015)->isChecked());
        dlg.done(QDialog::Rejected);
    });
}

void FernoDlgTest::accessibleNames_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    // The expected names drop the access-key ampersand but keep its letter, and lose the trailing
    // space: the template's "サーバー名(&S): " becomes "サーバー名(S):". Controls without a text of their
    // own take their label's.
    QTest::newRow("browse button") << 1001 << "参照(B)...";
    QTest::newRow("file list, by its label") << 1025 << "監視対象ファイル";
    QTest::newRow("server box, by its label") << 1006 << "サーバー名(S):";
    QTest::newRow("password box, by its label") << 1009 << "パスワード(P):";
    QTest::newRow("toggle") << 1003 << "監視開始(R)";
}

void FernoDlgTest::accessibleNames() {
    QFETCH(int, id);
    QFETCH(QString, name);
    CFernoDlg dlg;
    QCOMPARE(guitest::ControlIn<QWidget>(&dlg, id)->accessibleName(), name);
}

void FernoDlgTest::enterNeverCloses() {
    CFernoDlg dlg;
    bool bStillOpen = false;
    guitest::RunModal(dlg, [&] {
        auto* pServer = Control<QLineEdit>(dlg, 1006);
        pServer->setFocus();
        QTest::keyClicks(pServer, "ftp.example.jp");
        // Return is the main key and Enter the keypad's; a QDialog answers either by clicking its
        // default button, so both are tried.
        QTest::keyClick(pServer, Qt::Key_Return);
        QTest::keyClick(pServer, Qt::Key_Enter);
        // Sampled before done() hides the dialog. The flag starts false, so a callback that stops
        // early also fails the check after the loop.
        bStillOpen = dlg.isVisible();
        QCOMPARE(pServer->text(), QStringLiteral("ftp.example.jp"));
        dlg.done(QDialog::Rejected);
    });
    QVERIFY(bStillOpen);
}

void FernoDlgTest::escapeAndCloseBoxEnd_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Esc") << false;
    QTest::newRow("close box") << true;
}

void FernoDlgTest::escapeAndCloseBoxEnd() {
    QFETCH(bool, closeBox);
    CFernoDlg dlg;
    // Nothing here calls done(): the dialog itself has to end the loop, and both ways must give
    // Rejected. Esc goes to a line edit, so it also has to get from a child control to the window.
    const int nResult = guitest::RunModal(dlg, [&] {
        if (closeBox)
            dlg.close();
        else
            QTest::keyClick(Control<QLineEdit>(dlg, 1008), Qt::Key_Escape);
    });
    QCOMPARE(nResult, int(QDialog::Rejected));
    // Shutdown released the log popup with the window.
    QVERIFY(dlg.m_pLogDlg == nullptr);
}

void FernoDlgTest::enableControlsBothWays() {
    CFernoDlg dlg;
    const QList<int> greyed = {1015, 1001, 1025, 1011, 1009, 1010, 1013, 1006, 1008};
    dlg.EnableControls(false);
    // Checks every direct child in both directions: a listed control left enabled fails, and so
    // does an unlisted one that was disabled. Widgets are matched by pointer, looked up from the
    // ids.
    for (QWidget* pWidget : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const bool bListed = std::any_of(greyed.begin(), greyed.end(), [&](int nId) {
            return guitest::ControlIn<QWidget>(&dlg, nId) == pWidget;
        });
        QCOMPARE(pWidget->isEnabled(), !bListed);
    }
    // The toggle must stay usable while the rest is grey, since it is also what stops the watch.
    QVERIFY(guitest::ControlIn<QWidget>(&dlg, 1003)->isEnabled());
    dlg.EnableControls(true);
    for (const int nId : greyed)
        QVERIFY(guitest::ControlIn<QWidget>(&dlg, nId)->isEnabled());
}

void FernoDlgTest::exchangeBothWays() {
    CFernoDlg dlg;
    dlg.m_strServerName = "ftp.example.jp";
    dlg.m_strUserName = "ユーザー";
    // The pipe and percent sign here, and the angle brackets in the path below, must come through
    // as ordinary characters.
    dlg.m_strPassword = "p|a%s";
    dlg.m_strUploadPath = "/htdocs/";
    dlg.m_strLocalPath = "/home/花子/site <b>/";
    // The opposite of the box's fresh state, which is checked, so the comparison cannot pass on a
    // default. The other two flags start at 1 and are turned to 0 on the way back.
    dlg.m_bPassive = 0;
    dlg.m_bBinary = 1;
    dlg.m_bWatching = 1;
    dlg.UpdateData(false);
    QCOMPARE(Control<QLineEdit>(dlg, 1006)->text(), QStringLiteral("ftp.example.jp"));
    QCOMPARE(Control<QLineEdit>(dlg, 1009)->text(), QStringLiteral("p|a%s"));
    QCOMPARE(Control<QLabel>(dlg, 1012)->text(), QStringLiteral("/home/花子/site <b>/"));
    QVERIFY(!Control<QCheckBox>(dlg, 1011)->isChecked());
    QVERIFY(Control<QPushButton>(dlg, 1003)->isChecked());

    Control<QLineEdit>(dlg, 1008)->setText(QStringLiteral("anna"));
    Control<QLineEdit>(dlg, 1010)->setText(QStringLiteral("public_html"));
    Control<QCheckBox>(dlg, 1015)->setChecked(false);
    Control<QPushButton>(dlg, 1003)->setChecked(false);
    // No user types into this label, yet the read takes its text into m_strLocalPath like the
    // boxes' texts.
    Control<QLabel>(dlg, 1012)->setText(QStringLiteral("/srv/サイト/"));
    dlg.UpdateData(true);
    QCOMPARE(dlg.m_strUserName, std::string("anna"));
    QCOMPARE(dlg.m_strUploadPath, std::string("public_html"));
    QCOMPARE(dlg.m_bBinary, 0);
    QCOMPARE(dlg.m_bWatching, 0);
    QCOMPARE(dlg.m_strLocalPath, std::string("/srv/サイト/"));
    // Its box was not edited in between, so the value must survive the round trip unchanged.
    QCOMPARE(dlg.m_strServerName, std::string("ftp.example.jp"));
}

void FernoDlgTest::directoryAndToggleForScreenReaders() {
    CFernoDlg dlg;
    dlg.m_strLocalPath = "/home/hanako/サイト";
    dlg.UpdateData(false);
    QAccessibleInterface* pLabel =
        QAccessible::queryAccessibleInterface(Control<QLabel>(dlg, 1012));
    QVERIFY(pLabel != nullptr);
    QCOMPARE(pLabel->role(), QAccessible::StaticText);
    QCOMPARE(pLabel->text(QAccessible::Name), QString("/home/hanako/サイト"));
    QAccessibleTextInterface* pText = pLabel->textInterface();
    QVERIFY(pText != nullptr);
    // Offsets count characters, not UTF-8 bytes: "/home/hanako/" is 13 and "サイト" 3, which makes
    // 16, so the range 13 to 16 below is exactly the last name.
    QCOMPARE(pText->characterCount(), 16);
    QCOMPARE(pText->text(0, pText->characterCount()), QString("/home/hanako/サイト"));
    QCOMPARE(pText->text(13, 16), QString("サイト"));

    // The toggle pressed as a screen reader presses it starts watching one file.
    QTemporaryDir site;
    QFile file(site.filePath(QStringLiteral("index.html")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    dlg.m_strLocalPath = (site.path() + "/").toStdString();
    // Each name ends with a pipe and one more closes the list. A file has to be chosen, because
    // with none the toggle goes back to unchecked and the final checks would fail.
    dlg.m_strSelectedFiles = "index.html||";
    dlg.SetFilesToListCtrl();
    dlg.UpdateData(false);
    auto* pToggle = Control<QPushButton>(dlg, 1003);
    QAccessibleInterface* pButton = QAccessible::queryAccessibleInterface(pToggle);
    // A check box to screen readers: they say a check box's state, never a push button's.
    QCOMPARE(pButton->role(), QAccessible::CheckBox);
    QCOMPARE(pButton->text(QAccessible::Name), QString("監視開始(R)"));
    QVERIFY(pButton->state().checkable);
    QVERIFY(!pButton->state().checked);
    // Goes through the accessible action instead of click(). The checks after it do not wait, so
    // the state must have changed by the time doAction returns.
    pButton->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(pToggle->isChecked());
    QVERIFY(pButton->state().checked);
}

void FernoDlgTest::longDirectoryShowsItsEnd() {
    CFernoDlg dlg;
    const QString strPath =
        QStringLiteral("/home/hanako/projects/customer-sites/2026/customer-kobayashi-shoten/htdocs-"
                       "staging-renewal/");
    dlg.m_strLocalPath = strPath.toStdString();
    dlg.UpdateData(false);
    auto* pLabel = guitest::Named<CElidedPathLabel>(&dlg, "localPathLabel");
    QVERIFY(pLabel != nullptr);
    // Cut in the middle: the start and the folder's own name stay in view, within the label.
    const QString strShown = pLabel->ShownText();
    QVERIFY2(strShown.contains(QChar(0x2026)), qPrintable(strShown));
    QVERIFY2(strShown.startsWith(QStringLiteral("/home/")), qPrintable(strShown));
    QVERIFY2(strShown.endsWith(QStringLiteral("renewal/")), qPrintable(strShown));
    // Measured with the label's own font against the area inside its margins, so the shortened
    // text really fits instead of being clipped.
    QVERIFY(pLabel->fontMetrics().horizontalAdvance(strShown) <= pLabel->contentsRect().width());
    // The whole path for the mouse and for screen readers, and for a read of the controls.
    QCOMPARE(pLabel->toolTip(), strPath);
    QCOMPARE(pLabel->accessibleDescription(), strPath);
    QCOMPARE(QAccessible::queryAccessibleInterface(pLabel)->text(QAccessible::Description),
             strPath);
    // The read must return the stored path; taking the shown text instead would put the ellipsis
    // into m_strLocalPath.
    dlg.UpdateData(true);
    QCOMPARE(QString::fromStdString(dlg.m_strLocalPath), strPath);
    // A short one shows whole.
    dlg.m_strLocalPath = "/srv/site/";
    dlg.UpdateData(false);
    // The same label must drop the earlier shortening once the new path fits.
    QCOMPARE(pLabel->ShownText(), QStringLiteral("/srv/site/"));
}

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included after it for the
// slots to be found and the program to link.
QTEST_MAIN(FernoDlgTest)
#include "FernoDlgTest.moc"
