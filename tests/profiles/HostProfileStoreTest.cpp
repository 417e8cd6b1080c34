// The host profile store against a real settings file: stored form, defaults, removal, the
// password, damaged files and a second running copy.
#include "profiles/HostProfileStore.h"

#include "log/Format.h"
#include "platform/DataProtection.h"
#include "profiles/ProfileTestDirs.h"
#include "res/Strings.h"

#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>

using namespace profiletest;

// Lets a whole profile travel in a QVariant, which the "expected" column and QFETCH of readProfile
// rely on. The macro must stand at global scope, ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(CHostProfile)

namespace {

// The order is part of the tests: RawValues lists a profile in it, and
// removalMovesAbsentValuesAsEmpty compares against six texts followed by the two flags. "Name" is
// left out because removal blanks the name at the last index while these eight stay as they were.
const char* const kValueKeys[] = {"ServerName", "UserName",       "UserPassword", "UploadPath",
                                  "LocalPath",  "SelectedFiles2", "IsPassive",    "IsBinary"};

// Spelled out here rather than asked of the store, so the tests have a path of their own to look
// at; initTestCase checks that the two agree.
QString SettingsFile() {
    return ConfigDir() + QStringLiteral("/Quillet/ferno.ini");
}
QString KeyPath() {
    return DataDir() + QStringLiteral("/Quillet/ferno/key");
}

// Qt keeps a parsed copy of the file and trusts it while the file's size and time are
// unchanged: a same-size rewrite within one clock tick was missed 719 times in 2000. A time of
// its own makes Qt read the file again, as a new process would (integers then come back as
// the text "1").
void ForgetParsedCopy() {
    // The counter gives every call a new time: the first sets 1,000,000,001 seconds, the next
    // 1,000,000,002. Those are long past, so they do not meet the time of a file just written.
    static int nTick = 0;
    ++nTick;
    const timespec times[2] = {{1'000'000'000 + nTick, 0}, {1'000'000'000 + nTick, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(SettingsFile()).constData(), times, 0);
}

// Puts a whole file in place behind the store's back. The new time afterwards matters because Qt
// may still hold a parsed copy from an earlier row and would otherwise answer from that.
bool WriteSettingsFile(const QByteArray& bytes) {
    if (!WriteBytes(SettingsFile(), bytes))
        return false;
    ForgetParsedCopy();
    return true;
}

// A view of the same file that does not pass through the store, so what is stored can be told from
// what the store makes of it. With fallbacks on, a value absent from this file could be answered
// from another settings file and look stored.
std::unique_ptr<QSettings> OpenRaw() {
    auto pSettings =
        std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Quillet", "ferno");
    pSettings->setFallbacksEnabled(false);
    pSettings->beginGroup(QStringLiteral("FTPHosts"));
    return pSettings;
}

// Builds the key relative to the group opened by OpenRaw: index 12 and "Name" give "Host12_Name",
// with no padding of the number.
QString RawKey(int nIndex, const char* pszName) {
    return QStringLiteral("Host%1_%2").arg(nIndex).arg(QLatin1String(pszName));
}

// A stored value as the test compares it: absent, bytes, or text.
QString RawValue(int nIndex, const char* pszName) {
    const QVariant value = OpenRaw()->value(RawKey(nIndex, pszName));
    // An absent key gives an invalid variant, while a key stored empty gives valid empty text.
    // Without the marker both would read "", and the tests that tell a cleared name from a deleted
    // one would prove nothing.
    if (!value.isValid())
        return QStringLiteral("<absent>");
    // Qt turns a stored "@ByteArray(...)" into bytes. They are shown as marked hex so that they
    // cannot pass for the same characters stored as text.
    if (value.typeId() == QMetaType::QByteArray)
        return QStringLiteral("<bytes>") + QString::fromLatin1(value.toByteArray().toHex());
    // A flag may be held as the number 1 or, once the file has been parsed again, as the text "1".
    // Both come out as "1" here, so callers need not care which they got.
    return value.toString();
}

QStringList RawValues(int nIndex) {
    QStringList values;
    for (const char* pszName : kValueKeys)
        values << RawValue(nIndex, pszName);
    return values;
}

// The QSettings object is a temporary that ends with this statement, and its destructor writes the
// change to the file. This is how a test stores what the store itself would not, such as a plain
// password or a damaged protected form.
void SetRaw(int nIndex, const char* pszName, const QString& strValue) {
    OpenRaw()->setValue(RawKey(nIndex, pszName), strValue);
}

// Each field differs with n, so a value that lands in the wrong field or at the wrong index shows
// up in a comparison. Some tests search files and log lines for the "pw-4" or "pw-1-" part of the
// password, so its shape must stay.
CHostProfile Sample(int n) {
    const std::string strN = std::to_string(n);
    CHostProfile profile;
    profile.m_strServerName = "ftp" + strN + ".example.jp";
    profile.m_strUserName = "user" + strN;
    profile.m_strPassword = "pw-" + strN + "-秘密";
    profile.m_strUploadPath = "/www/site" + strN + "/";
    profile.m_strLocalPath = "/home/taro/サイト" + strN + "/";
    profile.m_strSelectedFiles = "index" + strN + ".html|style.css||";
    // The flags are opposite to each other and swap with n: 3 gives passive 1 and binary 0, 4
    // gives passive 0 and binary 1. Two flags exchanged by mistake therefore never compare equal.
    profile.m_bPassive = n % 2;
    profile.m_bBinary = 1 - n % 2;
    return profile;
}

QStringList ToStringList(const std::vector<std::string>& names) {
    QStringList list;
    for (const std::string& strName : names)
        list << QString::fromStdString(strName);
    return list;
}

// Looks for the copies that the store sets aside before it overwrites a damaged file. Hidden files
// are included so that none is overlooked, and a missing directory simply gives an empty list.
QStringList UnreadableCopies() {
    return QDir(ConfigDir() + QStringLiteral("/Quillet"))
        .entryList({QStringLiteral("ferno.ini.unreadable-*")}, QDir::Files | QDir::Hidden);
}

// Every form in which a text could stand in a file: UTF-8 and both UTF-16 orders.
QList<QByteArray> ClearForms(const QString& strText) {
    QByteArray utf16le;
    QByteArray utf16be;
    // Works on UTF-16 code units: "Z" is U+005A and becomes 5A 00 in the first form and 00 5A in
    // the second, while "ひ" is U+3072 and becomes 72 30 and 30 72.
    for (const QChar ch : strText) {
        utf16le.append(char(ch.unicode() & 0xFF)).append(char(ch.unicode() >> 8));
        utf16be.append(char(ch.unicode() >> 8)).append(char(ch.unicode() & 0xFF));
    }
    return {strText.toUtf8(), utf16le, utf16be};
}

// A fixed run of bytes of every value, NULs included.
QByteArray Garbage() {
    QByteArray bytes;
    // The fixed start makes every run produce the same bytes, so a failure can be repeated. The
    // state is unsigned because its multiplication overflows, which wraps for unsigned numbers but
    // is undefined for signed ones.
    unsigned nState = 12345;
    for (int i = 0; i < 512; ++i) {
        nState = nState * 1103515245u + 12345u;
        // Bits 16 to 23 of the state become the byte; the cast drops the higher ones.
        bytes.append(char(nState >> 16));
    }
    return bytes;
}

// Takes the place of a window class in fieldCopies. The copying functions accept this local type,
// so they reach its members by name, and a renamed member there must be renamed here too. The last
// two members are not part of a profile; their starting values show whether a copy disturbs them.
struct MainWindowFields {
    std::string m_strServerName, m_strUserName, m_strPassword, m_strUploadPath, m_strLocalPath,
        m_strSelectedFiles;
    int m_bPassive = 0;
    int m_bBinary = 0;
    int m_nFileCount = 7;
    bool m_bWatching = false;
};

} // namespace

// Found by QCOMPARE through the type's namespace, ahead of QTest's own templates.
char* toString(const CHostProfile& profile) {
    // Qt Test releases the returned text with delete[], hence qstrdup, which also copies it before
    // the temporary string is gone. The text ends at the first NUL, so two profiles that differ
    // after one print alike although the comparison told them apart.
    return qstrdup(FormatText("{%s|%s|%s|%s|%s|%s|%d|%d}", profile.m_strServerName.c_str(),
                              profile.m_strUserName.c_str(), profile.m_strPassword.c_str(),
                              profile.m_strUploadPath.c_str(), profile.m_strLocalPath.c_str(),
                              profile.m_strSelectedFiles.c_str(), profile.m_bPassive,
                              profile.m_bBinary)
                       .c_str());
}

// Qt Test finds the private slots through the meta-object and runs them in the order declared. A
// slot ending in _data supplies the rows for the one of the same name, and init runs before each
// row, so no row depends on files left by another.
class HostProfileStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void flagsRoundTrip_data();
    void flagsRoundTrip();
    void storedForm();
    void settingsFileIsPrivate_data();
    void settingsFileIsPrivate();

