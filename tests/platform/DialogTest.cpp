// The dialog layer's own rules: which templates it refuses, how messages reach a dialog's
// handlers, and data exchange between fields and controls in both directions.
#include "platform/Dialog.h"

#include "GuiTestSupport.h"
#include "platform/SystemMenu.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using guitest::Control;
using guitest::RunModal;
using platform::CDialog;

namespace {

// Runs real dialogs built from templates and compares what their message maps, fields and result
// codes record. A small dialog class counts the calls that reach it; the tests open it with Create
// or run it modally, drive its widgets with Qt clicks and keys, then look at the counters and
// bound fields. A slot ending in _data fills a table, and the slot it is named after runs once for
// each row. The widgets exist only while the dialog is open, so a test creates the dialog before
// it looks up a control.
constexpr int kTestTemplate = 900;
constexpr int kDamagedTemplate = 901;
// WM_USER begins the range for an application's own messages, so no system message shares this
// number. timersAndMessages also sends the next number up, which must stay without a map entry.
constexpr unsigned kDoubleMessage = platform::WM_USER + 7;

// Records what reaches it so that a test can check it afterwards. OK and system commands are also
// passed on to the default handling, so the dialog can still be ended in the normal ways.
class CTestDlg : public CDialog {
public:
    CTestDlg() : CDialog(kTestTemplate, nullptr) {}

    std::string m_strName;
    int m_nFlag = 0;
    std::string m_strLog;
    // Bound to control 1016 by the first data exchange, so it can be used only once Create has
    // succeeded.
    platform::CListBox m_list;

    int m_nAdds = 0;
    int m_nNameChanges = 0;
    int m_nDoubleClicks = 0;
    std::vector<unsigned> m_sysCommands;
    // One entry per tick. timersAndMessages clears it to begin a new period of watching.
    std::vector<std::uintptr_t> m_timerIds;
    bool m_bOwnOK = false; // OK runs the dialog's own handler instead of the default

protected:
    // The same four lines serve both directions, and pDX carries the direction: UpdateData(false)
    // fills the controls from the fields, UpdateData(true) reads them back. A field without a line
    // here would be left behind both ways.
    void DoDataExchange(platform::CDataExchange* pDX) override {
        platform::DDX_Control(pDX, 1016, m_list);
        platform::DDX_Text(pDX, 1006, m_strName);
        platform::DDX_Check(pDX, 1011, m_nFlag);
        platform::DDX_Text(pDX, 1024, m_strLog);
    }
    // The map is built on the first call and shared by all instances, which works because the
    // entries name member functions and not objects. messagesReachTheirHandlers relies on 1011 and
    // 1018 having no entry here.
    const platform::CMessageMap& GetMessageMap() const override {
        static const platform::CMessageMap map = {
            platform::OnClicked(1017, &CTestDlg::OnAdd),
            platform::OnEditChange(1006, &CTestDlg::OnNameChange),
            platform::OnListDblClk(1016, &CTestDlg::OnListDoubleClick),
            platform::OnClicked(platform::IDOK, &CTestDlg::OnOwnOK),
            platform::OnTimerMessage(&CTestDlg::OnTimer),
            platform::OnSysCommandMessage(&CTestDlg::OnSysCommand),
            platform::OnUserMessage(kDoubleMessage, &CTestDlg::OnDouble),
        };
        return map;
    }

private:
    void OnAdd() { ++m_nAdds; }
    void OnNameChange() { ++m_nNameChanges; }
    void OnListDoubleClick() { ++m_nDoubleClicks; }
    // EndDialog(42) goes past OnOK, so the controls are not read into the fields: the modal call
    // returns 42 and m_strName keeps its old value. Enter in the edit ends up here too, since it
    // acts as the OK button.
    void OnOwnOK() {
        if (m_bOwnOK)
            EndDialog(42);
        else
            OnOK();
    }
    void OnTimer(std::uintptr_t nId) { m_timerIds.push_back(nId); }
    // The command is noted before it is passed on, because the default handling may end the
    // dialog. Without the second call SC_CLOSE would be recorded but would close nothing.
    void OnSysCommand(unsigned nCommand, std::intptr_t /*lParam*/) {
        m_sysCommands.push_back(nCommand);
        DefWindowSysCommand(nCommand);
    }
    // Sent 21, it answers 42. An unmapped message answers 0, so the test can tell that this return
    // value came back through SendMessage.
    std::intptr_t OnDouble(std::uintptr_t wParam, std::intptr_t /*lParam*/) {
        return static_cast<std::intptr_t>(wParam) * 2;
    }
};

// The Qt widget behind m_list, for checking the wrapper's view against the widget's own.
QListWidget* List(const CDialog& dlg) {
    return Control<QListWidget>(dlg, 1016);
}

// Fills through the bound wrapper, so the dialog must have been created. Old lines go first; with
// nLines at 0 the list is simply left empty, which the last row of listKeysSelect uses.
void FillList(CTestDlg& dlg, int nLines) {
    dlg.m_list.ResetContent();
    for (int i = 0; i < nLines; ++i)
        dlg.m_list.AddString("line " + std::to_string(i));
}

} // namespace

class DialogTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the application is set up before any dialog is made.
    void initTestCase() { platform::InitWidgetsApplication(); }
    void refusedTemplates_data();
    void refusedTemplates();
    void unreadableTemplateMakesNoWindow();
    void messagesReachTheirHandlers();
    void okCancelAndClose_data();
    void okCancelAndClose();
    void timersAndMessages();
    void dataExchangeBothWays();
    void listKeysSelect_data();
    void listKeysSelect();
    void windowMenuFromKeyboard_data();
    void windowMenuFromKeyboard();
    void accessibleLabelAndToggle();
};

// Each row spoils one thing in a template; the second column is text that the error has to
// contain.
void DialogTest::refusedTemplates_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("reason");
    const QString strControl = R"({"id": 1, "kind": "%1", "text": "%2", "rect": %3})";
    // Wraps one control in a template that is otherwise good, so only the control can be the cause
    // of a refusal. The rectangle goes in unquoted, which lets a row pass an array of any shape,
    // such as [1, 2, 3].
    const auto withControl = [&](const QString& strKind, const QString& strText,
                                 const QString& strRect) {
        return QStringLiteral(R"({"id": 5, "size": [100, 50], "controls": [%1]})")
            .arg(strControl.arg(strKind, strText, strRect));
    };
    QTest::newRow("not JSON") << "{\"id\": 5, \"size\": ["
                              << "";
    QTest::newRow("not an object") << "[1, 2]"
                                   << "";
    QTest::newRow("no size") << R"({"id": 5, "controls": []})"
                             << "size";
    QTest::newRow("size of one number") << R"({"id": 5, "size": [100], "controls": []})"
                                        << "size";
    QTest::newRow("negative size") << R"({"id": 5, "size": [100, -5], "controls": []})"
                                   << "size";
    QTest::newRow("size in words") << R"({"id": 5, "size": ["wide", 5], "controls": []})"
                                   << "size";
    QTest::newRow("no controls") << R"({"id": 5, "size": [100, 50]})"
                                 << "controls";
    QTest::newRow("control not an object") << R"({"id": 5, "size": [100, 50], "controls": [7]})"
                                           << "not an object";
    QTest::newRow("unknown kind") << withControl("slider", "", "[1, 2, 3, 4]") << "slider";
    QTest::newRow("rectangle of three") << withControl("button", "OK", "[1, 2, 3]") << "rectangle";
    // 2.5 is a valid JSON number, so the refusal has to come from the rectangle check and not from
    // the JSON parser.
    QTest::newRow("fractional rectangle")
        << withControl("button", "OK", "[1, 2.5, 3, 4]") << "rectangle";
    // An icon's text has to be a number; the rectangle in this row is good.
    QTest::newRow("icon without a number") << withControl("icon", "abc", "[1, 2, 3, 4]") << "icon";
}

