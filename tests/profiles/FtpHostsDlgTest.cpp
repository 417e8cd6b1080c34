// The host profile dialogs driven as a user drives them, over a real settings file.
#include "profiles/FtpHostsDlg.h"
#include "app/FernoDlg.h"
#include "log/Format.h"
#include "log/LogDlg.h"
#include "profiles/HostNameDlg.h"
#include "profiles/HostProfileStore.h"
#include "res/Strings.h"
#include "support/RecordingLogSink.h"
#include "widgets/SelectingListWidget.h"

#include "GuiTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>

using guitest::Control;
using guitest::ControlIn;
using guitest::Named;

namespace {

// Runs the host profile dialogs through their widgets and checks the result in three places: the
// list on screen, the settings file and the main window. A test usually seeds the file through
// CHostProfileStore, opens CFtpHostsDlg with RunModal, acts inside the callback, and reads the
// store again after the dialog has closed. The settings file and m_pMain are shared by the tests,
// and init() renews both. A handler for a nested dialog has to be registered before the click that
// opens that dialog, because the click does not return while the dialog is up.
const QString kHostsTitle = QStringLiteral("FTPホスト");
const QString kNameTitle = QStringLiteral("ホスト名入力");

// Derives the text fields from the server name, so a profile that lands on the wrong line is
// noticed: Profile("one") has user "user-one", password "secret-one" and upload path "/up/one/".
// The two flags differ, so mixing them up also breaks a comparison. The file list separates names
// with one bar and ends with two.
CHostProfile Profile(const std::string& strServer, const std::string& strFiles = "a|b||") {
    CHostProfile profile;
    profile.m_strServerName = strServer;
    profile.m_strUserName = "user-" + strServer;
    profile.m_strPassword = "secret-" + strServer;
    profile.m_strUploadPath = "/up/" + strServer + "/";
    profile.m_strLocalPath = "/srv/" + strServer + "/";
    profile.m_strSelectedFiles = strFiles;
    profile.m_bPassive = 1;
    profile.m_bBinary = 0;
    return profile;
}

// Takes the texts from the widget and not from the store, so a list that was not refreshed after a
// command shows up as a difference.
QStringList ListLines(QWidget* pHosts) {
    QStringList lines;
    auto* pList = Named<QListWidget>(pHosts, "hostList");
    for (int i = 0; i < pList->count(); ++i)
        lines << pList->item(i)->text();
    return lines;
}

void Select(QWidget* pHosts, int nLine) {
    Named<QListWidget>(pHosts, "hostList")->setCurrentRow(nLine);
}

// QPushButton::click() does nothing on a disabled button, so a test that sees an effect has also
// shown that the button was enabled.
void Click(QWidget* pWindow, const char* pszName) {
    Named<QPushButton>(pWindow, pszName)->click();
}

// The main window's 保存/呼出.
void ClickSave(CFernoDlg& main) {
    ControlIn<QPushButton>(&main, 1013)->click();
}

// Types the name into the host name dialog when it opens and presses OK.
void AnswerName(const QString& strName) {
    // Only registers the answer and returns; call it before the click that opens the name dialog.
    // The name is captured by value because the handler runs after this function has ended.
    guitest::WhenModalOpens(kNameTitle, [strName](QWidget* pName) {
        auto* pEdit = Named<QLineEdit>(pName, "hostNameEdit");
        // As an input method commits text: keyClicks knows Latin keys only.
        pEdit->insert(strName);
        Click(pName, "okButton");
    });
}

// What the main window's 保存/呼出 hands the dialog: its fields, its log, and the way back in.
void OpenFor(CFtpHostsDlg& dlg, CFernoDlg& main) {
    // The fields are taken from the main window at this moment, so a test that wants other values
    // sets them on main before calling OpenFor.
    dlg.m_mainFields = HostProfileFromFields(main);
    dlg.m_pLog = main.m_pLogDlg.get();
    // The callback holds main by reference, so main has to outlive the use of the dialog. The
    // profile goes into main's members first, because the two calls after it are not given the
    // profile and work from what main holds.
    dlg.m_loadIntoMain = [&main](const CHostProfile& profile) {
        SetFieldsFromHostProfile(profile, main);
        main.UpdateData(false);
        main.SetFilesToListCtrl();
    };
}

} // namespace

