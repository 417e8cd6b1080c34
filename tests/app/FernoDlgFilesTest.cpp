// Choosing the watched files through the file dialog, and the list that shows them.
#include "app/FernoDlg.h"

#include "GuiTestSupport.h"
#include "platform/FileDialog.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using guitest::Control;

namespace {

// Answers the next file dialogs with these results, recording the directory each opened in.
class CFileDialogScript {
public:
    // Installs an answerer that holds this object's address, so the script must outlive every
    // dialog it answers; the tests declare it before their CFernoDlg. Results go out first in,
    // first out, and front() needs one left, so script one result for each dialog a test opens.
    explicit CFileDialogScript(std::vector<platform::CFileDialogResult> results)
        : m_results(std::move(results)) {
        platform::SetFileDialogAnswerer([this](const std::string& strInitialDir) {
            m_initialDirs.push_back(strInitialDir);
            platform::CFileDialogResult result = m_results.front();
            m_results.erase(m_results.begin());
            return result;
        });
    }
    // Takes the answerer away again, since its lambda would otherwise keep a dangling pointer to
    // this script.
    ~CFileDialogScript() { platform::SetFileDialogAnswerer({}); }
    // The lambda points at this very object, and the destructor of a copy would remove the
    // answerer while the original still needed it.
    CFileDialogScript(const CFileDialogScript&) = delete;
    CFileDialogScript& operator=(const CFileDialogScript&) = delete;

    std::vector<std::string> m_initialDirs;

private:
    std::vector<platform::CFileDialogResult> m_results;
};

// An accepted dialog: IDOK, the full paths in the order given, and error code 0.
platform::CFileDialogResult Chose(std::vector<std::string> paths) {
    return {platform::IDOK, std::move(paths), 0};
}

// Reads the rows as displayed, top to bottom, which can differ from the order kept in
// m_strSelectedFiles.
QStringList ListTexts(const CFernoDlg& dlg) {
    QStringList texts;
    auto* pList = Control<QListWidget>(dlg, 1025);
    for (int i = 0; i < pList->count(); ++i)
        texts << pList->item(i)->text();
    return texts;
}

} // namespace

// Most tests click button 1001, which asks for files, then compare the dialog's members with what
// list 1025 and directory label 1012 show. Edit 1006 holds the server name.
class FernoDlgFilesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitWidgetsApplication(); }
    void choose_data();
    void choose();
    void chooseAgainReplacesAndOpensInLastDirectory();
    void refusedChoicesChangeNothing_data();
    void refusedChoicesChangeNothing();
    void editsSurviveAChoice();
    void realDialogChoosesExistingFiles();
    void listFromLoadedString_data();
    void listFromLoadedString();
};

// Each row gives the chosen full paths and the three forms they end in: the directory with its
// closing slash, the bare names each followed by a bar plus one more bar at the end, and the
// sorted list. So z.css, a.html, m.js is stored as "z.css|a.html|m.js||" but listed as a.html,
// m.js, z.css.
void FernoDlgFilesTest::choose_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("one file") << QStringList{"/srv/site/index.html"} << "/srv/site/"
                              << "index.html||" << QStringList{"index.html"};
    QTest::newRow("several keep the dialog's order")
        << QStringList{"/srv/site/z.css", "/srv/site/a.html", "/srv/site/m.js"} << "/srv/site/"
        << "z.css|a.html|m.js||" << QStringList{"a.html", "m.js", "z.css"};
    // In the root the directory is the single slash itself; it must not come out empty or doubled.
    QTest::newRow("files in the root") << QStringList{"/b", "/a"} << "/"
                                       << "b|a||" << QStringList{"a", "b"};
    QTest::newRow("multibyte directory and names")
        << QStringList{"/home/表示/サイト/索引.html", "/home/表示/サイト/ソ.css"}
        << "/home/表示/サイト/"
        << "索引.html|ソ.css||" << QStringList{"ソ.css", "索引.html"};
}