// A refusal has two parts: no template, and an error that names the part at fault. If the expected
// word is missing, the whole error is printed.
void DialogTest::refusedTemplates() {
    QFETCH(QString, json);
    QFETCH(QString, reason);
    std::string strError;
    QVERIFY(!platform::ParseDialogTemplate(json.toStdString(), &strError));
    QVERIFY(!strError.empty());
    QVERIFY2(QString::fromStdString(strError).contains(reason), strError.c_str());
}

// Tries both ways of opening a dialog. After a failed Create the object has no window and
// UpdateData reports failure. DoModal reports it as -1, which differs from the results of OK and
// Cancel.
void DialogTest::unreadableTemplateMakesNoWindow() {
    // The program's own templates all read; a damaged or missing one gives no dialog at all.
    for (const int nId : {100, 102, 130, 131, 132, kTestTemplate})
        QVERIFY2(platform::LoadDialogTemplate(nId), qPrintable(QString::number(nId)));
    for (const int nId : {kDamagedTemplate, 999}) {
        CDialog modeless(nId, nullptr);
        QVERIFY(!modeless.Create(nId, nullptr));
        QVERIFY(modeless.GetSafeHwnd() == nullptr);
        QVERIFY(!modeless.UpdateData(false));
        CDialog modal(nId, nullptr);
        QCOMPARE(modal.DoModal(), -1);
    }
}

void DialogTest::messagesReachTheirHandlers() {
    CTestDlg dlg;
    QVERIFY(dlg.Create(kTestTemplate, nullptr));
    dlg.ShowWindow(platform::SW_SHOW);
    Control<QPushButton>(dlg, 1017)->click();
    // The keys arrive one at a time and each changes the text, so three letters give three change
    // messages.
    QTest::keyClicks(Control<QLineEdit>(dlg, 1006), "abc");
    FillList(dlg, 2);
    // Emitting the signal directly tests the path from the widget to the map without depending on
    // mouse positions or the double-click interval.
    emit List(dlg)->itemDoubleClicked(List(dlg)->item(1));
    Control<QCheckBox>(dlg, 1011)->click(); // no entry: nothing happens, nothing ends
    QCOMPARE(dlg.m_nAdds, 1);
    QCOMPARE(dlg.m_nNameChanges, 3);
    QCOMPARE(dlg.m_nDoubleClicks, 1);
    QVERIFY(dlg.IsWindowVisible());
    // A handler runs for its own control only.
    QVERIFY(!dlg.Dispatch(platform::EMessage::Clicked, 1018));
    QCOMPARE(dlg.m_nAdds, 1);
}

// The last column says whether the edit's text reaches m_strName. Only the default OK does that;
// the dialog's own handler ends with 42 and reads nothing.
void DialogTest::okCancelAndClose_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("read");
    QTest::newRow("OK button") << "ok" << platform::IDOK << true;
    QTest::newRow("Enter in the edit") << "enter" << platform::IDOK << true;
    QTest::newRow("OK by the dialog's own handler") << "own ok" << 42 << false;
    QTest::newRow("Cancel button") << "cancel" << platform::IDCANCEL << false;
    QTest::newRow("Escape") << "escape" << platform::IDCANCEL << false;
    QTest::newRow("close box") << "close" << platform::IDCANCEL << false;
}