// QtTest runs init() before each test function and, where there is a _data function, before each
// of its rows, so rows do not see one another's profiles.
class FtpHostsDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitWidgetsApplication(); }
    void init();
    void emptyStoreBeepsButNewWorks();
    void nameDialogNeedsACharacter();
    void nameDialogCancelStoresNothing();
    void newStoresWhatTheMainWindowShows();
    void overwriteKeepsNameAndLine();
    void loadFillsTheMainWindow_data();
    void loadFillsTheMainWindow();
    void loadWithoutFilesThenWatchWarns();
    void removeMiddleOfThree();
    void closingKeepsWhatWasStored();
    void storeFailuresAreShown_data();
    void storeFailuresAreShown();
    void listKeysSelect_data();
    void listKeysSelect();

private:
    // Stands in for the window behind the dialog in tests that call OpenFor. Tests that go through
    // the 保存/呼出 button build a local CFernoDlg and run it modally instead.
    std::unique_ptr<CFernoDlg> m_pMain;
};

// The file goes first, so the new window is built with no settings left from the test before. A
// file that does not exist makes remove() return false, which is fine here.
void FtpHostsDlgTest::init() {
    QFile::remove(QString::fromStdString(CHostProfileStore::GetSettingsFilePath()));
    m_pMain = std::make_unique<CFernoDlg>();
}

void FtpHostsDlgTest::emptyStoreBeepsButNewWorks() {
    guitest::CRecorder recorder;
    CFtpHostsDlg dlg;
    OpenFor(dlg, *m_pMain);
    guitest::RunModal(dlg, [&] {
        QWidget* pHosts = &dlg;
        QCOMPARE(pHosts->windowTitle(), kHostsTitle);
        QVERIFY(ListLines(pHosts).isEmpty());
        QCOMPARE(dlg.m_nHostCount, 0);
        // No line can be selected in an empty list, so each of the three commands should answer
        // with one beep and leave the dialog open.
        for (const char* pszName : {"overwriteButton", "loadButton", "removeButton"})
            Click(pHosts, pszName);
        QCOMPARE(recorder.m_beeps, (std::vector<unsigned>{48, 48, 48}));
        QVERIFY(pHosts->isVisible());
        AnswerName(QStringLiteral("最初"));
        Click(pHosts, "newButton");
        QCOMPARE(ListLines(pHosts), QStringList{QStringLiteral("最初")});
        QCOMPARE(dlg.m_nHostCount, 1);
        // After a command no line is selected, so the next command beeps again.
        Click(pHosts, "loadButton");
        QCOMPARE(recorder.m_beeps.size(), std::size_t{4});
        dlg.done(QDialog::Accepted);
    });
    // A new store object reads the name back, so the entry must have reached the file and not just
    // the dialog's list.
    QCOMPARE(CHostProfileStore().ReadNameList(), std::vector<std::string>{"最初"});
}

