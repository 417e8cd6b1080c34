// The directory change signal on real inotify: what sets it, what does not, re-arming without
// losing a change, queue overflow, the reasons an open fails, the notice on the event loop and
// a watched directory that is deleted or replaced.
#include "platform/ChangeSignal.h"
#include "platform/ErrorText.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::CChangeSignal;

namespace {

// Makes real changes in a temporary tree and checks what the signal reports about them. Each test
// builds a Fixture and opens a signal on one of its paths; Change names the single steps that
// Fixture::Make carries out. IsSet takes in the queued events, and ReArm then hands over the names
// gathered so far and clears them, so a test has to call them in that order. The later tests also
// run the event loop, where the callbacks for changes and for a lost or returned directory arrive.
enum class Change {
    Write,
    Truncate,
    OpenForWriteAndClose,
    Touch,
    Chmod,
    Create,
    CreateDirectory,
    Delete,
    RenameWithin,
    RenameInto,
    RenameOutOf,
    RenameOver,
    Read,
    Stat,
    ListDirectory,
    WriteInSubdirectory,
    CreateInSubdirectory,
    DeleteInSubdirectory,
    TouchInSubdirectory,
    WriteOutside,
};

// root/watched holds a.txt, b.txt, .a.txt.swp (an editor's new copy) and sub/inner.txt;
// root/outside holds new.txt and other.txt. Everything exists before the signal opens.
class Fixture {
public:
    // A failing QVERIFY returns from the constructor only, not from the test. m_bReady is
    // therefore set last, and the tests check IsReady before they use the tree.
    Fixture() {
        QVERIFY(m_root.isValid());
        QDir root(m_root.path());
        QVERIFY(root.mkpath("watched/sub"));
        QVERIFY(root.mkpath("outside"));
        for (const char* pszName :
             {"watched/a.txt", "watched/b.txt", "watched/.a.txt.swp", "watched/sub/inner.txt",
              "outside/new.txt", "outside/other.txt"})
            WriteFile(Path(pszName), "old");
        m_bReady = true;
    }

    bool IsReady() const { return m_bReady; }
    std::string Watched() const { return Path("watched"); }
    // An empty argument gives the root with a trailing slash, which the replaced-directory test
    // relies on.
    std::string Path(const char* pszRelative) const {
        return (m_root.path() + "/" + pszRelative).toStdString();
    }

    // Appends, and creates the file if it is missing. Writing "new" to a file that holds "old"
    // leaves "oldnew", so the size changes as well as the time.
    static bool WriteFile(const std::string& strPath, const char* pszText) {
        const int fd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const auto nLength = static_cast<ssize_t>(std::strlen(pszText));
        // A short write counts as a failure. The result is kept in a variable so that the
        // descriptor is closed in either case.
        const bool bOk = ::write(fd, pszText, static_cast<size_t>(nLength)) == nLength;
        return ::close(fd) == 0 && bOk;
    }

