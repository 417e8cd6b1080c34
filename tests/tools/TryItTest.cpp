// tools/try-it.sh run whole, with TryItDriver in ferno's place: its profile loads in the real
// main window and an edited demo file reaches its server; when it ends, however it ends, no
// server and no temporary file of it is left, and the user's own profiles are as they were.
#include "profiles/HostProfileStore.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int kReadyWaitMs = 30000;
constexpr int kEndWaitMs = 30000;

QByteArray ReadBytes(const QString& strPath) {
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Processes whose command line names the path: the script's server names its root below it.
QStringList ProcessesNaming(const QString& strPath) {
    QStringList found;
    const QByteArray path = QFile::encodeName(strPath);
    for (const QString& strPid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool bNumber = false;
        strPid.toInt(&bNumber);
        if (!bNumber || strPid.toInt() == ::getpid())
            continue;
        QByteArray cmdline = ReadBytes(QStringLiteral("/proc/%1/cmdline").arg(strPid));
        if (cmdline.replace('\0', ' ').contains(path))
            found << strPid + ": " + QString::fromLocal8Bit(cmdline);
    }
    return found;
}

QStringList EverythingIn(const QString& strDir) {
    QStringList entries;
    QDirIterator it(strDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    return entries;
}

// Started as a shell starts a command in a terminal: in a process group of its own, which
// Ctrl-C signals as a whole, with the default handling of every signal it is sent.
class CTerminalProcess : public QProcess {
public:
    CTerminalProcess() {
        setChildProcessModifier([] {
            ::setpgid(0, 0);
            for (const int nSignal : {SIGINT, SIGTERM, SIGHUP})
                std::signal(nSignal, SIG_DFL);
        });
    }
};

} // namespace

class TryItTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void endsWithTheProgram_data();
    void endsWithTheProgram();
    void interruptedRunCleansUp_data();
    void interruptedRunCleansUp();

private:
    void Start(const QString& strProgram, const QString& strReadyFile);
    // Waits for the end; false (and the output logged) when it did not end in time.
    bool WaitForEnd();
    void VerifyNothingLeft();

    // What the user had before trying: it must stay as it was.
    QByteArray m_userSettings;
    QByteArray m_userKey;
    std::unique_ptr<QTemporaryDir> m_pTmp;     // the script's TMPDIR
    std::unique_ptr<QTemporaryDir> m_pOutside; // the stand-in's ready file and runtime dir
    std::unique_ptr<CTerminalProcess> m_pScript;
};

void TryItTest::initTestCase() {
    // The user's own profile, in the settings and data directories that ctest gives this test.
    CHostProfile own;
    own.m_strServerName = "ftp.example.jp";
    own.m_strPassword = "own secret";
    CHostProfileStore().WriteProfile(0, "本物", own);
    m_userSettings = ReadBytes(QString::fromStdString(CHostProfileStore::GetSettingsFilePath()));
    m_userKey = ReadBytes(qEnvironmentVariable("XDG_DATA_HOME") + "/Quillet/ferno/key");
    QVERIFY(m_userSettings.contains("本物"));
    QCOMPARE(m_userKey.size(), qsizetype{32});
}