// Follows the OK button through the edits: empty is disabled, "x" enables it, Backspace disables
// it again, and a single space enables it. A space counts as a character and is returned
// untrimmed, hence the " " at the end.
void FtpHostsDlgTest::nameDialogNeedsACharacter() {
    CHostNameDlg dlg;
    const int nResult = guitest::RunModal(dlg, [&] {
        auto* pEdit = Named<QLineEdit>(&dlg, "hostNameEdit");
        auto* pOk = Named<QPushButton>(&dlg, "okButton");
        QVERIFY(pEdit->text().isEmpty());
        QVERIFY(!pOk->isEnabled());
        QVERIFY(pOk->isDefault());
        // No system menu, so no close box either.
        QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
        // Focus arrives through the event loop after the window is shown, so this polls instead of
        // checking once.
        QTRY_COMPARE(QApplication::focusWidget(), pEdit);
        QTest::keyClick(pEdit, Qt::Key_Return); // Enter with OK greyed does nothing
        QVERIFY(dlg.isVisible());
        QTest::keyClick(pEdit, Qt::Key_X);
        QVERIFY(pOk->isEnabled());
        QTest::keyClick(pEdit, Qt::Key_Backspace);
        QVERIFY(!pOk->isEnabled());
        QTest::keyClick(pEdit, Qt::Key_Space);
        QVERIFY(pOk->isEnabled());
        QTest::keyClick(pEdit, Qt::Key_Return);
    });
    QCOMPARE(nResult, int(QDialog::Accepted));
    QCOMPARE(dlg.m_strHostName, std::string(" "));
}

void FtpHostsDlgTest::nameDialogCancelStoresNothing() {
    CFtpHostsDlg dlg;
    OpenFor(dlg, *m_pMain);
    guitest::RunModal(dlg, [&] {
        // Text is typed before Cancel, so the test covers a name that was entered and then
        // dropped, not just an empty box.
        guitest::WhenModalOpens(kNameTitle, [](QWidget* pName) {
            QTest::keyClicks(Named<QLineEdit>(pName, "hostNameEdit"), "never stored");
            Click(pName, "cancelButton");
        });
        Click(&dlg, "newButton");
        QVERIFY(ListLines(&dlg).isEmpty());
        dlg.done(QDialog::Accepted);
    });
    QVERIFY(CHostProfileStore().ReadNameList().empty());
}

void FtpHostsDlgTest::newStoresWhatTheMainWindowShows() {
    // The whole road from the main window: edit a box, 保存/呼出, 新規追加, name, OK.
    CFernoDlg main;
    // Three modal loops end up nested here: the main window, the hosts dialog and the name dialog.
    // Each inner one has to close before the click that opened it returns.
    guitest::RunModal(main, [&] {
        // Only the edit boxes are changed, not the members of main, so the stored values prove
        // that the button picks up what is on screen.
        Control<QLineEdit>(main, 1006)->setText(QStringLiteral("edited.example.jp"));
        Control<QLineEdit>(main, 1009)->setText(QStringLiteral("pass word"));
        guitest::WhenModalOpens(kHostsTitle, [](QWidget* pHosts) {
            AnswerName(QStringLiteral("編集後"));
            Click(pHosts, "newButton");
            QCOMPARE(ListLines(pHosts), QStringList{QStringLiteral("編集後")});
            Click(pHosts, "okButton");
        });
        ClickSave(main);
        QVERIFY(main.isVisible());
        main.done(QDialog::Rejected);
    });
    // init() removed the file, so the profile just added is at index 0.
    const CHostProfile stored = CHostProfileStore().ReadProfile(0);
    QCOMPARE(stored.m_strServerName, std::string("edited.example.jp"));
    QCOMPARE(stored.m_strPassword, std::string("pass word"));
    QCOMPARE(stored.m_bPassive, 1);
    QCOMPARE(stored.m_bBinary, 1);
}

void FtpHostsDlgTest::overwriteKeepsNameAndLine() {
    CHostProfileStore store;
    store.WriteProfile(0, "one", Profile("one"));
    store.WriteProfile(1, "two", Profile("two"));
    store.WriteProfile(2, "three", Profile("three"));
    // The new server name differs from the profile name "two", which lets the checks below tell a
    // kept name from an overwritten one.
    m_pMain->m_strServerName = "new.example.jp";
    m_pMain->m_strSelectedFiles = "n.html||";
    CFtpHostsDlg dlg;
    OpenFor(dlg, *m_pMain);
    guitest::RunModal(dlg, [&] {
        Select(&dlg, 1);
        Click(&dlg, "overwriteButton");
        QCOMPARE(ListLines(&dlg), (QStringList{"one", "two", "three"}));
        // -1 means no selected line: the command clears the selection, so a second click cannot
        // overwrite the same line by accident.
        QCOMPARE(dlg.m_listHosts->SelectedRow(), -1);
        dlg.done(QDialog::Accepted);
    });
    QCOMPARE(store.ReadName(1), std::string("two"));
    QCOMPARE(store.ReadProfile(1).m_strServerName, std::string("new.example.jp"));
    QCOMPARE(store.ReadProfile(1).m_strSelectedFiles, std::string("n.html||"));
    // The line after the overwritten one must be unchanged in every field.
    QCOMPARE(store.ReadProfile(2), Profile("three"));
}