    // Every change is one or a few system calls; inotify queues its events before the call
    // returns, so a test made right after it sees them.
    bool Make(Change change) const {
        switch (change) {
        case Change::Write:
            return WriteFile(Path("watched/a.txt"), "new");
        case Change::Truncate:
            return ::truncate(Path("watched/a.txt").c_str(), 1) == 0;
        case Change::OpenForWriteAndClose: {
            // Nothing is written here; closing a descriptor that was open for writing is an
            // inotify event by itself.
            const int fd = ::open(Path("watched/a.txt").c_str(), O_WRONLY | O_CLOEXEC);
            return fd >= 0 && ::close(fd) == 0;
        }
        case Change::Touch:
            // A null time array sets both times to now, which changes the attributes and leaves
            // the content alone.
            return ::utimensat(AT_FDCWD, Path("watched/a.txt").c_str(), nullptr, 0) == 0;
        case Change::Chmod:
            return ::chmod(Path("watched/a.txt").c_str(), 0600) == 0;
        case Change::Create:
            // With an empty text the write of zero bytes succeeds, so only the creation and the
            // close remain.
            return WriteFile(Path("watched/c.txt"), "");
        case Change::CreateDirectory:
            return ::mkdir(Path("watched/newdir").c_str(), 0755) == 0;
        case Change::Delete:
            return ::unlink(Path("watched/a.txt").c_str()) == 0;
        case Change::RenameWithin:
            return ::rename(Path("watched/a.txt").c_str(), Path("watched/c.txt").c_str()) == 0;
        case Change::RenameInto:
            return ::rename(Path("outside/new.txt").c_str(), Path("watched/new.txt").c_str()) == 0;
        case Change::RenameOutOf:
            return ::rename(Path("watched/a.txt").c_str(), Path("outside/a.txt").c_str()) == 0;
        case Change::RenameOver:
            // The target exists already and is replaced in one step, so two names are involved:
            // the one that vanishes and the one that gets new content.
            return ::rename(Path("watched/.a.txt.swp").c_str(), Path("watched/a.txt").c_str()) == 0;
        case Change::Read: {
            QFile file(QString::fromStdString(Path("watched/a.txt")));
            // Comparing the content proves that the read took place; otherwise a quiet signal
            // would show nothing.
            return file.open(QIODevice::ReadOnly) && file.readAll() == "old";
        }
        case Change::Stat: {
            struct stat st = {};
            return ::stat(Path("watched/a.txt").c_str(), &st) == 0;
        }
        case Change::ListDirectory:
            // The three are a.txt, b.txt and .a.txt.swp. Hidden is needed for the last, and Files
            // leaves out sub.
            return QDir(QString::fromStdString(Watched()))
                       .entryList(QDir::Files | QDir::Hidden)
                       .size() == 3;
        case Change::WriteInSubdirectory:
            return WriteFile(Path("watched/sub/inner.txt"), "new");
        case Change::CreateInSubdirectory:
            return WriteFile(Path("watched/sub/created.txt"), "new");
        case Change::DeleteInSubdirectory:
            return ::unlink(Path("watched/sub/inner.txt").c_str()) == 0;
        case Change::TouchInSubdirectory:
            return ::utimensat(AT_FDCWD, Path("watched/sub/inner.txt").c_str(), nullptr, 0) == 0;
        case Change::WriteOutside:
            return WriteFile(Path("outside/other.txt"), "new");
        }
        // Reached only with a value outside the enum, since every enumerator returns above.
        return false;
    }

private:
    // Removes the whole tree when the fixture goes out of scope, also after a failed check.
    QTemporaryDir m_root;
    bool m_bReady = false;
};

// Listing the directory may itself need a descriptor that shows up in the count. That is the same
// at every call, so only differences between two counts mean anything. System is needed because
// links such as those of inotify descriptors point to no real path and would be left out as
// broken.
int CountOpenDescriptors() {
    return static_cast<int>(QDir("/proc/self/fd")
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                .size());
}

// Lowers the soft descriptor limit to the lowest free descriptor, so that the next descriptor
// this process asks for fails with EMFILE; the old limit comes back at the end of the scope.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        // dup returns the lowest free number. The limit is one more than the highest number
        // allowed, so if 12 is free, a limit of 12 permits 0 to 11, which are all in use.
        const int fdLowestFree = ::dup(0);
        ::close(fdLowestFree);
        rlimit lowered = m_old;
        lowered.rlim_cur = static_cast<rlim_t>(fdLowestFree);
        // The check for a failed dup comes first, so a limit made from -1 is never set.
        m_bLowered = fdLowestFree >= 0 && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // The soft limit can be raised again without privileges because the hard limit was left as it
    // was.
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_old); }
    bool IsLowered() const { return m_bLowered; }

private:
    rlimit m_old{};
    bool m_bLowered = false;
};

// An upper bound for the waits: they end as soon as their condition holds, so a large value costs
// time only when a test fails.
constexpr int kWaitMs = 5000;

} // namespace