    void nameList_data();
    void nameList();
    void otherFilesOfTheMakerAreIgnored();
    void readProfile_data();
    void readProfile();
    void outOfRangeChangesNothing_data();
    void outOfRangeChangesNothing();

    void removeProfile_data();
    void removeProfile();
    void removalMovesAbsentValuesAsEmpty();
    void freedIndexIsReused_data();
    void freedIndexIsReused();
    void gapHidesLaterProfiles();

    void plainPasswordIsProtectedOnOverwrite();
    void passwordNeverInClear();
    void unreadablePassword_data();
    void unreadablePassword();
    void unprotectablePasswordIsNotStored();

    void damagedFileIsKeptBeforeWrite_data();
    void damagedFileIsKeptBeforeWrite();
    void noWriteWhenNoCopyCanBeKept();
    void secondCopySeesWritesAtNextCall();
    void fieldCopies();
};

void HostProfileStoreTest::initTestCase() {
    QVERIFY(SetUpDirs());
    // The helpers above edit, age and inspect a path they build themselves. If the store used
    // another one, many checks would look at the wrong file, so a mismatch stops the whole run
    // here.
    QCOMPARE(QString::fromStdString(CHostProfileStore::GetSettingsFilePath()), SettingsFile());
}

void HostProfileStoreTest::init() {
    // When this fails, Qt Test does not run the row, so a test never starts among the remains of
    // the previous one.
    QVERIFY(CleanDirs());
}