void FtpHostsDlgTest::loadFillsTheMainWindow_data() {
    QTest::addColumn<bool>("doubleClick");
    QTest::newRow("読み込み button") << false;
    QTest::newRow("double click") << true;
}

void FtpHostsDlgTest::loadFillsTheMainWindow() {
    QFETCH(bool, doubleClick);
    CHostProfileStore store;
    store.WriteProfile(0, "zero", Profile("zero"));
    store.WriteProfile(1, "one", Profile("one", "x.css|w.html||"));
    CFernoDlg main;
    guitest::RunModal(main, [&] {
        guitest::WhenModalOpens(kHostsTitle, [doubleClick](QWidget* pHosts) {
            auto* pList = Named<QListWidget>(pHosts, "hostList");
            Select(pHosts, 1);
            if (doubleClick) {
                // Mouse events go to the viewport, since that is the widget that receives them in
                // an item view, and visualItemRect() gives its rectangle in viewport coordinates.
                QWidget* pViewport = pList->viewport();
                const QPoint ptItem = pList->visualItemRect(pList->item(1)).center();
                QTest::mouseClick(pViewport, Qt::LeftButton, Qt::NoModifier, ptItem);
                QTest::mouseDClick(pViewport, Qt::LeftButton, Qt::NoModifier, ptItem);
            } else {
                Click(pHosts, "loadButton");
            }
        });
        // Returns once the hosts dialog has closed. Nothing in the handler presses OK, so the load
        // itself has to close it.
        ClickSave(main);
        // The dialog closed itself; the main window shows the profile.
        QVERIFY(QApplication::activeModalWidget() == nullptr ||
                QApplication::activeModalWidget()->windowTitle() != kHostsTitle);
        QCOMPARE(Control<QLineEdit>(main, 1006)->text(), QStringLiteral("one"));
        QCOMPARE(Control<QLineEdit>(main, 1008)->text(), QStringLiteral("user-one"));
        QCOMPARE(Control<QLineEdit>(main, 1009)->text(), QStringLiteral("secret-one"));
        QCOMPARE(Control<QLineEdit>(main, 1010)->text(), QStringLiteral("/up/one/"));
        QCOMPARE(Control<QLabel>(main, 1012)->text(), QStringLiteral("/srv/one/"));
        QVERIFY(!Control<QCheckBox>(main, 1015)->isChecked());
        auto* pFiles = Control<QListWidget>(main, 1025);
        QCOMPARE(pFiles->count(), 2);
        // The profile stores "x.css|w.html||", yet w.html is the first item: the list does not
        // keep the stored order. The closing bars add no empty item, so the count is 2.
        QCOMPARE(pFiles->item(0)->text(), QStringLiteral("w.html"));
        QCOMPARE(main.m_nFileCount, 2);
        main.done(QDialog::Rejected);
    });
}

