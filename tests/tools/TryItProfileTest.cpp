// tools/try-it-profile.py against the program's own store: what it writes loads as the program
// wrote it, the password protected under a new private key, and it never writes over a file.
#include "profiles/HostProfileStore.h"

#include "platform/DataProtection.h"
#include "profiles/ProfileTestDirs.h"

#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace profiletest;

namespace {

constexpr int kRunWaitMs = 20000;

QString SettingsFile() {
    return ConfigDir() + QStringLiteral("/Quillet/ferno.ini");
}
QString KeyPath() {
    return DataDir() + QStringLiteral("/Quillet/ferno/key");
}

// printf's %b form of any bytes, so that the shell hands them over as they are: QProcess
// takes its arguments as text and would replace bytes that are not UTF-8.
QByteArray PrintfEscaped(const QByteArray& bytes) {
    QByteArray escaped;
    for (const char ch : bytes)
        escaped += "\\0" + QByteArray::number(static_cast<unsigned char>(ch), 8);
    return escaped;
}

struct WriterRun {
    int nExitCode = -1;
    QByteArray errors;
};

// Runs the writer as the try-it script does; the password goes by the environment only.
WriterRun RunWriter(const CHostProfile& profile, const std::string& strName,
                    const QByteArray& password, bool bGivePassword) {
    const QString strScript =
        qEnvironmentVariable("FERNO_SOURCE_DIR") + QStringLiteral("/tools/try-it-profile.py");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("FERNO_TRY_PASSWORD"));
    if (bGivePassword)
        environment.insert(QStringLiteral("FERNO_TRY_PASSWORD"), QString::fromUtf8(password));
    environment.insert(
        QStringLiteral("FERNO_TEST_LOCAL_PATH"),
        QString::fromLatin1(PrintfEscaped(QByteArray::fromStdString(profile.m_strLocalPath))));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("exec \"$0\" \"$@\" --local-path \"$(printf '%b' "
                                  "\"$FERNO_TEST_LOCAL_PATH\")\""),
                   QStringLiteral("/usr/bin/python3"),
                   strScript,
                   QStringLiteral("--config-home"),
                   ConfigDir(),
                   QStringLiteral("--data-home"),
                   DataDir(),
                   QStringLiteral("--name"),
                   QString::fromStdString(strName),
                   QStringLiteral("--server"),
                   QString::fromStdString(profile.m_strServerName),
                   QStringLiteral("--user"),
                   QString::fromStdString(profile.m_strUserName),
                   QStringLiteral("--upload-path"),
                   QString::fromStdString(profile.m_strUploadPath),
                   QStringLiteral("--file"),
                   QStringLiteral("index.html"),
                   QStringLiteral("--file"),
                   QStringLiteral("style.css")});
    WriterRun run;
    if (process.waitForFinished(kRunWaitMs) && process.exitStatus() == QProcess::NormalExit)
        run.nExitCode = process.exitCode();
    else
        process.kill();
    run.errors = process.readAllStandardError();
    // Qt trusts its parsed copy of a file whose size and time look unchanged; a time of its
    // own makes it read the new file, as the program started afterwards would.
    static int nTick = 0;
    const timespec times[2] = {{1'000'000'000 + ++nTick, 0}, {1'000'000'000 + nTick, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(SettingsFile()).constData(), times, 0);
    return run;
}

CHostProfile DemoProfile(const QByteArray& localPath, const QByteArray& password) {
    CHostProfile profile;
    profile.m_strServerName = "127.0.0.1:40021";
    profile.m_strUserName = "demo";
    profile.m_strPassword = password.toStdString();
    profile.m_strUploadPath = "/";
    profile.m_strLocalPath = localPath.toStdString();
    profile.m_strSelectedFiles = "index.html|style.css||";
    profile.m_bPassive = 1;
    profile.m_bBinary = 1;
    return profile;
}

// The file's lines but the password's, whose nonce is new at every write.
QByteArrayList LinesButPassword(const QByteArray& bytes) {
    QByteArrayList lines = bytes.split('\n');
    lines.removeIf([](const QByteArray& line) { return line.contains("_UserPassword="); });
    return lines;
}

} // namespace

class TryItProfileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(SetUpDirs()); }
    void init() { QVERIFY(CleanDirs()); }

    void loadsAsTheProgramWroteIt_data();
    void loadsAsTheProgramWroteIt();
    void writesNothingOver_data();
    void writesNothingOver();
};