void HostProfileStoreTest::valuesRoundTrip_data() {
    // Bytes and not QString, because several rows are not valid UTF-8 or contain a NUL and must
    // come back byte for byte.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("plain") << QByteArray("ftp.example.jp");
    QTest::newRow("bars") << QByteArray("a.html|b.css||");
    QTest::newRow("percent") << QByteArray("100% %d %s %25");
    QTest::newRow("equals") << QByteArray("k=v==");
    QTest::newRow("semicolon") << QByteArray("x;y ;comment");
    QTest::newRow("quotes") << QByteArray("say \"hi\" '");
    QTest::newRow("blanks at both ends") << QByteArray("  both ends  ");
    QTest::newRow("single blank") << QByteArray(" ");
    QTest::newRow("tab and line ends") << QByteArray("a\tb\r\nc\n");
    QTest::newRow("japanese") << QByteArray("本社のサーバー／ﾃｽﾄ");
    QTest::newRow("backslashes") << QByteArray("C:\\dir\\sub\\");
    QTest::newRow("escape look-alikes") << QByteArray("\\x41\\n\\0\\\\");
    QTest::newRow("commas") << QByteArray("a,b, c ,");
    QTest::newRow("at sign") << QByteArray("@Variant(abc)");
    QTest::newRow("byte array look-alike") << QByteArray("@ByteArray(xyz)");
    QTest::newRow("hash") << QByteArray("#not a comment");
    QTest::newRow("section look-alike") << QByteArray("[FTPHosts]");
    // The length is given because the one-argument constructor stops at the NUL and would leave
    // only "a".
    QTest::newRow("NUL inside") << QByteArray("a\0b", 3);
    QTest::newRow("not UTF-8") << QByteArray("caf\xe9 \xff\xfe\x80");
    // The literal is split because "b" is a hex digit: written in one piece, the last escape would
    // go on into "bom".
    QTest::newRow("leading byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                           "bom");
    QTest::newRow("encoded surrogate") << QByteArray("\xED\xA0\x80x");
    // A user may have a password that starts like the protected form. It must come back as typed,
    // so the store may not take the prefix in its input as a sign that the work is already done.
    QTest::newRow("protected look-alike") << QByteArray("ferno-secretbox:v1:AAAA");
    QTest::newRow("100 KiB") << QByteArray(100 * 1024, 'L');
    QTest::newRow("empty") << QByteArray();
}

void HostProfileStoreTest::valuesRoundTrip() {
    QFETCH(QByteArray, text);
    const std::string strText = text.toStdString();
    CHostProfile profile;
    // One text goes through all six string fields and the name at once. The password is protected
    // on its way to the file and the others are not, so both paths meet every odd text.
    profile.m_strServerName = profile.m_strUserName = profile.m_strPassword = strText;
    profile.m_strUploadPath = profile.m_strLocalPath = profile.m_strSelectedFiles = strText;
    profile.m_bPassive = 1;
    // A server field with "@" has a user part, which is refused before anything is stored.
    if (text.contains('@'))
        profile.m_strServerName = "ftp.example.jp";
    CRecordingLogSink log;
    CHostProfileStore store(&log);
    store.WriteProfile(0, strText, profile);
    for (int nPass = 0; nPass < 2; ++nPass) {
        QCOMPARE(store.ReadProfile(0), profile);
        QCOMPARE(QByteArray::fromStdString(store.ReadName(0)), text);
        // An empty name counts as no profile, so the list is empty for the "empty" row, although
        // ReadProfile(0) still returns the values stored at that index.
        QCOMPARE(store.ReadNameList().size(), text.isEmpty() ? 0u : 1u);
        ForgetParsedCopy(); // the second pass reads the file as a new process would
    }
    QVERIFY(log.m_lines.empty());
}

void HostProfileStoreTest::flagsRoundTrip_data() {
    QTest::addColumn<int>("passive");
    QTest::addColumn<int>("binary");
    QTest::newRow("both off") << 0 << 0;
    QTest::newRow("both on") << 1 << 1;
    QTest::newRow("passive only") << 1 << 0;
    QTest::newRow("binary only") << 0 << 1;
    // The flags are plain integers and are kept as given, not reduced to 0 or 1; the ends of the
    // range show that neither sign nor size is lost.
    QTest::newRow("32-bit ends") << INT_MIN << INT_MAX;
}

void HostProfileStoreTest::flagsRoundTrip() {
    QFETCH(int, passive);
    QFETCH(int, binary);
    CHostProfile profile = Sample(3);
    profile.m_bPassive = passive;
    profile.m_bBinary = binary;
    CHostProfileStore store;
    store.WriteProfile(0, "flags", profile);
    QCOMPARE(store.ReadProfile(0), profile);
    // From here the flags are read from the file as text, so the second comparison covers the
    // conversion back to a number, such as "-2147483648" for the lowest one.
    ForgetParsedCopy();
    QCOMPARE(store.ReadProfile(0), profile);
}

void HostProfileStoreTest::storedForm() {
    CHostProfile profile;
    profile.m_strServerName = "ftp.example.jp";
    profile.m_strUserName = "taro";
    profile.m_strPassword = "secret";
    profile.m_strUploadPath = "/public_html/";
    profile.m_strLocalPath = "/home/taro/site/";
    profile.m_strSelectedFiles = "index.html|style.css||";
    profile.m_bPassive = 1;
    profile.m_bBinary = 0;
    CHostProfileStore store;
    store.WriteProfile(0, "office", profile);
    // A two-digit index far from the first shows that the number is written without padding and
    // that a profile may be stored beyond a gap.
    store.WriteProfile(12, "twelve", profile);

    QStringList lines =
        QString::fromUtf8(ReadBytes(SettingsFile())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.count(QStringLiteral("[FTPHosts]")), 1);
    // One section line, then a name and eight values for each of the two profiles, 19 in all. An
    // extra key or a value broken over two lines changes the count.
    QCOMPARE(lines.size(), 1 + 2 * 9);
    // Only the prefix and the alphabet of the protected text are checked; its content is not
    // foretold.
    const QRegularExpression protectedLine(
        QStringLiteral("^Host(0|12)_UserPassword=ferno-secretbox:v1:[A-Za-z0-9_-]+$"));
    QCOMPARE(lines.filter(protectedLine).size(), 2);
    for (const QString& strIndex : {QStringLiteral("0"), QStringLiteral("12")}) {
        const QString strName = strIndex == QLatin1String("0") ? "office" : "twelve";
        // Whole lines are compared, so this also holds Qt to writing bars and slashes without
        // quotes or escapes. A change here means that files already on disk look different from
        // newly written ones.
        for (const QString& strLine :
             {"Host" + strIndex + "_Name=" + strName,
              "Host" + strIndex + "_ServerName=ftp.example.jp",
              "Host" + strIndex + "_UserName=taro", "Host" + strIndex + "_UploadPath=/public_html/",
              "Host" + strIndex + "_LocalPath=/home/taro/site/",
              "Host" + strIndex + "_SelectedFiles2=index.html|style.css||",
              "Host" + strIndex + "_IsPassive=1", "Host" + strIndex + "_IsBinary=0"})
            QVERIFY2(lines.contains(strLine), qPrintable(strLine));
    }
}

void HostProfileStoreTest::settingsFileIsPrivate_data() {
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 000") << 0;
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 002") << 002;
}

void HostProfileStoreTest::settingsFileIsPrivate() {
    QFETCH(int, mask);
    // The mask must be in force before the first write, since it takes part in the mode of a file
    // when that file is created. Under mask 022 an ordinary file would come out as 0644, under 000
    // as 0666, so 0600 in every row cannot be owed to the mask.
    const CUmask keepMask{mode_t(mask)};
    CHostProfileStore store;
    store.WriteProfile(0, "first", Sample(0));
    QCOMPARE(ModeOf(SettingsFile()), 0600u);
    QCOMPARE(ModeOf(ConfigDir() + QStringLiteral("/Quillet")), 0700u);
    // Qt replaces the file at every write; the replacement keeps the mode.
    store.WriteProfile(1, "second", Sample(1));
    store.RemoveProfile(0, 2);
    QCOMPARE(ModeOf(SettingsFile()), 0600u);
}

void HostProfileStoreTest::nameList_data() {
    QTest::addColumn<QByteArray>("file"); // null: no file at all
    QTest::addColumn<QStringList>("names");
    QTest::newRow("no file") << QByteArray() << QStringList();
    // An empty array made from "" is not null, which is how this row asks for a file of no bytes
    // while the row above asks for no file.
    QTest::newRow("empty file") << QByteArray("") << QStringList();
    QTest::newRow("no section") << QByteArray("[General]\nHost0_Name=x\n") << QStringList();
    QTest::newRow("other section") << QByteArray("[OtherHosts]\nHost0_Name=x\n") << QStringList();
    QTest::newRow("empty section") << QByteArray("[FTPHosts]\n") << QStringList();
    QTest::newRow("one") << QByteArray("[FTPHosts]\nHost0_Name=a\n") << QStringList{"a"};
    QTest::newRow("duplicates in index order")
        << QByteArray("[FTPHosts]\nHost0_Name=same\nHost1_Name=other\nHost2_Name=same\n")
        << QStringList{"same", "other", "same"};
    QTest::newRow("written out of order")
        << QByteArray("[FTPHosts]\nHost1_Name=b\nHost0_Name=a\n") << QStringList{"a", "b"};
    QTest::newRow("gap hides later ones")
        << QByteArray("[FTPHosts]\nHost0_Name=a\nHost2_Name=c\n") << QStringList{"a"};
    // The list ends at the first index whose name is empty or absent, so the "b" at index 1 is not
    // reached. The next row shows the same when index 0 has values but no name.
    QTest::newRow("empty name at 0 hides all")
        << QByteArray("[FTPHosts]\nHost0_Name=\nHost1_Name=b\n") << QStringList();
    QTest::newRow("values without a name")
        << QByteArray("[FTPHosts]\nHost0_ServerName=x\nHost1_Name=b\n") << QStringList();
    QTest::newRow("single blank is a name")
        << QByteArray("[FTPHosts]\nHost0_Name=\" \"\n") << QStringList{" "};
    // The store asks for "Host0_Name", and "Host00_Name" is a different key, not another spelling
    // of index 0.
    QTest::newRow("leading zeros are other keys")
        << QByteArray("[FTPHosts]\nHost00_Name=a\n") << QStringList();
    // Qt reads an unquoted comma as a list separator and returns two texts. The store has to join
    // them again to give back the name as it stands in the file.
    QTest::newRow("unquoted commas")
        << QByteArray("[FTPHosts]\nHost0_Name=a,b\n") << QStringList{"a,b"};
    // A value that cannot be decoded counts as no name, so it ends the list just as an empty one
    // would and hides "b".
    QTest::newRow("undecodable variant")
        << QByteArray("[FTPHosts]\nHost0_Name=@Variant(\\0\\0\\0\\x7f)\nHost1_Name=b\n")
        << QStringList();
    QTest::newRow("bytes") << QByteArray("[FTPHosts]\nHost0_Name=@ByteArray(raw)\n")
                           << QStringList{"raw"};
    QTest::newRow("japanese") << QByteArray("[FTPHosts]\nHost0_Name=本社\n") << QStringList{"本社"};
    QTest::newRow("1 MiB name") << "[FTPHosts]\nHost0_Name=" + QByteArray(1 << 20, 'n') + "\n"
                                << QStringList{QString(1 << 20, QLatin1Char('n'))};
}

void HostProfileStoreTest::nameList() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, names);
    // Only a null array skips the write.
    if (!file.isNull())
        QVERIFY(WriteSettingsFile(file));
    CHostProfileStore store;
    QCOMPARE(ToStringList(store.ReadNameList()), names);
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(QString::fromStdString(store.ReadName(i)), names[i]);
}

