// The main window's desktop side without a tray host: window menu, system commands, About box.
#include "shell/FernoDlgShell.h"
#include "log/LogDlg.h"
#include "platform/DesktopNotification.h"
#include "platform/TrayIcon.h"
#include "res/Strings.h"
#include "shell/AboutDlg.h"

#include "GuiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

namespace {

// Closes the next modal dialog to open with the given action, recording its title.
void CloseNextModal(QString* pstrTitle, std::function<void(QWidget*)> close) {
    // A zero timer fires only when an event loop next runs, so arm this directly before the call
    // that opens the box; the loop of that box then delivers it. The title is written through the
    // pointer, which must stay valid until then.
    QTimer::singleShot(0, [pstrTitle, close = std::move(close)] {
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        // This is whichever modal is on top when the timer fires. An event loop run between arming
        // and opening could therefore pick up another dialog.
        QWidget* pModal = QApplication::activeModalWidget();
        *pstrTitle = pModal->windowTitle();
        // The title was read first, because the window may be gone after this.
        close(pModal);
    });
}

void PressEscape(QWidget* pWindow) {
    QTest::keyClick(pWindow, Qt::Key_Escape);
}

} // namespace

// QtTest runs the private slots in declared order and calls a "_data" slot first to fill the table
// for the slot of the same name. The class has no fields, so no test leaves state here for the
// next.
class FernoDlgShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitWidgetsApplication(res::kAppName); }
    void windowMenuEndsWithAbout();
    void windowMenuFromKeyboard_data();
    void windowMenuFromKeyboard();
    void sysCommandMasking_data();
    void sysCommandMasking();
    void aboutBoxShowsAndCloses_data();
    void aboutBoxShowsAndCloses();
    void minimiseWithoutTrayStaysReachable();
    void toolkitWordsAreJapanese();
};

void FernoDlgShellTest::windowMenuEndsWithAbout() {
    CFernoDlgShell dlg;
    const QMenu& menu = dlg.WindowMenu();
    QCOMPARE(menu.title(), QStringLiteral("ウィンドウ"));
    QStringList texts;
    QList<unsigned> commands;
    for (const QAction* pAction : menu.actions()) {
        texts << pAction->text();
        // Separators are recorded as 0, which keeps both lists aligned: index 2 is "" in one and 0
        // in the other.
        commands << (pAction->isSeparator() ? 0u : pAction->data().toUInt());
    }
    // "&" marks the access key, and Qt shows the text after the tab in the shortcut column.
    QCOMPARE(texts, QStringList({"最小化(&N)", "閉じる(&C)\tAlt+F4", "", "バージョン情報(&A)..."}));
    QCOMPARE(commands,
             (QList<unsigned>{CFernoDlgShell::SC_MINIMIZE, CFernoDlgShell::SC_CLOSE, 0, 16}));
    // An ordinary entry with no text and no data would also give "" and 0, so the separator is
    // checked by itself.
    QVERIFY(menu.actions()[2]->isSeparator());
}

void FernoDlgShellTest::windowMenuFromKeyboard_data() {
    // Keys and modifiers travel as int because QFETCH needs the exact column type; they are cast
    // back at the key click.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("control");
    // In an edit box Shift+F10 and the Menu key open the box's own menu, as on every desktop;
    // elsewhere they open the window menu. Alt+Space opens the window menu everywhere.
    QTest::addColumn<bool>("editMenu");
    const int nShift = int(Qt::ShiftModifier);
    const int nNone = int(Qt::NoModifier);
    const int nAlt = int(Qt::AltModifier);
    QTest::newRow("Shift+F10 on a button") << int(Qt::Key_F10) << nShift << "browseButton" << false;
    QTest::newRow("Menu on a button") << int(Qt::Key_Menu) << nNone << "browseButton" << false;
    QTest::newRow("Menu in the file list") << int(Qt::Key_Menu) << nNone << "fileList" << false;
    QTest::newRow("Alt+Space on a button") << int(Qt::Key_Space) << nAlt << "browseButton" << false;
    QTest::newRow("Shift+F10 in an edit box")
        << int(Qt::Key_F10) << nShift << "serverNameEdit" << true;
    QTest::newRow("Menu in an edit box") << int(Qt::Key_Menu) << nNone << "serverNameEdit" << true;
    QTest::newRow("Alt+Space in an edit box")
        << int(Qt::Key_Space) << nAlt << "serverNameEdit" << false;
}

