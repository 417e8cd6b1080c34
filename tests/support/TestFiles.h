// Real files for tests: written whole, and given a last-write time of the test's choosing, so that
// a change never depends on the clock's granularity.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace testfiles {

// Writes the bytes as the whole file; false if it could not.
bool WriteFile(const QString& strPath, const QByteArray& content);
// The file's bytes, or a null array when it cannot be read.
QByteArray ReadFile(const QString& strPath);
// Moves the last-write time by nSeconds (negative: into the past), content untouched.
bool ShiftWriteTime(const QString& strPath, std::int64_t nSeconds);
// A sparse file of the size: all zeros, taking no disk space.
bool MakeSparseFile(const QString& strPath, std::int64_t nSize);
// Bytes that no text conversion leaves alone: every byte value, CR and LF included.
QByteArray RandomBytes(int nSize, quint32 nSeed);

} // namespace testfiles