void HostProfileStoreTest::otherFilesOfTheMakerAreIgnored() {
    // Qt's default would read these when a value is absent from ferno.ini.
    QVERIFY(WriteBytes(ConfigDir() + QStringLiteral("/Quillet.ini"),
                       "[FTPHosts]\nHost0_Name=intruder\nHost1_Name=intruder\n"
                       "Host1_UserName=intruder\n"));
    CHostProfileStore store;
    // Both indexes are named in the other file, so this check catches a fallback at index 0, and
    // the list after the write catches one at index 1, where "intruder" would follow "mine".
    QVERIFY(store.ReadNameList().empty());
    store.WriteProfile(0, "mine", Sample(0));
    QCOMPARE(ToStringList(store.ReadNameList()), QStringList{"mine"});
    QCOMPARE(store.ReadProfile(1).m_strUserName, std::string());
}

void HostProfileStoreTest::readProfile_data() {
    QTest::addColumn<QByteArray>("lines"); // after "[FTPHosts]" and "Host0_Name=p"
    QTest::addColumn<CHostProfile>("expected");
    // What an index with nothing stored reads as. The selected files are the one string whose
    // default is not empty: "||" when the key is absent, but "" when it is stored empty, as the
    // second row shows.
    const CHostProfile absent{"", "", "", "", "", "||", 0, 0};
    const QByteArray strings = "Host0_ServerName=s\nHost0_UserName=u\nHost0_UploadPath=/up/\n"
                               "Host0_LocalPath=/local/\nHost0_SelectedFiles2=a|b||\n";
    CHostProfile stringsOnly{"s", "u", "", "/up/", "/local/", "a|b||", 0, 0};
    // The profile is taken by value, so each row changes its own copy and the shared starting
    // profiles stay as they are.
    auto with = [](CHostProfile profile, auto change) {
        change(profile);
        return profile;
    };
    QTest::newRow("name only") << QByteArray() << absent;
    QTest::newRow("files stored empty") << QByteArray("Host0_SelectedFiles2=\n")
                                        << with(absent, [](auto& p) { p.m_strSelectedFiles = ""; });
    QTest::newRow("flags absent") << strings << stringsOnly;
    QTest::newRow("flags not numbers") << strings + "Host0_IsPassive=yes\nHost0_IsBinary=1.0\n"
                                       << stringsOnly;
    // The first number is above 2147483647 and the second is one below -2147483648. Both must read
    // as 0 and not wrap round to some other flag.
    QTest::newRow("flags beyond 32 bits")
        << strings + "Host0_IsPassive=99999999999\nHost0_IsBinary=-2147483649\n"
        << stringsOnly;
    QTest::newRow("flags as a list") << strings + "Host0_IsPassive=1,1\n" << stringsOnly;
    // Blanks kept by the quotes and blanks after the equals sign are both ignored, so either form
    // reads as 1.
    QTest::newRow("flags with blanks")
        << QByteArray("Host0_IsPassive=\" 1 \"\nHost0_IsBinary= 1\n")
        << with(absent, [](auto& p) { p.m_bPassive = p.m_bBinary = 1; });
    QTest::newRow("flags outside 0 and 1 as stored")
        << QByteArray("Host0_IsPassive=2\nHost0_IsBinary=-1\n") << with(absent, [](auto& p) {
               p.m_bPassive = 2;
               p.m_bBinary = -1;
           });
    // A stored password without the protected prefix is taken as it stands, so files with plain
    // passwords still load.
    QTest::newRow("plain password") << QByteArray("Host0_UserPassword=plain-pw\n")
                                    << with(absent, [](auto& p) { p.m_strPassword = "plain-pw"; });
    QTest::newRow("plain password with blanks")
        << QByteArray("Host0_UserPassword=\"  pw  \"\n")
        << with(absent, [](auto& p) { p.m_strPassword = "  pw  "; });
    QTest::newRow("quoted and escaped")
        << QByteArray("Host0_UploadPath=\"C:\\\\dir\\\\\"\nHost0_ServerName=\"a;b\"\n")
        << with(absent, [](auto& p) {
               p.m_strUploadPath = "C:\\dir\\";
               p.m_strServerName = "a;b";
           });
    // The byte FF is no valid UTF-8. It has to reach the profile unchanged, which a detour through
    // QString would not allow.
    QTest::newRow("bytes") << QByteArray("Host0_LocalPath=@ByteArray(/home/\\xff/)\n")
                           << with(absent, [](auto& p) { p.m_strLocalPath = "/home/\xff/"; });
    QTest::newRow("another index's values") << QByteArray("Host1_ServerName=other\n") << absent;
}

