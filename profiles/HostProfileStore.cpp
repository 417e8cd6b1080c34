// Host profiles over QSettings in INI form, the password protected and a damaged file kept.
#include "profiles/HostProfileStore.h"

#include "log/Format.h"
#include "log/LogSink.h"
#include "platform/DataProtection.h"
#include "platform/ErrorText.h"
#include "res/Strings.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <cerrno>
#include <limits>
#include <memory>

namespace {

constexpr const char* kSection = "FTPHosts";
constexpr const char* kKeyName = "Host%d_Name";
constexpr const char* kKeyServerName = "Host%d_ServerName";
constexpr const char* kKeyUserName = "Host%d_UserName";
constexpr const char* kKeyUserPassword = "Host%d_UserPassword";
constexpr const char* kKeyUploadPath = "Host%d_UploadPath";
constexpr const char* kKeyLocalPath = "Host%d_LocalPath";
constexpr const char* kKeySelectedFiles = "Host%d_SelectedFiles2";
constexpr const char* kKeyIsPassive = "Host%d_IsPassive";
constexpr const char* kKeyIsBinary = "Host%d_IsBinary";

// The selected-files string of no files.
constexpr const char* kNoFiles = "||";

// A removal moves the values in this order, each with its own type.
struct MOVED_VALUE {
    const char* pszKey;
    bool bInteger;
};
constexpr MOVED_VALUE kMoveOrder[] = {
    {kKeyName, false},         {kKeyServerName, false}, {kKeyUserName, false},
    {kKeyUserPassword, false}, {kKeyUploadPath, false}, {kKeyIsPassive, true},
    {kKeyIsBinary, true},      {kKeyLocalPath, false},  {kKeySelectedFiles, false},
};

void Say(CLogSink* pLog, const std::string& strMessage) {
    if (pLog != nullptr)
        pLog->AddLog(strMessage);
}

std::unique_ptr<QSettings> OpenSection() {
    auto pSettings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                 res::kMakerKey, res::kProgramName);
    // Qt would also read Quillet.ini and the files under /etc/xdg, and a value absent here
    // would then come from one of them.
    pSettings->setFallbacksEnabled(false);
    pSettings->beginGroup(kSection);
    return pSettings;
}

QString Key(const char* pszTemplate, int nIndex) {
    return QString::asprintf(pszTemplate, nIndex);
}

std::string ReadString(QSettings& settings, const QString& strKey, const std::string& strDefault) {
    const QVariant value = settings.value(strKey);
    // A value Qt could not decode (a broken "@Variant(...)") counts as absent.
    if (!value.isValid())
        return strDefault;
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return value.toByteArray().toStdString();
    case QMetaType::QStringList:
        // Qt splits a hand-written value at its unquoted commas; this puts them back.
        return value.toStringList().join(QLatin1Char(',')).toStdString();
    default:
        return value.toString().toStdString();
    }
}

void WriteString(QSettings& settings, const QString& strKey, const std::string& strValue) {
    // QString takes only valid UTF-8 and drops a leading byte-order mark; a value that it would
    // change is stored as bytes ("@ByteArray(...)"), so every value comes back as it stood.
    const QString strText = QString::fromStdString(strValue);
    if (strText.toStdString() == strValue)
        settings.setValue(strKey, strText);
    else
        settings.setValue(strKey, QByteArray::fromStdString(strValue));
}

int ReadInt(QSettings& settings, const QString& strKey, int nDefault) {
    const QVariant value = settings.value(strKey);
    if (value.typeId() == QMetaType::Int)
        return value.toInt();
    // Read back from the file, an integer is the text "1". QVariant's own toInt would wrap
    // "99999999999" into range; QString's refuses it.
    bool bOk = false;
    const int nValue = value.toString().trimmed().toInt(&bOk, 10);
    return bOk ? nValue : nDefault;
}

void WriteInt(QSettings& settings, const QString& strKey, int nValue) {
    settings.setValue(strKey, nValue);
}

// Qt parses what it can and rewrites the file at its next write without the rest. Its status
// cannot tell: it parses a section only when it is first used and shares the parsed file between
// objects, so only the first object that touches a broken section sees the error. The bytes are
// therefore parsed afresh under a name Qt has not seen. A NUL (which ends Qt's line) and bytes
// that are not UTF-8 (which Qt turns into U+FFFD) are lost on the way too.
bool IsSoundSettingsFile(const QString& strFile, const QByteArray& bytes) {
    if (bytes.contains('\0'))
        return false;
    // Stateless, a character cut off at the end of the file (as a crash may leave it) is an
    // error; the default decoder would wait for the rest of it and report nothing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString strDecoded = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    QTemporaryFile copy(strFile + QStringLiteral(".check-XXXXXX")); // mode 0600, removed after
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return false;
    QSettings parsed(copy.fileName(), QSettings::IniFormat);
    parsed.allKeys();
    return parsed.status() == QSettings::NoError;
}

