// The settings file read whole into a private working copy that Qt parses and rewrites, so that
// Qt never opens the file itself: its open would block on a FIFO, and its write, failing on a full
// disk, would still put the short file in place.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <memory>
#include <string>

class QSettings;

class CSettingsFile {
public:
    explicit CSettingsFile(std::string strPath);
    ~CSettingsFile();
    CSettingsFile(const CSettingsFile&) = delete;
    CSettingsFile& operator=(const CSettingsFile&) = delete;

    // False with the user's text when group or others may write to the file's directory (or it
    // cannot be looked at): nothing from it may be read or written. A missing one is no fault.
    bool CheckDirectory(std::string& strProblem) const;

    // Reads the file; a missing one reads as empty. False with the user's text when it is not a
    // regular file of the user's own in a directory that passes CheckDirectory, or cannot be
    // read; then nothing may be written.
    bool Load(std::string& strProblem);

    // The copy's settings, the group "FTPHosts" begun; valid after a successful Load.
    QSettings& Section();
    // Qt could not read the whole file (or a NUL or a byte that is not UTF-8 would be lost).
    bool IsDamaged() const { return m_bDamaged; }
    bool Exists() const { return m_bExists; }
    const QByteArray& OriginalBytes() const { return m_original; }

    // Keeps the original bytes under a new name beside the file; false with the user's text.
    bool KeepOriginal(std::string& strKept, std::string& strProblem) const;

    // Writes the changed copy over the file: locked beforehand by the caller, whole or not at
    // all, mode 0600 and the directory narrowed to the owner. False with the user's text, the
    // file then unchanged.
    bool Save(std::string& strProblem);

    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
    QTemporaryDir m_workDir;
    std::unique_ptr<QSettings> m_pSettings;
    QByteArray m_original;
    bool m_bExists = false;
    bool m_bDamaged = false;
};