void FernoDlgShellTest::windowMenuFromKeyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, control);
    QFETCH(bool, editMenu);
    CFernoDlgShell dlg;
    QString strTitle;
    guitest::RunModal(dlg, [&] {
        dlg.activateWindow();
        // A widget gets keyboard focus only in the active window, so this wait comes before
        // setFocus().
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        auto* pControl = guitest::Named<QWidget>(&dlg, qPrintable(control));
        QVERIFY(pControl != nullptr);
        pControl->setFocus(Qt::OtherFocusReason);
        // The key goes to the control, not the dialog, so the control has the first chance to
        // handle it. That is what sets the edit box rows apart.
        QTest::keyClick(pControl, static_cast<Qt::Key>(key),
                        static_cast<Qt::KeyboardModifiers>(modifiers));
        QMenu& menu = dlg.WindowMenu();
        if (editMenu) {
            // The box's own menu (undo, cut, copy, paste, ...), a menu of the box.
            QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
            QCOMPARE(QApplication::activePopupWidget()->parentWidget(), pControl);
            QVERIFY(!menu.isVisible());
            // The popup is closed before the dialog ends, so that it does not stay open past the
            // run.
            QApplication::activePopupWidget()->close();
            dlg.done(QDialog::Rejected);
            return;
        }
        QTRY_VERIFY(menu.isVisible());
        // Its last entry opens the About box.
        CloseNextModal(&strTitle, PressEscape);
        // The closer is armed above because a modal box opened here holds trigger() until it is
        // closed.
        menu.actions().last()->trigger();
        // Unlike a mouse click on the entry, trigger() does not close the menu.
        menu.hide();
        dlg.done(QDialog::Rejected);
    });
    // The edit box rows arm no closer, so their title stays empty.
    QCOMPARE(strTitle, editMenu ? QString() : QStringLiteral("バージョン情報"));
}

void FernoDlgShellTest::sysCommandMasking_data() {
    QTest::addColumn<unsigned>("command");
    QTest::addColumn<bool>("opensAbout");
    QTest::newRow("16") << 16u << true;
    // 31 is 0x1F; without its low four bits it is 0x10, the same 16 as the row above.
    QTest::newRow("31") << 31u << true;
    // 0x10010 has a bit above the low 16; without that bit it is 0x10 again.
    QTest::newRow("high bits dropped") << 0x10010u << true;
    // 32 is 0x20 and 15 is 0x0F, which becomes 0. They are the nearest values on either side of 16
    // to 31, so these two rows fix the limits of the range.
    QTest::newRow("32") << 32u << false;
    QTest::newRow("15") << 15u << false;
}

void FernoDlgShellTest::sysCommandMasking() {
    QFETCH(unsigned, command);
    QFETCH(bool, opensAbout);
    CFernoDlgShell dlg;
    QString strTitle;
    guitest::RunModal(dlg, [&] {
        if (opensAbout)
            CloseNextModal(&strTitle, PressEscape);
        dlg.OnSysCommand(command);
        // Neither closing the About box nor a command that opens nothing may take the main window
        // down.
        QVERIFY(dlg.isVisible());
        dlg.done(QDialog::Rejected);
    });
    QCOMPARE(strTitle, opensAbout ? QStringLiteral("バージョン情報") : QString());
}

void FernoDlgShellTest::aboutBoxShowsAndCloses_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << "ok" << int(QDialog::Accepted);
    QTest::newRow("Enter") << "enter" << int(QDialog::Accepted);
    QTest::newRow("Esc") << "esc" << int(QDialog::Rejected);
    // QDialog answers the close of a visible window with reject(), hence the same result as Esc.
    QTest::newRow("close box") << "close" << int(QDialog::Rejected);
}