bool KeepCopy(const QString& strFile, const QByteArray& bytes, CLogSink* pLog) {
    const QString strStem =
        strFile + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    std::string strFailure = platform::GetSystemErrorText(EEXIST);
    for (int nTry = 1; nTry <= 100; ++nTry) {
        const QString strCopy = nTry == 1 ? strStem : strStem + QStringLiteral("-%1").arg(nTry);
        if (QFileInfo(strCopy).isSymLink() || QFileInfo::exists(strCopy))
            continue;
        if (platform::WriteNewPrivateFile(strCopy.toStdString(), bytes.toStdString(),
                                          &strFailure)) {
            Say(pLog, FormatText(res::kSettingsFileKept, strFile.toStdString().c_str(),
                                 strCopy.toStdString().c_str()));
            return true;
        }
        break;
    }
    Say(pLog,
        FormatText(res::kSettingsFileNotKept, strFile.toStdString().c_str(), strFailure.c_str()));
    return false;
}

// "Host<index>_<value>" for one of the nine values of a profile.
bool IsStoreKey(const QString& strKey) {
    static const QRegularExpression storeKey(QStringLiteral(
        "^Host(0|[1-9][0-9]*)_(Name|ServerName|UserName|UserPassword|UploadPath|LocalPath|"
        "SelectedFiles2|IsPassive|IsBinary)$"));
    return storeKey.match(strKey).hasMatch();
}

// Qt writes back what it made of a damaged file, and some of that (a key under a group whose
// name holds a backslash, for one) it cannot read again: every later write would keep another
// copy. Once the file is kept, the profiles' own values are all that is written back, each read
// and written the store's way, so that every profile reads as it did.
void KeepOnlyStoreValues(QSettings& settings) {
    std::vector<std::pair<QString, std::string>> strings;
    std::vector<std::pair<QString, int>> integers;
    for (const QString& strKey : settings.childKeys()) {
        if (!IsStoreKey(strKey) || !settings.value(strKey).isValid())
            continue;
        if (strKey.endsWith(QLatin1String("_IsPassive")) ||
            strKey.endsWith(QLatin1String("_IsBinary")))
            integers.emplace_back(strKey, ReadInt(settings, strKey, 0));
        else
            strings.emplace_back(strKey, ReadString(settings, strKey, ""));
    }
    settings.clear();
    for (const auto& [strKey, strValue] : strings)
        WriteString(settings, strKey, strValue);
    for (const auto& [strKey, nValue] : integers)
        WriteInt(settings, strKey, nValue);
}

// Before anything is written: keeps a copy of a file Qt could not read whole, and makes the
// file with mode 0600 if there is none (Qt keeps the mode of an existing file when it rewrites
// it). False when the write must not happen because the old content could not be kept.
bool PrepareForWrite(QSettings& settings, CLogSink* pLog) {
    const QString strFile = settings.fileName();
    if (QFileInfo(strFile).isSymLink() || QFileInfo::exists(strFile)) {
        QFile file(strFile);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        if (!file.isOpen() || file.error() != QFileDevice::NoError) {
            Say(pLog, FormatText(res::kSettingsFileNotKept, strFile.toStdString().c_str(),
                                 file.errorString().toStdString().c_str()));
            return false;
        }
        const bool bSound =
            settings.status() == QSettings::NoError && IsSoundSettingsFile(strFile, bytes);
        if (!bSound && !KeepCopy(strFile, bytes, pLog))
            return false;
        if (!bSound)
            KeepOnlyStoreValues(settings);
    }
    std::string strFailure;
    // A failure shows as Qt's own failed write, which the store does not look at.
    platform::MakePrivateFile(strFile.toStdString(), &strFailure);
    return true;
}

std::string ProtectPassword(const std::string& strPassword, CLogSink* pLog) {
    platform::PROTECTION_RESULT result = platform::ProtectForUser(strPassword);
    if (result.bOk)
        return result.strValue;
    // Never in clear: without a usable key the profile keeps no password.
    if (!strPassword.empty())
        Say(pLog, FormatText(res::kPasswordNotProtected, result.strFailure.c_str()));
    return {};
}