void FtpHostsDlgTest::loadWithoutFilesThenWatchWarns() {
    CHostProfileStore store;
    store.WriteProfile(0, "nofiles", Profile("nofiles", ""));
    guitest::CRecorder recorder;
    CFtpHostsDlg dlg;
    OpenFor(dlg, *m_pMain);
    // The callback does not call done(), because a successful load ends the dialog.
    guitest::RunModal(dlg, [&] {
        Select(&dlg, 0);
        Click(&dlg, "loadButton");
    });
    QCOMPARE(m_pMain->m_nFileCount, 0);
    QCOMPARE(Control<QListWidget>(*m_pMain, 1025)->count(), 0);
    // The recorder is still alive here and catches the warning. The button must also come back
    // unchecked, or the window would look as if it were watching.
    Control<QPushButton>(*m_pMain, 1003)->click();
    QCOMPARE(recorder.m_boxes.size(), std::size_t{1});
    QCOMPARE(recorder.m_boxes[0].first, std::string("監視対象ファイルが選択されていません。"));
    QVERIFY(!Control<QPushButton>(*m_pMain, 1003)->isChecked());
}

void FtpHostsDlgTest::removeMiddleOfThree() {
    CHostProfileStore store;
    store.WriteProfile(0, "one", Profile("one"));
    store.WriteProfile(1, "two", Profile("two"));
    store.WriteProfile(2, "three", Profile("three"));
    CFtpHostsDlg dlg;
    OpenFor(dlg, *m_pMain);
    guitest::RunModal(dlg, [&] {
        Select(&dlg, 1);
        Click(&dlg, "removeButton");
        QCOMPARE(ListLines(&dlg), (QStringList{"one", "three"}));
        QCOMPARE(dlg.m_nHostCount, 2);
        dlg.done(QDialog::Accepted);
    });
    // Removal closes the gap: "three" moves from index 2 to index 1 with all its fields.
    QCOMPARE(store.ReadProfile(1), Profile("three"));
}

void FtpHostsDlgTest::closingKeepsWhatWasStored() {
    // Esc after a command undoes nothing: every command is stored at once.
    CFtpHostsDlg dlg;
    OpenFor(dlg, *m_pMain);
    const int nResult = guitest::RunModal(dlg, [&] {
        AnswerName(QStringLiteral("kept"));
        Click(&dlg, "newButton");
        // Escape goes to the list, which has to let it through to the dialog. The result is
        // Rejected, yet the new profile is still in the file.
        QTest::keyClick(Named<QListWidget>(&dlg, "hostList"), Qt::Key_Escape);
    });
    QCOMPARE(nResult, int(QDialog::Rejected));
    QCOMPARE(CHostProfileStore().ReadNameList(), std::vector<std::string>{"kept"});
}