// The field starts as "before" and the edit is changed to "after" while the dialog is open, so the
// field's final value shows whether ending the dialog read the controls.
void DialogTest::okCancelAndClose() {
    QFETCH(QString, how);
    QFETCH(int, result);
    QFETCH(bool, read);
    CTestDlg dlg;
    dlg.m_strName = "before";
    dlg.m_bOwnOK = how == "own ok";
    // The callback works on the open dialog, and each of its branches has to end it, since a modal
    // call returns only then.
    const int nResult = RunModal(dlg, [&] {
        auto* pEdit = Control<QLineEdit>(dlg, 1006);
        QCOMPARE(pEdit->text(), QString("before"));
        pEdit->setText("after");
        if (how == "ok" || how == "own ok")
            Control<QPushButton>(dlg, 1)->click();
        else if (how == "enter")
            QTest::keyClick(pEdit, Qt::Key_Return);
        else if (how == "cancel")
            Control<QPushButton>(dlg, 2)->click();
        else if (how == "escape")
            QTest::keyClick(pEdit, Qt::Key_Escape);
        else
            dlg.GetSafeHwnd()->close();
    });
    QCOMPARE(nResult, result);
    QCOMPARE(dlg.m_strName, std::string(read ? "after" : "before"));
    QVERIFY(dlg.GetSafeHwnd() == nullptr);
    // The close box comes in as a system command, and its default handling turns that into a
    // cancel.
    if (how == "close")
        QCOMPARE(dlg.m_sysCommands, std::vector<unsigned>{platform::SC_CLOSE});
}

void DialogTest::timersAndMessages() {
    CTestDlg dlg;
    QVERIFY(dlg.Create(kTestTemplate, nullptr));
    QCOMPARE(dlg.SetTimer(7, 10), 7U);
    // Waiting for two ticks shows that the timer repeats. More may arrive between two looks at the
    // list, so the count is not compared exactly.
    QTRY_VERIFY(dlg.m_timerIds.size() >= 2);
    QVERIFY(std::all_of(dlg.m_timerIds.begin(), dlg.m_timerIds.end(),
                        [](std::uintptr_t nId) { return nId == 7; }));
    {
        // No tick arrives while ticks are held.
        platform::CTimerHold hold;
        // Cleared only after the hold is in place, so ticks from before it are not counted.
        dlg.m_timerIds.clear();
        // Fifty milliseconds is five periods of this timer, long enough for a tick that was not
        // held to show up.
        QTest::qWait(50);
        QVERIFY(dlg.m_timerIds.empty());
    }
    QVERIFY(dlg.KillTimer(7));
    // The first call has removed the timer, so the second finds none and says so.
    QVERIFY(!dlg.KillTimer(7));
    dlg.m_timerIds.clear();
    QTest::qWait(50);
    QVERIFY(dlg.m_timerIds.empty());

    QCOMPARE(dlg.SendMessage(kDoubleMessage, 21), std::intptr_t{42});
    QCOMPARE(dlg.SendMessage(kDoubleMessage + 1, 21), std::intptr_t{0});
    // A posted message waits until the current handler has returned.
    dlg.PostMessage(platform::WM_CLOSE);
    QVERIFY(dlg.m_sysCommands.empty());
    // The waiting macro runs the event loop, which is what delivers the posted WM_CLOSE; it
    // reaches the handler as SC_CLOSE.
    QTRY_COMPARE(dlg.m_sysCommands, std::vector<unsigned>{platform::SC_CLOSE});
}

void DialogTest::dataExchangeBothWays() {
    CTestDlg dlg;
    dlg.m_strName = "ftp.example.jp";
    dlg.m_nFlag = 1;
    dlg.m_strLog = "12:00:01 二行目\r\n12:00:00 一行目\r\n";
    QVERIFY(dlg.Create(kTestTemplate, nullptr)); // the first exchange fills the controls
    QCOMPARE(Control<QLineEdit>(dlg, 1006)->text(), QString("ftp.example.jp"));
    QVERIFY(Control<QCheckBox>(dlg, 1011)->isChecked());
    // The field ends its lines with \r\n, but the widget's text has a single \n for each of them.
    QCOMPARE(Control<QPlainTextEdit>(dlg, 1024)->toPlainText(),
             QString("12:00:01 二行目\n12:00:00 一行目\n"));
    QVERIFY(dlg.m_list.GetSafeHwnd() == List(dlg));

    // Controls to fields: what the user typed and ticked.
    Control<QLineEdit>(dlg, 1006)->setText("サーバー");
    // The box was ticked from the field's 1, so this click clears it and the field reads back 0.
    Control<QCheckBox>(dlg, 1011)->click();
    QVERIFY(dlg.UpdateData(true));
    QCOMPARE(dlg.m_strName, std::string("サーバー"));
    QCOMPARE(dlg.m_nFlag, 0);

    // Fields to controls again: every control takes its field, none is left behind.
    dlg.m_strName.clear();
    dlg.m_nFlag = 5; // any value but 0 ticks the box
    QVERIFY(dlg.UpdateData(false));
    QCOMPARE(Control<QLineEdit>(dlg, 1006)->text(), QString());
    QVERIFY(Control<QCheckBox>(dlg, 1011)->isChecked());
    // Reading back does not restore the 5: a ticked box gives 1, whatever value had ticked it.
    QVERIFY(dlg.UpdateData(true));
    QCOMPARE(dlg.m_nFlag, 1);
}