void HostProfileStoreTest::readProfile() {
    QFETCH(QByteArray, lines);
    QFETCH(CHostProfile, expected);
    QVERIFY(WriteSettingsFile("[FTPHosts]\nHost0_Name=p\n" + lines));
    CRecordingLogSink log;
    CHostProfileStore store(&log);
    QCOMPARE(store.ReadProfile(0), expected);
    QCOMPARE(store.ReadName(0), std::string("p"));
    // Falling back to a default is not an error, so absent or unusable values add nothing to the
    // log.
    QVERIFY(log.m_lines.empty());
}

void HostProfileStoreTest::outOfRangeChangesNothing_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::newRow("remove -1 of 3") << -1 << 3;
    QTest::newRow("remove 3 of 3") << 3 << 3;
    QTest::newRow("remove 5 of 3") << 5 << 3;
    QTest::newRow("remove 0 of 0") << 0 << 0;
    // A count of -1 marks the row that writes; the other rows remove.
    QTest::newRow("write at -1") << -1 << -1;
}

void HostProfileStoreTest::outOfRangeChangesNothing() {
    QFETCH(int, index);
    QFETCH(int, count);
    CRecordingLogSink log;
    CHostProfileStore store(&log);
    for (int i = 0; i < 3; ++i)
        store.WriteProfile(i, "p" + std::to_string(i), Sample(i));
    const QByteArray before = ReadBytes(SettingsFile());
    if (count >= 0)
        store.RemoveProfile(index, count);
    else
        store.WriteProfile(index, "negative", Sample(9));
    // The bytes of the file are compared and not just the profiles, so a refused call may not
    // leave even a harmless trace such as a blanked name or a new key.
    QCOMPARE(ReadBytes(SettingsFile()), before);
    QCOMPARE(store.ReadProfile(-1), (CHostProfile{"", "", "", "", "", "||", 0, 0}));
    QCOMPARE(store.ReadName(-1), std::string());
    QVERIFY(log.m_lines.empty());
}

void HostProfileStoreTest::removeProfile_data() {
    QTest::addColumn<int>("removed");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("first of three") << 0 << QStringList{"one", "two"};
    QTest::newRow("middle of three") << 1 << QStringList{"zero", "two"};
    QTest::newRow("last of three") << 2 << QStringList{"zero", "one"};
}

void HostProfileStoreTest::removeProfile() {
    QFETCH(int, removed);
    QFETCH(QStringList, names);
    CRecordingLogSink log;
    CHostProfileStore store(&log);
    const char* const names3[] = {"zero", "one", "two"};
    for (int i = 0; i < 3; ++i)
        store.WriteProfile(i, names3[i], Sample(i));
    // Written directly, since the store would protect it. Index 1 now holds a plain password
    // between two protected ones, and the raw values recorded below include it.
    SetRaw(1, "UserPassword", QStringLiteral("plain-one")); // both stored forms move
    std::vector<CHostProfile> before;
    QStringList passwordsBefore;
    for (int i = 0; i < 3; ++i) {
        before.push_back(store.ReadProfile(i));
        passwordsBefore << RawValue(i, "UserPassword");
    }
    const QStringList leftAt2 = RawValues(2);

    store.RemoveProfile(removed, 3);
    ForgetParsedCopy();
    QCOMPARE(ToStringList(store.ReadNameList()), names);
    for (int j = 0; j < 2; ++j) {
        // Maps a new index to its old one. With 1 removed, index 0 stays 0 and index 1 was 2; with
        // 0 removed they were 1 and 2; with 2 removed nothing moves.
        const int nOld = j < removed ? j : j + 1;
        QCOMPARE(store.ReadProfile(j), before[std::size_t(nOld)]);
        // The stored text itself must arrive unchanged: a protected password keeps its exact form,
        // and the plain one stays plain until its profile is next written.
        QCOMPARE(RawValue(j, "UserPassword"), passwordsBefore[nOld]);
    }
    // The name at the former last index is cleared, not deleted; its other values stay.
    QCOMPARE(RawValue(2, "Name"), QString(""));
    QCOMPARE(RawValues(2), leftAt2);
    QVERIFY(log.m_lines.empty());
}

