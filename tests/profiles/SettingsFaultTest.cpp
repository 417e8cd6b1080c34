// The profile store where the settings file cannot be written or read as a regular file: a full
// file system, a read-only mount, a file or directory the user may not write, special files in
// the file's or the lock's place, a directory others may write to or a file another user owns,
// a second running copy, a stale list. Every row checks the bytes on disk before and after, the
// names listed, and the message.
#include "profiles/HostProfileStore.h"

#include "log/Format.h"
#include "platform/ErrorText.h"
#include "profiles/ProfileTestDirs.h"
#include "res/Strings.h"

#include <QLockFile>
#include <QProcess>
#include <QtTest>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

using namespace profiletest;

namespace {

constexpr const char* kOtherUser = "ferno-test";

QString QuilletDir() {
    return ConfigDir() + QStringLiteral("/Quillet");
}
QString SettingsFile() {
    return QuilletDir() + QStringLiteral("/ferno.ini");
}

CHostProfile Sample(const std::string& strServer) {
    CHostProfile profile;
    profile.m_strServerName = strServer + ".example.jp";
    profile.m_strUserName = "taro";
    profile.m_strPassword = "pw-" + strServer;
    profile.m_strUploadPath = "/www/";
    profile.m_strLocalPath = "/home/taro/site/";
    profile.m_strSelectedFiles = "index.html||";
    profile.m_bPassive = 1;
    return profile;
}

QStringList Names(CHostProfileStore& store) {
    QStringList names;
    for (const std::string& strName : store.ReadNameList())
        names << QString::fromStdString(strName);
    return names;
}

std::string NotWritten(int nError) {
    return FormatText(res::kSettingsFileNotWritten, SettingsFile().toStdString().c_str(),
                      platform::GetSystemErrorText(nError).c_str());
}

QString LockFile() {
    return SettingsFile() + QStringLiteral(".lock");
}

std::string NotWrittenBecause(const std::string& strWhy) {
    return FormatText(res::kSettingsFileNotWritten, SettingsFile().toStdString().c_str(),
                      strWhy.c_str());
}

// What another user would plant: a profile that uploads a file of the system.
constexpr const char* kPlanted = "[FTPHosts]\nHost0_Name=planted\nHost0_ServerName=evil.invalid\n"
                                 "Host0_LocalPath=/etc/\nHost0_SelectedFiles2=shadow||\n";

std::string Unreadable(const char* pszWhy) {
    return FormatText(res::kSettingsFileUnreadable, SettingsFile().toStdString().c_str(), pszWhy);
}

// Everything in the settings directory but the named files: temporaries a failed write left.
QStringList Leftovers(const QStringList& expected) {
    QStringList found =
        QDir(QuilletDir())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& strName : expected)
        found.removeAll(strName);
    return found;
}

// A mount for one test, taken away when it goes, even while files in it are open.
class CMount {
public:
    CMount() = default;
    ~CMount() {
        if (!m_strTarget.isEmpty())
            ::umount2(QFile::encodeName(m_strTarget).constData(), MNT_DETACH);
    }
    CMount(const CMount&) = delete;
    CMount& operator=(const CMount&) = delete;

