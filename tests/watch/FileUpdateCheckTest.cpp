// The checker: binding to a file, its last-write time, and the change test that starts an upload,
// with real files and a real FTP server on loopback.
#include "watch/FileUpdateCheck.h"
#include "log/Format.h"
#include "res/Strings.h"
#include "support/FtpTestServer.h"
#include "support/RecordingLogSink.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The expected lines come from the same templates the checker logs with, so a rewording in the
// resources passes here, while a missing line, a wrong name or a wrong order fails.
std::string ChangeLine(const char* pszName) {
    return FormatText(res::kChangeDetected, pszName);
}
std::string DoneLine(const char* pszName) {
    return FormatText(res::kUploadDone, pszName);
}

// Joins the logged lines for the message of a failed QVERIFY2. Callers pass constData() of the
// returned temporary, which lives until the end of the expression that uses it.
QByteArray Lines(const std::vector<std::string>& lines) {
    QByteArray text;
    for (const std::string& strLine : lines)
        text += QByteArray::fromStdString(strLine) + '\n';
    return text;
}

// A second reading of the last-write time, straight through stat, to hold against the time the
// checker noted. A failed stat gives the zero time, which is also what the checker holds for a
// missing file, so equality alone does not prove that the file was found.
platform::FILETIME StatTime(const QString& strPath) {
    struct stat st = {};
    if (::stat(QFile::encodeName(strPath).constData(), &st) != 0)
        return {};
    return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

} // namespace

// The tests call OnFileChanged themselves, in place of a signal, and judge it by the log lines,
// the beeps, the server's commands and files, and the noted time. One server serves the whole run
// and nothing here removes what it has stored, so a test compares contents rather than mere
// presence.
class FileUpdateCheckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void binding_data();
    void binding();
    void bindingNotesTheFileTime();
    void changeTest_data();
    void changeTest();
    void missingFileCountsWhenItAppears();
    void deletedFileCountsOnceThenStaysQuiet();
    void failedUploadIsNotRepeatedUntilTheNextChange();
    void twoCheckersKeepSeparateTimes();
    void heldDirectoryIsWhatIsRead();
    void cancelledUploadSaysSo();

private:
    // A checker bound to the file in the temporary directory, uploading to the test server.
    std::unique_ptr<CFileUpdateCheck> MakeChecker(const QString& strName) {
        auto pChecker = std::make_unique<CFileUpdateCheck>();
        // The sink is attached before SetFileName because binding already logs a line. SetFileName
        // also notes the file's time as it stands: what a test does to the file before MakeChecker
        // is the starting state, what it does afterwards is the change.
        pChecker->m_pLogDlg = &m_sink;
        pChecker->SetFileName(m_dir.filePath(strName).toStdString());
        FTPINFORMATIONS& info = pChecker->m_ftpInfo;
        info.strServerName = m_server.ServerName().toStdString();
        info.strUserName = m_server.UserName().toStdString();
        info.strPassword = m_server.Password().toStdString();
        // The file name is put right behind this path, so the slash at the end is needed:
        // "/upload/" and a.html give /upload/a.html.
        info.strUploadPath = "/upload/";
        info.bBinary = 1;
        info.bPassive = 1;
        // Drops the binding line, so that a test can compare the sink with the lines of
        // OnFileChanged alone. The sink is shared, so this also drops what an earlier checker
        // logged.
        m_sink.m_lines.clear();
        return pChecker;
    }
    QString Path(const QString& strName) const { return m_dir.filePath(strName); }

    // The options have to be complete when the member is constructed, hence the lambda that is
    // called on the spot.
    CFtpTestServer m_server{[] {
        CFtpTestServer::Options options;
        options.dAuthFailedDelay = 0.2;
        return options;
    }()};
    // Owned through a pointer so that init can replace the directory, which removes the old one
    // with its files. m_dir merely holds the path of the current one.
    std::unique_ptr<QTemporaryDir> m_pDirOwner;
    QDir m_dir;
    CRecordingLogSink m_sink;
};

// QtTest runs this once, before the first test; if it fails, no test function runs.
void FileUpdateCheckTest::initTestCase() {
    QVERIFY2(m_server.Start(), qPrintable(m_server.ErrorText()));
}

// QtTest calls this before each test function and again before each data row, so that files
// written by one row are not there for the next.
void FileUpdateCheckTest::init() {
    m_pDirOwner = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pDirOwner->isValid());
    m_dir.setPath(m_pDirOwner->path());
    m_sink.m_lines.clear();
    // The result is dropped on purpose: taking the commands empties the list, and a later
    // isEmpty() then speaks of the present case alone.
    m_server.TakeCommands();
}