// QTest stores column values in QVariant, which needs the enum as a meta type. The macro has to
// stand outside the unnamed namespace and before the first use of the type.
Q_DECLARE_METATYPE(Change)

class ChangeSignalTest : public QObject {
    Q_OBJECT

private slots:
    void changeSetsSignal_data();
    void changeSetsSignal();
    void staysSetUntilReArmed();
    void reArmKeepsLaterChange_data();
    void reArmKeepsLaterChange();
    void reArmBeforeAnyTestClearsNothing();
    void queueOverflowSetsSignal();
    void openFailureKeepsReason_data();
    void openFailureKeepsReason();
    void openReplacesPreviousWatch();
    void closeEndsWatchAndReleasesDescriptor();
    void noticeComesOnTheEventLoop();
    void replacedDirectoryIsWatchedAgain_data();
    void replacedDirectoryIsWatchedAgain();
    void parentGoneIsToldOnce();
};

// Rows that expect no signal have an empty name list; for them changeSetsSignal takes its second
// path and does not use the names.
void ChangeSignalTest::changeSetsSignal_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("expectSet");
    // The entries the re-arm names: a pass tests the watched files among them only.
    QTest::addColumn<QStringList>("names");

    const QStringList a{"a.txt"};
    QTest::newRow("write") << Change::Write << true << a;
    QTest::newRow("truncate") << Change::Truncate << true << a;
    QTest::newRow("open for write and close") << Change::OpenForWriteAndClose << true << a;
    QTest::newRow("touch") << Change::Touch << true << a;
    QTest::newRow("chmod") << Change::Chmod << true << a;
    QTest::newRow("create") << Change::Create << true << QStringList{"c.txt"};
    QTest::newRow("create directory") << Change::CreateDirectory << true << QStringList{"newdir"};
    QTest::newRow("delete") << Change::Delete << true << a;
    // A rename inside the directory concerns two entries, so the old and the new name are both
    // expected.
    QTest::newRow("rename within") << Change::RenameWithin << true << QStringList{"a.txt", "c.txt"};
    QTest::newRow("rename into") << Change::RenameInto << true << QStringList{"new.txt"};
    QTest::newRow("rename out of") << Change::RenameOutOf << true << a;
    QTest::newRow("rename over, as an editor saves")
        << Change::RenameOver << true << QStringList{".a.txt.swp", "a.txt"};
    QTest::newRow("read") << Change::Read << false << QStringList{};
    QTest::newRow("stat") << Change::Stat << false << QStringList{};
    QTest::newRow("list directory") << Change::ListDirectory << false << QStringList{};
    QTest::newRow("write in subdirectory") << Change::WriteInSubdirectory << false << QStringList{};
    QTest::newRow("create in subdirectory")
        << Change::CreateInSubdirectory << false << QStringList{};
    QTest::newRow("delete in subdirectory")
        << Change::DeleteInSubdirectory << false << QStringList{};
    QTest::newRow("touch in subdirectory") << Change::TouchInSubdirectory << false << QStringList{};
    QTest::newRow("write outside") << Change::WriteOutside << false << QStringList{};
}

namespace {

// Sorting makes the comparison independent of the order in which names come. Duplicates stay in
// the list, so a write, which raises several events for a.txt, passes only if the name is handed
// over once.
QStringList Sorted(const CChangeSignal::Changes& changes) {
    QStringList names;
    for (const std::string& strName : changes.names)
        names << QString::fromStdString(strName);
    names.sort();
    return names;
}

} // namespace

