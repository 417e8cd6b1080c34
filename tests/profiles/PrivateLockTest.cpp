// The lock beside a private file: one holder at a time, a bounded wait, no file left behind,
// and nothing but a regular file ever opened at its path.
#include "platform/PrivateLock.h"

#include "profiles/ProfileTestDirs.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace profiletest;
using platform::CPrivateLock;
using platform::PrivateLockState;

class PrivateLockTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(SetUpDirs()); }
    void init() { QVERIFY(CleanDirs()); }

    void oneHolderAtATime();
    void holderThatGoesFreesTheLock();
    void specialFilesAreNotOpened();

private:
    static std::string LockPath() { return (DataDir() + QStringLiteral("/f.lock")).toStdString(); }
};

void PrivateLockTest::oneHolderAtATime() {
    int nError = -1;
    CPrivateLock first;
    QCOMPARE(first.Take(LockPath(), 0, nError), PrivateLockState::Locked);
    QCOMPARE(ModeOf(QString::fromStdString(LockPath())), 0600u);
    // Two opens of the file hold two locks, as two running copies would.
    CPrivateLock second;
    QCOMPARE(second.Take(LockPath(), 100, nError), PrivateLockState::Busy);
    first.Release();
    QVERIFY(!QFile::exists(QString::fromStdString(LockPath())));
    QCOMPARE(second.Take(LockPath(), 0, nError), PrivateLockState::Locked);
}

void PrivateLockTest::holderThatGoesFreesTheLock() {
    // A lock file of a holder that died is only a file: the lock went with the holder.
    QVERIFY(WriteBytes(QString::fromStdString(LockPath()), "left by a copy that died"));
    int nError = -1;
    {
        CPrivateLock lock;
        QCOMPARE(lock.Take(LockPath(), 0, nError), PrivateLockState::Locked);
    }
    QVERIFY(!QFile::exists(QString::fromStdString(LockPath())));
}

void PrivateLockTest::specialFilesAreNotOpened() {
    const QByteArray path = QByteArray::fromStdString(LockPath());
    int nError = -1;
    CPrivateLock lock;
    QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    QCOMPARE(lock.Take(LockPath(), 0, nError), PrivateLockState::NotRegular);
    QCOMPARE(::unlink(path.constData()), 0);
    QCOMPARE(::symlink("/dev/null", path.constData()), 0);
    QCOMPARE(lock.Take(LockPath(), 0, nError), PrivateLockState::Symlink);
    // The refused things stay where they are.
    struct stat st = {};
    QCOMPARE(::lstat(path.constData(), &st), 0);
    QVERIFY(S_ISLNK(st.st_mode));
}

QTEST_GUILESS_MAIN(PrivateLockTest)
#include "PrivateLockTest.moc"
