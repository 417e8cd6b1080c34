// Real files for tests through Qt and the POSIX file-time calls.
#include "support/TestFiles.h"

#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testfiles {

// Replaces any earlier content; a short write counts as failure.
bool WriteFile(const QString& strPath, const QByteArray& content) {
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QByteArray ReadFile(const QString& strPath) {
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray content = file.readAll();
    // A null result means the file could not be opened, an empty one that it holds nothing.
    return content.isNull() ? QByteArray("") : content;
}

bool ShiftWriteTime(const QString& strPath, std::int64_t nSeconds) {
    const QByteArray path = QFile::encodeName(strPath);
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0)
        return false;
    // utimensat sets both times, so the access time is passed back unchanged. With -3600 the file
    // looks an hour older.
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += nSeconds;
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

// The size is set without writing data, so a huge file takes hardly any disk space where the file
// system supports holes.
bool MakeSparseFile(const QString& strPath, std::int64_t nSize) {
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(nSize);
}

// The same seed and size give the same bytes, so a failing test can be repeated.
QByteArray RandomBytes(int nSize, quint32 nSeed) {
    QRandomGenerator generator(nSeed);
    QByteArray bytes(nSize, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator.bounded(256));
    return bytes;
}

} // namespace testfiles
