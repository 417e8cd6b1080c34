// A tmpfs of a given size over a folder, unmounted with the test.
#include "support/SmallDisk.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

CSmallDisk::~CSmallDisk() {
    // Detached: a server's session may still hold a file open there.
    if (!m_strDir.isEmpty())
        ::umount2(QFile::encodeName(m_strDir).constData(), MNT_DETACH);
}

bool CSmallDisk::Mount(const QString& strDir, qint64 nBytes) {
    const QFileInfo info(strDir);
    const QByteArray dir = QFile::encodeName(strDir);
    const QByteArray options = "size=" + QByteArray::number(nBytes);
    if (::mount("tmpfs", dir.constData(), "tmpfs", 0, options.constData()) != 0) {
        m_strError = QStringLiteral("cannot mount a tmpfs of %1 bytes on %2: %3")
                         .arg(nBytes)
                         .arg(strDir, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_strDir = strDir;
    if (::chown(dir.constData(), info.ownerId(), info.groupId()) != 0) {
        m_strError = QStringLiteral("cannot give the tmpfs on %1 to its folder's owner: %2")
                         .arg(strDir, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}