void HostProfileStoreTest::removalMovesAbsentValuesAsEmpty() {
    QVERIFY(WriteSettingsFile("[FTPHosts]\nHost0_Name=full\nHost0_ServerName=s\n"
                              "Host0_SelectedFiles2=a||\nHost0_IsPassive=1\nHost0_IsBinary=1\n"
                              "Host1_Name=sparse\nHost1_IsPassive=yes\n"));
    CHostProfileStore store;
    QCOMPARE(store.ReadProfile(1), (CHostProfile{"", "", "", "", "", "||", 0, 0}));
    // Index 1 moves onto index 0, which still holds the values of "full". Absent values have to be
    // written as empty and the flags as 0, or "sparse" would inherit the server, files and flags
    // of the removed profile.
    store.RemoveProfile(0, 2);
    ForgetParsedCopy();
    QCOMPARE(ToStringList(store.ReadNameList()), QStringList{"sparse"});
    // Moved, an absent string arrives as "", so the files read "" and no longer "||".
    QCOMPARE(RawValues(0), (QStringList{"", "", "", "", "", "", "0", "0"}));
    QCOMPARE(store.ReadProfile(0), (CHostProfile{"", "", "", "", "", "", 0, 0}));
    QCOMPARE(RawValue(1, "Name"), QString(""));
    // The index moved from loses only its name; even the flag that is no number stays there as
    // written.
    QCOMPARE(RawValue(1, "IsPassive"), QString("yes"));
}

void HostProfileStoreTest::freedIndexIsReused_data() {
    QTest::addColumn<int>("removed");
    QTest::newRow("after removing the first") << 0;
    QTest::newRow("after removing the last") << 2;
}

void HostProfileStoreTest::freedIndexIsReused() {
    QFETCH(int, removed);
    CHostProfileStore store;
    for (int i = 0; i < 3; ++i)
        store.WriteProfile(i, "p" + std::to_string(i), Sample(i));
    store.RemoveProfile(removed, 3);
    // The length of the list is the next free index. Removal has blanked the name at index 2 but
    // left its other values, so the new profile is written on top of old ones.
    const std::size_t nCount = store.ReadNameList().size();
    QCOMPARE(nCount, 2u);
    CHostProfile fresh = Sample(7);
    // If the store skipped empty values when writing, the old "index2.html|style.css||" would show
    // through here.
    fresh.m_strSelectedFiles.clear();
    store.WriteProfile(int(nCount), "new", fresh);
    ForgetParsedCopy();
    QCOMPARE(store.ReadNameList().size(), 3u);
    QCOMPARE(store.ReadName(2), std::string("new"));
    QCOMPARE(store.ReadProfile(2), fresh);
}

void HostProfileStoreTest::gapHidesLaterProfiles() {
    CHostProfileStore store;
    for (int i = 0; i < 3; ++i)
        store.WriteProfile(i, "p" + std::to_string(i), Sample(i));
    // A blank name in the middle cuts the list short but deletes nothing: index 2 can still be
    // read directly, and naming index 1 again brings "p2" back into the list.
    SetRaw(1, "Name", QString(""));
    QCOMPARE(ToStringList(store.ReadNameList()), QStringList{"p0"});
    QCOMPARE(store.ReadProfile(2), Sample(2));
    store.WriteProfile(1, "back", Sample(5));
    QCOMPARE(ToStringList(store.ReadNameList()), (QStringList{"p0", "back", "p2"}));
}

void HostProfileStoreTest::plainPasswordIsProtectedOnOverwrite() {
    QVERIFY(WriteSettingsFile("[FTPHosts]\nHost0_Name=legacy\nHost0_ServerName=s\n"
                              "Host0_UserPassword=plain-secret\n"));
    CHostProfileStore store;
    const CHostProfile loaded = store.ReadProfile(0);
    QCOMPARE(loaded.m_strPassword, std::string("plain-secret"));
    // Loading and saving without a change is enough to replace the plain password by its protected
    // form. The name is passed separately, as it is not part of the profile.
    store.WriteProfile(0, store.ReadName(0), loaded);
    ForgetParsedCopy();
    QVERIFY(RawValue(0, "UserPassword").startsWith(QLatin1String(platform::kProtectedPrefix)));
    QVERIFY(!ReadBytes(SettingsFile()).contains("plain-secret"));
    QCOMPARE(store.ReadProfile(0), loaded);
    QCOMPARE(store.ReadName(0), std::string("legacy"));
}

void HostProfileStoreTest::passwordNeverInClear() {
    const QString strKnown = QStringLiteral("Zq7-known-password-ひみつ");
    CHostProfile profile = Sample(1);
    profile.m_strPassword = strKnown.toStdString();
    CRecordingLogSink log;
    CHostProfileStore store(&log);
    // A damaged file first, so that a kept copy is among the files scanned.
    QVERIFY(WriteSettingsFile("[FTPHosts]\nHost0_Name=old\n[broken\n"));
    // The calls cover the ways a password gets into the file: a new profile, one written over
    // itself, and stored values moved by a removal. The first of them also sets the damaged file
    // aside.
    for (int i = 0; i < 3; ++i)
        store.WriteProfile(i, "p" + std::to_string(i), profile);
    store.WriteProfile(1, store.ReadName(1), profile);
    store.RemoveProfile(0, 3);
    QCOMPARE(store.ReadProfile(0).m_strPassword, profile.m_strPassword);
    QCOMPARE(store.ReadProfile(1).m_strPassword, profile.m_strPassword);

    const QStringList files = AllFiles();
    QVERIFY(files.contains(SettingsFile()));
    // The settings file and the key file must be in the list, or the scan below could pass without
    // having looked at them.
    QVERIFY(files.contains(KeyPath()));
    // Several changes follow the damage, yet only the first finds a damaged file, so there is
    // exactly one copy.
    QCOMPARE(UnreadableCopies().size(), 1);
    for (const QString& strFile : files) {
        const QByteArray bytes = ReadBytes(strFile);
        // The ASCII part is searched for by itself as well, because the whole password would be
        // missed if its Japanese end were stored in some escaped form.
        for (const QByteArray& clear : ClearForms(strKnown) + ClearForms("known-password"))
            QVERIFY2(!bytes.contains(clear), qPrintable(strFile));
    }
    for (const std::string& strLine : log.m_lines)
        QVERIFY(!QByteArray::fromStdString(strLine).contains("known-password"));
}