void TryItTest::init() {
    m_pTmp = std::make_unique<QTemporaryDir>();
    m_pOutside = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pTmp->isValid() && m_pOutside->isValid());
    QVERIFY(QDir().mkdir(m_pOutside->filePath("runtime")));
    QVERIFY(QFile::setPermissions(m_pOutside->filePath("runtime"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TryItTest::cleanup() {
    if (m_pScript && m_pScript->state() != QProcess::NotRunning) {
        ::kill(-static_cast<pid_t>(m_pScript->processId()), SIGKILL);
        m_pScript->waitForFinished(kEndWaitMs);
    }
    m_pScript.reset();
}

void TryItTest::Start(const QString& strProgram, const QString& strReadyFile) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Resolved, as the script resolves it, so that the paths it prints compare as they are.
    environment.insert("TMPDIR", QDir(m_pTmp->path()).canonicalPath());
    // Qt makes a runtime directory in TMPDIR when there is none, as on a desktop there is.
    environment.insert("XDG_RUNTIME_DIR", m_pOutside->filePath("runtime"));
    environment.insert("FERNO_TRY_PROGRAM", strProgram);
    environment.remove("FERNO_TRY_TEST_READY");
    if (!strReadyFile.isEmpty())
        environment.insert("FERNO_TRY_TEST_READY", strReadyFile);
    m_pScript = std::make_unique<CTerminalProcess>();
    m_pScript->setProcessEnvironment(environment);
    m_pScript->start("bash", {qEnvironmentVariable("FERNO_SOURCE_DIR") + "/tools/try-it.sh"});
    QVERIFY2(m_pScript->waitForStarted(kEndWaitMs), qPrintable(m_pScript->errorString()));
}

bool TryItTest::WaitForEnd() {
    if (m_pScript->waitForFinished(kEndWaitMs))
        return true;
    qWarning("%s%s", m_pScript->readAllStandardOutput().constData(),
             m_pScript->readAllStandardError().constData());
    return false;
}

void TryItTest::VerifyNothingLeft() {
    const QString strTmp = QDir(m_pTmp->path()).canonicalPath();
    QCOMPARE(ProcessesNaming(strTmp), QStringList());
    QCOMPARE(EverythingIn(strTmp), QStringList());
    QCOMPARE(ReadBytes(QString::fromStdString(CHostProfileStore::GetSettingsFilePath())),
             m_userSettings);
    QCOMPARE(ReadBytes(qEnvironmentVariable("XDG_DATA_HOME") + "/Quillet/ferno/key"), m_userKey);
}

void TryItTest::endsWithTheProgram_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("exitCode");
    // The stand-in reports through its exit code whether the upload reached the server.
    QTest::newRow("profile loads, edit is uploaded") << FERNO_TRY_DRIVER << 0;
    QTest::newRow("program fails") << "/bin/false" << 1;
}

void TryItTest::endsWithTheProgram() {
    QFETCH(QString, program);
    QFETCH(int, exitCode);
    Start(program, {});
    QVERIFY(WaitForEnd());
    const QString strOutput = QString::fromUtf8(m_pScript->readAllStandardOutput());
    const QString strErrors = QString::fromUtf8(m_pScript->readAllStandardError());
    QVERIFY2(m_pScript->exitStatus() == QProcess::NormalExit, qPrintable(strErrors));
    QVERIFY2(m_pScript->exitCode() == exitCode, qPrintable(strOutput + strErrors));
    for (const char* pszStep :
         {"\"保存/呼出(V)\"", "\"デモ\"", "\"読み込み(L)\"", "\"監視開始(R)\""})
        QVERIFY2(strOutput.contains(QString::fromUtf8(pszStep)), pszStep);
    const QString strTmp = QDir(m_pTmp->path()).canonicalPath();
    QVERIFY2(strOutput.contains(QRegularExpression(
                 "Uploaded copies land in " + QRegularExpression::escape(strTmp + "/ferno-try.") +
                 "\\w+/ftp/\n")),
             qPrintable(strOutput));
    if (exitCode == 0)
        QVERIFY2(strErrors.contains("FTP server: received index.html"), qPrintable(strErrors));
    VerifyNothingLeft();
}

void TryItTest::interruptedRunCleansUp_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("toGroup");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl-C") << SIGINT << true << 130;
    QTest::newRow("SIGINT to the script alone") << SIGINT << false << 130;
    QTest::newRow("SIGTERM") << SIGTERM << false << 143;
    QTest::newRow("terminal closed") << SIGHUP << true << 129;
}

void TryItTest::interruptedRunCleansUp() {
    QFETCH(int, signalNumber);
    QFETCH(bool, toGroup);
    QFETCH(int, exitCode);
    const QString strReady = m_pOutside->filePath("ready");
    Start(FERNO_TRY_DRIVER, strReady);
    // Ready only once the profile loaded and an edit reached the server.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(strReady) || m_pScript->state() == QProcess::NotRunning,
                             kReadyWaitMs);
    QVERIFY2(QFile::exists(strReady), m_pScript->readAllStandardError().constData());
    const QString strTmp = QDir(m_pTmp->path()).canonicalPath();
    QVERIFY(ProcessesNaming(strTmp).join("\n").contains("try-it-server.py"));

    const pid_t nScript = static_cast<pid_t>(m_pScript->processId());
    QCOMPARE(::kill(toGroup ? -nScript : nScript, signalNumber), 0);
    QVERIFY(WaitForEnd());
    QCOMPARE(m_pScript->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_pScript->exitCode(), exitCode);
    VerifyNothingLeft();
}

QTEST_MAIN(TryItTest)
#include "TryItTest.moc"
