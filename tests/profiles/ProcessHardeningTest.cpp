// Process hardening: after it, no core file and no dump of the process's memory for anyone.
#include "platform/ProcessHardening.h"

#include <QFile>
#include <QtTest>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

class ProcessHardeningTest : public QObject {
    Q_OBJECT

private slots:
    void noCoreAndNotDumpable();
};

void ProcessHardeningTest::noCoreAndNotDumpable() {
    // A soft limit raised first, as a shell's "ulimit -c unlimited" would leave it.
    rlimit raised{};
    QCOMPARE(::getrlimit(RLIMIT_CORE, &raised), 0);
    raised.rlim_cur = raised.rlim_max;
    QCOMPARE(::setrlimit(RLIMIT_CORE, &raised), 0);
    QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);

    QVERIFY(platform::HardenProcess());
    QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    rlimit now{};
    QCOMPARE(::getrlimit(RLIMIT_CORE, &now), 0);
    QCOMPARE(now.rlim_cur, rlim_t(0));
    // The hard limit too, so that nothing in the process can raise it again.
    QCOMPARE(now.rlim_max, rlim_t(0));
    rlimit again{RLIM_INFINITY, RLIM_INFINITY};
    QVERIFY(::setrlimit(RLIMIT_CORE, &again) != 0 || ::geteuid() == 0);

    // A child inherits both and dies of SIGABRT without a core.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Where a core would land; the child aborts whether or not it got there.
        [[maybe_unused]] const int nChdir =
            ::chdir(QFile::encodeName(QDir::tempPath()).constData());
        std::abort();
    }
    int nStatus = 0;
    QCOMPARE(::waitpid(child, &nStatus, 0), child);
    QVERIFY(WIFSIGNALED(nStatus));
    QCOMPARE(WTERMSIG(nStatus), SIGABRT);
    QVERIFY(!WCOREDUMP(nStatus));
}

QTEST_GUILESS_MAIN(ProcessHardeningTest)
#include "ProcessHardeningTest.moc"
