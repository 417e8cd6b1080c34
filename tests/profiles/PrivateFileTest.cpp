// Private files: what a checked read refuses, and writes that are private whatever the umask and
// never follow a link.
#include "platform/PrivateFile.h"

#include "profiles/ProfileTestDirs.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

using namespace profiletest;
using platform::PrivateFileState;

Q_DECLARE_METATYPE(PrivateFileState)

class PrivateFileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(SetUpDirs()); }
    void init() { QVERIFY(CleanDirs()); }

    void readRefuses_data();
    void readRefuses();
    void makePrivateDirectories_data();
    void makePrivateDirectories();
    void writeNewPrivateFile();
    void replacePrivateFile_data();
    void replacePrivateFile();
    void narrowToOwner();
};

void PrivateFileTest::readRefuses_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<PrivateFileState>("state");
    QTest::newRow("private file") << "file" << 0600 << PrivateFileState::Ok;
    QTest::newRow("read-only file") << "file" << 0400 << PrivateFileState::Ok;
    QTest::newRow("group may read") << "file" << 0640 << PrivateFileState::TooOpen;
    QTest::newRow("others may write") << "file" << 0602 << PrivateFileState::TooOpen;
    QTest::newRow("nothing there") << "none" << 0 << PrivateFileState::Missing;
    QTest::newRow("link to a private file") << "symlink" << 0600 << PrivateFileState::Symlink;
    QTest::newRow("FIFO") << "fifo" << 0600 << PrivateFileState::NotRegular;
    QTest::newRow("directory") << "directory" << 0700 << PrivateFileState::NotRegular;
    QTest::newRow("character device") << "device" << 0600 << PrivateFileState::NotRegular;
    QTest::newRow("longer than the bound") << "long" << 0600 << PrivateFileState::TooLarge;
    QTest::newRow("another user's") << "chown" << 0600 << PrivateFileState::NotOwned;
    QTest::newRow("directory others may write")
        << "open-dir" << 0600 << PrivateFileState::DirectoryOpen;
}

void PrivateFileTest::readRefuses() {
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(PrivateFileState, state);
    const QString strDir = DataDir() + QStringLiteral("/private");
    const QString strPath = strDir + QStringLiteral("/file");
    const QByteArray path = QFile::encodeName(strPath);
    QVERIFY(QDir().mkpath(strDir));
    QCOMPARE(::chmod(QFile::encodeName(strDir).constData(), 0700), 0);
    const QByteArray content = "0123456789";
    if (kind == QLatin1String("file") || kind == QLatin1String("chown") ||
        kind == QLatin1String("open-dir")) {
        QVERIFY(WriteBytes(strPath, content));
    } else if (kind == QLatin1String("long")) {
        QVERIFY(WriteBytes(strPath, content + "x"));
    } else if (kind == QLatin1String("symlink")) {
        QVERIFY(WriteBytes(strDir + QStringLiteral("/real"), content));
        QVERIFY(QFile::link(strDir + QStringLiteral("/real"), strPath));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
    } else if (kind == QLatin1String("device")) {
        if (::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("making a device node needs CAP_MKNOD (CI runs as root)");
    }
    if (kind == QLatin1String("chown")) {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    }
    if (kind == QLatin1String("open-dir"))
        QCOMPARE(::chmod(QFile::encodeName(strDir).constData(), 0777), 0);
    if (kind != QLatin1String("none") && kind != QLatin1String("symlink") &&
        kind != QLatin1String("device"))
        QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);

    platform::PrivateFileChecks checks;
    checks.nForbiddenBits = 077;
    checks.bPrivateDirectory = true;
    checks.nMaxBytes = std::size_t(content.size());
    const platform::PrivateFileRead read = platform::ReadPrivateFile(strPath.toStdString(), checks);
    QCOMPARE(read.state, state);
    QCOMPARE(QByteArray::fromStdString(read.strBytes),
             state == PrivateFileState::Ok ? content : QByteArray());
    if (state == PrivateFileState::TooOpen)
        QCOMPARE(read.nMode, unsigned(mode));
    if (state == PrivateFileState::DirectoryOpen)
        QCOMPARE(read.nMode, 0777u);
}

void PrivateFileTest::makePrivateDirectories_data() {
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 000") << 0;
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 277") << 0277;
}

