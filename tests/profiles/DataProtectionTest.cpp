// The per-user protection: its stored form, the key file's making and refusal, damaged values.
#include "platform/DataProtection.h"

#include "log/Format.h"
#include "platform/PrivateFile.h"
#include "profiles/ProfileTestDirs.h"
#include "profiles/ProtectionText.h"
#include "res/Strings.h"

#include <QtTest>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace profiletest;

namespace {

// Checks that text protected for the user opens again, and that a damaged value or an unsuitable
// key file is refused with the exact message. Protecting makes a 32-byte key file if there is none
// and seals the text with it; opening needs that same key, so the tests change the key file or the
// stored text between the two steps. The directories are cleaned before each test, so the first
// protection makes a new key unless the test wrote one. Small helpers turn the stored text into
// raw sealed bytes and back.
QString KeyPath() {
    return DataDir() + QStringLiteral("/Quillet/ferno/key");
}
// The directory has rules of its own: when others can write to it, the expected message names this
// path and not the key's.
QString KeyDir() {
    return DataDir() + QStringLiteral("/Quillet/ferno");
}

// A failure comes back as an empty string, which cannot be taken for a result because a protected
// value starts with the prefix.
std::string Protect(const QByteArray& plain) {
    const platform::ProtectionResult result = platform::ProtectForUser(plain.toStdString());
    return result.bOk ? result.strValue : std::string();
}

// Cuts off the prefix by its length without checking it, then decodes the rest. The bytes are a
// 24-byte nonce, a 16-byte tag and the ciphertext, which is as long as the plain text.
QByteArray SealedBytes(const std::string& strForm) {
    const QByteArray body =
        QByteArray::fromStdString(strForm).mid(qsizetype(std::strlen(platform::kProtectedPrefix)));
    return QByteArray::fromBase64(body,
                                  QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The reverse of SealedBytes. It checks nothing, so a test can build forms that protection itself
// would not make, such as one cut short.
std::string FormOf(const QByteArray& sealed) {
    return platform::kProtectedPrefix +
           sealed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
               .toStdString();
}

// The mode is set by chmod after the writing, because the umask does not apply to chmod and the
// file ends up with exactly nMode.
bool WriteKey(const QByteArray& key, unsigned nMode) {
    return WriteBytes(KeyPath(), key) && QFile::exists(KeyPath()) &&
           ::chmod(QFile::encodeName(KeyPath()).constData(), nMode) == 0;
}

// What a refused key file looks like before and after: it must not be repaired or replaced.
struct KeySnapshot {
    // These defaults describe a missing file, so two snapshots of a missing key compare equal.
    bool bPresent = false;
    mode_t nMode = 0;
    uid_t nOwner = 0;
    off_t nSize = 0;
    QByteArray content;
    // Compares every member, so a member added later joins the check by itself.
    bool operator==(const KeySnapshot&) const = default;
};

KeySnapshot SnapshotKey() {
    KeySnapshot snapshot;
    struct stat st = {};
    // lstat looks at a link itself and not at its target, so replacing the link with a regular
    // file would show up in the mode.
    if (::lstat(QFile::encodeName(KeyPath()).constData(), &st) != 0)
        return snapshot;
    snapshot.bPresent = true;
    snapshot.nMode = st.st_mode;
    snapshot.nOwner = st.st_uid;
    snapshot.nSize = st.st_size;
    // Opening a fifo to read could wait for ever for a writer, and reading through a link would
    // show the target's content, so only a regular file is read.
    if (S_ISREG(st.st_mode))
        snapshot.content = ReadBytes(KeyPath());
    return snapshot;
}

// Restores one environment variable when the test is over.
class CEnvironment {
public:
    // Must be made before the test changes the variable. Whether it was set is kept apart from its
    // value, because an unset variable and an empty one have to be restored differently.
    explicit CEnvironment(const char* pszName)
        : m_pszName(pszName), m_bWasSet(qEnvironmentVariableIsSet(pszName)),
          m_value(qgetenv(pszName)) {}
    ~CEnvironment() {
        if (m_bWasSet)
            qputenv(m_pszName, m_value);
        else
            qunsetenv(m_pszName);
    }
    // A copy would restore the variable a second time, possibly over a later change.
    CEnvironment(const CEnvironment&) = delete;
    CEnvironment& operator=(const CEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name has to outlive this object; the callers pass string
    // literals.
    const char* m_pszName;
    bool m_bWasSet;
    QByteArray m_value;
};

// Picks the message that keyFileRefused expects. The table stores it as an int, and the test casts
// it back.
enum Refusal { TooOpen, Symlink, NotRegular, WrongSize, NotOwned, DirectoryOpen };

} // namespace

class DataProtectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void roundTrip_data();
    void roundTrip();
    void protectedFormIsRecognised_data();
    void protectedFormIsRecognised();
    void eachProtectionDiffers();
    void storedFormIsNonceAndSecretbox();

    void keyFileMadePrivately_data();
    void keyFileMadePrivately();
    void keyPathFollowsXdgDataHome_data();
    void keyPathFollowsXdgDataHome();
    void unprotectMakesNoKey();
    void keyFileRefused_data();
    void keyFileRefused();
    void damagedValue_data();
    void damagedValue();
    void copiesRacingForTheFirstKeyShareIt();
};

void DataProtectionTest::initTestCase() {
    QVERIFY(SetUpDirs());
}

// QtTest calls this before each row of a table too, so a key damaged in one row does not carry
// over to the next.
void DataProtectionTest::init() {
    QVERIFY(CleanDirs());
}

void DataProtectionTest::roundTrip_data() {
    QTest::addColumn<QByteArray>("plain");
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("ascii") << QByteArray("hunter2-secret");
    QTest::newRow("japanese") << QByteArray("パスワード｜秘密");
    // The length is given because the constructor would otherwise stop at the NUL and leave two
    // bytes.
    QTest::newRow("NUL inside") << QByteArray("ab\0cd", 5);
    QTest::newRow("every byte") << allBytes;
    QTest::newRow("64 KiB") << QByteArray(65536, 'x');
    // Text that already looks protected has to be sealed like any other and come back unchanged,
    // prefix included.
    QTest::newRow("looks protected") << QByteArray("ferno-secretbox:v1:AAAA");
}

void DataProtectionTest::roundTrip() {
    QFETCH(QByteArray, plain);
    const platform::ProtectionResult sealed = platform::ProtectForUser(plain.toStdString());
    QVERIFY2(sealed.bOk, DescribeProtectionFailure(sealed).c_str());
    QVERIFY(platform::IsProtectedForm(sealed.strValue));
    const QByteArray form = QByteArray::fromStdString(sealed.strValue);
    // Only base64url after the prefix: nothing an INI file would need to quote.
    QVERIFY(QRegularExpression(QStringLiteral("^ferno-secretbox:v1:[A-Za-z0-9_-]+$"))
                .match(QString::fromLatin1(form))
                .hasMatch());
    // A very short text could turn up in the base64 by chance, so only texts of four bytes or more
    // are searched for.
    if (plain.size() >= 4)
        QVERIFY(!form.contains(plain));
    const platform::ProtectionResult opened = platform::UnprotectForUser(sealed.strValue);
    QVERIFY2(opened.bOk, DescribeProtectionFailure(opened).c_str());
    QCOMPARE(QByteArray::fromStdString(opened.strValue), plain);
}

// Recognition goes by the exact prefix alone. The bare prefix counts as protected although it
// cannot be opened, as the "cut 0" row of damagedValue shows.
void DataProtectionTest::protectedFormIsRecognised_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("isProtected");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("plain password") << QByteArray("secret") << false;
    QTest::newRow("prefix only") << QByteArray("ferno-secretbox:v1:") << true;
    QTest::newRow("prefix without colon") << QByteArray("ferno-secretbox:v1") << false;
    QTest::newRow("other version") << QByteArray("ferno-secretbox:v2:AAAA") << false;
    QTest::newRow("other case") << QByteArray("Ferno-secretbox:v1:AAAA") << false;
    QTest::newRow("blank in front") << QByteArray(" ferno-secretbox:v1:AAAA") << false;
}

void DataProtectionTest::protectedFormIsRecognised() {
    QFETCH(QByteArray, value);
    QFETCH(bool, isProtected);
    QCOMPARE(platform::IsProtectedForm(value.toStdString()), isProtected);
}

// Both forms open to the same text under one key, so a difference between them does not mean that
// either is wrong.
void DataProtectionTest::eachProtectionDiffers() {
    const std::string strFirst = Protect("same text");
    const std::string strSecond = Protect("same text");
    QVERIFY(!strFirst.empty());
    QVERIFY(strFirst != strSecond); // a fresh nonce every time
    QCOMPARE(platform::UnprotectForUser(strFirst).strValue, std::string("same text"));
    QCOMPARE(platform::UnprotectForUser(strSecond).strValue, std::string("same text"));
}

// Opens the stored form with libsodium directly and so fixes its layout. If the order or the sizes
// changed, round trips would still pass, but values stored earlier could no longer be read.
void DataProtectionTest::storedFormIsNonceAndSecretbox() {
    QByteArray key;
    // Gives 32 different bytes, from 1 up to 31 * 7 + 1 = 218, so a key read in the wrong order or
    // only in part would not open the value.
    for (int i = 0; i < 32; ++i)
        key.append(char(i * 7 + 1));
    QVERIFY(WriteKey(key, 0600));
    const std::string strForm = Protect("abc");
    const QByteArray sealed = SealedBytes(strForm);
    // 24 bytes of nonce, 16 of tag and 3 of text: 43 in all.
    QCOMPARE(sealed.size(), qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 3));
    unsigned char plain[3] = {};
    // The first 24 bytes go in as the nonce and the other 19 as tag and ciphertext. The call
    // returns 0 only if the tag fits the key and the data.
    QCOMPARE(crypto_secretbox_open_easy(
                 plain, reinterpret_cast<const unsigned char*>(sealed.constData()) + 24,
                 std::size_t(sealed.size() - 24),
                 reinterpret_cast<const unsigned char*>(sealed.constData()),
                 reinterpret_cast<const unsigned char*>(key.constData())),
             0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(plain), 3), QByteArray("abc"));
    QCOMPARE(ReadBytes(KeyPath()), key); // an existing good key is used, never replaced
}