std::string RecoverPassword(const std::string& strStored, CLogSink* pLog) {
    if (!platform::IsProtectedForm(strStored))
        return strStored;
    platform::PROTECTION_RESULT result = platform::UnprotectForUser(strStored);
    if (result.bOk)
        return result.strValue;
    Say(pLog, FormatText(res::kPasswordUnreadable, result.strFailure.c_str()));
    return {};
}

void MoveDown(QSettings& settings, int nFrom) {
    for (const MOVED_VALUE& moved : kMoveOrder) {
        const QString strFrom = Key(moved.pszKey, nFrom);
        const QString strTo = Key(moved.pszKey, nFrom - 1);
        if (moved.bInteger)
            WriteInt(settings, strTo, ReadInt(settings, strFrom, 0));
        else
            WriteString(settings, strTo, ReadString(settings, strFrom, ""));
    }
}

CHostProfile AbsentProfile() {
    CHostProfile profile;
    profile.m_strSelectedFiles = kNoFiles;
    return profile;
}

} // namespace

CHostProfileStore::CHostProfileStore(CLogSink* pLog) : m_pLog(pLog) {}

std::vector<std::string> CHostProfileStore::ReadNameList() {
    const auto pSettings = OpenSection();
    std::vector<std::string> names;
    for (int i = 0; i < std::numeric_limits<int>::max(); ++i) {
        std::string strName = ReadString(*pSettings, Key(kKeyName, i), "");
        if (strName.empty())
            break;
        names.push_back(std::move(strName));
    }
    return names;
}

void CHostProfileStore::WriteProfile(int nIndex, const std::string& strName,
                                     const CHostProfile& profile) {
    if (nIndex < 0)
        return;
    const auto pSettings = OpenSection();
    if (!PrepareForWrite(*pSettings, m_pLog))
        return;
    QSettings& settings = *pSettings;
    WriteString(settings, Key(kKeyName, nIndex), strName);
    WriteString(settings, Key(kKeyServerName, nIndex), profile.m_strServerName);
    WriteString(settings, Key(kKeyUserName, nIndex), profile.m_strUserName);
    WriteString(settings, Key(kKeyUserPassword, nIndex),
                ProtectPassword(profile.m_strPassword, m_pLog));
    WriteString(settings, Key(kKeyUploadPath, nIndex), profile.m_strUploadPath);
    WriteString(settings, Key(kKeyLocalPath, nIndex), profile.m_strLocalPath);
    WriteString(settings, Key(kKeySelectedFiles, nIndex), profile.m_strSelectedFiles);
    WriteInt(settings, Key(kKeyIsPassive, nIndex), profile.m_bPassive);
    WriteInt(settings, Key(kKeyIsBinary, nIndex), profile.m_bBinary);
    settings.sync();
}

std::string CHostProfileStore::ReadName(int nIndex) {
    if (nIndex < 0)
        return {};
    const auto pSettings = OpenSection();
    return ReadString(*pSettings, Key(kKeyName, nIndex), "");
}

CHostProfile CHostProfileStore::ReadProfile(int nIndex) {
    CHostProfile profile = AbsentProfile();
    if (nIndex < 0)
        return profile;
    const auto pSettings = OpenSection();
    QSettings& settings = *pSettings;
    profile.m_strServerName = ReadString(settings, Key(kKeyServerName, nIndex), "");
    profile.m_strUserName = ReadString(settings, Key(kKeyUserName, nIndex), "");
    profile.m_strPassword =
        RecoverPassword(ReadString(settings, Key(kKeyUserPassword, nIndex), ""), m_pLog);
    profile.m_strUploadPath = ReadString(settings, Key(kKeyUploadPath, nIndex), "");
    profile.m_strLocalPath = ReadString(settings, Key(kKeyLocalPath, nIndex), "");
    profile.m_strSelectedFiles = ReadString(settings, Key(kKeySelectedFiles, nIndex), kNoFiles);
    profile.m_bPassive = ReadInt(settings, Key(kKeyIsPassive, nIndex), 0);
    profile.m_bBinary = ReadInt(settings, Key(kKeyIsBinary, nIndex), 0);
    return profile;
}

void CHostProfileStore::RemoveProfile(int nIndex, int nCount) {
    if (nIndex < 0 || nIndex >= nCount)
        return;
    const auto pSettings = OpenSection();
    if (!PrepareForWrite(*pSettings, m_pLog))
        return;
    for (int i = nIndex + 1; i < nCount; ++i)
        MoveDown(*pSettings, i);
    WriteString(*pSettings, Key(kKeyName, nCount - 1), "");
    pSettings->sync();
}

std::string CHostProfileStore::GetSettingsFilePath() {
    return OpenSection()->fileName().toStdString();
}