void ChangeSignalTest::changeSetsSignal() {
    QFETCH(Change, change);
    QFETCH(bool, expectSet);
    QFETCH(QStringList, names);
    Fixture fixture;
    QVERIFY(fixture.IsReady());
    CChangeSignal signal;
    QVERIFY(signal.Open(fixture.Watched()));
    QVERIFY(signal.IsOpen());
    // The fixture's files were made before the watch, so they must not count as changes.
    QVERIFY(!signal.IsSet());

    QVERIFY(fixture.Make(change));
    if (expectSet) {
        // This test also takes in the events; ReArm hands over only what has been read before it.
        QTRY_VERIFY_WITH_TIMEOUT(signal.IsSet(), kWaitMs);
        const CChangeSignal::Changes changes = signal.ReArm();
        // bAll would mean that the names are unknown, and the list compared next would then prove
        // little.
        QVERIFY(!changes.bAll);
        QCOMPARE(Sorted(changes), names);
        // Handed over once: the next re-arm names nothing.
        QVERIFY(signal.ReArm().names.empty());
        return;
    }
    // One look is enough, with no wait: an event for the change would already be in the queue.
    QVERIFY(!signal.IsSet());
    // The watch is still alive, so the quiet answer above meant something.
    QVERIFY(Fixture::WriteFile(fixture.Path("watched/b.txt"), "new"));
    QTRY_VERIFY_WITH_TIMEOUT(signal.IsSet(), kWaitMs);
    // Only b.txt may appear; a name left from the quiet change would show up here.
    QCOMPARE(Sorted(signal.ReArm()), QStringList{"b.txt"});
}

// IsSet may be asked any number of times without using up the change; only ReArm clears it, and a
// second ReArm with nothing pending does no harm.
void ChangeSignalTest::staysSetUntilReArmed() {
    Fixture fixture;
    QVERIFY(fixture.IsReady());
    CChangeSignal signal;
    QVERIFY(signal.Open(fixture.Watched()));
    QVERIFY(fixture.Make(Change::Write));
    QTRY_VERIFY_WITH_TIMEOUT(signal.IsSet(), kWaitMs);
    QVERIFY(signal.IsSet());
    QVERIFY(signal.IsSet());
    signal.ReArm();
    QVERIFY(!signal.IsSet());
    signal.ReArm();
    QVERIFY(!signal.IsSet());
}

void ChangeSignalTest::reArmKeepsLaterChange_data() {
    // A pass re-arms once per watched file; the change comes after this many re-arms of it.
    QTest::addColumn<int>("changeAfterReArms");
    QTest::addColumn<bool>("expectSet");

    // No round of the loop has the number -1, so this row makes no further change.
    QTest::newRow("no change during the pass") << -1 << false;
    QTest::newRow("change before the first re-arm") << 0 << true;
    QTest::newRow("change after the first re-arm") << 1 << true;
    QTest::newRow("change after the second re-arm") << 2 << true;
    QTest::newRow("change after the last re-arm") << 3 << true;
}

// The first change is read before the loop, the second is not. No IsSet is called between the
// re-arms, so the touch stays in the kernel's queue however many of them follow, and the test
// after the loop must still find it.
void ChangeSignalTest::reArmKeepsLaterChange() {
    QFETCH(int, changeAfterReArms);
    QFETCH(bool, expectSet);
    constexpr int kReArmsPerPass = 3;
    Fixture fixture;
    QVERIFY(fixture.IsReady());
    CChangeSignal signal;
    QVERIFY(signal.Open(fixture.Watched()));
    QVERIFY(fixture.Make(Change::Write));
    QTRY_VERIFY_WITH_TIMEOUT(signal.IsSet(), kWaitMs);

    for (int i = 0; i < kReArmsPerPass; ++i) {
        // With 0 the touch comes before all three re-arms, with 2 before the last one only.
        if (i == changeAfterReArms)
            QVERIFY(fixture.Make(Change::Touch));
        signal.ReArm();
    }
    // The loop ends at i = 2, so a change after the third re-arm has to be made here.
    if (changeAfterReArms == kReArmsPerPass)
        QVERIFY(fixture.Make(Change::Touch));

    QCOMPARE(signal.IsSet(), expectSet);
    // The next pass takes the change; nothing is left after it.
    signal.ReArm();
    QVERIFY(!signal.IsSet());
}

