// Host profiles over QSettings in INI form, the password protected and a damaged file kept.
#include "profiles/HostProfileStore.h"

#include "log/Format.h"
#include "log/LogSink.h"
#include "platform/DataProtection.h"
#include "platform/ErrorText.h"
#include "platform/PrivateFile.h"
#include "platform/PrivateLock.h"
#include "profiles/ProtectionText.h"
#include "profiles/SettingsFile.h"
#include "res/Strings.h"
#include "transfer/ServerAddress.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <limits>

namespace {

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
struct MovedValue {
    const char* pszKey;
    bool bInteger;
};
constexpr MovedValue kMoveOrder[] = {
    {kKeyName, false},         {kKeyServerName, false}, {kKeyUserName, false},
    {kKeyUserPassword, false}, {kKeyUploadPath, false}, {kKeyIsPassive, true},
    {kKeyIsBinary, true},      {kKeyLocalPath, false},  {kKeySelectedFiles, false},
};

void Say(CLogSink* pLog, const std::string& strMessage) {
    if (pLog != nullptr)
        pLog->AddLog(strMessage);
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

std::string ProtectPassword(const std::string& strPassword, CLogSink* pLog) {
    platform::ProtectionResult result = platform::ProtectForUser(strPassword);
    if (result.bOk)
        return result.strValue;
    // Never in clear: without a usable key the profile keeps no password.
    if (!strPassword.empty())
        Say(pLog,
            FormatText(res::kPasswordNotProtected, DescribeProtectionFailure(result).c_str()));
    return {};
}

std::string RecoverPassword(const std::string& strStored, CLogSink* pLog) {
    if (!platform::IsProtectedForm(strStored))
        return strStored;
    platform::ProtectionResult result = platform::UnprotectForUser(strStored);
    if (result.bOk)
        return result.strValue;
    Say(pLog, FormatText(res::kPasswordUnreadable, DescribeProtectionFailure(result).c_str()));
    return {};
}

void MoveDown(QSettings& settings, int nFrom) {
    for (const MovedValue& moved : kMoveOrder) {
        const QString strFrom = Key(moved.pszKey, nFrom);
        const QString strTo = Key(moved.pszKey, nFrom - 1);
        if (moved.bInteger)
            WriteInt(settings, strTo, ReadInt(settings, strFrom, 0));
        else
            WriteString(settings, strTo, ReadString(settings, strFrom, ""));
    }
}

void RemoveAt(QSettings& settings, int nIndex, int nCount) {
    for (int i = nIndex + 1; i < nCount; ++i)
        MoveDown(settings, i);
    WriteString(settings, Key(kKeyName, nCount - 1), "");
}

CHostProfile AbsentProfile() {
    CHostProfile profile;
    profile.m_strSelectedFiles = kNoFiles;
    return profile;
}

int CountNames(QSettings& settings) {
    int nCount = 0;
    while (nCount < std::numeric_limits<int>::max() &&
           !ReadString(settings, Key(kKeyName, nCount), "").empty())
        ++nCount;
    return nCount;
}

void WriteValues(QSettings& settings, int nIndex, const std::string& strName,
                 const CHostProfile& profile, const std::string& strStoredPassword) {
    WriteString(settings, Key(kKeyName, nIndex), strName);
    WriteString(settings, Key(kKeyServerName, nIndex), profile.m_strServerName);
    WriteString(settings, Key(kKeyUserName, nIndex), profile.m_strUserName);
    WriteString(settings, Key(kKeyUserPassword, nIndex), strStoredPassword);
    WriteString(settings, Key(kKeyUploadPath, nIndex), profile.m_strUploadPath);
    WriteString(settings, Key(kKeyLocalPath, nIndex), profile.m_strLocalPath);
    WriteString(settings, Key(kKeySelectedFiles, nIndex), profile.m_strSelectedFiles);
    WriteInt(settings, Key(kKeyIsPassive, nIndex), profile.m_bPassive);
    WriteInt(settings, Key(kKeyIsBinary, nIndex), profile.m_bBinary);
}

CHostProfile ReadValues(QSettings& settings, int nIndex, CLogSink* pLog) {
    CHostProfile profile = AbsentProfile();
    profile.m_strServerName = ReadString(settings, Key(kKeyServerName, nIndex), "");
    profile.m_strUserName = ReadString(settings, Key(kKeyUserName, nIndex), "");
    profile.m_strPassword =
        RecoverPassword(ReadString(settings, Key(kKeyUserPassword, nIndex), ""), pLog);
    profile.m_strUploadPath = ReadString(settings, Key(kKeyUploadPath, nIndex), "");
    profile.m_strLocalPath = ReadString(settings, Key(kKeyLocalPath, nIndex), "");
    profile.m_strSelectedFiles = ReadString(settings, Key(kKeySelectedFiles, nIndex), kNoFiles);
    profile.m_bPassive = ReadInt(settings, Key(kKeyIsPassive, nIndex), 0);
    profile.m_bBinary = ReadInt(settings, Key(kKeyIsBinary, nIndex), 0);
    return profile;
}

// A password typed into the server field ("ftp://user:secret@host") would be stored in clear;
// the upload refuses such a field too.
bool HasUserPart(const std::string& strServerName) {
    const ServerAddressResult address = ParseServerName(strServerName);
    return !address && address.Failure() == res::kServerHasUserPart;
}

// Waited for at most this long; a copy that writes holds the lock for milliseconds.
constexpr int kLockWaitMs = 5000;

} // namespace

CHostProfileStore::CHostProfileStore(CLogSink* pLog) : m_pLog(pLog) {}

bool CHostProfileStore::Read(const std::function<bool(CSettingsFile&)>& read) {
    m_strProblem.clear();
    CSettingsFile file(GetSettingsFilePath());
    if (!file.Load(m_strProblem))
        return false;
    if (file.IsDamaged())
        m_strProblem = FormatText(res::kSettingsFileDamaged, file.Path().c_str());
    return read(file);
}

bool CHostProfileStore::Change(const std::function<bool(QSettings&)>& change) {
    m_strProblem.clear();
    const std::string strPath = GetSettingsFilePath();
    const std::string strDirectory = platform::GetParentDirectory(strPath);
    const auto NotWrittenBecause = [&](const std::string& strWhy) {
        m_strProblem = FormatText(res::kSettingsFileNotWritten, strPath.c_str(), strWhy.c_str());
        return false;
    };
    const auto NotWritten = [&](int nError) {
        return NotWrittenBecause(platform::GetSystemErrorText(nError));
    };
    // A directory made here gets mode 0700; one that was there is looked at before the lock
    // file goes into it.
    if (const int nError = platform::MakePrivateDirectories(strDirectory); nError != 0)
        return NotWritten(nError);
    CSettingsFile file(strPath);
    if (!file.CheckDirectory(m_strProblem))
        return false;
    // The lock file is made in the directory: say why it cannot be, rather than that it is busy.
    if (const int nError = platform::CheckWritable(strDirectory); nError != 0)
        return NotWritten(nError);
    const std::string strLockPath = strPath + ".lock";
    platform::CPrivateLock lock;
    int nLockError = 0;
    switch (lock.Take(strLockPath, kLockWaitMs, nLockError)) {
    case platform::PrivateLockState::Locked:
        break;
    case platform::PrivateLockState::Busy:
        m_strProblem = FormatText(res::kSettingsFileBusy, strPath.c_str());
        return false;
    case platform::PrivateLockState::Symlink:
        return NotWrittenBecause(FormatText(res::kSettingsLockSymlink, strLockPath.c_str()));
    case platform::PrivateLockState::NotRegular:
        return NotWrittenBecause(FormatText(res::kSettingsLockNotRegular, strLockPath.c_str()));
    case platform::PrivateLockState::Error:
        return NotWritten(nLockError);
    }
    if (!file.Load(m_strProblem))
        return false;
    if (file.IsDamaged()) {
        // Qt writes back only what it could read, and some of that (a key under a group whose
        // name holds a backslash) it cannot read again. The original is kept, and only the
        // profiles' own values are written back, each read and written the store's way.
        std::string strKept;
        if (!file.KeepOriginal(strKept, m_strProblem))
            return false;
        Say(m_pLog, FormatText(res::kSettingsFileKept, strPath.c_str(), strKept.c_str()));
        KeepOnlyStoreValues(file.Section());
    }
    if (!change(file.Section()))
        return false;
    return file.Save(m_strProblem);
}

std::vector<std::string> CHostProfileStore::ReadNameList() {
    std::vector<std::string> names;
    Read([&](CSettingsFile& file) {
        const int nCount = CountNames(file.Section());
        for (int i = 0; i < nCount; ++i)
            names.push_back(ReadString(file.Section(), Key(kKeyName, i), ""));
        return true;
    });
    return names;
}

bool CHostProfileStore::WriteProfile(int nIndex, const std::string& strName,
                                     const CHostProfile& profile) {
    m_strProblem.clear();
    if (nIndex < 0)
        return false;
    if (HasUserPart(profile.m_strServerName)) {
        m_strProblem = res::kServerHasUserPart;
        return false;
    }
    std::string strStored = ProtectPassword(profile.m_strPassword, m_pLog);
    return Change([&](QSettings& settings) {
        WriteValues(settings, nIndex, strName, profile, strStored);
        return true;
    });
}

bool CHostProfileStore::AppendProfile(const std::string& strName, const CHostProfile& profile) {
    m_strProblem.clear();
    if (HasUserPart(profile.m_strServerName)) {
        m_strProblem = res::kServerHasUserPart;
        return false;
    }
    const std::string strStored = ProtectPassword(profile.m_strPassword, m_pLog);
    return Change([&](QSettings& settings) {
        WriteValues(settings, CountNames(settings), strName, profile, strStored);
        return true;
    });
}

bool CHostProfileStore::OverwriteShownProfile(int nIndex, const std::string& strShownName,
                                              const CHostProfile& profile) {
    m_strProblem.clear();
    if (HasUserPart(profile.m_strServerName)) {
        m_strProblem = res::kServerHasUserPart;
        return false;
    }
    const std::string strStored = ProtectPassword(profile.m_strPassword, m_pLog);
    return Change([&](QSettings& settings) {
        if (!IsShown(settings, nIndex, strShownName))
            return false;
        WriteValues(settings, nIndex, strShownName, profile, strStored);
        return true;
    });
}

std::string CHostProfileStore::ReadName(int nIndex) {
    std::string strName;
    if (nIndex >= 0)
        Read([&](CSettingsFile& file) {
            strName = ReadString(file.Section(), Key(kKeyName, nIndex), "");
            return true;
        });
    return strName;
}

CHostProfile CHostProfileStore::ReadProfile(int nIndex) {
    CHostProfile profile = AbsentProfile();
    if (nIndex >= 0)
        Read([&](CSettingsFile& file) {
            profile = ReadValues(file.Section(), nIndex, m_pLog);
            return true;
        });
    return profile;
}

bool CHostProfileStore::ReadShownProfile(int nIndex, const std::string& strShownName,
                                         CHostProfile& profile) {
    return Read([&](CSettingsFile& file) {
        if (!IsShown(file.Section(), nIndex, strShownName))
            return false;
        profile = ReadValues(file.Section(), nIndex, m_pLog);
        return true;
    });
}

bool CHostProfileStore::RemoveProfile(int nIndex, int nCount) {
    m_strProblem.clear();
    if (nIndex < 0 || nIndex >= nCount)
        return false;
    return Change([&](QSettings& settings) {
        RemoveAt(settings, nIndex, nCount);
        return true;
    });
}

bool CHostProfileStore::RemoveShownProfile(int nIndex, const std::string& strShownName) {
    return Change([&](QSettings& settings) {
        if (!IsShown(settings, nIndex, strShownName))
            return false;
        RemoveAt(settings, nIndex, CountNames(settings));
        return true;
    });
}

bool CHostProfileStore::IsShown(QSettings& settings, int nIndex, const std::string& strShownName) {
    if (nIndex >= 0 && nIndex < CountNames(settings) &&
        ReadString(settings, Key(kKeyName, nIndex), "") == strShownName)
        return true;
    m_strProblem = res::kProfileListChanged;
    return false;
}

std::string CHostProfileStore::GetSettingsFilePath() {
    // QSettings would open the file to find its name, and its open blocks on a FIFO. This is
    // the path Qt's own INI user scope gives: the XDG configuration directory, the maker's
    // directory, the program's name.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
           "/" + res::kMakerKey + "/" + res::kProgramName + ".ini";
}
