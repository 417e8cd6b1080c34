// The main window's desktop side without a tray host: window menu, system commands, About box.
#include "app/FernoDlg.h"
#include "log/LogDlg.h"
#include "platform/SystemMenu.h"
#include "res/Strings.h"
#include "shell/AboutDlg.h"

#include "GuiTestSupport.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

namespace {

// Closes the next modal dialog to open with the given action, recording its title.
void CloseNextModal(QString* pstrTitle, std::function<void(QWidget*)> close) {
    QTimer::singleShot(0, [pstrTitle, close = std::move(close)] {
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        QWidget* pModal = QApplication::activeModalWidget();
        *pstrTitle = pModal->windowTitle();
        close(pModal);
    });
}

void PressEscape(QWidget* pWindow) {
    QTest::keyClick(pWindow, Qt::Key_Escape);
}

} // namespace

class FernoDlgShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { platform::InitWidgetsApplication(res::kAppName); }
    void windowMenuEndsWithAbout();
    void sysCommandMasking_data();
    void sysCommandMasking();
    void aboutBoxShowsAndCloses_data();
    void aboutBoxShowsAndCloses();
    void minimiseWithoutTrayStaysReachable();
    void toolkitWordsAreJapanese();
};

void FernoDlgShellTest::windowMenuEndsWithAbout() {
    CFernoDlg dlg;
    QVERIFY(dlg.Create(CFernoDlg::IDD, nullptr));
    platform::CMenu* pMenu = dlg.GetSystemMenu(false);
    QVERIFY(pMenu != nullptr);
    const QList<QAction*> actions = pMenu->GetQMenu()->actions();
    QVERIFY(actions.size() >= 4);
    QCOMPARE(actions[0]->data().toUInt(), platform::SC_MINIMIZE);
    QCOMPARE(actions[1]->data().toUInt(), platform::SC_CLOSE);
    QVERIFY(actions[actions.size() - 2]->isSeparator());
    QCOMPARE(actions.last()->text(), QStringLiteral("バージョン情報(&A)..."));
    QCOMPARE(actions.last()->data().toUInt(), 16u);
}

void FernoDlgShellTest::sysCommandMasking_data() {
    QTest::addColumn<unsigned>("command");
    QTest::addColumn<bool>("opensAbout");
    QTest::newRow("16") << 16u << true;
    QTest::newRow("31") << 31u << true;
    QTest::newRow("high bits dropped") << 0x10010u << true;
    QTest::newRow("32") << 32u << false;
    QTest::newRow("15") << 15u << false;
}

void FernoDlgShellTest::sysCommandMasking() {
    QFETCH(unsigned, command);
    QFETCH(bool, opensAbout);
    CFernoDlg dlg;
    QString strTitle;
    guitest::RunModal(dlg, [&] {
        if (opensAbout)
            CloseNextModal(&strTitle, PressEscape);
        dlg.HandleSysCommand(command);
        QVERIFY(dlg.GetSafeHwnd()->isVisible());
        dlg.EndDialog(platform::IDCANCEL);
    });
    QCOMPARE(strTitle, opensAbout ? QStringLiteral("バージョン情報") : QString());
}

void FernoDlgShellTest::aboutBoxShowsAndCloses_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << "ok" << int(QDialog::Accepted);
    QTest::newRow("Enter") << "enter" << int(QDialog::Accepted);
    QTest::newRow("Esc") << "esc" << int(QDialog::Rejected);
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
            bHasIcon = bHasIcon || !pLabel->pixmap().isNull();
        }
        QVERIFY(texts.contains(QStringLiteral("Ferno - Quillet Version 1.04")));
        QVERIFY(bHasIcon);
        auto* pOk = guitest::Named<QPushButton>(&dlg, "okButton");
        QVERIFY(pOk->isDefault());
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
    if (platform::CTrayIcon::IsAvailable())
        QSKIP("this desktop has a tray; TrayOnScreenTest covers that road");
    CFernoDlg dlg;
    guitest::RunModal(dlg, [&] {
        QWidget* pWindow = dlg.GetSafeHwnd();
        dlg.HandleSysCommand(platform::SC_MINIMIZE);
        QTRY_VERIFY(pWindow->isMinimized());
        // No notification area: the window stays minimised in the ordinary way, never hidden.
        QVERIFY(pWindow->isVisible());
        QVERIFY(!dlg.m_nid.IsShown());
        // The run goes on, and a line still reaches the log popup.
        dlg.m_pLogDlg->AddLog("still logging");
        QVERIFY(dlg.m_pLogDlg->isVisible());
        dlg.ShowWindow(platform::SW_RESTORE);
        QTRY_VERIFY(!pWindow->isMinimized());
        dlg.EndDialog(platform::IDCANCEL);
    });
}

void FernoDlgShellTest::toolkitWordsAreJapanese() {
    // The real question box, not the seam: its buttons speak the program's language, and its
    // caption is the program's name.
    QStringList buttons;
    guitest::WhenModalOpens(QStringLiteral("Ferno"), [&buttons](QWidget* pBox) {
        QPushButton* pNo = nullptr;
        for (QPushButton* pButton : pBox->findChildren<QPushButton*>()) {
            buttons << pButton->text();
            if (pButton->text().contains(QStringLiteral("いいえ")))
                pNo = pButton;
        }
        if (pNo != nullptr)
            pNo->click();
    });
    const int nAnswer = platform::AfxQuestionBox("続けますか?");
    QCOMPARE(nAnswer, platform::IDNO);
    QVERIFY2(buttons.join(" ").contains(QStringLiteral("はい")), qPrintable(buttons.join(" ")));
}

QTEST_MAIN(FernoDlgShellTest)
#include "FernoDlgShellTest.moc"