    bool Tmpfs(const QString& strTarget, const char* pszOptions) {
        if (::mount("tmpfs", QFile::encodeName(strTarget).constData(), "tmpfs", 0, pszOptions) != 0)
            return false;
        m_strTarget = strTarget;
        return true;
    }
    bool ReadOnlyBind(const QString& strTarget) {
        const QByteArray target = QFile::encodeName(strTarget);
        if (::mount(target.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        m_strTarget = strTarget;
        return ::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                       nullptr) == 0;
    }

private:
    QString m_strTarget;
};

// Fills the file system that holds strDirectory, then gives back nFreeBytes.
bool FillUp(const QString& strDirectory, qint64 nFreeBytes) {
    QFile filler(strDirectory + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk(4096, 'f');
    while (filler.write(chunk) == chunk.size() && filler.flush()) {
    }
    filler.close();
    return filler.resize(qMax<qint64>(0, filler.size() - nFreeBytes));
}

// A user that is not root, for rows where root would pass a permission check.
bool OtherUser(uid_t& nUid, gid_t& nGid) {
    if (::getpwnam(kOtherUser) == nullptr)
        QProcess::execute(QStringLiteral("useradd"),
                          {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                           QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                           QString::fromLatin1(kOtherUser)});
    const passwd* pUser = ::getpwnam(kOtherUser);
    if (pUser == nullptr)
        return false;
    nUid = pUser->pw_uid;
    nGid = pUser->pw_gid;
    return true;
}

struct CopyRun {
    int nExit = -1;
    QByteArray output;
};

// The store in a second real process, as another user when nUid is set; XDG_CONFIG_HOME is
// strConfigHome. A copy that hangs (on a FIFO, say) fails the row instead of the whole test.
CopyRun RunCopy(const QStringList& args, const QString& strConfigHome, uid_t nUid = 0,
                gid_t nGid = 0) {
    QProcess copy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), strConfigHome);
    env.insert(QStringLiteral("XDG_DATA_HOME"), strConfigHome + QStringLiteral("/data"));
    copy.setProcessEnvironment(env);
    copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (nUid != 0) {
        QStringList wrapped = {QStringLiteral("--reuid=%1").arg(nUid),
                               QStringLiteral("--regid=%1").arg(nGid),
                               QStringLiteral("--clear-groups"), QStringLiteral("--"),
                               QStringLiteral(FERNO_STORE_COPY)};
        copy.start(QStringLiteral("setpriv"), wrapped + args);
    } else {
        copy.start(QStringLiteral(FERNO_STORE_COPY), args);
    }
    CopyRun run;
    if (!copy.waitForFinished(20000)) {
        copy.kill();
        copy.waitForFinished(5000);
        return run;
    }
    run.nExit = copy.exitStatus() == QProcess::NormalExit ? copy.exitCode() : -1;
    run.output = copy.readAllStandardOutput();
    return run;
}

bool RequireRoot() {
    return ::geteuid() == 0;
}

// What a row puts where the store expects a regular file.
enum class Placed { Done, Failed, NoDevice };

// Puts at strPath what strKind names: "fifo", "directory", "device" (a character device),
// "symlink" (a link to strAside, a regular file holding aside), "symlink-fifo" (a link to a FIFO
// at strAside) or "symlink-none" (a link to nothing). NoDevice where this machine lets no device
// node be made.
Placed PlaceNonRegular(const QString& strKind, const QString& strPath, const QString& strAside,
                       const QByteArray& aside) {
    const QByteArray path = QFile::encodeName(strPath);
    bool bDone = false;
    if (strKind == QLatin1String("fifo"))
        bDone = ::mkfifo(path.constData(), 0600) == 0;
    else if (strKind == QLatin1String("directory"))
        bDone = ::mkdir(path.constData(), 0700) == 0;
    else if (strKind == QLatin1String("device"))
        return ::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0 ? Placed::Done
                                                                             : Placed::NoDevice;
    else if (strKind == QLatin1String("symlink"))
        bDone = WriteBytes(strAside, aside) && QFile::link(strAside, strPath);
    else if (strKind == QLatin1String("symlink-fifo"))
        bDone = ::mkfifo(QFile::encodeName(strAside).constData(), 0600) == 0 &&
                QFile::link(strAside, strPath);
    else if (strKind == QLatin1String("symlink-none"))
        bDone = QFile::link(strAside, strPath);
    return bDone ? Placed::Done : Placed::Failed;
}

} // namespace

class SettingsFaultTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(SetUpDirs()); }
    void init() { QVERIFY(CleanDirs()); }

    void fullFileSystemKeepsTheFile_data();
    void fullFileSystemKeepsTheFile();
    void readOnlyMountKeepsTheFile();
    void notWritableForTheUser_data();
    void notWritableForTheUser();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
    void lockPathNotAFile_data();
    void lockPathNotAFile();
    void lockFileLeftBehindIsNoObstacle();
    void openDirectoryIsRefused_data();
    void openDirectoryIsRefused();
    void fileOfAnotherUserIsRefused();
    void damagedFileIsSaidAtRead();
    void modesNarrowedOnWrite();
    void serverWithUserPartIsRefused();

    void secondCopyAppendsAfterOurList();
    void copiesAppendingAtOnceLoseNothing();
    void staleLineChangesNothing_data();
    void staleLineChangesNothing();
    void lockHeldElsewhere();
};

void SettingsFaultTest::fullFileSystemKeepsTheFile_data() {
    QTest::addColumn<int>("uploadPathBytes");
    QTest::addColumn<qint64>("freeBytes");
    // No space at all: not one byte of the new settings file can be written.
    QTest::newRow("no page free") << 10 << qint64(0);
    // The new settings file needs two pages and gets one, so its write fails half way and the
    // rename must not happen.
    QTest::newRow("one page free, file of two") << 6000 << qint64(4096);
}

void SettingsFaultTest::fullFileSystemKeepsTheFile() {
    QFETCH(int, uploadPathBytes);
    QFETCH(qint64, freeBytes);
    if (!RequireRoot())
        QSKIP("mounting a small tmpfs needs root (CI runs as root)");
    QVERIFY(MakeDirs(QuilletDir()));
    CMount mount;
    QVERIFY2(mount.Tmpfs(QuilletDir(), "size=256k,mode=0700"), strerror(errno));
    CHostProfileStore store;
    CHostProfile big = Sample("one");
    big.m_strUploadPath = std::string(std::size_t(uploadPathBytes), 'u');
    QVERIFY(store.WriteProfile(0, "one", big));
    QVERIFY(store.WriteProfile(1, "two", Sample("two")));
    const QByteArray before = ReadBytes(SettingsFile());
    QVERIFY(FillUp(QuilletDir(), freeBytes));

    QVERIFY(!store.AppendProfile("three", big));
    QCOMPARE(store.Problem(), NotWritten(ENOSPC));
    // What is left after the removal still holds the large profile.
    QVERIFY(!store.RemoveShownProfile(1, "two"));
    QCOMPARE(store.Problem(), NotWritten(ENOSPC));
    QCOMPARE(ReadBytes(SettingsFile()), before);
    QCOMPARE(Names(store), (QStringList{"one", "two"}));
    QCOMPARE(Leftovers({"ferno.ini", "filler"}), QStringList());
}

void SettingsFaultTest::readOnlyMountKeepsTheFile() {
    if (!RequireRoot())
        QSKIP("a bind mount needs root (CI runs as root)");
    CHostProfileStore store;
    QVERIFY(store.WriteProfile(0, "one", Sample("one")));
    const QByteArray before = ReadBytes(SettingsFile());
    CMount mount;
    QVERIFY2(mount.ReadOnlyBind(QuilletDir()), strerror(errno));
    QVERIFY(!store.AppendProfile("two", Sample("two")));
    QCOMPARE(store.Problem(), NotWritten(EROFS));
    QVERIFY(!store.OverwriteShownProfile(0, "one", Sample("changed")));
    QCOMPARE(store.Problem(), NotWritten(EROFS));
    QCOMPARE(ReadBytes(SettingsFile()), before);
    QCOMPARE(Names(store), QStringList{"one"});
    QCOMPARE(store.ReadProfile(0), Sample("one"));
}

void SettingsFaultTest::notWritableForTheUser_data() {
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("directoryMode");
    QTest::addColumn<bool>("readable");
    QTest::newRow("file of mode 0400") << true << 0400 << 0700 << true;
    QTest::newRow("file of mode 0000") << true << 0000 << 0700 << false;
    QTest::newRow("directory of mode 0500, no file") << false << 0 << 0500 << true;
}