void DataProtectionTest::keyFileMadePrivately_data() {
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 000") << 0;
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 077") << 077;
    // This mask would turn a requested 0600 into 0400 and a directory's 0700 into 0500, so the
    // exact modes are reached only if they do not depend on the umask.
    QTest::newRow("umask 277 takes the owner's write bit") << 0277;
}

void DataProtectionTest::keyFileMadePrivately() {
    QFETCH(int, mask);
    std::string strForm;
    {
        // The umask belongs to the whole process, so the block ends right after the key is made
        // and the checks run under the usual one.
        const CUmask keepMask{mode_t(mask)};
        strForm = Protect("first");
    }
    QVERIFY(!strForm.empty());
    struct stat st = {};
    QCOMPARE(::lstat(QFile::encodeName(KeyPath()).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    // The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits,
    // so none of those may be set either.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(st.st_size, off_t(32));
    QCOMPARE(st.st_uid, ::geteuid());
    QCOMPARE(ModeOf(KeyDir()), 0700u);
    QCOMPARE(ModeOf(DataDir() + QStringLiteral("/Quillet")), 0700u);
    // The temporary file the key was written into is gone.
    QCOMPARE(QDir(KeyDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("key")});
    const QByteArray key = ReadBytes(KeyPath());
    // A second protection has to use the key that is there. If it made a new one, the value from
    // the first could no longer be opened.
    QVERIFY(!Protect("second").empty());
    QCOMPARE(ReadBytes(KeyPath()), key);
    QCOMPARE(platform::UnprotectForUser(strForm).strValue, std::string("first"));
}

void DataProtectionTest::keyPathFollowsXdgDataHome_data() {
    QTest::addColumn<QByteArray>("dataHome"); // null: unset
    QTest::addColumn<QByteArray>("expected");
    const QByteArray fromHome = "/home/someone/.local/share/Quillet/ferno/key";
    QTest::newRow("absolute") << QByteArray("/srv/data")
                              << QByteArray("/srv/data/Quillet/ferno/key");
    QTest::newRow("unset") << QByteArray() << fromHome;
    QTest::newRow("empty") << QByteArray("") << fromHome;
    QTest::newRow("relative is ignored") << QByteArray("rel/data") << fromHome;
}

void DataProtectionTest::keyPathFollowsXdgDataHome() {
    QFETCH(QByteArray, dataHome);
    QFETCH(QByteArray, expected);
    // Both guards are made before the variables change, and their destructors restore them even
    // when a failed comparison leaves the function early.
    CEnvironment keepDataHome("XDG_DATA_HOME");
    CEnvironment keepHome("HOME");
    qputenv("HOME", "/home/someone");
    // isNull tells the unset row from the empty one. isEmpty would be true for both, and the empty
    // variable would never be tested.
    if (dataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome);
    QCOMPARE(QByteArray::fromStdString(platform::GetProtectionKeyPath()), expected);
}

// A newly made key could not open a value sealed with the lost one, so opening reports the missing
// file and leaves nothing in its place.
void DataProtectionTest::unprotectMakesNoKey() {
    const std::string strForm = Protect("secret");
    QVERIFY(QFile::remove(KeyPath()));
    const platform::ProtectionResult result = platform::UnprotectForUser(strForm);
    QVERIFY(!result.bOk);
    QVERIFY(result.strValue.empty());
    QCOMPARE(DescribeProtectionFailure(result),
             FormatText(res::kKeyFileMissing, KeyPath().toStdString().c_str()));
    QVERIFY(!QFileInfo::exists(KeyPath()));
}

// For the two chmod kinds the mode is both applied and expected in the message; in the other rows
// it is 0 and not used.
void DataProtectionTest::keyFileRefused_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<int>("mode");
    QTest::newRow("group readable") << "chmod" << int(TooOpen) << 0640;
    QTest::newRow("other readable") << "chmod" << int(TooOpen) << 0604;
    QTest::newRow("group writable") << "chmod" << int(TooOpen) << 0620;
    QTest::newRow("open to all") << "chmod" << int(TooOpen) << 0666;
    // The link leads to a good key with the right mode and size, so the link alone is the reason
    // for the refusal.
    QTest::newRow("symbolic link to a good key") << "symlink" << int(Symlink) << 0;
    QTest::newRow("directory") << "directory" << int(NotRegular) << 0;
    QTest::newRow("fifo") << "fifo" << int(NotRegular) << 0;
    QTest::newRow("31 bytes") << "short" << int(WrongSize) << 0;
    QTest::newRow("33 bytes") << "long" << int(WrongSize) << 0;
    QTest::newRow("empty") << "empty" << int(WrongSize) << 0;
    QTest::newRow("owned by another user") << "chown" << int(NotOwned) << 0;
    QTest::newRow("directory writable by the group") << "chmod-dir" << int(DirectoryOpen) << 0770;
    // The sticky bit would keep other users from removing the key, but a directory that all can
    // write to is refused all the same.
    QTest::newRow("directory writable by all") << "chmod-dir" << int(DirectoryOpen) << 01777;
}

// Starts from a good key and a value sealed with it, then spoils one thing. Opening and protecting
// both have to fail with the same message and an empty value, and the key file has to stay as it
// was.
void DataProtectionTest::keyFileRefused() {
    QFETCH(QString, damage);
    QFETCH(int, refusal);
    QFETCH(int, mode);
    const std::string strForm = Protect("secret");
    QVERIFY(!strForm.empty());
    const QByteArray path = QFile::encodeName(KeyPath());
    const QByteArray key = ReadBytes(KeyPath());
    if (damage == QLatin1String("chmod")) {
        QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
    } else if (damage == QLatin1String("chmod-dir")) {
        QCOMPARE(::chmod(QFile::encodeName(KeyDir()).constData(), mode_t(mode)), 0);
    } else if (damage == QLatin1String("symlink")) {
        QVERIFY(QFile::rename(KeyPath(), KeyPath() + QStringLiteral(".real")));
        QVERIFY(QFile::link(KeyPath() + QStringLiteral(".real"), KeyPath()));
    } else if (damage == QLatin1String("directory")) {
        QVERIFY(QFile::remove(KeyPath()));
        // The directory is private and owned by the user, so only its type is wrong.
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
    } else if (damage == QLatin1String("fifo")) {
        QVERIFY(QFile::remove(KeyPath()));
        // A plain open of a fifo waits for a writer, so the refusal has to come without such a
        // wait or the test would hang.
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (damage == QLatin1String("short")) {
        // The mode stays 0600 in the three size rows, so the length is the only thing wrong: 31,
        // 33 or 0 bytes where 32 are needed.
        QVERIFY(WriteKey(key.left(31), 0600));
    } else if (damage == QLatin1String("long")) {
        QVERIFY(WriteKey(key + "x", 0600));
    } else if (damage == QLatin1String("empty")) {
        QVERIFY(WriteKey(QByteArray(), 0600));
    } else if (damage == QLatin1String("chown")) {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        // The test runs as root here and could still read the file, so the refusal rests on the
        // owner and not on whether reading works.
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    }

    const std::string strPath = KeyPath().toStdString();
    std::string strExpected;
    switch (Refusal(refusal)) {
    case TooOpen:
        strExpected = FormatText(res::kKeyFileTooOpen, strPath.c_str(), unsigned(mode));
        break;
    case Symlink:
        strExpected = FormatText(res::kKeyFileSymlink, strPath.c_str());
        break;
    case NotRegular:
        strExpected = FormatText(res::kKeyFileNotRegular, strPath.c_str());
        break;
    case WrongSize:
        strExpected = FormatText(res::kKeyFileWrongSize, strPath.c_str());
        break;
    case NotOwned:
        strExpected = FormatText(res::kKeyFileNotOwned, strPath.c_str());
        break;
    case DirectoryOpen:
        strExpected =
            FormatText(res::kKeyDirectoryTooOpen, KeyDir().toStdString().c_str(), unsigned(mode));
        break;
    }
    // Taken after the damage and before both calls, so it holds the damaged state that they must
    // leave alone.
    const KeySnapshot before = SnapshotKey();
    const platform::ProtectionResult opened = platform::UnprotectForUser(strForm);
    QVERIFY(!opened.bOk);
    QVERIFY(opened.strValue.empty());
    QCOMPARE(DescribeProtectionFailure(opened), strExpected);
    // Protecting must not get round a refused key by making a new one, as that would lock out
    // values sealed with the old key.
    const platform::ProtectionResult sealed = platform::ProtectForUser("another");
    QVERIFY(!sealed.bOk);
    QVERIFY(sealed.strValue.empty());
    QCOMPARE(DescribeProtectionFailure(sealed), strExpected);
    QVERIFY(SnapshotKey() == before); // refused, not repaired or replaced
}

// The numbers are offsets into the sealed bytes: nonce from 0, tag from 24, ciphertext from 40. So
// "flip 3", "flip 30" and "flip 40" hit one part each, and "cut 30" leaves the nonce and 6 bytes
// of the tag.
void DataProtectionTest::damagedValue_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("ciphertext byte flipped") << "flip 40";
    QTest::newRow("nonce byte flipped") << "flip 3";
    QTest::newRow("tag byte flipped") << "flip 30";
    QTest::newRow("cut inside the tag") << "cut 30";
    QTest::newRow("nothing after the prefix") << "cut 0";
    QTest::newRow("not base64") << "text ***";
    QTest::newRow("padding added") << "text =";
    QTest::newRow("blank inside") << "text  ";
    QTest::newRow("high byte for _") << "high";
    QTest::newRow("protected under another key") << "new key";
}

void DataProtectionTest::damagedValue() {
    QFETCH(QString, damage);
    std::string strForm = Protect("a password of some length");
    QByteArray sealed = SealedBytes(strForm);
    // The text is 25 bytes long, so there are 65 in all and each offset in the table lies inside
    // them.
    QCOMPARE(sealed.size(), qsizetype(24 + 16 + 25));
    const QStringList words = damage.split(QLatin1Char(' '));
    if (words[0] == QLatin1String("flip")) {
        // XOR with 0x20 turns over one bit, so the byte is certain to change whatever its value
        // was.
        sealed[words[1].toInt()] = char(sealed[words[1].toInt()] ^ 0x20);
        strForm = FormOf(sealed);
    } else if (words[0] == QLatin1String("cut")) {
        strForm = FormOf(sealed.left(words[1].toInt()));
    } else if (words[0] == QLatin1String("text")) {
        // Takes everything after "text ", so the row with two blanks adds one blank. The split
        // words would give nothing to add there.
        strForm += damage.mid(5).toStdString();
    } else if (words[0] == QLatin1String("high")) {
        // libsodium itself decodes any byte from 0x80 up as "_": such a value must not open.
        const std::size_t nText = std::char_traits<char>::length(platform::kProtectedPrefix);
        // The nonce is new each time, so a form may or may not hold an underscore; protecting
        // again gives another chance, up to 200 times.
        for (int nTry = 0; nTry < 200 && strForm.find('_', nText) == std::string::npos; ++nTry)
            strForm = Protect("a password of some length");
        const std::size_t nAt = strForm.find('_', nText);
        QVERIFY(nAt != std::string::npos);
        strForm[nAt] = '\xF4';
    } else {
        // The form itself stays intact here. Only the key differs, so the tag does not fit, and
        // the message is the same as for damage.
        QVERIFY(QFile::remove(KeyPath()));
        QVERIFY(!Protect("makes a new key").empty());
    }
    const platform::ProtectionResult opened = platform::UnprotectForUser(strForm);
    QVERIFY(!opened.bOk);
    QVERIFY(opened.strValue.empty());
    QCOMPARE(DescribeProtectionFailure(opened), std::string(res::kProtectedValueDamaged));
}

// Threads stand in for copies of the program that all find no key at the same moment. Each value
// must open afterwards, so they must all have sealed with the one key that stayed.
void DataProtectionTest::copiesRacingForTheFirstKeyShareIt() {
    // rename would let the last copy replace a key that the others had already used.
    constexpr int kRounds = 20;
    constexpr int kCopies = 8;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        // Removes the key together with its directories, so each round also has the copies racing
        // to make those. The second condition accepts a round that starts with nothing there.
        QVERIFY(QDir(DataDir() + QStringLiteral("/Quillet")).removeRecursively() ||
                !QFileInfo::exists(DataDir() + QStringLiteral("/Quillet")));
        // Sized before the threads start: each one writes only its own element and the vector
        // never grows, so no lock is needed.
        std::vector<std::string> forms(kCopies);
        std::vector<std::thread> copies;
        copies.reserve(kCopies);
        for (int i = 0; i < kCopies; ++i)
            copies.emplace_back(
                [&forms, i] { forms[std::size_t(i)] = Protect(QByteArray::number(i)); });
        // All threads have to end before the results are read, and a std::thread destroyed without
        // a join would end the program.
        for (std::thread& copy : copies)
            copy.join();
        for (int i = 0; i < kCopies; ++i) {
            const platform::ProtectionResult opened =
                platform::UnprotectForUser(forms[std::size_t(i)]);
            QVERIFY2(opened.bOk, qPrintable(QStringLiteral("round %1 copy %2").arg(nRound).arg(i)));
            QCOMPARE(QByteArray::fromStdString(opened.strValue), QByteArray::number(i));
        }
        // The copies that lost the race must have removed their temporary files too.
        QCOMPARE(QDir(KeyDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("key")});
    }
}

// No widget is used here, so an application object without a GUI is enough and the test needs no
// display.
QTEST_GUILESS_MAIN(DataProtectionTest)
#include "DataProtectionTest.moc"