// The path is split behind its last slash, and the slash stays with the directory, so that
// directory and name put together give the path again. Without a slash the directory is empty and
// the whole path is the name.
void FileUpdateCheckTest::binding_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("directory");

    QTest::newRow("full path") << QByteArray("/data/index.html") << QByteArray("index.html")
                               << QByteArray("/data/");
    QTest::newRow("no slash") << QByteArray("index.html") << QByteArray("index.html")
                              << QByteArray("");
    QTest::newRow("in /") << QByteArray("/index.html") << QByteArray("index.html")
                          << QByteArray("/");
    QTest::newRow("multibyte") << QByteArray("/データ/日本語.txt") << QByteArray("日本語.txt")
                               << QByteArray("/データ/");
    QTest::newRow("backslash is a name byte")
        << QByteArray("/data/a\\b.txt") << QByteArray("a\\b.txt") << QByteArray("/data/");
    QTest::newRow("quote in the name")
        << QByteArray("/d/say \"hi\".txt") << QByteArray("say \"hi\".txt") << QByteArray("/d/");
}

// Binding succeeds with 0 even for a path that does not exist, since a file may be watched before
// it is there.
void FileUpdateCheckTest::binding() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, directory);

    CFileUpdateCheck checker;
    checker.m_pLogDlg = &m_sink;
    QCOMPARE(checker.SetFileName(path.toStdString()), 0u);
    QCOMPARE(QByteArray::fromStdString(checker.m_strFilePath), path);
    QCOMPARE(QByteArray::fromStdString(checker.m_strFileName), name);
    QCOMPARE(QByteArray::fromStdString(checker.m_strDirectory), directory);
    // None of these exists: the zero time, and the line all the same.
    QVERIFY(checker.m_ftLastWrite == platform::FILETIME{});
    // The wording is spelled out here instead of taken from the resources, so this test pins it.
    // Quotes in a name are not escaped: say "hi".txt is logged as ファイル "say "hi".txt" を監視します。
    QCOMPARE(m_sink.m_lines,
             std::vector<std::string>{"ファイル \"" + name.toStdString() + "\" を監視します。"});
}

void FileUpdateCheckTest::bindingNotesTheFileTime() {
    QVERIFY(testfiles::WriteFile(Path("a.html"), "a"));
    // A time 100 seconds back cannot be mistaken for the present, so a checker that noted the
    // clock instead of the file's time would fail the comparison.
    QVERIFY(testfiles::ShiftWriteTime(Path("a.html"), -100));
    const auto pChecker = MakeChecker("a.html");
    QVERIFY(pChecker->m_ftLastWrite == StatTime(Path("a.html")));
    // StatTime gives the zero time on failure, and two zero times would be equal; this rules that
    // out.
    QVERIFY(!(pChecker->m_ftLastWrite == platform::FILETIME{}));
}

// The action names are matched by the chain of comparisons in changeTest. A name that matches none
// of them leaves the files alone, as "none" does.
void FileUpdateCheckTest::changeTest_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("uploads");
    QTest::newRow("untouched") << "none" << false;
    QTest::newRow("another file of the directory changed") << "other" << false;
    QTest::newRow("touched, same content") << "touch" << true;
    QTest::newRow("older copy put back") << "older" << true;
    QTest::newRow("rewritten") << "rewrite" << true;
    QTest::newRow("read, its access time new") << "read" << false;
    QTest::newRow("cp -p of an older file over it") << "cp -p" << true;
    QTest::newRow("same size, last-write time put back") << "same time" << true;
}