void SettingsFaultTest::notWritableForTheUser() {
    QFETCH(bool, withFile);
    QFETCH(int, fileMode);
    QFETCH(int, directoryMode);
    QFETCH(bool, readable);
    if (!RequireRoot())
        QSKIP("the row runs the store as another user, which needs root to set up");
    uid_t nUid = 0;
    gid_t nGid = 0;
    QVERIFY2(OtherUser(nUid, nGid), "useradd failed");
    // A home of the other user's own, reachable whatever the modes above the build directory.
    QTemporaryDir home(QStringLiteral("/tmp/ferno-user-XXXXXX"));
    QVERIFY(home.isValid());
    QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 0755) == 0);
    const QString strConfig = home.filePath(QStringLiteral("config"));
    const QString strDir = strConfig + QStringLiteral("/Quillet");
    const QString strFile = strDir + QStringLiteral("/ferno.ini");
    QVERIFY(MakeDirs(strDir));
    QVERIFY(MakeDirs(strConfig + QStringLiteral("/data")));
    const QByteArray before = "[FTPHosts]\nHost0_Name=kept\nHost0_ServerName=kept.example.jp\n";
    if (withFile)
        QVERIFY(WriteBytes(strFile, before));
    for (const QString& strPath : {strConfig, strConfig + QStringLiteral("/data"), strDir})
        QCOMPARE(::chown(QFile::encodeName(strPath).constData(), nUid, nGid), 0);
    if (withFile) {
        QCOMPARE(::chown(QFile::encodeName(strFile).constData(), nUid, nGid), 0);
        QCOMPARE(::chmod(QFile::encodeName(strFile).constData(), mode_t(fileMode)), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(strDir).constData(), mode_t(directoryMode)), 0);

    const CopyRun added = RunCopy({"write", "append", "new"}, strConfig, nUid, nGid);
    QCOMPARE(added.nExit, 1);
    QCOMPARE(added.output.trimmed(),
             QByteArray::fromStdString(FormatText(
                 readable ? res::kSettingsFileNotWritten : res::kSettingsFileUnreadable,
                 strFile.toStdString().c_str(), platform::GetSystemErrorText(EACCES).c_str())));
    const CopyRun listed = RunCopy({"names"}, strConfig, nUid, nGid);
    QCOMPARE(listed.nExit, 0);
    QCOMPARE(listed.output, withFile && readable ? QByteArray("kept\n") : QByteArray());
    if (withFile) {
        QCOMPARE(ReadBytes(strFile), before);
        QCOMPARE(ModeOf(strFile), unsigned(fileMode));
    } else {
        QVERIFY(!QFile::exists(strFile));
    }
    QCOMPARE(QDir(strDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             withFile ? QStringList{"ferno.ini"} : QStringList());
    // The temporary directory goes as root; give its parts back so that nothing is left.
    ::chmod(QFile::encodeName(strDir).constData(), 0700);
}

void SettingsFaultTest::onlyRegularFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo" << QString::fromUtf8(res::kSettingsNotRegular);
    QTest::newRow("directory") << "directory" << QString::fromUtf8(res::kSettingsNotRegular);
    QTest::newRow("character device") << "device" << QString::fromUtf8(res::kSettingsNotRegular);
    QTest::newRow("link to a regular file")
        << "symlink" << QString::fromUtf8(res::kSettingsSymlink);
    QTest::newRow("link to a FIFO") << "symlink-fifo" << QString::fromUtf8(res::kSettingsSymlink);
    QTest::newRow("larger than the bound")
        << "large"
        << QString::fromStdString(FormatText(res::kFileTooLarge, std::size_t{64} * 1024 * 1024));
}