void HostProfileStoreTest::unreadablePassword_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason"); // "damaged", "missing" or "too open"
    QTest::newRow("tag flipped") << "flip"
                                 << "damaged";
    QTest::newRow("cut short") << "cut"
                               << "damaged";
    QTest::newRow("not base64") << "text"
                                << "damaged";
    QTest::newRow("key file removed") << "remove key"
                                      << "missing";
    QTest::newRow("key file replaced") << "replace key"
                                       << "damaged";
    QTest::newRow("key file group-readable") << "chmod key"
                                             << "too open";
}

void HostProfileStoreTest::unreadablePassword() {
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    const CHostProfile profile = Sample(4);
    CRecordingLogSink log;
    CHostProfileStore store(&log);
    // This write comes first because it leaves both things the rows damage: the protected text and
    // the key file.
    store.WriteProfile(0, "p", profile);
    const QString strForm = RawValue(0, "UserPassword");
    if (damage == QLatin1String("flip"))
        SetRaw(0, "UserPassword",
               strForm.left(strForm.size() - 3) +
                   (strForm.endsWith(QLatin1Char('A')) ? "BAA" : "AAA"));
    else if (damage == QLatin1String("cut"))
        SetRaw(0, "UserPassword", strForm.left(strForm.size() - 20));
    else if (damage == QLatin1String("text"))
        SetRaw(0, "UserPassword", QLatin1String(platform::kProtectedPrefix) + "not*base64");
    else if (damage == QLatin1String("remove key"))
        QVERIFY(QFile::remove(KeyPath()));
    else if (damage == QLatin1String("replace key"))
        QVERIFY(QFile::remove(KeyPath()) && !platform::ProtectForUser("x").strValue.empty());
    else
        QVERIFY(::chmod(QFile::encodeName(KeyPath()).constData(), 0640) == 0);

    const std::string strKeyPath = KeyPath().toStdString();
    // The three outcomes name their cause: a text that does not open with the present key is
    // reported as damaged, even when the key is what changed, while a missing or too widely
    // readable key file is named with its path.
    const std::string strReason = reason == QLatin1String("damaged")
                                      ? std::string(res::kProtectedValueDamaged)
                                  : reason == QLatin1String("missing")
                                      ? FormatText(res::kKeyFileMissing, strKeyPath.c_str())
                                      : FormatText(res::kKeyFileTooOpen, strKeyPath.c_str(), 0640u);
    // Losing the password costs nothing else: the server, paths, files and flags are still read,
    // and the password comes back empty instead of in its stored form.
    CHostProfile expected = profile;
    expected.m_strPassword.clear();
    QCOMPARE(store.ReadProfile(0), expected);
    QCOMPARE(log.m_lines,
             std::vector<std::string>{FormatText(res::kPasswordUnreadable, strReason.c_str())});
    // One line for each load, not more.
    QCOMPARE(store.ReadProfile(0), expected);
    QCOMPARE(log.m_lines.size(), 2u);
    QVERIFY(!QByteArray::fromStdString(log.m_lines[0]).contains("pw-4"));
}

void HostProfileStoreTest::unprotectablePasswordIsNotStored() {
    CRecordingLogSink log;
    CHostProfileStore store(&log);
    store.WriteProfile(0, "first", Sample(0));
    // The first write left a key file, and group read permission now makes it unfit for use. The
    // next write therefore has a password that it cannot protect.
    QVERIFY(::chmod(QFile::encodeName(KeyPath()).constData(), 0640) == 0);
    const CHostProfile profile = Sample(1);
    store.WriteProfile(1, "second", profile);
    const std::string strReason =
        FormatText(res::kKeyFileTooOpen, KeyPath().toStdString().c_str(), 0640u);
    QCOMPARE(log.m_lines,
             std::vector<std::string>{FormatText(res::kPasswordNotProtected, strReason.c_str())});
    // The profile is still stored, with its password as empty text. The user is asked for it again
    // rather than having it stand in the file in clear.
    QCOMPARE(RawValue(1, "UserPassword"), QString(""));
    CHostProfile expected = profile;
    expected.m_strPassword.clear();
    QCOMPARE(store.ReadProfile(1), expected);
    for (const QString& strFile : AllFiles())
        QVERIFY(!ReadBytes(strFile).contains("pw-1-"));
    // An empty password loses nothing, so nothing is said.
    CHostProfile noPassword = Sample(2);
    noPassword.m_strPassword.clear();
    store.WriteProfile(2, "third", noPassword);
    QCOMPARE(log.m_lines.size(), 1u);
    // The store refuses the key file but leaves its mode alone.
    QCOMPARE(ModeOf(KeyPath()), 0640u);
}

void HostProfileStoreTest::damagedFileIsKeptBeforeWrite_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("kept");
    const QByteArray head = "[FTPHosts]\nHost0_Name=kept\nHost0_ServerName=s\n";
    QTest::newRow("syntax error") << head + "[broken\nHost1_Name=x\n" << true;
    // In Qt's format only a semicolon starts a comment. A line starting with "#" and holding no
    // equals sign is a syntax error, and Qt would drop it when writing.
    QTest::newRow("line without an equals sign") << head + "# a note\nHost1_Name=x\n" << true;
    // The length 22 counts the NUL and the line end: 13 characters before the NUL, the NUL itself,
    // then 8 more. Without it the row would stop at "tr" and be sound.
    QTest::newRow("NUL byte") << head + QByteArray("Host5_Name=tr\0uncated\n", 22) << true;
    QTest::newRow("not UTF-8") << head + "Host5_Name=caf\xe9\n" << true;
    // C3 opens a two-byte character whose second byte never comes, as in a file cut off while
    // being written.
    QTest::newRow("cut inside a character") << head + "Host5_Name=caf\xc3" << true;
    QTest::newRow("binary garbage") << head + Garbage() + "\n" << true;
    // Qt would write this back as "[g]" and "\x\=v", which it cannot read again.
    QTest::newRow("unended group with a backslash") << head + "[g\\\\x\n=v\n" << true;
    QTest::newRow("sound, with a comment") << head + "; a comment\n" << false;
    QTest::newRow("sound, 4 MiB value")
        << head + "Host0_UploadPath=" + QByteArray(4 << 20, 'h') + "\n"
        << false;
}