// The write is queued but unread when ReArm is called. A re-arm that emptied the queue would lose
// a change nobody has been told of, so the signal must still be set afterwards.
void ChangeSignalTest::reArmBeforeAnyTestClearsNothing() {
    Fixture fixture;
    QVERIFY(fixture.IsReady());
    CChangeSignal signal;
    QVERIFY(signal.Open(fixture.Watched()));
    QVERIFY(fixture.Make(Change::Write));
    signal.ReArm();
    QVERIFY(signal.IsSet());
}

void ChangeSignalTest::queueOverflowSetsSignal() {
    QFile limitFile("/proc/sys/fs/inotify/max_queued_events");
    if (!limitFile.open(QIODevice::ReadOnly))
        QSKIP("the kernel does not tell its inotify queue length");
    // The file ends in a line break, hence trimmed. Text that is no number gives 0, which leads to
    // the skip below.
    const int nQueueLimit = limitFile.readAll().trimmed().toInt();
    // The limit is per inotify instance, so flooding our own queue touches no one else's.
    if (nQueueLimit <= 0 || nQueueLimit > 1'000'000)
        QSKIP("the inotify queue is too long to fill in a test");

    Fixture fixture;
    QVERIFY(fixture.IsReady());
    CChangeSignal signal;
    QVERIFY(signal.Open(fixture.Watched()));
    // inotify merges an event into an identical one at the queue's tail; alternating two
    // files keeps every event.
    const std::string strA = fixture.Path("watched/a.txt");
    const std::string strB = fixture.Path("watched/b.txt");
    // Nothing reads the queue during the loop, so it runs full. With a limit of 16384 there are
    // 16484 touches, and the kernel drops those that no longer fit.
    for (int i = 0; i < nQueueLimit + 100; ++i)
        QVERIFY(::utimensat(AT_FDCWD, (i % 2 ? strB : strA).c_str(), nullptr, 0) == 0);

    QVERIFY(signal.IsSet());
    // Reading a full queue may take more than one test; each round is bounded. What was dropped
    // is not known: some round names everything.
    int nRounds = 0;
    bool bAllNamed = false;
    // ReArm stands left of the || so that it runs in every round, even once bAllNamed is true. The
    // limit of 100 rounds turns a signal that never clears into a failure, not a hang.
    for (; signal.IsSet() && nRounds < 100; ++nRounds)
        bAllNamed = signal.ReArm().bAll || bAllNamed;
    QVERIFY(!signal.IsSet());
    // The kernel queues a single overflow event however many changes it drops, so the count is 1
    // and not the number of lost events.
    QCOMPARE(signal.GetOverflowCount(), 1);
    QVERIFY(bAllNamed);

    // After an overflow the watch goes on as before, naming again.
    QVERIFY(fixture.Make(Change::Write));
    QTRY_VERIFY_WITH_TIMEOUT(signal.IsSet(), kWaitMs);
    const CChangeSignal::Changes after = signal.ReArm();
    QVERIFY(!after.bAll);
    QCOMPARE(Sorted(after), QStringList{"a.txt"});
}

// The expected values are errno codes. The last row uses a valid directory, so only the missing
// descriptor can make it fail.
void ChangeSignalTest::openFailureKeepsReason_data() {
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("noFreeDescriptors");
    QTest::addColumn<int>("expectedError");

    QTest::newRow("missing directory") << "missing" << false << ENOENT;
    QTest::newRow("inside a missing directory") << "missing/deeper" << false << ENOENT;
    QTest::newRow("a file, not a directory") << "watched/a.txt" << false << ENOTDIR;
    QTest::newRow("no descriptor left") << "watched" << true << EMFILE;
}