// With nothing selected, Down, Up and Home go to the first line and End to the last. From a
// selected line the keys move by one or jump, and stop at the ends without wrapping round.
void DialogTest::listKeysSelect_data() {
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("selectedBefore"); // -1: nothing selected
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("selectedAfter");
    QTest::newRow("Down, nothing selected, one line") << 1 << -1 << int(Qt::Key_Down) << 0;
    QTest::newRow("Down, nothing selected") << 3 << -1 << int(Qt::Key_Down) << 0;
    QTest::newRow("Up, nothing selected") << 3 << -1 << int(Qt::Key_Up) << 0;
    QTest::newRow("Home, nothing selected") << 3 << -1 << int(Qt::Key_Home) << 0;
    QTest::newRow("End, nothing selected") << 3 << -1 << int(Qt::Key_End) << 2;
    QTest::newRow("Down from the first") << 3 << 0 << int(Qt::Key_Down) << 1;
    QTest::newRow("Down at the last") << 3 << 2 << int(Qt::Key_Down) << 2;
    QTest::newRow("Up from the last") << 3 << 2 << int(Qt::Key_Up) << 1;
    QTest::newRow("Up at the first") << 3 << 0 << int(Qt::Key_Up) << 0;
    QTest::newRow("Home from the last") << 3 << 2 << int(Qt::Key_Home) << 0;
    QTest::newRow("End from the first") << 3 << 0 << int(Qt::Key_End) << 2;
    QTest::newRow("Down in an empty list") << 0 << -1 << int(Qt::Key_Down) << -1;
}

void DialogTest::listKeysSelect() {
    QFETCH(int, lines);
    QFETCH(int, selectedBefore);
    QFETCH(int, key);
    QFETCH(int, selectedAfter);
    CTestDlg dlg;
    QVERIFY(dlg.Create(kTestTemplate, nullptr));
    dlg.ShowWindow(platform::SW_SHOW);
    dlg.GetSafeHwnd()->activateWindow();
    // A window becomes active some time after it is asked to, and until then its list cannot take
    // the keyboard focus.
    QVERIFY(QTest::qWaitForWindowActive(dlg.GetSafeHwnd()));
    FillList(dlg, lines);
    // The focus arrives by Tab, as a keyboard user brings it; Qt then makes the first line the
    // current one without selecting it.
    List(dlg)->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(List(dlg)->hasFocus());
    // Rows with -1 leave the list as the focus found it, because setting a current row would also
    // select it.
    if (selectedBefore >= 0)
        List(dlg)->setCurrentRow(selectedBefore);
    // Checks the starting point as well: for -1 the wrapper must report no selection although Qt
    // already has a current line.
    QCOMPARE(dlg.m_list.GetCurSel(), selectedBefore);
    QTest::keyClick(List(dlg), static_cast<Qt::Key>(key));
    QCOMPARE(dlg.m_list.GetCurSel(), selectedAfter);
}

void DialogTest::windowMenuFromKeyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Alt+Space") << int(Qt::Key_Space) << int(Qt::AltModifier);
}

