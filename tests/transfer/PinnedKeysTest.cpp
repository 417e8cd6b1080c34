// The pinned-key file: where it lives, what it keeps, its mode, and the files it refuses to
// believe, on real files in a temporary directory.
#include "transfer/PinnedKeys.h"
#include "log/Format.h"
#include "res/Strings.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Saves and loads keys through CPinnedKeys and checks what Find() returns, the lines and modes on
// disk, and the texts of failures. init() gives each run a new temporary directory, so no test
// sees another's file. PinPath() lies in directories that do not exist yet: tests that begin with
// Save() leave their making to it, while tests that write the file by hand make them first. A
// refused file must give the exact reason, yield no key and take no new one.
constexpr const char* kPinA = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
constexpr const char* kPinB = "sha256//BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=";
// Much shorter than a real fingerprint: the tests need two values that differ, and loading takes
// them as they stand.
constexpr const char* kFingerprintA = "AA:AA";
constexpr const char* kFingerprintB = "BB:BB";

// Uses lstat() so that a link would be looked at itself and not its target. The mask drops the
// file type and keeps the permission bits: 0100600 becomes 0600. A failed call gives 0, which
// matches none of the modes expected.
unsigned ModeOf(const QString& strPath) {
    struct stat info = {};
    return ::lstat(QFile::encodeName(strPath).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class PinnedKeysTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void defaultPathIsInTheDataDirectory();
    void serverKeyIsTheAuthorityInLowerCase_data();
    void serverKeyIsTheAuthorityInLowerCase();
    void savedKeysAreFoundAgain();
    void fileIsPrivateWhateverTheUmask();
    void missingFileHoldsNoKeys();
    void linesOfAnotherShapeAreNoKeys_data();
    void linesOfAnotherShapeAreNoKeys();
    void untrustworthyFilesAreRefused_data();
    void untrustworthyFilesAreRefused();
    void fileOfAnotherOwnerIsRefused();
    void noDataDirectory();

private:
    // Two levels deep on purpose, so that a save has to make both a and a/b;
    // fileIsPrivateWhateverTheUmask() checks the mode of each.
    QString PinPath() const { return m_pDir->filePath(QStringLiteral("a/b/pinned-keys")); }

    std::unique_ptr<QTemporaryDir> m_pDir;
};

void PinnedKeysTest::init() {
    // QtTest calls init() before each test function and each data row. Replacing the pointer
    // destroys the old QTemporaryDir, which removes its files.
    m_pDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pDir->isValid());
}

void PinnedKeysTest::defaultPathIsInTheDataDirectory() {
    // The expected path is built from XDG_DATA_HOME, so the test needs that variable set in its
    // environment.
    QCOMPARE(QString::fromStdString(CPinnedKeys::DefaultPath()),
             qEnvironmentVariable("XDG_DATA_HOME") + "/Quillet/ferno/pinned-keys");
}

void PinnedKeysTest::serverKeyIsTheAuthorityInLowerCase_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("name") << QByteArray("FTP.Example.COM") << 21 << false
                          << QByteArray("ftp.example.com:21");
    QTest::newRow("address") << QByteArray("127.0.0.1") << 990 << false
                             << QByteArray("127.0.0.1:990");
    // The brackets keep the colons of the address apart from the one before the port.
    QTest::newRow("IPv6") << QByteArray("FE80::1") << 2121 << true << QByteArray("[fe80::1]:2121");
    // Lowering the case must leave the bytes outside ASCII as they are.
    QTest::newRow("international name")
        << QByteArray("日本.Example") << 21 << false << QByteArray("日本.example:21");
}

void PinnedKeysTest::serverKeyIsTheAuthorityInLowerCase() {
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(bool, ipv6);
    QFETCH(QByteArray, key);
    ServerAddress address;
    address.strHost = host.toStdString();
    address.nPort = port;
    address.bIPv6 = ipv6;
    QCOMPARE(QByteArray::fromStdString(CPinnedKeys::ServerKey(address)), key);
}