void FernoDlgFilesTest::choose() {
    QFETCH(QStringList, paths);
    QFETCH(QString, directory);
    QFETCH(QString, selected);
    QFETCH(QStringList, listed);
    std::vector<std::string> chosen;
    for (const QString& strPath : paths)
        chosen.push_back(strPath.toStdString());
    CFileDialogScript script({Chose(chosen)});
    CFernoDlg dlg;
    // click() runs the handler before it returns, so the scripted answer has been applied by the
    // next line.
    Control<QPushButton>(dlg, 1001)->click();
    QCOMPARE(QString::fromStdString(dlg.m_strLocalPath), directory);
    QCOMPARE(QString::fromStdString(dlg.m_strSelectedFiles), selected);
    QCOMPARE(dlg.m_nFileCount, paths.size());
    QCOMPARE(ListTexts(dlg), listed);
    QCOMPARE(Control<QLabel>(dlg, 1012)->text(), directory);
    // Every item carries the file icon.
    auto* pList = Control<QListWidget>(dlg, 1025);
    for (int i = 0; i < pList->count(); ++i)
        QVERIFY(!pList->item(i)->icon().isNull());
}

void FernoDlgFilesTest::chooseAgainReplacesAndOpensInLastDirectory() {
    CFileDialogScript script(
        {Chose({"/srv/one/a.txt", "/srv/one/b.txt"}), Chose({"/srv/two/c.txt"})});
    CFernoDlg dlg;
    Control<QPushButton>(dlg, 1001)->click();
    Control<QPushButton>(dlg, 1001)->click();
    QCOMPARE(dlg.m_strSelectedFiles, std::string("c.txt||"));
    QCOMPARE(dlg.m_nFileCount, 1);
    QCOMPARE(ListTexts(dlg), QStringList{"c.txt"});
    // The first dialog opens with no directory, as nothing was chosen before; the second opens
    // where the first choice was made.
    QCOMPARE(script.m_initialDirs, (std::vector<std::string>{"", "/srv/one/"}));
}

// The second dialog's outcome, and a piece of text its error box must contain.
void FernoDlgFilesTest::refusedChoicesChangeNothing_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<unsigned>("errorCode");
    QTest::addColumn<QString>("boxMentions"); // empty: no box at all
    QTest::newRow("cancel") << platform::IDCANCEL << QStringList{} << 0u << "";
    // Shares IDCANCEL with the row above; only the nonzero error code tells a failure from a
    // user's cancel, and the box shows it in hex.
    QTest::newRow("dialog failure") << platform::IDCANCEL << QStringList{} << 0x3003u << "0x3003";
    // The bar separates names in m_strSelectedFiles, so "a|b.txt" would read back as two files.
    // The whole choice is refused, the harmless ok.txt included.
    QTest::newRow("name with a bar")
        << platform::IDOK << QStringList{"/srv/new/ok.txt", "/srv/new/a|b.txt"} << 0u << "a|b.txt";
    QTest::newRow("OK without files")
        << platform::IDOK << QStringList{} << 0u << "受け取れませんでした";
}

void FernoDlgFilesTest::refusedChoicesChangeNothing() {
    QFETCH(int, result);
    QFETCH(QStringList, paths);
    QFETCH(unsigned, errorCode);
    QFETCH(QString, boxMentions);
    std::vector<std::string> chosen;
    for (const QString& strPath : paths)
        chosen.push_back(strPath.toStdString());
    // The first answer is accepted and sets a known state, /srv/old/ with kept.txt; the second is
    // the row's refusal, which must leave that state alone.
    CFileDialogScript script({Chose({"/srv/old/kept.txt"}), {result, chosen, errorCode}});
    guitest::CRecorder recorder;
    CFernoDlg dlg;
    Control<QPushButton>(dlg, 1001)->click();
    Control<QPushButton>(dlg, 1001)->click();
    QCOMPARE(dlg.m_strLocalPath, std::string("/srv/old/"));
    QCOMPARE(dlg.m_strSelectedFiles, std::string("kept.txt||"));
    QCOMPARE(dlg.m_nFileCount, 1);
    QCOMPARE(ListTexts(dlg), QStringList{"kept.txt"});
    QCOMPARE(Control<QLabel>(dlg, 1012)->text(), QStringLiteral("/srv/old/"));
    if (boxMentions.isEmpty()) {
        QVERIFY(recorder.m_boxes.empty());
    } else {
        // QCOMPARE leaves the test on a mismatch, so m_boxes[0] below is read only when it exists.
        QCOMPARE(recorder.m_boxes.size(), std::size_t{1});
        QVERIFY(QString::fromStdString(recorder.m_boxes[0].first).contains(boxMentions));
        QCOMPARE(recorder.m_boxes[0].second, platform::MB_ICONERROR);
    }
}

