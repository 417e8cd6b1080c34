// The settings and data directories of the profile tests, emptied before every case.
#pragma once

#include "support/RecordingLogSink.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace profiletest {

inline QString& ConfigDir() {
    static QString strDir;
    return strDir;
}

inline QString& DataDir() {
    static QString strDir;
    return strDir;
}

// The directories ctest gives this test are used where they are set; run by hand, the test
// takes a temporary directory, so that emptying it can never reach a user's real files. Must
// run before the first QSettings: Qt reads XDG_CONFIG_HOME once per process.
inline bool SetUpDirs() {
    static std::unique_ptr<QTemporaryDir> pTemporary;
    const QString strConfig = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString strData = qEnvironmentVariable("XDG_DATA_HOME");
    if (strConfig.contains(QLatin1String("/test-home/")) &&
        strData.contains(QLatin1String("/test-home/"))) {
        ConfigDir() = strConfig;
        DataDir() = strData;
    } else {
        pTemporary = std::make_unique<QTemporaryDir>();
        if (!pTemporary->isValid())
            return false;
        ConfigDir() = pTemporary->filePath(QStringLiteral("config"));
        DataDir() = pTemporary->filePath(QStringLiteral("data"));
        qputenv("XDG_CONFIG_HOME", ConfigDir().toUtf8());
        qputenv("XDG_DATA_HOME", DataDir().toUtf8());
    }
    return true;
}

inline bool CleanDirs() {
    for (const QString& strDir : {ConfigDir(), DataDir()}) {
        QDir dir(strDir);
        if (dir.exists() && !dir.removeRecursively())
            return false;
        if (!QDir().mkpath(strDir))
            return false;
    }
    return true;
}

// Every file below both directories, hidden ones and left-over temporaries included.
inline QStringList AllFiles() {
    QStringList files;
    for (const QString& strDir : {ConfigDir(), DataDir()}) {
        QDirIterator it(strDir, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    return files;
}

inline QByteArray ReadBytes(const QString& strPath) {
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Sets and restores the process umask around one test.
class CUmask {
public:
    explicit CUmask(mode_t nMask) : m_nOld(::umask(nMask)) {}
    ~CUmask() { ::umask(m_nOld); }
    CUmask(const CUmask&) = delete;
    CUmask& operator=(const CUmask&) = delete;

private:
    mode_t m_nOld;
};

// Makes the missing levels private whatever the umask of the run (002 on some systems), as the
// store makes its own: a directory that group or others may write to is refused.
inline bool MakeDirs(const QString& strDir) {
    const CUmask privateDirectories{077};
    return QDir().mkpath(strDir);
}

inline bool WriteBytes(const QString& strPath, const QByteArray& bytes) {
    MakeDirs(QFileInfo(strPath).absolutePath());
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline unsigned ModeOf(const QString& strPath) {
    struct stat st = {};
    if (::lstat(QFile::encodeName(strPath).constData(), &st) != 0)
        return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

} // namespace profiletest