void PinnedKeysTest::savedKeysAreFoundAgain() {
    UploadResult result;
    CPinnedKeys pins(PinPath().toStdString());
    result = pins.Save("host.example:21", {kPinA, kFingerprintA});
    QVERIFY2(result.IsOk(), FailureText(result).c_str());
    result = pins.Save("[::1]:990", {kPinB, kFingerprintB});
    QVERIFY2(result.IsOk(), FailureText(result).c_str());
    // Replaced, not added beside the old one.
    result = pins.Save("HOST.example:21", {kPinB, kFingerprintB});
    QVERIFY2(result.IsOk(), FailureText(result).c_str());
    // A save after the replacement: the file must now carry the two earlier servers along with
    // this one.
    result = pins.Save("other:21", {kPinA, kFingerprintA});
    QVERIFY2(result.IsOk(), FailureText(result).c_str());
    // Every write goes through a temporary beside the file and leaves none behind.
    QCOMPARE(QDir(QFileInfo(PinPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(PinPath()).fileName()});

    // A second object knows nothing of the saves above, so what it finds has come from the file.
    CPinnedKeys again(PinPath().toStdString());
    result = again.Load();
    QVERIFY2(result.IsOk(), FailureText(result).c_str());
    // QVERIFY leaves the test if the key is missing, before the next line would dereference a null
    // pointer.
    QVERIFY(again.Find("host.example:21") != nullptr);
    QCOMPARE(again.Find("host.example:21")->strKeyPin, std::string(kPinB));
    QCOMPARE(again.Find("Host.Example:21")->strFingerprint, std::string(kFingerprintB));
    QCOMPARE(again.Find("[::1]:990")->strKeyPin, std::string(kPinB));
    QCOMPARE(again.Find("other:21")->strKeyPin, std::string(kPinA));
    // The port belongs to the key: a pin for port 21 says nothing about port 990 of the same host.
    QVERIFY(again.Find("host.example:990") == nullptr);
    const QByteArrayList lines = testfiles::ReadFile(PinPath()).split('\n');
    // Last saved as "HOST.example:21", the entry stands in the file in lower case, once, its three
    // words parted by single blanks.
    QCOMPARE(lines.count("host.example:21 " + QByteArray(kPinB) + " " + kFingerprintB), 1);
    QVERIFY(lines.first().startsWith('#'));
}

void PinnedKeysTest::fileIsPrivateWhateverTheUmask() {
    // With a umask of 0 the system takes no bits away, so the modes below must be the ones the
    // code asks for. Under 077 a file made with 0666 would also end up as 0600.
    const mode_t nOldMask = ::umask(0);
    UploadResult result;
    CPinnedKeys pins(PinPath().toStdString());
    // The outcome is kept in a bool so that the old umask is back before QVERIFY2 can leave the
    // function; the umask belongs to the process and would carry over into later tests.
    const bool bSaved = (result = pins.Save("host:21", {kPinA, kFingerprintA})).IsOk();
    ::umask(nOldMask);
    QVERIFY2(bSaved, FailureText(result).c_str());
    QCOMPARE(ModeOf(PinPath()), 0600u);
    QCOMPARE(ModeOf(m_pDir->filePath("a/b")), 0700u);
    QCOMPARE(ModeOf(m_pDir->filePath("a")), 0700u);
}

void PinnedKeysTest::missingFileHoldsNoKeys() {
    UploadResult result;
    CPinnedKeys pins(PinPath().toStdString());
    result = pins.Load();
    // A missing file is no failure: it is the state before the first key is saved.
    QVERIFY(result.IsOk());
    QVERIFY(pins.Find("host:21") == nullptr);
    // Reading makes nothing.
    QVERIFY(!QFile::exists(PinPath()));
}

void PinnedKeysTest::linesOfAnotherShapeAreNoKeys_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isKey");
    const QByteArray pin = kPinA;
    QTest::newRow("a key") << "host:21 " + pin + " AA:AA" << true;
    QTest::newRow("blanks around") << "  host:21  " + pin + "  AA:AA  " << true;
    // Host names are compared in lower case, also when the user typed the line.
    QTest::newRow("host typed in capitals") << "HoSt:21 " + pin + " AA:AA" << true;
    QTest::newRow("another hash") << QByteArray("host:21 md5//AAAA AA:AA") << false;
    // The right prefix with nothing after it is no pin.
    QTest::newRow("empty pin") << QByteArray("host:21 sha256// AA:AA") << false;
    QTest::newRow("no fingerprint") << "host:21 " + pin << false;
    // A key line has exactly three words; this one has four, the one before it two.
    QTest::newRow("a word more") << "host:21 " + pin + " AA:AA extra" << false;
    QTest::newRow("commented out") << "# host:21 " + pin + " AA:AA" << false;
}

