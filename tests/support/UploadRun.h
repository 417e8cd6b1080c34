// One upload as a change starts it, for the upload tests: the log lines and beeps it gave, its
// time, and the helpers that read them. Header-only: its users link the checker themselves.
#pragma once

#include "support/RecordingLogSink.h"
#include "watch/FileUpdateCheck.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

struct UploadRun {
    std::vector<std::string> lines; // the lines of the upload, without the watch line
    std::vector<unsigned> beeps;
    qint64 nElapsedMs = 0;
};

// Makes the checker's file count as changed and runs one OnFileChanged with a log sink and a
// beep recorder of its own.
inline UploadRun RunChangedUpload(CFileUpdateCheck& checker) {
    CRecordingLogSink sink;
    CBeepRecorder beeps;
    checker.m_pLogDlg = &sink;
    // A time no file here has: whatever the file is now, the change test sees a change.
    checker.m_ftLastWrite = {1, 0};
    QElapsedTimer timer;
    timer.start();
    checker.OnFileChanged();
    const qint64 nElapsedMs = timer.elapsed();
    checker.m_pLogDlg = nullptr;
    return {sink.m_lines, beeps.m_beeps, nElapsedMs};
}

// The lines, one per line, for a failure message.
inline QByteArray Lines(const std::vector<std::string>& lines) {
    QByteArray text;
    for (const std::string& strLine : lines)
        text += QByteArray::fromStdString(strLine) + '\n';
    return text;
}

// The cause inside "「...」" of a failure line.
inline QByteArray CauseOf(const std::string& strLine) {
    const QByteArray line = QByteArray::fromStdString(strLine);
    const qsizetype nStart = line.indexOf("「") + qsizetype(std::strlen("「"));
    return line.mid(nStart, line.lastIndexOf("」") - nStart);
}

inline bool HasCommand(const QByteArrayList& commands, const QByteArray& prefix) {
    return std::any_of(commands.begin(), commands.end(),
                       [&](const QByteArray& line) { return line.startsWith(prefix); });
}