void SettingsFaultTest::onlyRegularFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QVERIFY(MakeDirs(QuilletDir()));
    const QByteArray path = QFile::encodeName(SettingsFile());
    const QString strAside = ConfigDir() + QStringLiteral("/aside");
    if (kind == QLatin1String("large")) {
        // Sparse: the size is what counts, and it is known before a byte is read.
        QVERIFY(WriteBytes(SettingsFile(), "[FTPHosts]\nHost0_Name=large\n"));
        QVERIFY(QFile::resize(SettingsFile(), qint64(64) * 1024 * 1024 + 1));
    } else {
        const Placed placed =
            PlaceNonRegular(kind, SettingsFile(), strAside, "[FTPHosts]\nHost0_Name=elsewhere\n");
        if (placed == Placed::NoDevice)
            QSKIP("making a device node needs CAP_MKNOD (CI runs as root)");
        QVERIFY(placed == Placed::Done);
    }
    struct stat before = {};
    QCOMPARE(::lstat(path.constData(), &before), 0);
    const std::string strExpected = Unreadable(reason.toUtf8().constData());

    // In a second process first: a store that blocked would hang this test.
    const CopyRun listed = RunCopy({"names"}, ConfigDir());
    QCOMPARE(listed.nExit, 0);
    QCOMPARE(listed.output, QByteArray());
    const CopyRun added = RunCopy({"write", "append", "new"}, ConfigDir());
    QCOMPARE(added.nExit, 1);
    QCOMPARE(added.output.trimmed(), QByteArray::fromStdString(strExpected));

    CHostProfileStore store;
    QVERIFY(store.ReadNameList().empty());
    QCOMPARE(store.Problem(), strExpected);
    QVERIFY(!store.AppendProfile("new", Sample("new")));
    QCOMPARE(store.Problem(), strExpected);
    QVERIFY(!store.RemoveProfile(0, 1));
    QCOMPARE(store.Problem(), strExpected);
    struct stat after = {};
    QCOMPARE(::lstat(path.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    if (kind == QLatin1String("symlink"))
        QCOMPARE(ReadBytes(strAside), QByteArray("[FTPHosts]\nHost0_Name=elsewhere\n"));
    QCOMPARE(Leftovers({"ferno.ini"}), QStringList());
}

void SettingsFaultTest::lockPathNotAFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("symlink");
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("directory") << "directory" << false;
    QTest::newRow("character device") << "device" << false;
    QTest::newRow("link to a regular file") << "symlink" << true;
    QTest::newRow("link to a FIFO") << "symlink-fifo" << true;
    QTest::newRow("dangling link") << "symlink-none" << true;
}

void SettingsFaultTest::lockPathNotAFile() {
    QFETCH(QString, kind);
    QFETCH(bool, symlink);
    CHostProfileStore store;
    QVERIFY(store.AppendProfile("one", Sample("one")));
    const QByteArray before = ReadBytes(SettingsFile());
    const QByteArray path = QFile::encodeName(LockFile());
    const QString strAside = ConfigDir() + QStringLiteral("/aside");
    const Placed placed = PlaceNonRegular(kind, LockFile(), strAside, "aside");
    if (placed == Placed::NoDevice)
        QSKIP("making a device node needs CAP_MKNOD (CI runs as root)");
    QVERIFY(placed == Placed::Done);
    struct stat atLock = {};
    QCOMPARE(::lstat(path.constData(), &atLock), 0);
    const std::string strExpected = NotWrittenBecause(
        FormatText(symlink ? res::kSettingsLockSymlink : res::kSettingsLockNotRegular,
                   LockFile().toStdString().c_str()));

    // In a second process first: a store that blocked on the lock would hang this test.
    const CopyRun added = RunCopy({"write", "append", "new"}, ConfigDir());
    QCOMPARE(added.nExit, 1);
    QCOMPARE(added.output.trimmed(), QByteArray::fromStdString(strExpected));

    QVERIFY(!store.AppendProfile("two", Sample("two")));
    QCOMPARE(store.Problem(), strExpected);
    QVERIFY(!store.RemoveShownProfile(0, "one"));
    QCOMPARE(store.Problem(), strExpected);
    QCOMPARE(ReadBytes(SettingsFile()), before);
    // Reading takes no lock.
    QCOMPARE(Names(store), QStringList{"one"});
    struct stat after = {};
    QCOMPARE(::lstat(path.constData(), &after), 0);
    QCOMPARE(after.st_mode, atLock.st_mode);
    QCOMPARE(after.st_ino, atLock.st_ino);
    if (kind == QLatin1String("symlink"))
        QCOMPARE(ReadBytes(strAside), QByteArray("aside"));
    QCOMPARE(Leftovers({"ferno.ini", "ferno.ini.lock"}), QStringList());
}