void ChangeSignalTest::openFailureKeepsReason() {
    QFETCH(QString, relativePath);
    QFETCH(bool, noFreeDescriptors);
    QFETCH(int, expectedError);
    Fixture fixture;
    QVERIFY(fixture.IsReady());
    const std::string strPath = fixture.Path(relativePath.toUtf8().constData());
    // Counted before the signal exists, so a descriptor left behind by the failed open would show
    // as a difference.
    const int nDescriptorsBefore = CountOpenDescriptors();

    CChangeSignal signal;
    bool bOpened = false;
    if (noFreeDescriptors) {
        // The lowered limit must end with this block, because counting descriptors further down
        // needs a free one. Its destructor also restores the limit when the QVERIFY returns early.
        NoFreeDescriptors limit;
        QVERIFY(limit.IsLowered());
        bOpened = signal.Open(strPath);
    } else {
        bOpened = signal.Open(strPath);
    }

    QVERIFY(!bOpened);
    QVERIFY(!signal.IsOpen());
    // The reason is asked of the signal and not of errno, which calls made since the open may have
    // changed.
    QCOMPARE(signal.GetLastError(), expectedError);
    QCOMPARE(signal.GetLastErrorText(), platform::GetSystemErrorText(expectedError));
    // An open can fail after it has obtained a descriptor, for example when adding the watch; that
    // descriptor must be given back.
    QCOMPARE(CountOpenDescriptors(), nDescriptorsBefore);
    // A signal that could not be opened is never set, and re-arming it is harmless.
    QVERIFY(fixture.Make(Change::Write));
    QVERIFY(!signal.IsSet());
    signal.ReArm();
    QVERIFY(!signal.IsSet());
}

// Starts with a failed open to show that a later success clears the stored error, then opens again
// without a Close in between.
void ChangeSignalTest::openReplacesPreviousWatch() {
    Fixture fixture;
    QVERIFY(fixture.IsReady());
    CChangeSignal signal;
    QVERIFY(!signal.Open(fixture.Path("missing")));
    QCOMPARE(signal.GetLastError(), ENOENT);

    QVERIFY(signal.Open(fixture.Path("outside")));
    QCOMPARE(signal.GetLastError(), 0);
    QVERIFY(fixture.Make(Change::WriteOutside));
    // This change is read but not re-armed on purpose, so the second Open finds a pending state it
    // has to drop.
    QVERIFY(signal.IsSet());

    // Reopened on another directory, the old one's changes and its pending state are gone.
    const int nDescriptorsBefore = CountOpenDescriptors();
    QVERIFY(signal.Open(fixture.Watched()));
    // An equal count means that the old descriptor was closed when the new one was opened.
    QCOMPARE(CountOpenDescriptors(), nDescriptorsBefore);
    QVERIFY(!signal.IsSet());
    QVERIFY(fixture.Make(Change::WriteOutside));
    QVERIFY(!signal.IsSet());
    // Without this the two quiet checks could also come from a watch that is dead.
    QVERIFY(fixture.Make(Change::Touch));
    QTRY_VERIFY_WITH_TIMEOUT(signal.IsSet(), kWaitMs);
}

void ChangeSignalTest::closeEndsWatchAndReleasesDescriptor() {
    Fixture fixture;
    QVERIFY(fixture.IsReady());
    const int nDescriptorsBefore = CountOpenDescriptors();
    {
        CChangeSignal signal;
        QVERIFY(signal.Open(fixture.Watched()));
        // One open signal costs exactly one descriptor, although it also has to learn of changes
        // to its directory's parent.
        QCOMPARE(CountOpenDescriptors(), nDescriptorsBefore + 1);
        QVERIFY(fixture.Make(Change::Write));
        signal.Close();
        QVERIFY(!signal.IsOpen());
        QCOMPARE(CountOpenDescriptors(), nDescriptorsBefore);
        // The write was queued before Close and never read; it must not surface afterwards.
        QVERIFY(!signal.IsSet());
        // Closing twice is allowed and changes nothing.
        signal.Close();

        // A closed signal can be opened again. This one is left open so that the end of the scope
        // has something to release.
        QVERIFY(signal.Open(fixture.Watched()));
        QCOMPARE(CountOpenDescriptors(), nDescriptorsBefore + 1);
    }
    // The destructor closed the second watch.
    QCOMPARE(CountOpenDescriptors(), nDescriptorsBefore);
}