// The column "boxes" holds the expected texts in order and is compared with both the message boxes
// and the log lines. The column "lines" is what the list must show after the button was pressed.
void FtpHostsDlgTest::storeFailuresAreShown_data() {
    QTest::addColumn<QString>("file");      // what stands at the settings path before opening
    QTest::addColumn<QString>("meanwhile"); // what another copy does while the dialog is open
    QTest::addColumn<QString>("button");    // empty: none
    // The row to select before the button is pressed; -1 leaves the selection alone.
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("lines");
    const std::string strPath = CHostProfileStore::GetSettingsFilePath();
    // Built from the program's own format strings and the real path, so the expected text follows
    // a change in wording.
    const QString strDamaged =
        QString::fromStdString(FormatText(res::kSettingsFileDamaged, strPath.c_str()));
    const QString strFifo = QString::fromStdString(
        FormatText(res::kSettingsFileUnreadable, strPath.c_str(), res::kSettingsNotRegular));
    const QString strChanged = QString::fromUtf8(res::kProfileListChanged);
    const QStringList three = {"one", "two", "three"};
    QTest::newRow("damaged file, said at opening")
        << "damaged"
        << ""
        << "" << -1 << "h" << QStringList{strDamaged} << QStringList{"kept"};
    QTest::newRow("FIFO, said at opening")
        << "fifo"
        << ""
        << "" << -1 << "h" << QStringList{strFifo} << QStringList();
    // Two equal messages are expected: one from opening the dialog and one from the New command.
    QTest::newRow("FIFO, New said again")
        << "fifo"
        << ""
        << "newButton" << -1 << "h" << QStringList{strFifo, strFifo} << QStringList();
    // The dialog still shows one, two, three, and row 1 is "two". In the file "one" is gone, so
    // index 1 is now "three", and writing by index alone would destroy the wrong profile. The
    // command is refused and the list is read again.
    QTest::newRow("Overwrite of a line another copy moved")
        << "three"
        << "remove one"
        << "overwriteButton" << 1 << "h" << QStringList{strChanged} << QStringList{"two", "three"};
    // Row 0 was "one" on screen but is "two" in the file, so loading by index would bring in
    // another host's data.
    QTest::newRow("Load of a line another copy moved")
        << "three"
        << "remove one"
        << "loadButton" << 0 << "h" << QStringList{strChanged} << QStringList{"two", "three"};
    // Row 2 no longer exists in the file, which holds two profiles by now, so this covers an index
    // past the end.
    QTest::newRow("Remove of a line another copy moved")
        << "three"
        << "remove one"
        << "removeButton" << 2 << "h" << QStringList{strChanged} << QStringList{"two", "three"};
    // The other copy is a second real process of the store.
    QTest::newRow("New after another copy added one")
        << "three"
        << "add four"
        << "newButton" << -1 << "h" << QStringList()
        << QStringList{"one", "two", "three", "four", "new"};
    QTest::newRow("New with a password in the server field")
        << "three"
        << ""
        << "newButton" << -1 << "ftp://taro:secret@h"
        << QStringList{QString::fromUtf8(res::kServerHasUserPart)} << three;
    QTest::newRow("Overwrite with a password in the server field")
        << "three"
        << ""
        << "overwriteButton" << 0 << "taro:secret@h"
        << QStringList{QString::fromUtf8(res::kServerHasUserPart)} << three;
}

void FtpHostsDlgTest::storeFailuresAreShown() {
    QFETCH(QString, file);
    QFETCH(QString, meanwhile);
    QFETCH(QString, button);
    QFETCH(int, line);
    QFETCH(QString, server);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, lines);
    const QString strPath = QString::fromStdString(CHostProfileStore::GetSettingsFilePath());
    // Neither opening a file for writing nor mkfifo creates missing parent folders.
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    CHostProfileStore store;
    if (file == QLatin1String("damaged")) {
        QFile damaged(strPath);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // The section line "[broken" has no closing bracket. The name before it is still listed,
        // while the one after it is not, so the expected list is just "kept".
        damaged.write("[FTPHosts]\nHost0_Name=kept\n[broken\nHost1_Name=x\n");
    } else if (file == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(strPath).constData(), 0600), 0);
    } else {
        for (const char* pszName : {"one", "two", "three"})
            QVERIFY(store.AppendProfile(pszName, Profile(pszName)));
    }
    m_pMain->m_strServerName = server.toStdString();
    guitest::CRecorder recorder;
    CRecordingLogSink log;
    CFtpHostsDlg dlg;
    OpenFor(dlg, *m_pMain);
    // Has to come after OpenFor, which points the log at the main window's.
    dlg.m_pLog = &log;
    QByteArray before;
    guitest::RunModal(dlg, [&] {
        // Runs while the dialog is open, so its list is already filled and becomes out of date.
        // Done earlier, the dialog would simply show the changed file.
        if (meanwhile == QLatin1String("remove one"))
            QVERIFY(store.RemoveShownProfile(0, "one"));
        else if (meanwhile == QLatin1String("add four"))
            QCOMPARE(QProcess::execute(QStringLiteral(FERNO_STORE_COPY),
                                       {QStringLiteral("write"), QStringLiteral("append"),
                                        QStringLiteral("four")}),
                     0);
        // Opening a FIFO for reading blocks until there is a writer, so it is left out. The bytes
        // are taken after the other copy's change and before the click, so that a later difference
        // can only come from the dialog.
        if (file != QLatin1String("fifo")) {
            QFile onDisk(strPath);
            QVERIFY(onDisk.open(QIODevice::ReadOnly));
            before = onDisk.readAll();
        }
        // Registered just for New, the one command here that asks for a name.
        if (button == QLatin1String("newButton"))
            AnswerName(QStringLiteral("new"));
        if (line >= 0)
            Select(&dlg, line);
        if (!button.isEmpty())
            Click(&dlg, qPrintable(button));
        QVERIFY(dlg.isVisible()); // a failed Load does not close
        QCOMPARE(ListLines(&dlg), lines);
        QCOMPARE(dlg.m_nHostCount, int(lines.size()));
        dlg.done(QDialog::Accepted);
    });
    QStringList shown;
    for (const auto& [strText, nType] : recorder.m_boxes) {
        shown << QString::fromStdString(strText);
        QCOMPARE(nType, 48u);
    }
    QCOMPARE(shown, boxes);
    QStringList logged;
    for (const std::string& strLine : log.m_lines)
        logged << QString::fromStdString(strLine);
    // Each message shown must also be logged, with the same text and in the same order.
    QCOMPARE(logged, boxes);
    // A command that was refused must leave the file as it was, byte for byte. The row with no
    // boxes is skipped because its New succeeds and changes the file.
    if (!boxes.isEmpty() && file != QLatin1String("fifo")) {
        QFile onDisk(strPath);
        QVERIFY(onDisk.open(QIODevice::ReadOnly));
        QCOMPARE(onDisk.readAll(), before);
    }
    // Nothing loaded into the main window by a refused Load.
    QCOMPARE(m_pMain->m_strServerName, server.toStdString());
    // Not reached when a check above fails, since QCOMPARE returns from the function; init() then
    // removes the file before the next row.
    QFile::remove(strPath);
}