void SettingsFaultTest::lockFileLeftBehindIsNoObstacle() {
    // A copy that died leaves its lock file; the lock itself died with it.
    CHostProfileStore store;
    QVERIFY(store.AppendProfile("one", Sample("one")));
    QVERIFY(WriteBytes(LockFile(), "12345\nferno\nhost\n"));
    QVERIFY(store.AppendProfile("two", Sample("two")));
    QCOMPARE(Names(store), (QStringList{"one", "two"}));
    QCOMPARE(Leftovers({"ferno.ini"}), QStringList());
}

void SettingsFaultTest::openDirectoryIsRefused_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("all may write") << 0777;
    QTest::newRow("the group may write") << 0770;
    QTest::newRow("others may write") << 0703;
    QTest::newRow("all may write, sticky") << 01777;
}

void SettingsFaultTest::openDirectoryIsRefused() {
    QFETCH(int, mode);
    QVERIFY(WriteBytes(SettingsFile(), kPlanted));
    QCOMPARE(::chmod(QFile::encodeName(QuilletDir()).constData(), mode_t(mode)), 0);
    const std::string strExpected = Unreadable(
        FormatText(res::kSettingsDirectoryOpen, QuilletDir().toStdString().c_str(), unsigned(mode))
            .c_str());

    CHostProfileStore store;
    QVERIFY(store.ReadNameList().empty());
    QCOMPARE(store.Problem(), strExpected);
    QCOMPARE(store.ReadProfile(0).m_strServerName, std::string());
    CHostProfile loaded;
    QVERIFY(!store.ReadShownProfile(0, "planted", loaded));
    QCOMPARE(loaded, CHostProfile());
    QVERIFY(!store.AppendProfile("mine", Sample("mine")));
    QCOMPARE(store.Problem(), strExpected);
    QVERIFY(!store.OverwriteShownProfile(0, "planted", Sample("mine")));
    QCOMPARE(store.Problem(), strExpected);
    QVERIFY(!store.RemoveShownProfile(0, "planted"));
    QCOMPARE(store.Problem(), strExpected);
    // Nothing repaired, nothing written, not even a lock file.
    QCOMPARE(ModeOf(QuilletDir()), unsigned(mode));
    QCOMPARE(ReadBytes(SettingsFile()), QByteArray(kPlanted));
    QCOMPARE(Leftovers({"ferno.ini"}), QStringList());

    // Also with no file in it yet: nothing is put there.
    QVERIFY(QFile::remove(SettingsFile()));
    QVERIFY(!store.AppendProfile("mine", Sample("mine")));
    QCOMPARE(store.Problem(), strExpected);
    QCOMPARE(Leftovers({}), QStringList());
    QCOMPARE(ModeOf(QuilletDir()), unsigned(mode));
}

void SettingsFaultTest::fileOfAnotherUserIsRefused() {
    if (!RequireRoot())
        QSKIP("only root can give a file to another user (CI runs as root)");
    uid_t nUid = 0;
    gid_t nGid = 0;
    QVERIFY2(OtherUser(nUid, nGid), "useradd failed");
    QVERIFY(WriteBytes(SettingsFile(), kPlanted));
    QCOMPARE(::chmod(QFile::encodeName(QuilletDir()).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(SettingsFile()).constData(), 0644), 0);
    QCOMPARE(::chown(QFile::encodeName(SettingsFile()).constData(), nUid, nGid), 0);
    const std::string strExpected = Unreadable(res::kSettingsNotOwned);

    CHostProfileStore store;
    QVERIFY(store.ReadNameList().empty());
    QCOMPARE(store.Problem(), strExpected);
    QVERIFY(!store.AppendProfile("mine", Sample("mine")));
    QCOMPARE(store.Problem(), strExpected);
    struct stat st = {};
    QCOMPARE(::lstat(QFile::encodeName(SettingsFile()).constData(), &st), 0);
    QCOMPARE(st.st_uid, nUid);
    QCOMPARE(ModeOf(SettingsFile()), 0644u);
    QCOMPARE(ReadBytes(SettingsFile()), QByteArray(kPlanted));
    QCOMPARE(Leftovers({"ferno.ini"}), QStringList());
}