void FileUpdateCheckTest::changeTest() {
    QFETCH(QString, action);
    QFETCH(bool, uploads);

    QVERIFY(testfiles::WriteFile(Path("a.html"), "version 2"));
    QVERIFY(testfiles::WriteFile(Path("b.html"), "other"));
    const auto pChecker = MakeChecker("a.html");
    // What the server must hold after an upload. The actions that write other content to a.html
    // replace it; a mere touch keeps it.
    QByteArray expected = "version 2";
    if (action == "other") {
        QVERIFY(testfiles::WriteFile(Path("b.html"), "other, changed"));
        // The shift makes the time differ for certain, even where the file system's clock is too
        // coarse to tell two quick writes apart.
        QVERIFY(testfiles::ShiftWriteTime(Path("b.html"), 7));
    } else if (action == "touch") {
        QVERIFY(testfiles::ShiftWriteTime(Path("a.html"), 1));
    } else if (action == "older") {
        expected = "version 1";
        QVERIFY(testfiles::WriteFile(Path("a.html"), expected));
        // An hour earlier than the write itself: the test is for a different time, not for a newer
        // one, or a restored older copy would go unnoticed.
        QVERIFY(testfiles::ShiftWriteTime(Path("a.html"), -3600));
    } else if (action == "rewrite") {
        expected = "version 3, longer";
        QVERIFY(testfiles::WriteFile(Path("a.html"), expected));
        QVERIFY(testfiles::ShiftWriteTime(Path("a.html"), 2));
    } else if (action == "read") {
        QCOMPARE(testfiles::ReadFile(Path("a.html")), expected);
    } else if (action == "cp -p") {
        // An archive's or a backup's copy: other bytes under a time the checker may have seen.
        expected = "copied, older";
        QVERIFY(testfiles::WriteFile(Path("copy.html"), expected));
        QVERIFY(testfiles::ShiftWriteTime(Path("copy.html"), -7200));
        // With -p, cp hands on the copy's time, so a.html ends up two hours back although its
        // bytes were written just now.
        QCOMPARE(QProcess::execute("cp", {"-p", Path("copy.html"), Path("a.html")}), 0);
    } else if (action == "same time") {
        // The hardest copy: same size, same last-write time; only the kernel's status-change
        // time tells.
        expected = "version X";
        // Taken before the rewrite, which moves the time. "version X" has 9 bytes, as "version 2"
        // has, so the size gives no hint either. UTIME_OMIT leaves the access time alone.
        const platform::FILETIME ftBefore = StatTime(Path("a.html"));
        QVERIFY(testfiles::WriteFile(Path("a.html"), expected));
        const struct timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(ftBefore.nSeconds), static_cast<long>(ftBefore.nNanoseconds)}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(Path("a.html")).constData(), times, 0) ==
                0);
        // Makes sure that the file system kept the nanoseconds; otherwise this row would pass
        // through an ordinary change of time and prove nothing about the status-change time.
        QVERIFY(StatTime(Path("a.html")) == ftBefore);
    }
    CBeepRecorder beeps;
    pChecker->OnFileChanged();

    if (uploads) {
        const std::vector<std::string> lines{ChangeLine("a.html"), DoneLine("a.html")};
        QVERIFY2(m_sink.m_lines == lines, Lines(m_sink.m_lines).constData());
        QCOMPARE(beeps.m_beeps, std::vector<unsigned>{platform::MB_ICONINFORMATION});
        QCOMPARE(m_server.StoredFile("/upload/a.html"), expected);
        // The time noted after the upload is the file's present one, which is what keeps the
        // second signal below quiet.
        QVERIFY(pChecker->m_ftLastWrite == StatTime(Path("a.html")));
    } else {
        QVERIFY2(m_sink.m_lines.empty(), Lines(m_sink.m_lines).constData());
        QVERIFY(beeps.m_beeps.empty());
        // No command at all: for an unchanged file the checker does not even log in.
        QVERIFY(m_server.TakeCommands().isEmpty());
    }
    // The new time was stored: a second signal does nothing.
    m_sink.m_lines.clear();
    pChecker->OnFileChanged();
    QVERIFY2(m_sink.m_lines.empty(), Lines(m_sink.m_lines).constData());
}

// A missing file has the zero time at binding and at the first signal, so nothing differs. Its
// appearance turns zero into a real time, which counts as a change.
void FileUpdateCheckTest::missingFileCountsWhenItAppears() {
    const auto pChecker = MakeChecker("later.html");
    QVERIFY(pChecker->m_ftLastWrite == platform::FILETIME{});
    pChecker->OnFileChanged();
    QVERIFY(m_sink.m_lines.empty());

    QVERIFY(testfiles::WriteFile(Path("later.html"), "here now"));
    pChecker->OnFileChanged();
    const std::vector<std::string> lines{ChangeLine("later.html"), DoneLine("later.html")};
    QVERIFY2(m_sink.m_lines == lines, Lines(m_sink.m_lines).constData());
    QCOMPARE(m_server.StoredFile("/upload/later.html"), QByteArray("here now"));
}