// With nothing selected, Down and Up both select row 0: the first key press selects the current
// line instead of moving away from it. At either end the selection stays put and does not wrap.
void FtpHostsDlgTest::listKeysSelect_data() {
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
    // With no lines there is nothing to select, so the row stays -1.
    QTest::newRow("Down in an empty list") << 0 << -1 << int(Qt::Key_Down) << -1;
}

void FtpHostsDlgTest::listKeysSelect() {
    QFETCH(int, lines);
    QFETCH(int, selectedBefore);
    QFETCH(int, key);
    QFETCH(int, selectedAfter);
    CHostProfileStore store;
    for (int i = 0; i < lines; ++i)
        QVERIFY(store.AppendProfile("line " + std::to_string(i), Profile("h")));
    CFtpHostsDlg dlg;
    OpenFor(dlg, *m_pMain);
    // -2 is neither a row nor the -1 for no selection. If a check inside the callback fails and
    // leaves early, the comparison at the end fails too, even in the row that expects -1.
    int nSelected = -2;
    guitest::RunModal(dlg, [&] {
        // A widget gets keyboard focus only in an active window, so the activation is awaited
        // before focus is checked.
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        // The focus arrives by Tab, as a keyboard user brings it; Qt then makes the first line
        // the current one without selecting it.
        auto* pList = Named<QListWidget>(&dlg, "hostList");
        QTRY_VERIFY(pList->hasFocus());
        QCOMPARE(pList->count(), lines);
        // For -1 the list is not touched, which keeps the state under test: a current line that is
        // not selected.
        if (selectedBefore >= 0)
            pList->setCurrentRow(selectedBefore);
        // Confirms the starting state, so that the row read after the key press is known to be the
        // key's doing.
        QCOMPARE(dlg.m_listHosts->SelectedRow(), selectedBefore);
        QTest::keyClick(pList, static_cast<Qt::Key>(key));
        nSelected = dlg.m_listHosts->SelectedRow();
        dlg.done(QDialog::Accepted);
    });
    QCOMPARE(nSelected, selectedAfter);
}

QTEST_MAIN(FtpHostsDlgTest)
#include "FtpHostsDlgTest.moc"
