// A disk of little room for a server's upload folder, as a host's quota gives: a tmpfs of the
// size mounted over the folder for the test, with the folder's owner kept. Mounting needs root.
#pragma once

#include <QString>

class CSmallDisk {
public:
    CSmallDisk() = default;
    ~CSmallDisk();
    CSmallDisk(const CSmallDisk&) = delete;
    CSmallDisk& operator=(const CSmallDisk&) = delete;

    // Mounts a tmpfs of nBytes over the folder; false with the reason in ErrorText().
    bool Mount(const QString& strDir, qint64 nBytes);
    QString ErrorText() const { return m_strError; }

private:
    QString m_strDir; // mounted over, or empty
    QString m_strError;
};