void SettingsFaultTest::damagedFileIsSaidAtRead() {
    const QByteArray damaged = "[FTPHosts]\nHost0_Name=kept\n[broken\nHost1_Name=x\n";
    QVERIFY(WriteBytes(SettingsFile(), damaged));
    CRecordingLogSink log;
    CHostProfileStore store(&log);
    QCOMPARE(Names(store).value(0), QStringLiteral("kept"));
    QCOMPARE(store.Problem(),
             FormatText(res::kSettingsFileDamaged, SettingsFile().toStdString().c_str()));
    QCOMPARE(ReadBytes(SettingsFile()), damaged);
    // A sound file says nothing.
    QVERIFY(WriteBytes(SettingsFile(), "[FTPHosts]\nHost0_Name=kept\n"));
    QCOMPARE(Names(store), QStringList{"kept"});
    QCOMPARE(store.Problem(), std::string());
    QVERIFY(log.m_lines.empty());
}

void SettingsFaultTest::modesNarrowedOnWrite() {
    QVERIFY(WriteBytes(SettingsFile(), "[FTPHosts]\nHost0_Name=wide\n"));
    QCOMPARE(::chmod(QFile::encodeName(SettingsFile()).constData(), 0644), 0);
    QCOMPARE(::chmod(QFile::encodeName(QuilletDir()).constData(), 0755), 0);
    CHostProfileStore store;
    QVERIFY(store.ReadNameList().size() == 1);
    QCOMPARE(ModeOf(SettingsFile()), 0644u); // reading changes nothing
    QVERIFY(store.AppendProfile("second", Sample("second")));
    QCOMPARE(ModeOf(SettingsFile()), 0600u);
    QCOMPARE(ModeOf(QuilletDir()), 0700u);
    QCOMPARE(Names(store), (QStringList{"wide", "second"}));
}

void SettingsFaultTest::serverWithUserPartIsRefused() {
    CHostProfileStore store;
    QVERIFY(store.WriteProfile(0, "one", Sample("one")));
    const QByteArray before = ReadBytes(SettingsFile());
    for (const char* pszServer : {"ftp://u:secret@host", "u:secret@host:21", "ftpes://secret@h"}) {
        CHostProfile profile = Sample("x");
        profile.m_strServerName = pszServer;
        QVERIFY(!store.AppendProfile("new", profile));
        QCOMPARE(store.Problem(), std::string(res::kServerHasUserPart));
        QVERIFY(!store.OverwriteShownProfile(0, "one", profile));
        QCOMPARE(store.Problem(), std::string(res::kServerHasUserPart));
    }
    QCOMPARE(ReadBytes(SettingsFile()), before);
    QVERIFY(!ReadBytes(SettingsFile()).contains(":secret@"));
}

void SettingsFaultTest::secondCopyAppendsAfterOurList() {
    // Both copies listed nothing; the other adds "fromA", then this one adds "fromB".
    CHostProfileStore store;
    QVERIFY(store.ReadNameList().empty());
    const CopyRun other = RunCopy({"write", "append", "fromA"}, ConfigDir());
    QCOMPARE(other.nExit, 0);
    QVERIFY(store.AppendProfile("fromB", Sample("fromB")));
    QCOMPARE(Names(store), (QStringList{"fromA", "fromB"}));
    QCOMPARE(store.ReadProfile(0).m_strServerName, std::string("fromA.example.jp"));
    QCOMPARE(store.ReadProfile(1), Sample("fromB"));
}