void PrivateFileTest::makePrivateDirectories() {
    QFETCH(int, mask);
    const QString strDir = DataDir() + QStringLiteral("/a/b");
    {
        const CUmask keepMask{mode_t(mask)};
        QCOMPARE(platform::MakePrivateDirectories(strDir.toStdString()), 0);
    }
    QCOMPARE(ModeOf(DataDir() + QStringLiteral("/a")), 0700u);
    QCOMPARE(ModeOf(strDir), 0700u);
    // An existing directory is left as it is.
    QCOMPARE(::chmod(QFile::encodeName(strDir).constData(), 0750), 0);
    QCOMPARE(platform::MakePrivateDirectories(strDir.toStdString()), 0);
    QCOMPARE(ModeOf(strDir), 0750u);
    // A file in the way is an error.
    QVERIFY(WriteBytes(DataDir() + QStringLiteral("/f"), "x"));
    QCOMPARE(platform::MakePrivateDirectories((DataDir() + QStringLiteral("/f/g")).toStdString()),
             ENOTDIR);
}

void PrivateFileTest::writeNewPrivateFile() {
    const QString strFile = DataDir() + QStringLiteral("/copy");
    {
        const CUmask keepMask{0};
        QCOMPARE(platform::WriteNewPrivateFile(strFile.toStdString(), std::string("a\0b", 3)), 0);
    }
    QCOMPARE(ReadBytes(strFile), QByteArray("a\0b", 3));
    QCOMPARE(ModeOf(strFile), 0600u);
    QCOMPARE(platform::WriteNewPrivateFile(strFile.toStdString(), "other"), EEXIST);
    QCOMPARE(ReadBytes(strFile), QByteArray("a\0b", 3));
    // A link in the name's place is not followed.
    const QString strTarget = DataDir() + QStringLiteral("/target");
    QVERIFY(WriteBytes(strTarget, "target"));
    QVERIFY(QFile::link(strTarget, DataDir() + QStringLiteral("/link")));
    QVERIFY(platform::WriteNewPrivateFile((DataDir() + QStringLiteral("/link")).toStdString(),
                                          "other") != 0);
    QCOMPARE(ReadBytes(strTarget), QByteArray("target"));
}

void PrivateFileTest::replacePrivateFile_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("before"); // none, file of 0644, link
    QTest::newRow("new file, umask 000") << 0 << "none";
    QTest::newRow("new file, umask 277") << 0277 << "none";
    QTest::newRow("over a file of 0644") << 022 << "wide";
    QTest::newRow("over a link") << 022 << "link";
}

void PrivateFileTest::replacePrivateFile() {
    QFETCH(int, mask);
    QFETCH(QString, before);
    const QString strFile = DataDir() + QStringLiteral("/settings");
    const QString strTarget = DataDir() + QStringLiteral("/target");
    if (before == QLatin1String("wide")) {
        QVERIFY(WriteBytes(strFile, "old"));
        QCOMPARE(::chmod(QFile::encodeName(strFile).constData(), 0644), 0);
    } else if (before == QLatin1String("link")) {
        QVERIFY(WriteBytes(strTarget, "target"));
        QVERIFY(QFile::link(strTarget, strFile));
    }
    {
        const CUmask keepMask{mode_t(mask)};
        QCOMPARE(platform::ReplacePrivateFile(strFile.toStdString(), "new bytes"), 0);
    }
    QCOMPARE(ReadBytes(strFile), QByteArray("new bytes"));
    QCOMPARE(ModeOf(strFile), 0600u);
    if (before == QLatin1String("link"))
        QCOMPARE(ReadBytes(strTarget), QByteArray("target"));
    // No temporary is left beside it.
    QStringList expected = {QStringLiteral("settings")};
    if (before == QLatin1String("link"))
        expected << QStringLiteral("target");
    QStringList found = QDir(DataDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
}

void PrivateFileTest::narrowToOwner() {
    const QString strDir = DataDir() + QStringLiteral("/wide");
    const QString strFile = strDir + QStringLiteral("/file");
    QVERIFY(WriteBytes(strFile, "x"));
    QCOMPARE(::chmod(QFile::encodeName(strDir).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(strFile).constData(), 0444), 0);
    QCOMPARE(platform::NarrowToOwner(strDir.toStdString()), 0);
    QCOMPARE(platform::NarrowToOwner(strFile.toStdString()), 0);
    QCOMPARE(ModeOf(strDir), 0700u);
    QCOMPARE(ModeOf(strFile), 0400u); // bits are only ever taken away
    QVERIFY(QFile::link(strFile, strDir + QStringLiteral("/link")));
    QCOMPARE(platform::NarrowToOwner((strDir + QStringLiteral("/link")).toStdString()), EINVAL);
}

QTEST_GUILESS_MAIN(PrivateFileTest)
#include "PrivateFileTest.moc"
