// The settings file through a private working copy: checked reads, whole-or-nothing writes.
#include "profiles/SettingsFile.h"

#include "log/Format.h"
#include "platform/ErrorText.h"
#include "platform/PrivateFile.h"
#include "res/Strings.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QStringDecoder>

#include <cerrno>

namespace {

constexpr const char* kSection = "FTPHosts";

std::string ReadFailureText(const platform::PrivateFileRead& read, const std::string& strPath,
                            std::size_t nMaxBytes) {
    switch (read.state) {
    case platform::PrivateFileState::Symlink:
        return res::kSettingsSymlink;
    case platform::PrivateFileState::NotRegular:
        return res::kSettingsNotRegular;
    case platform::PrivateFileState::NotOwned:
        return res::kSettingsNotOwned;
    case platform::PrivateFileState::DirectoryOpen:
        return FormatText(res::kSettingsDirectoryOpen,
                          platform::GetParentDirectory(strPath).c_str(), read.nMode);
    case platform::PrivateFileState::TooLarge:
        return FormatText(res::kFileTooLarge, nMaxBytes);
    default:
        return platform::GetSystemErrorText(read.nError);
    }
}

// A NUL (which ends Qt's line) and bytes that are not UTF-8 (which Qt turns into U+FFFD) are lost
// when Qt writes the file back, so they count as damage as much as what Qt reports.
bool IsLosslessText(const QByteArray& bytes) {
    if (bytes.contains('\0'))
        return false;
    // Stateless, a character cut off at the end of the file (as a crash may leave it) is an
    // error; the default decoder would wait for the rest of it and report nothing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString strText = decoder.decode(bytes); // decodes only when it becomes a QString
    return !decoder.hasError();
}

} // namespace

CSettingsFile::CSettingsFile(std::string strPath) : m_strPath(std::move(strPath)) {}

CSettingsFile::~CSettingsFile() {
    // The settings object goes before its directory.
    m_pSettings.reset();
}

bool CSettingsFile::CheckDirectory(std::string& strProblem) const {
    const platform::PrivateFileRead dir =
        platform::CheckPrivateDirectory(platform::GetParentDirectory(m_strPath));
    if (dir.state == platform::PrivateFileState::Ok ||
        dir.state == platform::PrivateFileState::Missing)
        return true;
    strProblem = FormatText(res::kSettingsFileUnreadable, m_strPath.c_str(),
                            ReadFailureText(dir, m_strPath, 0).c_str());
    return false;
}

bool CSettingsFile::Load(std::string& strProblem) {
    const auto Fail = [&](const std::string& strWhy) {
        strProblem = FormatText(res::kSettingsFileUnreadable, m_strPath.c_str(), strWhy.c_str());
        return false;
    };
    platform::PrivateFileChecks checks;
    // Anyone who may write to the directory could have put the file there, or may swap it at
    // any time: such a directory is refused, never repaired, since its mode is the user's
    // choice. A file of another user's is refused for the same reason. Group and other bits
    // of the user's own file are taken away at the next write; the file is read as it is.
    checks.bPrivateDirectory = true;
    platform::PrivateFileRead read = platform::ReadPrivateFile(m_strPath, checks);
    if (read.state != platform::PrivateFileState::Ok &&
        read.state != platform::PrivateFileState::Missing)
        return Fail(ReadFailureText(read, m_strPath, checks.nMaxBytes));
    m_bExists = read.state == platform::PrivateFileState::Ok;
    m_original = QByteArray::fromStdString(read.strBytes);
    platform::WipeBytes(read.strBytes);

    // The working copy lives in a directory of mode 0700 of its own, removed with this object.
    if (!m_workDir.isValid())
        return Fail(m_workDir.errorString().toStdString());
    const QString strCopy = m_workDir.filePath(QStringLiteral("ferno.ini"));
    QFile copy(strCopy);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(m_original) != m_original.size() ||
        !copy.flush())
        return Fail(copy.errorString().toStdString());
    copy.close();
    m_pSettings = std::make_unique<QSettings>(strCopy, QSettings::IniFormat);
    m_pSettings->allKeys();
    m_bDamaged = m_pSettings->status() != QSettings::NoError || !IsLosslessText(m_original);
    m_pSettings->beginGroup(kSection);
    return true;
}

QSettings& CSettingsFile::Section() {
    return *m_pSettings;
}

bool CSettingsFile::KeepOriginal(std::string& strKept, std::string& strProblem) const {
    const std::string strStem =
        m_strPath + ".unreadable-" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    int nError = EEXIST;
    for (int nTry = 1; nTry <= 100 && nError == EEXIST; ++nTry) {
        strKept = nTry == 1 ? strStem : strStem + "-" + std::to_string(nTry);
        nError = platform::WriteNewPrivateFile(strKept, m_original.toStdString());
    }
    if (nError == 0)
        return true;
    strProblem = FormatText(res::kSettingsFileNotKept, m_strPath.c_str(),
                            platform::GetSystemErrorText(nError).c_str());
    return false;
}

bool CSettingsFile::Save(std::string& strProblem) {
    const auto Fail = [&](const std::string& strWhy) {
        strProblem = FormatText(res::kSettingsFileNotWritten, m_strPath.c_str(), strWhy.c_str());
        return false;
    };
    m_pSettings->sync();
    // A FormatError from reading a damaged original stays set; a failed write is AccessError.
    if (m_pSettings->status() == QSettings::AccessError)
        return Fail(platform::GetSystemErrorText(EIO));
    QFile copy(m_pSettings->fileName());
    QByteArray bytes;
    if (copy.exists()) {
        if (!copy.open(QIODevice::ReadOnly))
            return Fail(copy.errorString().toStdString());
        bytes = copy.readAll();
        if (copy.error() != QFileDevice::NoError)
            return Fail(copy.errorString().toStdString());
    }
    // A file that is there but read-only stays as it is, although the directory would let a
    // rename replace it: the user (or a read-only mount) said it must not change.
    if (m_bExists)
        if (const int nError = platform::CheckWritable(m_strPath); nError != 0)
            return Fail(platform::GetSystemErrorText(nError));
    const std::string strDirectory = platform::GetParentDirectory(m_strPath);
    if (const int nError = platform::NarrowToOwner(strDirectory); nError != 0)
        return Fail(platform::GetSystemErrorText(nError));
    if (const int nError = platform::ReplacePrivateFile(m_strPath, bytes.toStdString());
        nError != 0)
        return Fail(platform::GetSystemErrorText(nError));
    return true;
}