namespace {

using DirectoryEvent = CChangeSignal::DirectoryEvent;

// Records the directory events of a signal, in their order.
struct EventLog {
    // The callback holds a pointer to this log, so the log must not be copied or moved while the
    // signal can still report. It is attached before Open so that no event is missed.
    explicit EventLog(CChangeSignal& signal) {
        signal.SetOnDirectoryEvent([this](DirectoryEvent nEvent) { events.push_back(nEvent); });
    }
    std::vector<DirectoryEvent> events;
};

// Waits for the shell to end, so the changes are complete on return. A shell that cannot start
// gives a negative result and counts as a failure too.
bool Run(const QString& strScript) {
    return QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), strScript}) == 0;
}

} // namespace

// Here the signal is not polled: the notices come through the callback, which runs only while the
// event loop does.
void ChangeSignalTest::noticeComesOnTheEventLoop() {
    Fixture fixture;
    QVERIFY(fixture.IsReady());
    CChangeSignal signal;
    int nNotices = 0;
    signal.SetOnChange([&] { ++nNotices; });
    QVERIFY(signal.Open(fixture.Watched()));
    // Reads and changes elsewhere give no notice.
    QVERIFY(fixture.Make(Change::Read));
    QVERIFY(fixture.Make(Change::WriteOutside));
    // Handles what is already waiting, so a wrong notice for the read or the outside write would
    // be counted by now.
    QCoreApplication::processEvents();
    QCOMPARE(nNotices, 0);
    QVERIFY(fixture.Make(Change::Write));
    // The wait runs the event loop, which delivers the notice. A write raises several events, so
    // the exact number of notices is left open.
    QTRY_VERIFY_WITH_TIMEOUT(nNotices > 0, kWaitMs);
    // The notice read the queue; the signal stays set until re-armed.
    QVERIFY(signal.IsSet());
    signal.ReArm();
    QVERIFY(!signal.IsSet());
    // Closed: no notice, even for a change queued before the close.
    nNotices = 0;
    QVERIFY(fixture.Make(Change::Touch));
    // The close comes before the event loop gets a turn, so the touch is still queued at this
    // point.
    signal.Close();
    QCoreApplication::processEvents();
    QCOMPARE(nNotices, 0);
}

void ChangeSignalTest::replacedDirectoryIsWatchedAgain_data() {
    QTest::addColumn<QString>("replace");
    QTest::newRow("rm -rf && mkdir") << "rm -rf watched && mkdir watched";
    QTest::newRow("mv && mkdir") << "mv watched watched.old && mkdir watched";
    // This script leaves no directory behind; the test makes it itself after it has seen the loss.
    QTest::newRow("rmdir, mkdir later") << "rm -rf watched";
}