// The deletion turns a real time into the zero time, which counts as one change. Its upload fails
// on opening the file, the zero time stays noted, and further signals are quiet until the file is
// back.
void FileUpdateCheckTest::deletedFileCountsOnceThenStaysQuiet() {
    QVERIFY(testfiles::WriteFile(Path("gone.html"), "soon gone"));
    const auto pChecker = MakeChecker("gone.html");
    QVERIFY(QFile::remove(Path("gone.html")));
    CBeepRecorder beeps;

    pChecker->OnFileChanged();
    const std::vector<std::string> lines{
        ChangeLine("gone.html"), FormatText(res::kUploadFailed, "gone.html"),
        FormatText(res::kErrorWithCode, res::kOpOpenLocal,
                   CFileUpdateCheck::GetWin32ErrorText(ENOENT).c_str(), ENOENT)};
    QVERIFY2(m_sink.m_lines == lines, Lines(m_sink.m_lines).constData());
    QCOMPARE(beeps.m_beeps, std::vector<unsigned>{platform::MB_ICONERROR});
    // Nothing was sent for a file that could not be read.
    QVERIFY(m_server.TakeCommands().isEmpty());

    m_sink.m_lines.clear();
    pChecker->OnFileChanged();
    pChecker->OnFileChanged();
    QVERIFY2(m_sink.m_lines.empty(), Lines(m_sink.m_lines).constData());

    QVERIFY(testfiles::WriteFile(Path("gone.html"), "back again"));
    pChecker->OnFileChanged();
    const std::vector<std::string> back{ChangeLine("gone.html"), DoneLine("gone.html")};
    QVERIFY2(m_sink.m_lines == back, Lines(m_sink.m_lines).constData());
    QCOMPARE(m_server.StoredFile("/upload/gone.html"), QByteArray("back again"));
}

// The new time stays noted although the upload failed, so a wrong password does not lead to a new
// login at each signal.
void FileUpdateCheckTest::failedUploadIsNotRepeatedUntilTheNextChange() {
    QVERIFY(testfiles::WriteFile(Path("a.html"), "a"));
    const auto pChecker = MakeChecker("a.html");
    pChecker->m_ftpInfo.strPassword = "not-the-password";
    QVERIFY(testfiles::ShiftWriteTime(Path("a.html"), 1));

    pChecker->OnFileChanged();
    QCOMPARE(m_sink.m_lines.size(), std::size_t(3));
    QCOMPARE(m_sink.m_lines[1], FormatText(res::kUploadFailed, "a.html"));
    // Shows that the failed attempt reached the server, and empties the command list, so that the
    // check after the second signal speaks of that signal alone.
    QVERIFY(m_server.TakeCommands().contains("USER ferno"));

    m_sink.m_lines.clear();
    pChecker->OnFileChanged();
    QVERIFY(m_sink.m_lines.empty());
    QVERIFY(m_server.TakeCommands().isEmpty());

    pChecker->m_ftpInfo.strPassword = m_server.Password().toStdString();
    // Correcting the password is not a change of the file; a new time is needed before the checker
    // tries again.
    QVERIFY(testfiles::ShiftWriteTime(Path("a.html"), 1));
    pChecker->OnFileChanged();
    const std::vector<std::string> lines{ChangeLine("a.html"), DoneLine("a.html")};
    QVERIFY2(m_sink.m_lines == lines, Lines(m_sink.m_lines).constData());
}

// Both checkers get each signal, as files of one directory would, and share the sink. A time kept
// in common would make one of them report the other's change or miss its own.
void FileUpdateCheckTest::twoCheckersKeepSeparateTimes() {
    QVERIFY(testfiles::WriteFile(Path("one.html"), "1"));
    QVERIFY(testfiles::WriteFile(Path("two.html"), "2"));
    const auto pOne = MakeChecker("one.html");
    const auto pTwo = MakeChecker("two.html");
    const platform::FILETIME ftTwo = pTwo->m_ftLastWrite;

    QVERIFY(testfiles::ShiftWriteTime(Path("one.html"), 3));
    pOne->OnFileChanged();
    pTwo->OnFileChanged();
    const std::vector<std::string> lines{ChangeLine("one.html"), DoneLine("one.html")};
    QVERIFY2(m_sink.m_lines == lines, Lines(m_sink.m_lines).constData());
    QVERIFY(pTwo->m_ftLastWrite == ftTwo);

    m_sink.m_lines.clear();
    QVERIFY(testfiles::ShiftWriteTime(Path("two.html"), 3));
    pOne->OnFileChanged();
    pTwo->OnFileChanged();
    const std::vector<std::string> second{ChangeLine("two.html"), DoneLine("two.html")};
    QVERIFY2(m_sink.m_lines == second, Lines(m_sink.m_lines).constData());
    QVERIFY(pOne->m_ftLastWrite == StatTime(Path("one.html")));
}