void PinnedKeysTest::linesOfAnotherShapeAreNoKeys() {
    QFETCH(QByteArray, line);
    QFETCH(bool, isKey);
    QVERIFY(QDir().mkpath(QFileInfo(PinPath()).path()));
    // The line under test stands between an empty line and a good key. Finding the good key shows
    // that a line of another shape is passed over and does not end the load.
    QVERIFY(testfiles::WriteFile(PinPath(), "\n" + line + "\nother:21 " + kPinB + " BB\n"));
    // Set outright so that the result does not hang on the umask: a file that the group or others
    // may write is refused whatever its lines hold.
    QVERIFY(QFile::setPermissions(PinPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    UploadResult result;
    CPinnedKeys pins(PinPath().toStdString());
    result = pins.Load();
    QVERIFY2(result.IsOk(), FailureText(result).c_str());
    QCOMPARE(pins.Find("host:21") != nullptr, isKey);
    QVERIFY(pins.Find("other:21") != nullptr);
}

void PinnedKeysTest::untrustworthyFilesAreRefused_data() {
    QTest::addColumn<QString>("kind"); // file, large, symlink, directory, fifo
    QTest::addColumn<int>("mode");
    // The reason expected inside the failure text; empty means that the file must load.
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("others may write")
        << "file" << 0606 << QByteArray(FormatText(res::kPinFileTooOpen, 0606u).c_str());
    QTest::newRow("the group may write")
        << "file" << 0620 << QByteArray(FormatText(res::kPinFileTooOpen, 0620u).c_str());
    // Reading by others is accepted; the bits refused in the rows above are write bits, 0002 for
    // others and 0020 for the group.
    QTest::newRow("others may read") << "file" << 0644 << QByteArray();
    QTest::newRow("a symbolic link") << "symlink" << 0600 << QByteArray(res::kPinFileNotRegular);
    QTest::newRow("a directory") << "directory" << 0700 << QByteArray(res::kPinFileNotRegular);
    // Opened without blocking, then refused.
    QTest::newRow("a FIFO") << "fifo" << 0600 << QByteArray(res::kPinFileNotRegular);
    QTest::newRow("over 1 MB")
        << "large" << 0600
        << QByteArray(FormatText(res::kFileTooLarge, std::size_t{1024 * 1024}).c_str());
}

void PinnedKeysTest::untrustworthyFilesAreRefused() {
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(QByteArray, why);

    QVERIFY(QDir().mkpath(QFileInfo(PinPath()).path()));
    const QByteArray content = "host:21 " + QByteArray(kPinA) + " AA:AA\n";
    if (kind == "file") {
        QVERIFY(testfiles::WriteFile(PinPath(), content));
    } else if (kind == "large") {
        // The '#' bytes alone make up the 1 MB allowed, so the key line before them takes the file
        // over the limit. That key is valid and still must not be found.
        QVERIFY(testfiles::WriteFile(PinPath(), content + QByteArray(1024 * 1024, '#')));
    } else if (kind == "symlink") {
        // A link could point the program at any file of the user's.
        QVERIFY(testfiles::WriteFile(m_pDir->filePath("elsewhere"), content));
        QVERIFY(QFile::link(m_pDir->filePath("elsewhere"), PinPath()));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(PinPath()).constData(), 0600), 0);
    } else {
        QVERIFY(QDir().mkpath(PinPath()));
    }
    // chmod() follows links and would change the target, so the mode in the link's row goes
    // unused.
    if (kind != "symlink")
        QCOMPARE(::chmod(QFile::encodeName(PinPath()).constData(), static_cast<mode_t>(mode)), 0);

    UploadResult result;
    CPinnedKeys pins(PinPath().toStdString());
    const bool bLoaded = (result = pins.Load()).IsOk();
    QCOMPARE(bLoaded, why.isEmpty());
    if (why.isEmpty()) {
        QVERIFY(pins.Find("host:21") != nullptr);
        return;
    }
    // Two texts, one inside the other: the outer names the file, the inner gives the reason.
    QCOMPARE(FailureText(result),
             FormatText(res::kPinFileUnusable, PinPath().toUtf8().constData(), why.constData()));
    // The regular files and the link's target hold a valid line for this host, so a null here
    // shows that nothing was taken over before the refusal.
    QVERIFY(pins.Find("host:21") == nullptr);
    // Nor is a key added to such a file.
    result = pins.Save("new:21", {kPinB, kFingerprintB});
    QVERIFY(!result.IsOk());
}

void PinnedKeysTest::fileOfAnotherOwnerIsRefused() {
    // chown() to another user needs root, so an ordinary run skips this test.
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    QVERIFY(QDir().mkpath(QFileInfo(PinPath()).path()));
    QVERIFY(testfiles::WriteFile(PinPath(), "host:21 " + QByteArray(kPinA) + " AA:AA\n"));
    // With mode 0600 the check for write bits has nothing to object to, which leaves the owner as
    // the reason for the refusal.
    QCOMPARE(::chmod(QFile::encodeName(PinPath()).constData(), 0600), 0);
    QCOMPARE(::chown(QFile::encodeName(PinPath()).constData(), 65534, 65534), 0);
    UploadResult result;
    CPinnedKeys pins(PinPath().toStdString());
    result = pins.Load();
    QVERIFY(!result.IsOk());
    QCOMPARE(FailureText(result), FormatText(res::kPinFileUnusable, PinPath().toUtf8().constData(),
                                             res::kPinFileNotOwned));
}

void PinnedKeysTest::noDataDirectory() {
    // Without a data directory nothing is pinned, and nothing can be.
    UploadResult result;
    // An empty path stands for having no data directory. Loading then succeeds without keys, as
    // with a missing file, but saving has to fail, or the user would believe the key was kept.
    CPinnedKeys pins("");
    result = pins.Load();
    QVERIFY(result.IsOk());
    QVERIFY(pins.Find("host:21") == nullptr);
    result = pins.Save("host:21", {kPinA, kFingerprintA});
    QVERIFY(!result.IsOk());
    // There is no path to show, so its place in the message stays empty and the reason alone
    // explains the failure.
    QCOMPARE(FailureText(result), FormatText(res::kPinFileUnusable, "", res::kNoDataDirectory));
}

QTEST_GUILESS_MAIN(PinnedKeysTest)
#include "PinnedKeysTest.moc"