// Follows one watch through the loss of its directory and its return under the same path, without
// a second Open.
void ChangeSignalTest::replacedDirectoryIsWatchedAgain() {
    QFETCH(QString, replace);
    Fixture fixture;
    QVERIFY(fixture.IsReady());
    // Ends with a slash, so names can be appended to it directly.
    const QString strRoot = QString::fromStdString(fixture.Path(""));
    CChangeSignal signal;
    EventLog log(signal);
    int nNotices = 0;
    signal.SetOnChange([&] { ++nNotices; });
    // The path is given with a trailing slash, which must not make the directory count as its own
    // parent.
    QVERIFY(signal.Open(fixture.Watched() + "/"));
    // substr removes the final slash: for a root of /tmp/x, Path("") is "/tmp/x/" and the parent
    // must be "/tmp/x".
    QCOMPARE(signal.GetParentPath(), fixture.Path("").substr(0, fixture.Path("").size() - 1));

    QVERIFY(Run(QStringLiteral("cd '%1' && %2").arg(strRoot, replace)));
    QTRY_VERIFY_WITH_TIMEOUT(!log.events.empty(), kWaitMs);
    // Only the first event is compared, because where the script has already made the directory
    // again, Back may have arrived as well.
    QCOMPARE(log.events.front(), DirectoryEvent::Gone);
    // True for the script without mkdir. The size check shows that no Back is reported while the
    // directory is missing.
    if (!QDir(strRoot + "watched").exists()) {
        QVERIFY(!signal.IsDirectoryWatched());
        QCOMPARE(log.events.size(), std::size_t{1});
        QVERIFY(::mkdir(fixture.Watched().c_str(), 0755) == 0);
    }
    // Compares the whole list, so a repeated Gone or Back fails as well as a missing one.
    QTRY_COMPARE_WITH_TIMEOUT(
        log.events, (std::vector<DirectoryEvent>{DirectoryEvent::Gone, DirectoryEvent::Back}),
        kWaitMs);
    QVERIFY(signal.IsDirectoryWatched());
    // The new directory's files are new to the watcher: the signal is set, for every file.
    QVERIFY(signal.IsSet());
    // Files may have been put into the new directory before it was watched, and no event names
    // those, so bAll has to be set.
    QVERIFY(signal.ReArm().bAll);
    QVERIFY(!signal.IsSet());
    // The old directory, moved aside, is no longer watched; the new one is.
    if (QDir(strRoot + "watched.old").exists()) {
        // An inotify watch follows the directory itself and not its path, so after the mv the old
        // watch has to be removed for this write to stay unnoticed.
        QVERIFY(Fixture::WriteFile(fixture.Path("watched.old/a.txt"), "old place"));
        QCoreApplication::processEvents();
        QVERIFY(!signal.IsSet());
    }
    // Losing and regaining the directory may have given notices already; from here on only the
    // write counts.
    nNotices = 0;
    QVERIFY(Fixture::WriteFile(fixture.Path("watched/a.txt"), "new place"));
    QTRY_VERIFY_WITH_TIMEOUT(nNotices > 0, kWaitMs);
    QVERIFY(signal.IsSet());
}

// Removes the directory together with its parent, where a watch on the parent can no longer report
// the return.
void ChangeSignalTest::parentGoneIsToldOnce() {
    Fixture fixture;
    QVERIFY(fixture.IsReady());
    QVERIFY(QDir().mkpath(QString::fromStdString(fixture.Path("outside/deep/site"))));
    CChangeSignal signal;
    EventLog log(signal);
    signal.SetOnChange([] {});
    QVERIFY(signal.Open(fixture.Path("outside/deep/site")));
    // The contents go first, so site vanishes before deep, which gives the order of the two events
    // below.
    QVERIFY(QDir(QString::fromStdString(fixture.Path("outside/deep"))).removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(
        log.events, (std::vector<DirectoryEvent>{DirectoryEvent::Gone, DirectoryEvent::ParentGone}),
        kWaitMs);
    // Repeated tests while both are missing must neither set the signal nor report the loss again.
    for (int i = 0; i < 5; ++i)
        QVERIFY(!signal.IsSet());
    QCOMPARE(log.events.size(), std::size_t{2});
    // Made again, parent and all: the next test finds it without the parent's watch.
    QVERIFY(QDir().mkpath(QString::fromStdString(fixture.Path("outside/deep/site"))));
    // The event loop has not run since the directories were made, so IsSet itself has to find
    // them, and Back must be recorded by the time it returns.
    QVERIFY(signal.IsSet());
    QCOMPARE(log.events.back(), DirectoryEvent::Back);
    QVERIFY(signal.IsDirectoryWatched());
}

// Provides a QCoreApplication, whose event loop the notices need, without asking for a display.
QTEST_GUILESS_MAIN(ChangeSignalTest)
#include "ChangeSignalTest.moc"