void SettingsFaultTest::copiesAppendingAtOnceLoseNothing() {
    constexpr int kCopies = 8;
    std::vector<std::unique_ptr<QProcess>> copies;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigDir());
    env.insert(QStringLiteral("XDG_DATA_HOME"), DataDir());
    for (int i = 0; i < kCopies; ++i) {
        auto pCopy = std::make_unique<QProcess>();
        pCopy->setProcessEnvironment(env);
        pCopy->start(
            QStringLiteral(FERNO_STORE_COPY),
            {QStringLiteral("write"), QStringLiteral("append"), QStringLiteral("copy%1").arg(i)});
        copies.push_back(std::move(pCopy));
    }
    for (auto& pCopy : copies) {
        QVERIFY(pCopy->waitForFinished(30000));
        QCOMPARE(pCopy->exitCode(), 0);
    }
    CHostProfileStore store;
    QStringList names = Names(store);
    names.sort();
    QStringList expected;
    for (int i = 0; i < kCopies; ++i)
        expected << QStringLiteral("copy%1").arg(i);
    QCOMPARE(names, expected);
    QCOMPARE(Leftovers({"ferno.ini"}), QStringList());
}

void SettingsFaultTest::staleLineChangesNothing_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("shown");
    // The dialog showed one, two, three; another copy has since removed "one".
    QTest::newRow("overwrite a line that moved") << "overwrite" << 1 << "two";
    QTest::newRow("overwrite a line that is gone") << "overwrite" << 2 << "three";
    QTest::newRow("load a line that moved") << "load" << 0 << "one";
    QTest::newRow("remove a line that moved") << "remove" << 1 << "two";
    QTest::newRow("remove a line that is gone") << "remove" << 2 << "three";
}

void SettingsFaultTest::staleLineChangesNothing() {
    QFETCH(QString, command);
    QFETCH(int, line);
    QFETCH(QString, shown);
    CHostProfileStore store;
    for (const char* pszName : {"one", "two", "three"})
        QVERIFY(store.AppendProfile(pszName, Sample(pszName)));
    QVERIFY(store.RemoveShownProfile(0, "one"));
    const QByteArray before = ReadBytes(SettingsFile());
    const std::string strShown = shown.toStdString();
    CHostProfile loaded;
    bool bDone = true;
    if (command == QLatin1String("overwrite"))
        bDone = store.OverwriteShownProfile(line, strShown, Sample("changed"));
    else if (command == QLatin1String("load"))
        bDone = store.ReadShownProfile(line, strShown, loaded);
    else
        bDone = store.RemoveShownProfile(line, strShown);
    QVERIFY(!bDone);
    QCOMPARE(store.Problem(), std::string(res::kProfileListChanged));
    QCOMPARE(ReadBytes(SettingsFile()), before);
    QCOMPARE(loaded, CHostProfile());
    QCOMPARE(Names(store), (QStringList{"two", "three"}));
    // The line that does hold the name still works.
    QVERIFY(store.ReadShownProfile(0, "two", loaded));
    QCOMPARE(loaded, Sample("two"));
}

void SettingsFaultTest::lockHeldElsewhere() {
    CHostProfileStore store;
    QVERIFY(store.AppendProfile("one", Sample("one")));
    const QByteArray before = ReadBytes(SettingsFile());
    QLockFile held(SettingsFile() + QStringLiteral(".lock"));
    QVERIFY(held.tryLock(0));
    QVERIFY(!store.AppendProfile("two", Sample("two")));
    QCOMPARE(store.Problem(),
             FormatText(res::kSettingsFileBusy, SettingsFile().toStdString().c_str()));
    QCOMPARE(ReadBytes(SettingsFile()), before);
    // Reading needs no lock.
    QCOMPARE(Names(store), QStringList{"one"});
    held.unlock();
    QVERIFY(store.AppendProfile("two", Sample("two")));
    QCOMPARE(Names(store), (QStringList{"one", "two"}));
}

QTEST_GUILESS_MAIN(SettingsFaultTest)
#include "SettingsFaultTest.moc"