void FileUpdateCheckTest::heldDirectoryIsWhatIsRead() {
    QVERIFY(QDir(m_dir).mkpath("site"));
    QVERIFY(testfiles::WriteFile(Path("site/a.html"), "in the held directory"));
    // Declared before the checker, which holds a plain pointer to it, so that it is destroyed
    // after the checker.
    platform::CDirectoryHandle directory;
    QVERIFY(directory.Open(Path("site").toStdString()));
    auto pChecker = std::make_unique<CFileUpdateCheck>();
    pChecker->m_pLogDlg = &m_sink;
    // Set before SetFileName, so that the binding already reads the file's status through the held
    // directory.
    pChecker->m_pDirectory = &directory;
    pChecker->SetFileName(Path("site/a.html").toStdString());
    QVERIFY(pChecker->m_ftLastWrite == StatTime(Path("site/a.html")));
    QCOMPARE(pChecker->m_nLastSize, qint64(21));

    // Moved aside and replaced: the held descriptor still reads the old directory, unchanged,
    // until the window opens it again.
    QVERIFY(m_dir.rename("site", "site.old"));
    QVERIFY(QDir(m_dir).mkpath("site"));
    QVERIFY(testfiles::WriteFile(Path("site/a.html"), "new"));
    m_sink.m_lines.clear();
    pChecker->OnFileChanged();
    // A lookup by path would find the replacement with its 3 bytes instead of the 21 noted, and
    // would log a change.
    QVERIFY2(m_sink.m_lines.empty(), Lines(m_sink.m_lines).constData());

    pChecker->m_ftpInfo.strServerName = m_server.ServerName().toStdString();
    pChecker->m_ftpInfo.strUserName = m_server.UserName().toStdString();
    pChecker->m_ftpInfo.strPassword = m_server.Password().toStdString();
    pChecker->m_ftpInfo.strUploadPath = "/upload/";
    // Opening the same handle again makes it follow the path to the new directory; the checker's
    // pointer to it need not change. Now the size and the time differ from those noted, and the
    // upload starts.
    QVERIFY(directory.Open(Path("site").toStdString()));
    pChecker->OnFileChanged();
    const std::vector<std::string> lines{ChangeLine("a.html"), DoneLine("a.html")};
    QVERIFY2(m_sink.m_lines == lines, Lines(m_sink.m_lines).constData());
    QCOMPARE(m_server.StoredFile("/upload/a.html"), QByteArray("new"));

    // Names that would reach outside the directory read as missing.
    for (const char* pszName : {"", "../site.old/a.html", ".", ".."})
        QVERIFY(directory.GetFileStatus(pszName) == platform::FileStatus{});
    // After Close, even a name that exists reads as missing.
    directory.Close();
    QVERIFY(directory.GetFileStatus("a.html") == platform::FileStatus{});
}

// The flag is up before the signal, so the change is still logged, but the upload ends as
// cancelled: a line of its own, no failure line, no beep and nothing stored.
void FileUpdateCheckTest::cancelledUploadSaysSo() {
    QVERIFY(testfiles::WriteFile(Path("cancel.html"), "a"));
    const auto pChecker = MakeChecker("cancel.html");
    CCancelFlag cancel;
    cancel.Set();
    pChecker->m_pCancel = &cancel;
    QVERIFY(testfiles::ShiftWriteTime(Path("cancel.html"), 1));
    CBeepRecorder beeps;
    pChecker->OnFileChanged();
    const std::vector<std::string> lines{ChangeLine("cancel.html"),
                                         FormatText(res::kUploadCancelled, "cancel.html")};
    QVERIFY2(m_sink.m_lines == lines, Lines(m_sink.m_lines).constData());
    QVERIFY(beeps.m_beeps.empty());
    QVERIFY(m_server.StoredFile("/upload/cancel.html").isNull());

    // The next change after the flag is down uploads as usual.
    cancel.Reset();
    m_sink.m_lines.clear();
    // Another second on the file's time gives this pass a change of its own, whatever the
    // cancelled one left noted.
    QVERIFY(testfiles::ShiftWriteTime(Path("cancel.html"), 1));
    pChecker->OnFileChanged();
    const std::vector<std::string> done{ChangeLine("cancel.html"), DoneLine("cancel.html")};
    QVERIFY2(m_sink.m_lines == done, Lines(m_sink.m_lines).constData());
}

// A main function with QCoreApplication, so the tests need no display. The .moc file below is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(FileUpdateCheckTest)
#include "FileUpdateCheckTest.moc"