void FernoDlgFilesTest::editsSurviveAChoice() {
    CFileDialogScript script({Chose({"/srv/site/a.txt"})});
    CFernoDlg dlg;
    // The typed name is so far only in the control. The choice must read the controls into the
    // members before it refreshes the window, or the old member value would overwrite the typing.
    Control<QLineEdit>(dlg, 1006)->setText(QStringLiteral("typed.example.jp"));
    Control<QPushButton>(dlg, 1001)->click();
    QCOMPARE(Control<QLineEdit>(dlg, 1006)->text(), QStringLiteral("typed.example.jp"));
    QCOMPARE(dlg.m_strServerName, std::string("typed.example.jp"));
}

void FernoDlgFilesTest::realDialogChoosesExistingFiles() {
    // The real QFileDialog, answered by typing two names into its file name box.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The files have to be on disk, because a dialog in ExistingFiles mode does not accept names
    // that are missing.
    for (const char* pszName : {"beta.txt", "Makefile"}) {
        QFile file(dir.filePath(pszName));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    CFernoDlg dlg;
    dlg.m_strLocalPath = (dir.path() + "/").toStdString();
    // Queued before the click because the click blocks inside the modal dialog; the dialog's own
    // event loop then runs this.
    QTimer::singleShot(0, [] {
        QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr);
        auto* pDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QCOMPARE(pDialog->fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(pDialog->nameFilters().join("").contains(QStringLiteral("全てのファイル (*.*)")));
        // The object name of the edit in Qt's own widget dialog; a native system dialog has no
        // such child.
        auto* pName = pDialog->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(pName != nullptr);
        // QFileDialog reads several files from one line when each name is in quotes.
        pName->setText(QStringLiteral("\"Makefile\" \"beta.txt\""));
        // Return accepts the dialog, which ends its event loop and lets the click below come back.
        QTest::keyClick(pName, Qt::Key_Return);
    });
    Control<QPushButton>(dlg, 1001)->click();
    QCOMPARE(QString::fromStdString(dlg.m_strLocalPath), dir.path() + "/");
    QCOMPARE(dlg.m_nFileCount, 2);
    // Capitals sort before small letters here: 'M' comes before 'b', where an order that ignored
    // case would put beta.txt first.
    QCOMPARE(ListTexts(dlg), (QStringList{"Makefile", "beta.txt"}));
}

// Both "||" and the empty string mean no files, and neither may produce a blank row.
void FernoDlgFilesTest::listFromLoadedString_data() {
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("count");
    QTest::newRow("stored no files") << "||" << 0;
    QTest::newRow("never chose") << "" << 0;
    QTest::newRow("two files") << "b|a||" << 2;
}

void FernoDlgFilesTest::listFromLoadedString() {
    QFETCH(QString, selected);
    QFETCH(int, count);
    CFernoDlg dlg;
    // Three names are listed first, so rows or a count left over from an earlier fill would show
    // up after the second call.
    dlg.m_strSelectedFiles = "x|y|z||";
    dlg.SetFilesToListCtrl();
    dlg.m_strSelectedFiles = selected.toStdString();
    dlg.SetFilesToListCtrl();
    QCOMPARE(dlg.m_nFileCount, count);
    QCOMPARE(Control<QListWidget>(dlg, 1025)->count(), count);
}

QTEST_MAIN(FernoDlgFilesTest)
#include "FernoDlgFilesTest.moc"