void FernoDlgShellTest::aboutBoxShowsAndCloses() {
    QFETCH(QString, how);
    QFETCH(int, result);
    CAboutDlg dlg;
    const int nResult = guitest::RunModal(dlg, [&] {
        QWidget* pWindow = &dlg;
        QCOMPARE(pWindow->windowTitle(), QStringLiteral("バージョン情報"));
        QStringList texts;
        bool bHasIcon = false;
        for (const QLabel* pLabel : pWindow->findChildren<QLabel*>()) {
            texts << pLabel->text();
            // The flag is or-ed, so a text label found after the icon, with its null pixmap, does
            // not reset it.
            bHasIcon = bHasIcon || !pLabel->pixmap().isNull();
        }
        QVERIFY(texts.contains(QStringLiteral("Ferno - Quillet Version 1.04")));
        QVERIFY(bHasIcon);
        auto* pOk = guitest::Named<QPushButton>(&dlg, "okButton");
        QVERIFY(pOk->isDefault());
        // Focus arrives only once the window is active, so it is waited for and not read once.
        QTRY_COMPARE(QApplication::focusWidget(), pOk);
        if (how == "ok")
            pOk->click();
        else if (how == "enter")
            QTest::keyClick(pOk, Qt::Key_Return);
        else if (how == "esc")
            QTest::keyClick(pOk, Qt::Key_Escape);
        else
            pWindow->close();
    });
    QCOMPARE(nResult, result);
}

void FernoDlgShellTest::minimiseWithoutTrayStaysReachable() {
    // With a tray the same command hides the window, and the checks below would not hold.
    if (platform::CTrayIcon::IsAvailable())
        QSKIP("this desktop has a tray; TrayOnScreenTest covers that road");
    CFernoDlgShell dlg;
    guitest::RunModal(dlg, [&] {
        QWidget* pWindow = &dlg;
        dlg.OnSysCommand(CFernoDlgShell::SC_MINIMIZE);
        // Qt still reports a minimised window as visible, so the two states together tell
        // minimised from hidden.
        QTRY_VERIFY(pWindow->isMinimized());
        // No notification area: the window stays minimised in the ordinary way, never hidden.
        QVERIFY(pWindow->isVisible());
        QVERIFY(!dlg.TrayIcon().IsShown());
        // The run goes on, and a line still reaches the log popup (or, where no window can be
        // kept above, the log, for the desktop's notifications).
        dlg.m_pLogDlg->AddLog("still logging");
        QCOMPARE(dlg.m_pLogDlg->isVisible(), platform::CanPlaceWindowsAbove());
        // The leading space matches the end of whatever AddLog() puts before the text; that prefix
        // itself is not checked.
        QVERIFY(dlg.m_pLogDlg->m_strLog.find(" still logging\r\n") != std::string::npos);
        dlg.showNormal();
        QTRY_VERIFY(!pWindow->isMinimized());
        dlg.done(QDialog::Rejected);
    });
}

void FernoDlgShellTest::toolkitWordsAreJapanese() {
    // The real question box, not the seam: its buttons speak the program's language, and its
    // caption is the program's name.
    QStringList buttons;
    // Set up before the question is asked, since the call below returns only when the box has been
    // answered.
    guitest::WhenModalOpens(QStringLiteral("Ferno"), [&buttons](QWidget* pBox) {
        QPushButton* pNo = nullptr;
        for (QPushButton* pButton : pBox->findChildren<QPushButton*>()) {
            buttons << pButton->text();
            // A search within the label, not an exact match, allows for an access key mark beside
            // the word.
            if (pButton->text().contains(QStringLiteral("いいえ")))
                pNo = pButton;
        }
        if (pNo != nullptr)
            pNo->click();
    });
    const int nAnswer = platform::AfxQuestionBox("続けますか?");
    QCOMPARE(nAnswer, platform::IDNO);
    // The joined labels are also the failure message, so a wrong language shows up in the test
    // output.
    QVERIFY2(buttons.join(" ").contains(QStringLiteral("はい")), qPrintable(buttons.join(" ")));
}

// The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(FernoDlgShellTest)
#include "FernoDlgShellTest.moc"