void HostProfileStoreTest::damagedFileIsKeptBeforeWrite() {
    QFETCH(QByteArray, file);
    QFETCH(bool, kept);
    QVERIFY(WriteSettingsFile(file));
    CRecordingLogSink log;
    CHostProfileStore store(&log);
    // The sound lines stand before the damage, so they can still be read, and a damaged file does
    // not cost the user the profiles that survive in it.
    QCOMPARE(store.ReadNameList().front(), std::string("kept"));
    QCOMPARE(store.ReadProfile(0).m_strServerName, std::string("s"));
    QVERIFY(log.m_lines.empty()); // reading neither copies nor complains

    store.WriteProfile(1, "new", Sample(1));
    const QStringList copies = UnreadableCopies();
    QCOMPARE(copies.size(), kept ? 1 : 0);
    QCOMPARE(log.m_lines.size(), kept ? 1u : 0u);
    if (kept) {
        const QString strCopy = ConfigDir() + QStringLiteral("/Quillet/") + copies[0];
        QVERIFY(QRegularExpression(QStringLiteral("^ferno\\.ini\\.unreadable-\\d{8}-\\d{6}$"))
                    .match(copies[0])
                    .hasMatch());
        // The copy holds the original bytes, damage included, so it must be taken before Qt
        // replaces the file with only what it could parse.
        QCOMPARE(ReadBytes(strCopy), file);
        QCOMPARE(ModeOf(strCopy), 0600u);
        QCOMPARE(log.m_lines[0],
                 FormatText(res::kSettingsFileKept, SettingsFile().toStdString().c_str(),
                            strCopy.toStdString().c_str()));
    }
    // Some rows already hold a "Host1_Name=x"; the write at index 1 replaces it, so the list is
    // the same for all rows.
    QCOMPARE(ToStringList(store.ReadNameList()), (QStringList{"kept", "new"}));
    QCOMPARE(store.ReadProfile(1), Sample(1));
    // Qt has written the file anew: the next write keeps nothing and says nothing.
    store.WriteProfile(2, "newer", Sample(2));
    QCOMPARE(UnreadableCopies().size(), copies.size());
    QCOMPARE(log.m_lines.size(), kept ? 1u : 0u);
    // No file with ".check-" in its name may remain beside the settings file, whether or not a
    // copy was kept.
    QVERIFY(QDir(ConfigDir() + QStringLiteral("/Quillet"))
                .entryList({QStringLiteral("*.check-*")}, QDir::Files | QDir::Hidden)
                .isEmpty());
}

void HostProfileStoreTest::noWriteWhenNoCopyCanBeKept() {
    // A directory where the file should be: nothing is read from it, nothing written over it.
    QVERIFY(MakeDirs(SettingsFile()));
    // Something inside the directory lets the last checks see that it was neither emptied nor
    // replaced.
    QVERIFY(WriteBytes(SettingsFile() + QStringLiteral("/inside"), "untouched"));
    CRecordingLogSink log;
    CHostProfileStore store(&log);
    const std::string strExpected =
        FormatText(res::kSettingsFileUnreadable, SettingsFile().toStdString().c_str(),
                   res::kSettingsNotRegular);
    // An empty list alone would look like a user without profiles, so a read also has to set
    // Problem. The same text is expected after the failed write and the failed removal.
    QVERIFY(store.ReadNameList().empty());
    QCOMPARE(store.Problem(), strExpected);
    QVERIFY(!store.WriteProfile(0, "p", Sample(0)));
    QCOMPARE(store.Problem(), strExpected);
    QVERIFY(!store.RemoveProfile(0, 1));
    QCOMPARE(store.Problem(), strExpected);
    // Here the failure is told through the result and Problem, and not through the log as well.
    QVERIFY(log.m_lines.empty());
    QVERIFY(QFileInfo(SettingsFile()).isDir());
    QCOMPARE(ReadBytes(SettingsFile() + QStringLiteral("/inside")), QByteArray("untouched"));
    QVERIFY(UnreadableCopies().isEmpty());
}

void HostProfileStoreTest::secondCopySeesWritesAtNextCall() {
    auto runCopy = [](const QStringList& args) {
        QProcess copy;
        copy.start(QStringLiteral(FERNO_STORE_COPY), args);
        // Covers a copy that did not start, hung, crashed or returned an error code. It is killed
        // and waited for, so that no process still runs when its QProcess object is destroyed.
        if (!copy.waitForFinished(30000) || copy.exitStatus() != QProcess::NormalExit ||
            copy.exitCode() != 0) {
            copy.kill();
            copy.waitForFinished(5000);
            // A successful write prints nothing, so an empty result here would let a failure pass
            // for success.
            return QByteArray("<failed>");
        }
        return copy.readAllStandardOutput();
    };
    CHostProfileStore store;
    store.WriteProfile(0, "mine", Sample(0));
    QCOMPARE(runCopy({"write", "1", "theirs"}), QByteArray());
    // The same store object has already written once, so this fails if it answers from what it
    // knew then instead of looking at the file again.
    QCOMPARE(ToStringList(store.ReadNameList()), (QStringList{"mine", "theirs"}));
    QCOMPARE(store.ReadProfile(1).m_strServerName, std::string("theirs.example.jp"));
    store.RemoveProfile(0, 2);
    // The change is followed the other way too: "theirs" has moved to index 0, and a newly started
    // copy lists it alone.
    QCOMPARE(runCopy({"names"}), QByteArray("theirs\n"));
    QCOMPARE(ModeOf(SettingsFile()), 0600u);
}

void HostProfileStoreTest::fieldCopies() {
    MainWindowFields fields;
    SetFieldsFromHostProfile(Sample(3), fields);
    QCOMPARE(HostProfileFromFields(fields), Sample(3));
    QCOMPARE(fields.m_nFileCount, 7);
    QCOMPARE(fields.m_bWatching, false);
    // A field changed after the copy must appear in the next profile taken, and the others must
    // stay as they were.
    fields.m_strLocalPath = "/elsewhere/";
    CHostProfile expected = Sample(3);
    expected.m_strLocalPath = "/elsewhere/";
    QCOMPARE(HostProfileFromFields(fields), expected);
}

// Runs with a QCoreApplication, so no display is needed. The include after it brings in the
// meta-object code, which has to be compiled here because the class is declared in this source
// file and not in a header.
QTEST_GUILESS_MAIN(HostProfileStoreTest)
#include "HostProfileStoreTest.moc"
