// The child process door: what the child gets (its arguments, its environment, only its three
// streams), and that a kill ends what it started too, that a program not found says so and that
// writing to a child that has gone fails instead of ending this process.
#include "platform/ChildProcess.h"

#include <QtTest>

#include <csignal>
#include <string>

namespace {

// Everything the child writes on its standard output until it ends.
std::string OutputOf(platform::CChildProcess& child) {
    std::string strOutput;
    char buffer[4096];
    for (;;) {
        std::vector<platform::WaitDescriptor> fds{{child.OutputFd(), false}};
        platform::WaitForDescriptors(fds, std::chrono::milliseconds(5000));
        const ssize_t nRead = platform::ReadSome(child.OutputFd(), buffer, sizeof(buffer));
        if (nRead == 0 || nRead == -2 || !fds[0].bReady)
            return strOutput;
        if (nRead > 0)
            strOutput.append(buffer, static_cast<std::size_t>(nRead));
    }
}

bool IsZombie(pid_t nPid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(nPid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

class ChildProcessTest : public QObject {
    Q_OBJECT

private slots:
    void whatTheChildGets_data();
    void whatTheChildGets();
    void programNotFound();
    void killEndsTheWholeGroup();
    void writeToAChildThatHasGone();
};

void ChildProcessTest::whatTheChildGets_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("arguments as they are") << "printf '%s|' \"$@\""
                                           << "a b|-o|$HOME|";
    QTest::newRow("a variable set") << "printf %s \"$FERNO_TEST_SET\""
                                    << "set value";
    QTest::newRow("a variable replaced") << "printf %s \"$FERNO_TEST_REPLACED\""
                                         << "new";
    // 0, 1, 2 and the directory listing's own descriptor: nothing of the parent's.
    QTest::newRow("only the three streams") << "ls /proc/self/fd | wc -l"
                                            << "4\n";
    QTest::newRow("a session of its own")
        << "read -r _ _ _ _ _ sid _ < /proc/$$/stat; echo $sid; echo $$"
        << "same";
}

void ChildProcessTest::whatTheChildGets() {
    QFETCH(QString, script);
    QFETCH(QString, expected);
    qputenv("FERNO_TEST_REPLACED", "old");
    // A descriptor of the parent's without close-on-exec, which the child must not see.
    const int nLeaked = ::dup(0);
    platform::CChildProcess child;
    platform::ChildCommand command{
        "sh",
        {"-c", script.toStdString(), "sh", "a b", "-o", "$HOME"},
        {{"FERNO_TEST_SET", "set value"}, {"FERNO_TEST_REPLACED", "new"}}};
    QCOMPARE(child.Start(command), 0);
    const QString strOutput = QString::fromStdString(OutputOf(child));
    ::close(nLeaked);
    if (expected == QLatin1String("same")) {
        const QStringList lines = strOutput.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], lines[1]);
        return;
    }
    QCOMPARE(strOutput, expected);
}

void ChildProcessTest::programNotFound() {
    platform::CChildProcess child;
    QCOMPARE(child.Start({"ferno-no-such-program", {}, {}}), ENOENT);
    QCOMPARE(child.Start({"/nonexistent/program", {}, {}}), ENOENT);
    QVERIFY(!child.IsRunning());
}

void ChildProcessTest::killEndsTheWholeGroup() {
    platform::CChildProcess child;
    // The grandchild prints its process id and sleeps, as a ProxyJump's ssh would go on.
    QCOMPARE(child.Start({"sh", {"-c", "sleep 100 & echo $!; wait"}, {}}), 0);
    char buffer[64] = {};
    std::vector<platform::WaitDescriptor> fds{{child.OutputFd(), false}};
    QVERIFY(platform::WaitForDescriptors(fds, std::chrono::milliseconds(5000)) && fds[0].bReady);
    QVERIFY(platform::ReadSome(child.OutputFd(), buffer, sizeof(buffer) - 1) > 0);
    const pid_t nGrandchild = static_cast<pid_t>(std::atol(buffer));
    QVERIFY(nGrandchild > 0);
    QCOMPARE(::kill(nGrandchild, 0), 0);
    QElapsedTimer timer;
    timer.start();
    child.Kill();
    QVERIFY(timer.elapsed() < 1000);
    QVERIFY(!child.IsRunning());
    // Killed with its shell: gone, or a zombie where no init reaps orphans (a container).
    QTRY_VERIFY(::kill(nGrandchild, 0) != 0 || IsZombie(nGrandchild));
}

void ChildProcessTest::writeToAChildThatHasGone() {
    platform::CChildProcess child;
    QCOMPARE(child.Start({"true", {}, {}}), 0);
    int nStatus = 0;
    QTRY_VERIFY(child.Reap(nStatus));
    const std::string strBytes(1024, 'x');
    // The reader has gone: the write fails, and no SIGPIPE ends the test.
    QCOMPARE(platform::WriteSome(child.InputFd(), strBytes.data(), strBytes.size()), ssize_t{-1});
}

QTEST_GUILESS_MAIN(ChildProcessTest)
#include "ChildProcessTest.moc"