void TryItProfileTest::loadsAsTheProgramWroteIt_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("localPath");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("umask");
    QTest::newRow("the demo") << "デモ" << QByteArray("/tmp/ferno-try.a1/site/")
                              << QByteArray("s3cr3t-Token_x") << 022;
    QTest::newRow("no umask at all") << "デモ" << QByteArray("/tmp/site/") << QByteArray("pw") << 0;
    QTest::newRow("umask takes every bit")
        << "デモ" << QByteArray("/tmp/site/") << QByteArray("pw") << 0777;
    // Each field is quoted on its own account: the name for one mark, the path for another.
    QTest::newRow("quotes and a list mark")
        << "x,y" << QByteArray("/tmp/a \"b\"\\f/") << QByteArray("p,w;=\"\\") << 022;
    QTest::newRow("key mark and comment mark")
        << "a=b" << QByteArray("/tmp/a;b/") << QByteArray("pw") << 022;
    QTest::newRow("a space at one end")
        << "デモ " << QByteArray(" /tmp/x/") << QByteArray(" pass ") << 022;
    QTest::newRow("at sign first")
        << "@ByteArray(x)" << QByteArray("@Variant(/tmp/)") << QByteArray("@pw") << 022;
    // Octal escapes end after three digits, so the hex digits after them stay apart.
    QTest::newRow("controls, then hex digits")
        << "a\tb\001d2" << QByteArray("/tmp/\001ab\0379\r\n/") << QByteArray("p\001f") << 022;
    QTest::newRow("not UTF-8, kept as bytes")
        << "デモ" << QByteArray("/tmp/\377\376-\2001/") << QByteArray("pässwörd") << 022;
    QTest::newRow("byte-order mark first")
        << "デモ" << QByteArray("\xef\xbb\xbf/tmp/bom/") << QByteArray("") << 022;
}

void TryItProfileTest::loadsAsTheProgramWroteIt() {
    QFETCH(QString, name);
    QFETCH(QByteArray, localPath);
    QFETCH(QByteArray, password);
    QFETCH(int, umask);
    const std::string strName = name.toStdString();
    const CHostProfile expected = DemoProfile(localPath, password);
    WriterRun run;
    {
        CUmask mask(static_cast<mode_t>(umask));
        run = RunWriter(expected, strName, password, true);
    }
    QVERIFY2(run.nExitCode == 0, run.errors.constData());

    CRecordingLogSink log;
    CHostProfileStore store(&log);
    QCOMPARE(store.ReadNameList(), std::vector<std::string>{strName});
    QCOMPARE(store.ReadProfile(0), expected);
    QVERIFY(log.m_lines.empty());

    // Protected, never in clear, under a new key only the user can read.
    const QByteArray written = ReadBytes(SettingsFile());
    QVERIFY(written.contains("\nHost0_UserPassword=ferno-secretbox:v1:"));
    if (password.size() > 3)
        QVERIFY(!written.contains(password));
    QCOMPARE(ModeOf(SettingsFile()), 0600u);
    QCOMPARE(ModeOf(ConfigDir() + "/Quillet"), 0700u);
    QCOMPARE(ModeOf(KeyPath()), 0600u);
    QCOMPARE(ReadBytes(KeyPath()).size(), qsizetype{32});
    QCOMPARE(ModeOf(DataDir() + "/Quillet"), 0700u);
    QCOMPARE(ModeOf(DataDir() + "/Quillet/ferno"), 0700u);

    // The program writing the same profile gives the same file, and finds nothing in it that
    // it could not read (it would keep a copy of such a file beside it).
    store.WriteProfile(0, strName, expected);
    QCOMPARE(LinesButPassword(ReadBytes(SettingsFile())), LinesButPassword(written));
    QCOMPARE(AllFiles().size(), 2);
    QCOMPARE(store.ReadProfile(0), expected);
}

void TryItProfileTest::writesNothingOver_data() {
    QTest::addColumn<QString>("existing"); // "settings", "key" or none
    QTest::addColumn<bool>("givePassword");
    QTest::newRow("settings file there") << "settings" << true;
    QTest::newRow("key file there") << "key" << true;
    QTest::newRow("no password given") << "" << false;
}

void TryItProfileTest::writesNothingOver() {
    QFETCH(QString, existing);
    QFETCH(bool, givePassword);
    const QString strExisting = existing == "settings" ? SettingsFile()
                                : existing == "key"    ? KeyPath()
                                                       : QString();
    const QByteArray before("someone's own file\n");
    if (!strExisting.isEmpty())
        QVERIFY(WriteBytes(strExisting, before));
    const WriterRun run = RunWriter(DemoProfile("/tmp/site/", "pw"), "デモ", "pw", givePassword);
    QVERIFY(run.nExitCode > 0);
    QVERIFY(!run.errors.isEmpty());
    if (strExisting.isEmpty()) {
        QVERIFY(AllFiles().isEmpty());
    } else {
        QCOMPARE(AllFiles(), QStringList{strExisting});
        QCOMPARE(ReadBytes(strExisting), before);
    }
}

QTEST_MAIN(TryItProfileTest)
#include "TryItProfileTest.moc"