void DialogTest::windowMenuFromKeyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    CTestDlg dlg;
    QVERIFY(dlg.Create(kTestTemplate, nullptr));
    // The entries added through this pointer have to appear in the menu that the key opens, so it
    // must be the dialog's live menu and not a copy.
    platform::CMenu* pMenu = dlg.GetSystemMenu(false);
    QVERIFY(pMenu != nullptr);
    pMenu->AppendMenu(platform::MF_SEPARATOR);
    pMenu->AppendMenu(platform::MF_STRING, 16, "バージョン情報(&A)...");
    dlg.ShowWindow(platform::SW_SHOW);
    dlg.GetSafeHwnd()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg.GetSafeHwnd()));
    // From inside an edit box too: the window menu has the key, not the edit's own menu.
    QTest::keyClick(Control<QLineEdit>(dlg, 1006), static_cast<Qt::Key>(key),
                    static_cast<Qt::KeyboardModifiers>(modifiers));
    QMenu* pQMenu = pMenu->GetQMenu();
    QTRY_VERIFY(pQMenu->isVisible());
    QStringList texts;
    for (QAction* pAction : pQMenu->actions())
        texts << pAction->text();
    // The dialog's own two entries come first, and the separator and the entry added above follow
    // in the order they were appended.
    QCOMPARE(texts, QStringList({"最小化(&N)", "閉じる(&C)\tAlt+F4", "", "バージョン情報(&A)..."}));
    QCOMPARE(pQMenu->title(), QString("ウィンドウ"));
    // Triggering the action stands in for a click. Its number, 16, arrives in OnSysCommand like
    // any system command.
    pQMenu->actions().last()->trigger();
    QCOMPARE(dlg.m_sysCommands, std::vector<unsigned>{16});
    // Triggering an action from code leaves the menu open, so it is closed here before the dialog
    // goes away.
    pQMenu->hide();
}

void DialogTest::accessibleLabelAndToggle() {
    CDialog dlg(102, nullptr);
    QVERIFY(dlg.Create(102, nullptr));
    platform::CWnd directory;
    directory.Attach(dlg.GetDlgItem(1012));
    // The text is changed before the label is queried, so the accessible name has to show the
    // present text and not the template's.
    directory.SetWindowText("/home/hanako/サイト");
    QAccessibleInterface* pLabel = QAccessible::queryAccessibleInterface(dlg.GetDlgItem(1012));
    QVERIFY(pLabel != nullptr);
    QCOMPARE(pLabel->role(), QAccessible::StaticText);
    QCOMPARE(pLabel->text(QAccessible::Name), QString("/home/hanako/サイト"));
    QAccessibleTextInterface* pText = pLabel->textInterface();
    QVERIFY(pText != nullptr);
    // Counted in characters, not in UTF-8 bytes: 13 up to and including the last slash, then 3
    // more. In bytes it would be 22.
    QCOMPARE(pText->characterCount(), 16);
    QCOMPARE(pText->text(0, pText->characterCount()), QString("/home/hanako/サイト"));
    // The end offset is exclusive, so 13 to 16 gives the three characters after the last slash.
    QCOMPARE(pText->text(13, 16), QString("サイト"));

    auto* pToggle = Control<QPushButton>(dlg, 1003);
    QAccessibleInterface* pButton = QAccessible::queryAccessibleInterface(pToggle);
    QCOMPARE(pButton->role(), QAccessible::Button);
    QCOMPARE(pButton->text(QAccessible::Name), QString("監視開始(R)"));
    QVERIFY(pButton->state().checkable);
    QVERIFY(!pButton->state().checked && !pButton->state().pressed);
    // Toggles through the accessibility interface, as a screen reader would; both the widget and
    // its reported state have to follow.
    pButton->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(pToggle->isChecked());
    // state() returns a copy of the flags, so it is asked again after the toggle.
    QVERIFY(pButton->state().checked && pButton->state().pressed);
}

QTEST_MAIN(DialogTest)
#include "DialogTest.moc"
